#pragma once
// The catalogue database: catalogue records, accounts, sessions, users' play lists and
// collected albums, and what the statistics collector received. It lives in an SQLite
// file (the default, nothing to set up) or on a PostgreSQL server, which several service
// instances can share: sign-ins are rows like everything else, so any instance serves
// any signed-in user.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace catalogue {

struct TrackRow {
    long long id = 0;
    std::string name;
    long long albumId = 0;
    std::string albumName;
    std::string artistIds;   // "12" or "12,15"
    std::string artistNames; // "张喆" or "张喆,Nova Lane"
    int seconds = 0;
    std::string genre;
    std::string language;
    std::string releaseDate;
    std::string audio; // file below the files folder
};

struct AlbumRow {
    long long id = 0;
    std::string name;
    std::string artistIds;
    std::string artistNames;
    std::string releaseDate;
    std::string description;
};

struct ArtistRow {
    long long id = 0;
    std::string name;
    std::string englishName;
    std::string description;
};

struct TopicRow {
    long long id = 0;
    std::string title;
    std::string description;
    std::string created;
};

struct UserRow {
    long long id = 0;
    std::string name;
    std::string sex;
    std::string birthday;
    std::string email;
    std::string address;
    bool disabled = false;
};

struct PlayListRow {
    long long id = 0;
    long long userId = 0;
    std::string title;
    std::string description;
    std::string created;
    int size = 0;
    long long firstAlbumId = 0; // album of the first track, for the list's small picture
};

template <typename Row> struct Page {
    long long total = 0;
    std::vector<Row> rows;
};

class CatalogueStore {
public:
    // Opens (and creates the schema of) the SQLite database file.
    explicit CatalogueStore(const std::filesystem::path &dbFile);
    // database: empty for the SQLite file, or a PostgreSQL address
    // ("postgresql://user@host:port/name"); that database is created and its schema made
    // or brought up to date, and while it holds no catalogue the SQLite file's is copied
    // in. Throws with the reason when the database cannot be used.
    CatalogueStore(const std::string &database, const std::filesystem::path &sqliteFile);
    ~CatalogueStore();
    CatalogueStore(const CatalogueStore &) = delete;
    CatalogueStore &operator=(const CatalogueStore &) = delete;

    static void createSchema(sqlite3 *db);
    static std::string hashPassword(const std::string &password);

    std::optional<TrackRow> track(long long id);
    std::optional<AlbumRow> album(long long id);
    std::optional<ArtistRow> artist(long long id);
    std::vector<TrackRow> albumTracks(long long albumId);
    std::vector<AlbumRow> hotAlbums();
    Page<TrackRow> artistTracks(long long artistId, int perPage, int page);
    Page<TrackRow> searchTracks(const std::string &keyword, int perPage, int page);
    Page<AlbumRow> searchAlbums(const std::string &keyword, int perPage, int page);
    Page<ArtistRow> searchArtists(const std::string &keyword, int perPage, int page);
    Page<TopicRow> topics(int perPage, int page);
    std::optional<TopicRow> topic(long long id);
    std::vector<TrackRow> topicTracks(long long topicId);
    // nullopt when the chart has no entries for that area.
    std::optional<std::vector<TrackRow>> chart(const std::string &chart, long long area);

    std::optional<UserRow> userByName(const std::string &name);
    std::optional<UserRow> userById(long long id);
    // The client passes the user name where a user is asked for; an identifier works too.
    std::optional<UserRow> userByNameOrId(const std::string &text);
    bool checkPassword(long long userId, const std::string &password);
    std::string createToken(long long userId, long long ttlSeconds);
    // The user of a live token.
    std::optional<long long> tokenUser(const std::string &token);
    bool hasLiveToken(long long userId);
    void dropToken(const std::string &token);
    void expireAllTokens();

    std::vector<PlayListRow> playLists(long long userId);
    std::optional<PlayListRow> playList(long long id);
    long long addPlayList(long long userId, const std::string &title, const std::string &description);
    void modifyPlayList(long long id, const std::string &title, const std::string &description);
    void deletePlayList(long long id);
    void addPlayListTracks(long long playListId, const std::vector<long long> &trackIds);
    void removePlayListTracks(long long playListId, const std::vector<long long> &trackIds);
    std::vector<TrackRow> playListTracks(long long playListId);
    std::vector<AlbumRow> collectedAlbums(long long userId);
    void addCollectedAlbums(long long userId, const std::vector<long long> &albumIds);
    void removeCollectedAlbums(long long userId, const std::vector<long long> &albumIds);

    void recordStatistics(const std::string &query);
    std::vector<std::string> statistics();

    // A number that changes whenever anything is committed to the database, by this
    // store or by another process (seeding): what was read at one value may be reused
    // for as long as the value stays the same.
    long long dataVersion();

    // How often SQLite has had to prepare a cached statement again (idle connections;
    // for tests and benchmarks).
    long long statementReprepares();

    // Benchmark data. seedTracks adds count tracks "KEYWORD n" in an album of their own;
    // seedAlbums adds count albums "Album <word>" of tracksEach tracks "<word> song n",
    // each word (seedWord(i)) found in no other name. Seeding again replaces a seed.
    void seedTracks(int count, const std::string &keyword);
    void seedAlbums(int count, int tracksEach);
    static std::string seedWord(int n);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace catalogue
