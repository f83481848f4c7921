#include "services/catalogue/CatalogueStore.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>

namespace catalogue {

namespace {

const char *const kSchema = R"SQL(
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS artists(id INTEGER PRIMARY KEY, name TEXT NOT NULL, english_name TEXT,
  area INTEGER NOT NULL DEFAULT 1, description TEXT);
CREATE TABLE IF NOT EXISTS albums(id INTEGER PRIMARY KEY, name TEXT NOT NULL, artist_ids TEXT,
  artist_names TEXT, release_date TEXT, description TEXT, hot INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS tracks(id INTEGER PRIMARY KEY, name TEXT NOT NULL, album_id INTEGER,
  album_name TEXT, artist_ids TEXT, artist_names TEXT, seconds INTEGER, track_no INTEGER,
  genre TEXT, language TEXT, release_date TEXT, audio TEXT);
CREATE INDEX IF NOT EXISTS tracks_album ON tracks(album_id, track_no);
CREATE TABLE IF NOT EXISTS track_artists(track_id INTEGER, artist_id INTEGER,
  PRIMARY KEY(artist_id, track_id));
CREATE TABLE IF NOT EXISTS topics(id INTEGER PRIMARY KEY, title TEXT, description TEXT, created TEXT);
CREATE TABLE IF NOT EXISTS topic_tracks(topic_id INTEGER, pos INTEGER, track_id INTEGER,
  PRIMARY KEY(topic_id, pos));
CREATE TABLE IF NOT EXISTS charts(chart TEXT, area INTEGER, pos INTEGER, track_id INTEGER,
  PRIMARY KEY(chart, area, pos));
CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL, pwhash TEXT NOT NULL,
  sex TEXT, birthday TEXT, email TEXT, address TEXT, disabled INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS tokens(token TEXT PRIMARY KEY, user_id INTEGER NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS playlists(id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL, title TEXT,
  description TEXT, created TEXT);
CREATE TABLE IF NOT EXISTS playlist_tracks(playlist_id INTEGER, pos INTEGER, track_id INTEGER,
  PRIMARY KEY(playlist_id, track_id));
CREATE TABLE IF NOT EXISTS collected_albums(user_id INTEGER, album_id INTEGER, pos INTEGER,
  PRIMARY KEY(user_id, album_id));
CREATE TABLE IF NOT EXISTS statistics(id INTEGER PRIMARY KEY, received TEXT, query TEXT);
)SQL";

const char *const kTrackColumns =
    "t.id, t.name, t.album_id, t.album_name, t.artist_ids, t.artist_names, t.seconds, t.genre, "
    "t.language, t.release_date, t.audio";

long long now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string today()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// "%keyword%" for LIKE, with the pattern characters of the keyword escaped.
std::string likePattern(const std::string &keyword)
{
    std::string out = "%";
    for (char c : keyword) {
        if (c == '%' || c == '_' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('%');
    return out;
}

} // namespace

struct CatalogueStore::Connection {
    sqlite3 *db = nullptr;
    std::map<std::string, sqlite3_stmt *> statements;

    ~Connection()
    {
        for (auto &[sql, st] : statements)
            sqlite3_finalize(st);
        sqlite3_close(db);
    }
};

namespace {

// A cached prepared statement, reset when it goes out of scope.
class Stmt {
public:
    Stmt(CatalogueStore::Connection &c, const std::string &sql)
    {
        auto it = c.statements.find(sql);
        if (it == c.statements.end()) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
                throw std::runtime_error(std::string("SQL: ") + sqlite3_errmsg(c.db) + " in " + sql);
            it = c.statements.emplace(sql, st).first;
        }
        m_st = it->second;
    }
    ~Stmt()
    {
        sqlite3_reset(m_st);
        sqlite3_clear_bindings(m_st);
    }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    Stmt &bind(int i, long long v)
    {
        sqlite3_bind_int64(m_st, i, v);
        return *this;
    }
    Stmt &bind(int i, const std::string &v)
    {
        sqlite3_bind_text(m_st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    bool step()
    {
        const int rc = sqlite3_step(m_st);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw std::runtime_error(std::string("SQL step: ") + sqlite3_errmsg(sqlite3_db_handle(m_st)));
    }
    long long integer(int col) const { return sqlite3_column_int64(m_st, col); }
    std::string text(int col) const
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_st, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(m_st, col))) : std::string();
    }

private:
    sqlite3_stmt *m_st = nullptr;
};

TrackRow readTrack(const Stmt &s, int c = 0)
{
    TrackRow t;
    t.id = s.integer(c);
    t.name = s.text(c + 1);
    t.albumId = s.integer(c + 2);
    t.albumName = s.text(c + 3);
    t.artistIds = s.text(c + 4);
    t.artistNames = s.text(c + 5);
    t.seconds = static_cast<int>(s.integer(c + 6));
    t.genre = s.text(c + 7);
    t.language = s.text(c + 8);
    t.releaseDate = s.text(c + 9);
    t.audio = s.text(c + 10);
    return t;
}

const char *const kAlbumColumns = "a.id, a.name, a.artist_ids, a.artist_names, a.release_date, a.description";

AlbumRow readAlbum(const Stmt &s)
{
    return AlbumRow{s.integer(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5)};
}

const char *const kUserColumns = "id, name, sex, birthday, email, address, disabled";

UserRow readUser(const Stmt &s)
{
    return UserRow{s.integer(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5), s.integer(6) != 0};
}

int offsetOf(int perPage, int page)
{
    return (page < 1 ? 0 : page - 1) * perPage;
}

} // namespace

struct CatalogueStore::Impl {
    std::filesystem::path file;
    std::mutex poolMutex;
    std::vector<std::unique_ptr<Connection>> pool;
    std::mutex writeMutex;
    // A connection that never writes: SQLite's data_version of a connection moves with
    // every commit made through any other connection, in this process or another.
    std::mutex versionMutex;
    std::unique_ptr<Connection> versionConnection;

    std::unique_ptr<Connection> open()
    {
        auto c = std::make_unique<Connection>();
        if (sqlite3_open_v2(file.c_str(), &c->db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + file.string());
        sqlite3_busy_timeout(c->db, 10000);
        return c;
    }

    // Borrows a connection for one request; each worker thread of the server gets its own.
    class Lease {
    public:
        explicit Lease(Impl &impl) : m_impl(impl)
        {
            std::lock_guard lock(impl.poolMutex);
            if (!impl.pool.empty()) {
                m_c = std::move(impl.pool.back());
                impl.pool.pop_back();
            }
            if (!m_c)
                m_c = impl.open();
        }
        ~Lease()
        {
            std::lock_guard lock(m_impl.poolMutex);
            m_impl.pool.push_back(std::move(m_c));
        }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Connection &operator*() { return *m_c; }

    private:
        Impl &m_impl;
        std::unique_ptr<Connection> m_c;
    };

    template <typename Fn> auto read(Fn &&fn)
    {
        Lease lease(*this);
        return fn(*lease);
    }

    // Writes go one at a time inside a transaction.
    template <typename Fn> auto write(Fn &&fn)
    {
        std::lock_guard lock(writeMutex);
        Lease lease(*this);
        Connection &c = *lease;
        sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        try {
            if constexpr (std::is_void_v<decltype(fn(c))>) {
                fn(c);
                sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr);
            } else {
                auto r = fn(c);
                sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr);
                return r;
            }
        } catch (...) {
            sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
};

CatalogueStore::CatalogueStore(const std::filesystem::path &dbFile) : d(std::make_unique<Impl>())
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    d->file = dbFile;
    auto c = d->open();
    createSchema(c->db);
    d->pool.push_back(std::move(c));
}

CatalogueStore::~CatalogueStore() = default;

void CatalogueStore::createSchema(sqlite3 *db)
{
    char *err = nullptr;
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error("schema: " + msg);
    }
}

std::string CatalogueStore::hashPassword(const std::string &password)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    char out[crypto_pwhash_STRBYTES];
    // Interactive limits: a sign-in stays well under a second on a small machine.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return out;
}

std::optional<TrackRow> CatalogueStore::track(long long id)
{
    return d->read([&](Connection &c) -> std::optional<TrackRow> {
        Stmt s(c, std::string("SELECT ") + kTrackColumns + " FROM tracks t WHERE t.id=?1");
        s.bind(1, id);
        if (s.step())
            return readTrack(s);
        return std::nullopt;
    });
}

std::optional<AlbumRow> CatalogueStore::album(long long id)
{
    return d->read([&](Connection &c) -> std::optional<AlbumRow> {
        Stmt s(c, std::string("SELECT ") + kAlbumColumns + " FROM albums a WHERE a.id=?1");
        s.bind(1, id);
        if (s.step())
            return readAlbum(s);
        return std::nullopt;
    });
}

std::optional<ArtistRow> CatalogueStore::artist(long long id)
{
    return d->read([&](Connection &c) -> std::optional<ArtistRow> {
        Stmt s(c, "SELECT id, name, english_name, description FROM artists WHERE id=?1");
        s.bind(1, id);
        if (s.step())
            return ArtistRow{s.integer(0), s.text(1), s.text(2), s.text(3)};
        return std::nullopt;
    });
}

std::vector<TrackRow> CatalogueStore::albumTracks(long long albumId)
{
    return d->read([&](Connection &c) {
        Stmt s(c, std::string("SELECT ") + kTrackColumns +
                      " FROM tracks t WHERE t.album_id=?1 ORDER BY t.track_no, t.id");
        s.bind(1, albumId);
        std::vector<TrackRow> out;
        while (s.step())
            out.push_back(readTrack(s));
        return out;
    });
}

std::vector<AlbumRow> CatalogueStore::hotAlbums()
{
    return d->read([&](Connection &c) {
        Stmt s(c, std::string("SELECT ") + kAlbumColumns + " FROM albums a WHERE a.hot>0 ORDER BY a.hot");
        std::vector<AlbumRow> out;
        while (s.step())
            out.push_back(readAlbum(s));
        return out;
    });
}

Page<TrackRow> CatalogueStore::artistTracks(long long artistId, int perPage, int page)
{
    return d->read([&](Connection &c) {
        Page<TrackRow> p;
        {
            Stmt s(c, "SELECT count(*) FROM track_artists WHERE artist_id=?1");
            s.bind(1, artistId);
            if (s.step())
                p.total = s.integer(0);
        }
        Stmt s(c, std::string("SELECT ") + kTrackColumns +
                      " FROM track_artists ta JOIN tracks t ON t.id=ta.track_id WHERE ta.artist_id=?1"
                      " ORDER BY t.id LIMIT ?2 OFFSET ?3");
        s.bind(1, artistId).bind(2, perPage).bind(3, offsetOf(perPage, page));
        while (s.step())
            p.rows.push_back(readTrack(s));
        return p;
    });
}

Page<TrackRow> CatalogueStore::searchTracks(const std::string &keyword, int perPage, int page)
{
    return d->read([&](Connection &c) {
        Page<TrackRow> p;
        const std::string pattern = likePattern(keyword);
        const std::string where =
            " FROM tracks t WHERE t.name LIKE ?1 ESCAPE '\\' OR t.artist_names LIKE ?1 ESCAPE '\\'"
            " OR t.album_name LIKE ?1 ESCAPE '\\'";
        {
            Stmt s(c, "SELECT count(*)" + where);
            s.bind(1, pattern);
            if (s.step())
                p.total = s.integer(0);
        }
        Stmt s(c, std::string("SELECT ") + kTrackColumns + where + " ORDER BY t.id LIMIT ?2 OFFSET ?3");
        s.bind(1, pattern).bind(2, perPage).bind(3, offsetOf(perPage, page));
        p.rows.reserve(
            static_cast<size_t>(std::clamp<long long>(p.total - offsetOf(perPage, page), 0, perPage)));
        while (s.step())
            p.rows.push_back(readTrack(s));
        return p;
    });
}

Page<AlbumRow> CatalogueStore::searchAlbums(const std::string &keyword, int perPage, int page)
{
    return d->read([&](Connection &c) {
        Page<AlbumRow> p;
        const std::string pattern = likePattern(keyword);
        const std::string where =
            " FROM albums a WHERE a.name LIKE ?1 ESCAPE '\\' OR a.artist_names LIKE ?1 ESCAPE '\\'";
        {
            Stmt s(c, "SELECT count(*)" + where);
            s.bind(1, pattern);
            if (s.step())
                p.total = s.integer(0);
        }
        Stmt s(c, std::string("SELECT ") + kAlbumColumns + where + " ORDER BY a.id LIMIT ?2 OFFSET ?3");
        s.bind(1, pattern).bind(2, perPage).bind(3, offsetOf(perPage, page));
        while (s.step())
            p.rows.push_back(readAlbum(s));
        return p;
    });
}

Page<ArtistRow> CatalogueStore::searchArtists(const std::string &keyword, int perPage, int page)
{
    return d->read([&](Connection &c) {
        Page<ArtistRow> p;
        const std::string pattern = likePattern(keyword);
        const std::string where =
            " FROM artists WHERE name LIKE ?1 ESCAPE '\\' OR english_name LIKE ?1 ESCAPE '\\'";
        {
            Stmt s(c, "SELECT count(*)" + where);
            s.bind(1, pattern);
            if (s.step())
                p.total = s.integer(0);
        }
        Stmt s(c, "SELECT id, name, english_name, description" + where + " ORDER BY id LIMIT ?2 OFFSET ?3");
        s.bind(1, pattern).bind(2, perPage).bind(3, offsetOf(perPage, page));
        while (s.step())
            p.rows.push_back(ArtistRow{s.integer(0), s.text(1), s.text(2), s.text(3)});
        return p;
    });
}

Page<TopicRow> CatalogueStore::topics(int perPage, int page)
{
    return d->read([&](Connection &c) {
        Page<TopicRow> p;
        {
            Stmt s(c, "SELECT count(*) FROM topics");
            if (s.step())
                p.total = s.integer(0);
        }
        Stmt s(c, "SELECT id, title, description, created FROM topics ORDER BY id LIMIT ?1 OFFSET ?2");
        s.bind(1, perPage).bind(2, offsetOf(perPage, page));
        while (s.step())
            p.rows.push_back(TopicRow{s.integer(0), s.text(1), s.text(2), s.text(3)});
        return p;
    });
}

std::optional<TopicRow> CatalogueStore::topic(long long id)
{
    return d->read([&](Connection &c) -> std::optional<TopicRow> {
        Stmt s(c, "SELECT id, title, description, created FROM topics WHERE id=?1");
        s.bind(1, id);
        if (s.step())
            return TopicRow{s.integer(0), s.text(1), s.text(2), s.text(3)};
        return std::nullopt;
    });
}

std::vector<TrackRow> CatalogueStore::topicTracks(long long topicId)
{
    return d->read([&](Connection &c) {
        Stmt s(
            c,
            std::string("SELECT ") + kTrackColumns +
                " FROM topic_tracks x JOIN tracks t ON t.id=x.track_id WHERE x.topic_id=?1 ORDER BY x.pos");
        s.bind(1, topicId);
        std::vector<TrackRow> out;
        while (s.step())
            out.push_back(readTrack(s));
        return out;
    });
}

std::optional<std::vector<TrackRow>> CatalogueStore::chart(const std::string &chart, long long area)
{
    return d->read([&](Connection &c) -> std::optional<std::vector<TrackRow>> {
        Stmt s(c, std::string("SELECT ") + kTrackColumns +
                      " FROM charts x JOIN tracks t ON t.id=x.track_id WHERE x.chart=?1 AND x.area=?2 ORDER "
                      "BY x.pos");
        s.bind(1, chart).bind(2, area);
        std::vector<TrackRow> out;
        while (s.step())
            out.push_back(readTrack(s));
        if (out.empty())
            return std::nullopt;
        return out;
    });
}

std::optional<UserRow> CatalogueStore::userByName(const std::string &name)
{
    return d->read([&](Connection &c) -> std::optional<UserRow> {
        Stmt s(c, std::string("SELECT ") + kUserColumns + " FROM users WHERE name=?1");
        s.bind(1, name);
        if (s.step())
            return readUser(s);
        return std::nullopt;
    });
}

std::optional<UserRow> CatalogueStore::userById(long long id)
{
    return d->read([&](Connection &c) -> std::optional<UserRow> {
        Stmt s(c, std::string("SELECT ") + kUserColumns + " FROM users WHERE id=?1");
        s.bind(1, id);
        if (s.step())
            return readUser(s);
        return std::nullopt;
    });
}

std::optional<UserRow> CatalogueStore::userByNameOrId(const std::string &text)
{
    if (auto u = userByName(text))
        return u;
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 18)
        return userById(std::stoll(text));
    return std::nullopt;
}

bool CatalogueStore::checkPassword(long long userId, const std::string &password)
{
    const std::string hash = d->read([&](Connection &c) {
        Stmt s(c, "SELECT pwhash FROM users WHERE id=?1");
        s.bind(1, userId);
        return s.step() ? s.text(0) : std::string();
    });
    return !hash.empty() && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string CatalogueStore::createToken(long long userId, long long ttlSeconds)
{
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    const std::string token = hex;
    d->write([&](Connection &c) {
        {
            Stmt s(c, "DELETE FROM tokens WHERE expires<?1");
            s.bind(1, now());
            s.step();
        }
        Stmt s(c, "INSERT INTO tokens(token, user_id, expires) VALUES(?1, ?2, ?3)");
        s.bind(1, token).bind(2, userId).bind(3, now() + ttlSeconds);
        s.step();
    });
    return token;
}

std::optional<long long> CatalogueStore::tokenUser(const std::string &token)
{
    return d->read([&](Connection &c) -> std::optional<long long> {
        Stmt s(c, "SELECT user_id FROM tokens WHERE token=?1 AND expires>=?2");
        s.bind(1, token).bind(2, now());
        if (s.step())
            return s.integer(0);
        return std::nullopt;
    });
}

bool CatalogueStore::hasLiveToken(long long userId)
{
    return d->read([&](Connection &c) {
        Stmt s(c, "SELECT 1 FROM tokens WHERE user_id=?1 AND expires>=?2 LIMIT 1");
        s.bind(1, userId).bind(2, now());
        return s.step();
    });
}

void CatalogueStore::dropToken(const std::string &token)
{
    d->write([&](Connection &c) {
        Stmt s(c, "DELETE FROM tokens WHERE token=?1");
        s.bind(1, token);
        s.step();
    });
}

void CatalogueStore::expireAllTokens()
{
    d->write([&](Connection &c) {
        Stmt s(c, "UPDATE tokens SET expires=?1");
        s.bind(1, now() - 1);
        s.step();
    });
}

namespace {
const char *const kPlayListSelect =
    "SELECT p.id, p.user_id, p.title, p.description, p.created,"
    " (SELECT count(*) FROM playlist_tracks x WHERE x.playlist_id=p.id),"
    " (SELECT t.album_id FROM playlist_tracks x JOIN tracks t ON t.id=x.track_id WHERE x.playlist_id=p.id"
    "  ORDER BY x.pos LIMIT 1) FROM playlists p";

PlayListRow readPlayList(const Stmt &s)
{
    return PlayListRow{s.integer(0), s.integer(1), s.text(2),
                       s.text(3),    s.text(4),    static_cast<int>(s.integer(5)),
                       s.integer(6)};
}
} // namespace

std::vector<PlayListRow> CatalogueStore::playLists(long long userId)
{
    return d->read([&](Connection &c) {
        Stmt s(c, std::string(kPlayListSelect) + " WHERE p.user_id=?1 ORDER BY p.id");
        s.bind(1, userId);
        std::vector<PlayListRow> out;
        while (s.step())
            out.push_back(readPlayList(s));
        return out;
    });
}

std::optional<PlayListRow> CatalogueStore::playList(long long id)
{
    return d->read([&](Connection &c) -> std::optional<PlayListRow> {
        Stmt s(c, std::string(kPlayListSelect) + " WHERE p.id=?1");
        s.bind(1, id);
        if (s.step())
            return readPlayList(s);
        return std::nullopt;
    });
}

long long CatalogueStore::addPlayList(long long userId, const std::string &title,
                                      const std::string &description)
{
    return d->write([&](Connection &c) {
        Stmt s(c, "INSERT INTO playlists(user_id, title, description, created) VALUES(?1, ?2, ?3, ?4)");
        s.bind(1, userId).bind(2, title).bind(3, description).bind(4, today());
        s.step();
        return static_cast<long long>(sqlite3_last_insert_rowid(c.db));
    });
}

void CatalogueStore::modifyPlayList(long long id, const std::string &title, const std::string &description)
{
    d->write([&](Connection &c) {
        Stmt s(c, "UPDATE playlists SET title=?2, description=?3 WHERE id=?1");
        s.bind(1, id).bind(2, title).bind(3, description);
        s.step();
    });
}

void CatalogueStore::deletePlayList(long long id)
{
    d->write([&](Connection &c) {
        {
            Stmt s(c, "DELETE FROM playlist_tracks WHERE playlist_id=?1");
            s.bind(1, id);
            s.step();
        }
        Stmt s(c, "DELETE FROM playlists WHERE id=?1");
        s.bind(1, id);
        s.step();
    });
}

void CatalogueStore::addPlayListTracks(long long playListId, const std::vector<long long> &trackIds)
{
    d->write([&](Connection &c) {
        for (long long id : trackIds) {
            Stmt s(c, "INSERT OR IGNORE INTO playlist_tracks(playlist_id, pos, track_id) VALUES(?1,"
                      " (SELECT coalesce(max(pos), 0) + 1 FROM playlist_tracks WHERE playlist_id=?1), ?2)");
            s.bind(1, playListId).bind(2, id);
            s.step();
        }
    });
}

void CatalogueStore::removePlayListTracks(long long playListId, const std::vector<long long> &trackIds)
{
    d->write([&](Connection &c) {
        for (long long id : trackIds) {
            Stmt s(c, "DELETE FROM playlist_tracks WHERE playlist_id=?1 AND track_id=?2");
            s.bind(1, playListId).bind(2, id);
            s.step();
        }
    });
}

std::vector<TrackRow> CatalogueStore::playListTracks(long long playListId)
{
    return d->read([&](Connection &c) {
        Stmt s(c, std::string("SELECT ") + kTrackColumns +
                      " FROM playlist_tracks x JOIN tracks t ON t.id=x.track_id WHERE x.playlist_id=?1 ORDER "
                      "BY x.pos");
        s.bind(1, playListId);
        std::vector<TrackRow> out;
        while (s.step())
            out.push_back(readTrack(s));
        return out;
    });
}

std::vector<AlbumRow> CatalogueStore::collectedAlbums(long long userId)
{
    return d->read([&](Connection &c) {
        Stmt s(c, std::string("SELECT ") + kAlbumColumns +
                      " FROM collected_albums x JOIN albums a ON a.id=x.album_id WHERE x.user_id=?1 ORDER BY "
                      "x.pos");
        s.bind(1, userId);
        std::vector<AlbumRow> out;
        while (s.step())
            out.push_back(readAlbum(s));
        return out;
    });
}

void CatalogueStore::addCollectedAlbums(long long userId, const std::vector<long long> &albumIds)
{
    d->write([&](Connection &c) {
        for (long long id : albumIds) {
            Stmt s(c, "INSERT OR IGNORE INTO collected_albums(user_id, album_id, pos) VALUES(?1, ?2,"
                      " (SELECT coalesce(max(pos), 0) + 1 FROM collected_albums WHERE user_id=?1))");
            s.bind(1, userId).bind(2, id);
            s.step();
        }
    });
}

void CatalogueStore::removeCollectedAlbums(long long userId, const std::vector<long long> &albumIds)
{
    d->write([&](Connection &c) {
        for (long long id : albumIds) {
            Stmt s(c, "DELETE FROM collected_albums WHERE user_id=?1 AND album_id=?2");
            s.bind(1, userId).bind(2, id);
            s.step();
        }
    });
}

void CatalogueStore::recordStatistics(const std::string &query)
{
    d->write([&](Connection &c) {
        Stmt s(c, "INSERT INTO statistics(received, query) VALUES(datetime('now'), ?1)");
        s.bind(1, query);
        s.step();
    });
}

std::vector<std::string> CatalogueStore::statistics()
{
    return d->read([&](Connection &c) {
        Stmt s(c, "SELECT query FROM statistics ORDER BY id");
        std::vector<std::string> out;
        while (s.step())
            out.push_back(s.text(0));
        return out;
    });
}

long long CatalogueStore::dataVersion()
{
    std::lock_guard lock(d->versionMutex);
    if (!d->versionConnection)
        d->versionConnection = d->open();
    Stmt s(*d->versionConnection, "PRAGMA data_version");
    if (!s.step())
        throw std::runtime_error("SQL: no data_version");
    return s.integer(0);
}

} // namespace catalogue
