#pragma once
// Catalogue search by keyword for tracks, albums or artists, page by page, and the two
// cache files track results pass through.
#include "client/webapi/uLyranoPO.h"

#include <QObject>
#include <QStringList>

enum : int {
    SearchKindTrack = 8,
    SearchKindAlbum = 9,
    SearchKindArtist = 10,
};

// One album or artist hit.
class TSearchMusic : public TLyranoPO {
public:
    QString ArtistID;
    QString ArtistName;
    QString ImageUrl;
    QString MiddleImageUrl;
    QString ArtistIDList;
    QString ArtistNameList;
    QString EnglishName;
    std::atomic<int> LastPageSize{0};
    QString AlbumID;
    QString AlbumName;
    TTrackList Tracks;
};

// What the searches leave for the windows beside the lists: the hit totals of the last
// answers and the artist tracks gathered for the artist-track cache.
struct TSearchState {
    std::atomic<int> TrackTotal{0};
    std::atomic<int> AlbumTotal{0};
    std::atomic<int> ArtistTotal{0};
    TTrackList ArtistTracks;    // gathered over the pages of one artist
    TTrackList ArtistTrackPage; // read back from the artist-track cache
    QMutex LastLock;
    QString LastHitID;
    int LastHitKind = 0;

    int Total(int kind) const;
};

// What a search run reports, emitted on the thread that runs it: an answer without hits,
// and the totals of a kind read anew. The windows bind these once (client/ui).
class TSearchEvents : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void NoSearchData();
    void CountsRead(int kind);
};

class TSearchMusicList : public TCancellableList<TSearchMusic> {
public:
    TSearchEvents Events;
    // Set by the window before it starts a search.
    QString Keyword;
    std::atomic<int> Page{1};
    std::atomic<int> PerPage{51}; // rows shown + 1: every answer starts with the paging element
    std::atomic<int> Kind{SearchKindTrack};
    std::atomic<bool> SearchAll{false};

    // Set by the music library window while album or artist results are on screen: the
    // record loaders then ask for the hit's first tracks without gathering or caching.
    std::atomic<bool> ShowMoreMode{false};

    std::atomic<int> LastKind{0};
    TTrackList PageTracks;      // the track page shown, rebuilt from the track cache
    TTrackList CollectedTracks; // every track answer so far; the source of the track cache
    TSearchState State;
};

// Data/SearchMusic_单曲.xml and Data/SearchMusic_ArtistTrack.xml below the program folder.
QString TrackCachePath();
QString ArtistTrackCachePath();

// The number of hits an answer announces in its paging element (its first child's "total"
// attribute; missing or empty counts as 0). False when the value is not a number.
bool ReadSearchTotal(const Xml::Node &root, int &total);

// Runs one kind, or with SearchAll the three kinds from firstKind on; list.Events tells
// of answers without hits and of each kind's totals.
void Search(TSearchMusicList &list, int firstKind);

// Fills a hit's tracks: album hits (kind 9) by album, otherwise by artist with paging;
// kind 10 also gathers artist tracks and passes them through the artist-track cache.
void LoadHitTracks(TSearchMusicList &list, TSearchMusic &hit, const QString &id, int perPage, int page,
                   int kind);

// The cache file frame: "program" with one "rool" per track.
[[nodiscard]] bool WriteTrackCache(const QString &path, const std::vector<TTrack *> &tracks,
                                   bool skipEmptyIds);
// Up to `limit` entries (all with -1), in file order, empty TrackIDs included; `count`
// receives the number of entries in the file. False when the file cannot be read.
bool ReadTrackCache(const QString &path, std::vector<std::unique_ptr<TTrack>> &out, int &count);
