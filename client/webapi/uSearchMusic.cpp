#include "client/webapi/uSearchMusic.h"

#include "client/app/Common_Config.h"
#include "client/webapi/uApiRequest.h"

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

// The entries of a cache file just written, as read back from it. When the file cannot be
// written (a full disk, a folder in its place) they come from memory instead, so that a page
// never shows what an earlier search left in the file.
std::vector<std::unique_ptr<TTrack>>
passThroughCache(const QString &path, const std::vector<TTrack *> &tracks, bool skipEmptyIds, int &count)
{
    std::vector<std::unique_ptr<TTrack>> entries;
    if (WriteTrackCache(path, tracks, skipEmptyIds) && ReadTrackCache(path, entries, count))
        return entries;
    entries.clear();
    for (const TTrack *t : tracks) {
        if (skipEmptyIds && t->TrackID.isEmpty())
            continue;
        auto copy = std::make_unique<TTrack>();
        copy->TrackID = t->TrackID;
        copy->TrackName = t->TrackName;
        copy->AlbumID = t->AlbumID;
        copy->AlbumName = t->AlbumName;
        copy->ArtistIDList = t->ArtistIDList;
        copy->ArtistNameList = t->ArtistNameList;
        entries.push_back(std::move(copy));
    }
    count = int(entries.size());
    return entries;
}

void writeTrackCacheAndPage(TSearchMusicList &list)
{
    QMutexLocker l(&cacheLock());
    int count = 0;
    std::vector<std::unique_ptr<TTrack>> entries =
        passThroughCache(TrackCachePath(), list.CollectedTracks.Snapshot(), false, count);
    if (list.PerPage > count)
        list.PerPage = count;
    const int limit = list.PerPage;
    std::vector<std::unique_ptr<TTrack>> page;
    for (int i = 0; i < limit && i < int(entries.size()); ++i)
        if (!entries[size_t(i)]->TrackID.trimmed().isEmpty())
            page.push_back(std::move(entries[size_t(i)]));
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
    for (const TTrack *t : tracks) {
        if (skipEmptyIds && t->TrackID.isEmpty())
            continue;
        Xml::Node n = root.appendChild("rool");
        n.setAttribute("TrackID", t->TrackID);
        n.setAttribute("TrackName", t->TrackName);
        n.setAttribute("AlbumID", t->AlbumID);
        n.setAttribute("AlbumName", t->AlbumName);
        n.setAttribute("ArtistIDList", t->ArtistIDList);
        n.setAttribute("ArtistNameList", t->ArtistNameList);
    }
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
    int count = 0;
    std::vector<std::unique_ptr<TTrack>> entries =
        passThroughCache(ArtistTrackCachePath(), state.ArtistTracks.Snapshot(), true, count);
    if (hit.LastPageSize >= count - 1)
        hit.LastPageSize = count - 1;
    const int limit = hit.LastPageSize + 1;
    std::vector<std::unique_ptr<TTrack>> pageTracks;
    for (auto &t : entries) {
        if (int(pageTracks.size()) >= limit)
            break;
        if (!t->TrackID.trimmed().isEmpty())
            pageTracks.push_back(std::move(t));
    }
    // The page shows the gathered tracks from the start; appending it to the earlier page
    // would list the first tracks twice.
    state.ArtistTrackPage.Replace(std::move(pageTracks));
}
