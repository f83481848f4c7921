#include "client/webapi/uSearchMusic.h"

#include "client/app/Common_Config.h"
#include "client/webapi/uApiRequest.h"
#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>

namespace {

// Record loaders of every artist hit run at once; the gathered tracks and the cache files
// are one shared store, changed by one of them at a time.
QMutex &cacheLock()
{
    static QMutex lock;
    return lock;
}

QString templateOf(int kind)
{
    const TSystemConfig &sys = ClientConfig().System;
    switch (kind) {
    case SearchKindTrack:
        return sys.SearchTrack;
    case SearchKindAlbum:
        return sys.SearchAlbum;
    case SearchKindArtist:
        return sys.SearchArtist;
    }
    return {};
}

std::unique_ptr<TSearchMusic> readHit(const Xml::Node &n, int kind)
{
    auto h = std::make_unique<TSearchMusic>();
    if (kind == SearchKindAlbum)
        ReadFields(n, {{"SmallImageUrl", &h->ImageUrl},
                       {"MiddleImageUrl", &h->MiddleImageUrl},
                       {"ArtistIDList", &h->ArtistIDList},
                       {"ArtistNameList", &h->ArtistNameList},
                       {"AlbumID", &h->AlbumID},
                       {"AlbumName", &h->AlbumName}});
    else
        ReadFields(n, {{"ArtistID", &h->ArtistID},
                       {"ArtistName", &h->ArtistName},
                       {"ImageUrl", &h->ImageUrl},
                       {"EnglishName", &h->EnglishName}});
    return h;
}

// The cache as read from its file: the fields a cache entry keeps.
std::unique_ptr<TTrack> cacheEntryOf(const TTrack &t)
{
    auto copy = std::make_unique<TTrack>();
    copy->TrackID = t.TrackID;
    copy->TrackName = t.TrackName;
    copy->AlbumID = t.AlbumID;
    copy->AlbumName = t.AlbumName;
    copy->ArtistIDList = t.ArtistIDList;
    copy->ArtistNameList = t.ArtistNameList;
    return copy;
}

void setCacheAttributes(Xml::Node n, const TTrack &t)
{
    n.setAttribute("TrackID", t.TrackID);
    n.setAttribute("TrackName", t.TrackName);
    n.setAttribute("AlbumID", t.AlbumID);
    n.setAttribute("AlbumName", t.AlbumName);
    n.setAttribute("ArtistIDList", t.ArtistIDList);
    n.setAttribute("ArtistNameList", t.ArtistNameList);
}

// The cache document of tracks[from..]; `written` receives the number of its entries.
QByteArray cacheDocument(const std::vector<TTrack *> &tracks, size_t from, bool skipEmptyIds, int &written)
{
    Xml::Document doc = Xml::Document::create("program");
    Xml::Node root = doc.root();
    written = 0;
    for (size_t i = from; i < tracks.size(); ++i) {
        if (skipEmptyIds && tracks[i]->TrackID.isEmpty())
            continue;
        setCacheAttributes(root.appendChild("rool"), *tracks[i]);
        ++written;
    }
    return doc.toBytes("utf-8", true);
}

// What this process last wrote to a cache file, so that the next page of the same search
// adds its own entries before the closing tag instead of writing the whole file again (a
// hundred thousand collected tracks took half a second a page). The file ends as a whole
// write of the same tracks would leave it, byte for byte.
struct CacheFileState {
    bool extendable = false;
    quint64 replacements = 0; // of the list, when it was written
    size_t taken = 0;         // list entries written, skipped ones included
    int entries = 0;          // "rool" elements in the file
    qint64 closeAt = 0;       // where "</program>" starts
    qint64 size = 0;          // the file's size after the write
    QDateTime modified;       // and its time
};

CacheFileState &cacheStateOf(const QString &path)
{
    static std::map<QString, CacheFileState> states; // guarded by cacheLock()
    return states[path];
}

const QByteArray RootOpen = "<program>\n";
const QByteArray RootClose = "</program>";

// Adds tracks[state.taken..] to the file; false when the file is not as this process left
// it or cannot be written, and the caller writes it whole.
bool appendToCache(const QString &path, const std::vector<TTrack *> &tracks, bool skipEmptyIds,
                   CacheFileState &state)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() != state.size || info.lastModified() != state.modified)
        return false; // another program (or a second client) wrote it meanwhile
    int added = 0;
    const QByteArray doc = cacheDocument(tracks, state.taken, skipEmptyIds, added);
    if (added == 0) {
        state.taken = tracks.size();
        return true;
    }
    const qsizetype begin = doc.indexOf(RootOpen);
    const qsizetype close = doc.lastIndexOf(RootClose);
    if (begin < 0 || close < begin)
        return false;
    // The new elements and the closing tag, where the old closing tag stood.
    const QByteArray tail = doc.mid(begin + RootOpen.size());
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(state.closeAt))
        return false;
    if (f.write(tail) != tail.size() || !f.flush()) {
        // A full disk: the file is put back as it was, closing tag and all.
        if (f.resize(state.closeAt) && f.seek(state.closeAt))
            (void)f.write(doc.mid(close));
        return false;
    }
    state.closeAt += close - (begin + RootOpen.size());
    state.size = state.closeAt + (doc.size() - close);
    state.entries += added;
    state.taken = tracks.size();
    f.close();
    state.modified = QFileInfo(path).lastModified();
    return true;
}

// Brings the cache file up to the list: the entries of this search only added, a new
// search (the list replaced) written whole. The entries as the file holds them, in order,
// pointing into the list; when the file cannot be written they are the same, so that a
// page never shows what an earlier search left in the file.
std::vector<TTrack *> passThroughCache(const QString &path, const TTrackList &list, bool skipEmptyIds)
{
    quint64 replacements = 0;
    const std::vector<TTrack *> tracks = list.Snapshot(&replacements);
    CacheFileState &state = cacheStateOf(path);
    const bool grew = state.extendable && state.replacements == replacements && tracks.size() >= state.taken;
    if (!grew || !appendToCache(path, tracks, skipEmptyIds, state)) {
        int written = 0;
        const QByteArray doc = cacheDocument(tracks, 0, skipEmptyIds, written);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const qsizetype close = doc.lastIndexOf(RootClose);
        // An empty cache is written "<program/>": nothing to add before, written whole again.
        state.extendable = !doc.isEmpty() && AtomicFile::write(path, doc) && close > 0;
        state.replacements = replacements;
        state.taken = tracks.size();
        state.entries = written;
        state.closeAt = close;
        state.size = doc.size();
        state.modified = QFileInfo(path).lastModified();
    }
    std::vector<TTrack *> entries;
    entries.reserve(tracks.size());
    for (TTrack *t : tracks)
        if (!skipEmptyIds || !t->TrackID.isEmpty())
            entries.push_back(t);
    return entries;
}

void writeTrackCacheAndPage(TSearchMusicList &list)
{
    QMutexLocker l(&cacheLock());
    const std::vector<TTrack *> entries = passThroughCache(TrackCachePath(), list.CollectedTracks, false);
    const int count = int(entries.size());
    if (list.PerPage > count)
        list.PerPage = count;
    const int limit = list.PerPage;
    std::vector<std::unique_ptr<TTrack>> page;
    for (int i = 0; i < limit && i < count; ++i)
        if (!entries[size_t(i)]->TrackID.trimmed().isEmpty())
            page.push_back(cacheEntryOf(*entries[size_t(i)]));
    list.PageTracks.Replace(std::move(page));
}

// One kind; false when the run must stop (nothing received, no document, an error answer).
// `found` is the number of hits of the page read (0 when none were).
bool searchOne(TSearchMusicList &list, int kind, int &found)
{
    list.Cancelled = false;
    found = 0;
    const ApiResponse r =
        ApiRequest(templateOf(kind), {ApiValue::Encoded(list.Keyword), int(list.PerPage), int(list.Page)});
    if (r.status == ApiResponse::Status::Empty) {
        // Nothing came: the page says so rather than showing the last search's tracks.
        list.ErrorCode = ApiNothingReceived;
        if (kind == SearchKindTrack)
            list.PageTracks.Replace({});
        return false;
    }
    if (r.isMalformed())
        return true; // an unreadable answer ends this kind quietly; the run goes on
    if (r.status == ApiResponse::Status::ServiceError) {
        list.ErrorCode = r.serviceCode;
        return false;
    }
    list.ErrorCode = 0;
    const Xml::Node root = r.root();
    int total = 0;
    if (!ReadSearchTotal(root, total))
        return true; // an unreadable answer ends this kind quietly; the run goes on
    const QList<Xml::Node> children = root.children();
    found = int(children.size()) - 1; // the first child is the paging element

    const bool clearList = list.LastKind != kind || children.size() == qsizetype(total) + 1;
    if (list.SearchAll && kind == SearchKindTrack)
        list.CollectedTracks.Replace({});
    list.LastKind = kind;

    if (kind == SearchKindTrack) {
        // The paging element becomes an empty entry too (the page drops it later); only
        // real tracks count against the total, or every page would lose its last track.
        std::vector<std::unique_ptr<TTrack>> add;
        int count = 0;
        for (TTrack *t : list.CollectedTracks.Snapshot())
            count += t->TrackID.trimmed().isEmpty() ? 0 : 1;
        for (const Xml::Node &c : children) {
            auto t = ReadTrack(c, false);
            const bool real = !t->TrackID.trimmed().isEmpty();
            if (real && count >= total)
                break;
            count += real ? 1 : 0;
            add.push_back(std::move(t));
        }
        list.CollectedTracks.Append(std::move(add));
        if (clearList)
            list.Replace({});
        list.State.TrackTotal = total;
    } else {
        std::vector<std::unique_ptr<TSearchMusic>> hits;
        for (qsizetype i = 1; i < children.size(); ++i) {
            if (list.Cancelled)
                break;
            hits.push_back(readHit(children.at(i), kind));
        }
        if (clearList)
            list.Replace(std::move(hits));
        else
            list.Append(std::move(hits));
        (kind == SearchKindAlbum ? list.State.AlbumTotal : list.State.ArtistTotal) = total;
    }
    Q_EMIT list.Events.CountsRead(kind);
    return true;
}

} // namespace

int TSearchState::Total(int kind) const
{
    switch (kind) {
    case SearchKindTrack:
        return TrackTotal;
    case SearchKindAlbum:
        return AlbumTotal;
    case SearchKindArtist:
        return ArtistTotal;
    }
    return 0;
}

QString TrackCachePath()
{
    return DataFolder() + QStringLiteral("SearchMusic") + QStringLiteral("_单曲") + QStringLiteral(".xml");
}

QString ArtistTrackCachePath()
{
    return DataFolder() + QStringLiteral("SearchMusic_ArtistTrack.xml");
}

bool ReadSearchTotal(const Xml::Node &root, int &total)
{
    total = 0;
    const QString text = root.firstChild().attribute("total").trimmed();
    if (text.isEmpty())
        return true;
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < 0)
        return false;
    total = v;
    return true;
}

bool WriteTrackCache(const QString &path, const std::vector<TTrack *> &tracks, bool skipEmptyIds)
{
    Xml::Document doc = Xml::Document::create("program");
    Xml::Node root = doc.root();
    for (const TTrack *t : tracks)
        if (!skipEmptyIds || !t->TrackID.isEmpty())
            setCacheAttributes(root.appendChild("rool"), *t);
    return doc.save(path, "utf-8", true);
}

bool ReadTrackCache(const QString &path, std::vector<std::unique_ptr<TTrack>> &out, int &count)
{
    count = 0;
    const Xml::Document doc = Xml::Document::parseFile(path);
    if (doc.error() != Xml::Document::Error::None)
        return false;
    const QList<Xml::Node> entries = doc.root().children("rool");
    count = int(entries.size());
    for (const Xml::Node &n : entries) {
        auto t = std::make_unique<TTrack>();
        t->TrackID = n.attribute("TrackID");
        t->TrackName = n.attribute("TrackName");
        t->AlbumID = n.attribute("AlbumID");
        t->AlbumName = n.attribute("AlbumName");
        t->ArtistIDList = n.attribute("ArtistIDList");
        t->ArtistNameList = n.attribute("ArtistNameList");
        out.push_back(std::move(t));
    }
    return true;
}

void Search(TSearchMusicList &list, int firstKind)
{
    const int kinds = list.SearchAll ? 3 : 1;
    int hits = 0;
    for (int k = 0; k < kinds; ++k) {
        const int kind = firstKind + k;
        int found = 0;
        const bool goOn = searchOne(list, kind, found);
        hits += found;
        if (kind == SearchKindTrack && goOn)
            writeTrackCacheAndPage(list);
        if (!goOn)
            return;
    }
    // The hint tells of a search that found nothing at all; one kind without hits beside
    // another's results is no such search.
    if (hits == 0)
        Q_EMIT list.Events.NoSearchData();
}

void LoadHitTracks(TSearchMusicList &list, TSearchMusic &hit, const QString &id, int perPage, int page,
                   int kind)
{
    TSearchState &state = list.State;
    const TSystemConfig &sys = ClientConfig().System;
    const ApiResponse r = kind == SearchKindAlbum
                              ? ApiRequest(sys.GetByAlbumID, {ApiValue::Raw(id)})
                              : ApiRequest(sys.GetByArtistID, {ApiValue::Raw(id), perPage, page});
    hit.LastPageSize = perPage;
    {
        QMutexLocker l(&state.LastLock);
        state.LastHitID = id;
        state.LastHitKind = kind;
    }
    if (r.status == ApiResponse::Status::Empty || r.isMalformed())
        return;
    if (r.status == ApiResponse::Status::ServiceError) {
        hit.ErrorCode = r.serviceCode;
        return;
    }
    const Xml::Node root = r.root();
    int total = 0;
    if (!ReadSearchTotal(root, total))
        return;
    const bool artist = kind == SearchKindArtist;
    QMutexLocker cache(&cacheLock());
    if (artist && (state.ArtistTracks.LockedCount() >= total || page == 1)) {
        state.ArtistTracks.Replace({});
        if (page == 1)
            state.ArtistTrackPage.Replace({});
    }
    const QList<Xml::Node> children = root.children();
    if (children.size() == 1)
        Q_EMIT list.Events.NoSearchData();

    std::vector<std::unique_ptr<TTrack>> tracks;
    std::vector<std::unique_ptr<TTrack>> gathered;
    int gatheredCount = artist ? state.ArtistTracks.LockedCount() : 0;
    for (const Xml::Node &c : children) {
        auto t = ReadTrack(c, false);
        if (t->TrackID.trimmed().isEmpty())
            continue;
        if (artist && gatheredCount < total) {
            gathered.push_back(std::make_unique<TTrack>(*t));
            ++gatheredCount;
        }
        tracks.push_back(std::move(t));
    }
    hit.Tracks.Replace(std::move(tracks));
    hit.Loaded = true;
    if (!artist)
        return;
    state.ArtistTracks.Append(std::move(gathered));
    const std::vector<TTrack *> entries = passThroughCache(ArtistTrackCachePath(), state.ArtistTracks, true);
    const int count = int(entries.size());
    if (hit.LastPageSize >= count - 1)
        hit.LastPageSize = count - 1;
    const int limit = hit.LastPageSize + 1;
    std::vector<std::unique_ptr<TTrack>> pageTracks;
    for (const TTrack *t : entries) {
        if (int(pageTracks.size()) >= limit)
            break;
        if (!t->TrackID.trimmed().isEmpty())
            pageTracks.push_back(cacheEntryOf(*t));
    }
    // The page shows the gathered tracks from the start; appending it to the earlier page
    // would list the first tracks twice.
    state.ArtistTrackPage.Replace(std::move(pageTracks));
}
