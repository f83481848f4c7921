/*
 * Reads catalogue records out of XML answers and publishes them to the lists and albums that the
 * UI thread shows. ReadFields copies child elements into strings, ReadTracks builds tracks on top
 * of it, and FetchTracks wraps request, result code and publication for the records that share
 * that frame. Loaders work on local objects without a lock, swap the result in under one, and set
 * the loaded flag last.
 */
#include "client/webapi/uLyranoPO.h"

#include "client/app/Common_Config.h"
#include "client/webapi/uApiRequest.h"

#include <libxml/tree.h>

namespace {

QString nodeText(xmlNodePtr n)
{
    // The common case, one text child, without the copy xmlNodeGetContent makes.
    xmlNodePtr c = n->children;
    if (!c)
        return {};
    // Several children, or one of another type such as CDATA or an entity reference, take the
    // slower path, which joins their text.
    if (!c->next && c->type == XML_TEXT_NODE)
        return QString::fromUtf8(reinterpret_cast<const char *>(c->content));
    xmlChar *s = xmlNodeGetContent(n);
    const QString out = s ? QString::fromUtf8(reinterpret_cast<const char *>(s)) : QString();
    // xmlNodeGetContent hands over an allocated copy, which the caller has to free.
    xmlFree(s);
    return out;
}

} // namespace

void ReadFields(const Xml::Node &record, std::initializer_list<std::pair<const char *, QString *>> fields)
{
    xmlNodePtr n = record.raw();
    if (!n)
        return;
    const size_t count = fields.size();
    // One mark per requested name, so a call may pass at most 16 fields; a name past the sixteenth
    // is never matched.
    bool seen[16] = {};
    size_t found = 0;
    // Stops as soon as every name has been found, so later children of a large record are not
    // visited.
    for (xmlNodePtr c = n->children; c && found < count; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        size_t i = 0;
        for (const auto &f : fields) {
            if (i < 16 && !seen[i] && xmlStrcmp(c->name, reinterpret_cast<const xmlChar *>(f.first)) == 0) {
                *f.second = nodeText(c);
                seen[i] = true;
                ++found;
                break;
            }
            ++i;
        }
    }
}

std::unique_ptr<TTrack> ReadTrack(const Xml::Node &record, bool withDuration)
{
    auto t = std::make_unique<TTrack>();
    if (withDuration)
        ReadFields(record, {{"TrackID", &t->TrackID},
                            {"TrackName", &t->TrackName},
                            {"AlbumID", &t->AlbumID},
                            {"AlbumName", &t->AlbumName},
                            {"ArtistIDList", &t->ArtistIDList},
                            {"ArtistNameList", &t->ArtistNameList},
                            {"Duration", &t->Duration}});
    else
        ReadFields(record, {{"TrackID", &t->TrackID},
                            {"TrackName", &t->TrackName},
                            {"AlbumID", &t->AlbumID},
                            {"AlbumName", &t->AlbumName},
                            {"ArtistIDList", &t->ArtistIDList},
                            {"ArtistNameList", &t->ArtistNameList}});
    return t;
}

std::vector<std::unique_ptr<TTrack>> ReadTracks(const Xml::Node &root, bool withDuration)
{
    std::vector<std::unique_ptr<TTrack>> out;
    // A null root gives an empty result. The type test passes over the whitespace text between
    // elements, which would otherwise become blank tracks.
    for (xmlNodePtr c = root.raw() ? root.raw()->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            out.push_back(ReadTrack(Xml::Node(c), withDuration));
    return out;
}

bool FetchTracks(const TrackFetchTarget &target, const QString &methodTemplate, const QString &parameter,
                 bool withDuration)
{
    const ApiResponse r = ApiRequest(methodTemplate, {ApiValue::Raw(parameter)});
    if (r.isMalformed())
        return false;
    // Stored for every readable or empty answer, so a success resets an earlier error to 0. On an
    // error the old tracks stay and loaded is not set, which lets a later call try again.
    target.errorCode->store(r.result());
    if (!r.isData())
        return true;
    // The tracks must be in place before the flag is set, or a reader that sees loaded could find
    // the old content.
    target.tracks->Replace(ReadTracks(r.root(), withDuration));
    target.loaded->store(true);
    return true;
}

void TCollectAlbum::LoadDetails(const QString &albumID)
{
    if (Loaded)
        return;
    const ApiResponse r = ApiRequest(ClientConfig().System.GetAlbum, {ApiValue::Raw(albumID)});
    if (r.isMalformed()) {
        Loaded = true;
        return;
    }
    if (!r.isData())
        return;
    // Every child is read into this one album: with several, the last one's values stay.
    TCollectAlbum read;
    // Works on the local album, so neither the request nor the parsing holds the field lock. A
    // data answer without children publishes empty fields.
    for (const Xml::Node &c : r.root().children()) {
        // Each child is read whole: a field it lacks becomes empty.
        for (QString *f : {&read.AlbumID, &read.AlbumName, &read.ArtistIDList, &read.ArtistNameList,
                           &read.MiddleImageUrl, &read.SmallImageUrl, &read.ReleaseDate, &read.Description})
            f->clear();
        ReadFields(c, {{"AlbumID", &read.AlbumID},
                       {"AlbumName", &read.AlbumName},
                       {"ArtistIDList", &read.ArtistIDList},
                       {"ArtistNameList", &read.ArtistNameList},
                       {"MiddleImageUrl", &read.MiddleImageUrl},
                       {"SmallImageUrl", &read.SmallImageUrl},
                       {"ReleaseDate", &read.ReleaseDate},
                       {"Description", &read.Description}});
    }
    {
        // All fields change under one lock, so CopyFieldsTo gets either the old set or the new
        // one, never a mixture.
        QMutexLocker l(&m_fieldLock);
        AlbumID = read.AlbumID;
        AlbumName = read.AlbumName;
        ArtistIDList = read.ArtistIDList;
        ArtistNameList = read.ArtistNameList;
        MiddleImageUrl = read.MiddleImageUrl;
        SmallImageUrl = read.SmallImageUrl;
        ReleaseDate = read.ReleaseDate;
        Description = read.Description;
    }
    Loaded = true;
}

// Locks the source only: the target must be an object no other thread is using. Tracks and the
// flags are not copied.
void TCollectAlbum::CopyFieldsTo(TCollectAlbum &target) const
{
    QMutexLocker l(&m_fieldLock);
    target.AlbumID = AlbumID;
    target.AlbumName = AlbumName;
    target.ArtistIDList = ArtistIDList;
    target.ArtistNameList = ArtistNameList;
    target.MiddleImageUrl = MiddleImageUrl;
    target.SmallImageUrl = SmallImageUrl;
    target.ReleaseDate = ReleaseDate;
    target.Description = Description;
}

int TCollectAlbum::LoadTracks(const QString &albumID)
{
    // A repeated call answers 0 without a request, even when the first answer was a service error;
    // the error code is returned just once.
    if (TracksLoaded)
        return 0;
    const ApiResponse r = ApiRequest(ClientConfig().System.GetByAlbumID, {ApiValue::Raw(albumID)});
    if (r.status == ApiResponse::Status::Empty || r.isMalformed())
        return r.result(); // an unreadable answer leaves the album as it was
    // A service error keeps the present tracks, yet still counts as answered below.
    if (r.isData())
        Tracks.Replace(ReadTracks(r.root(), true));
    TracksLoaded = true;
    return r.result();
}

bool TTopic::LoadTracks()
{
    // Loaded is set by FetchTracks for a data answer only, so a topic whose fetch failed is asked
    // for again.
    if (Loaded)
        return true;
    return FetchTracks({&Tracks, &Loaded, &ErrorCode}, ClientConfig().System.GetByTopicID, TopicID, false);
}

bool TTopicList::Load()
{
    if (Loaded)
        return true;
    // Clears a cancel left from an earlier fill, which would otherwise stop this one at its first
    // record.
    Cancelled = false;
    const ApiResponse r = ApiRequest(ClientConfig().System.GetTopic, {});
    if (r.isMalformed())
        return false;
    ErrorCode = r.result();
    if (!r.isData())
        return true;
    // Only the first 11 children are looked at, whatever their names.
    FillFrom(r.root().children().mid(0, 11), [](const Xml::Node &c, TTopic &t) {
        // A skipped child still uses up one of the 11 places: with two other elements among them,
        // at most nine topics are listed.
        if (c.name() != QLatin1String("Topic"))
            return false;
        ReadFields(c, {{"CreateDate", &t.CreateDate},
                       {"Description", &t.Description},
                       {"ImageUrl", &t.ImageUrl},
                       {"Title", &t.Title},
                       {"TopicID", &t.TopicID}});
        return true;
    });
    // True says only that the answer was readable; after a cancelled fill Loaded is still clear,
    // so callers look there for completeness.
    return true;
}
