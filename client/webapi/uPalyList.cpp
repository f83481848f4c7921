/*
 * Sends the user's play-list and collected-album operations to the service at the user address and
 * copies the answers into the list objects. A load returns at once when its list is already
 * loaded. The play-list and album loads also compare the epoch they started with against the
 * current one after the request, so an answer that arrives after a reset is dropped. Adding,
 * changing and deleting happen on the service alone; the lists in memory stay as they are, and the
 * caller brings them up to date.
 */
#include "client/webapi/uPalyList.h"

#include "client/app/Common_Config.h"
#include "client/webapi/uApiRequest.h"

namespace {

QString userBase()
{
    return ClientConfig().System.userUrl;
}

// The placeholder goes through Literal and real text through Encoded. An empty description with
// "''" is sent as two apostrophes, while "Jazz" is sent encoded.
ApiValue describedOr(const QString &description, const char *whenEmpty)
{
    return description.isEmpty() ? ApiValue::Literal(whenEmpty) : ApiValue::Encoded(description);
}

// Shared by the two ways of creating a play list, which differ only in the placeholder for an
// empty description.
int addPlayList(const QString &title, const QString &description, const QString &token, QString &newID,
                const char *emptyDescription)
{
    const ApiResponse r = ApiRequest(
        userBase(), ClientConfig().System.AddPlayList,
        {ApiValue::Raw(token), ApiValue::Encoded(title), describedOr(description, emptyDescription)});
    // newID is written only when the answer carries data; otherwise it keeps what the caller put
    // there, so check the result code before using it.
    if (r.isData())
        newID = r.root().childText("PlayListID");
    return r.result();
}

} // namespace

int TPlayList::LoadTracks(const QString &userName, const QString &playListID)
{
    // Here 0 means that no request was needed; the outcome of the answer that set Loaded is still
    // in ErrorCode.
    if (Loaded)
        return 0;
    const ApiResponse r = ApiRequest(userBase(), ClientConfig().System.GetPlayListTracks,
                                     {ApiValue::Raw(userName), ApiValue::Raw(playListID)});
    // Nothing usable arrived, so Loaded stays false and the next call asks the service again.
    if (r.status == ApiResponse::Status::Empty || r.isMalformed())
        return r.result();
    ErrorCode = r.result();
    // An answer without data leaves the present tracks in place, yet still counts as loaded below.
    if (r.isData())
        Replace(ReadTracks(r.root(), true));
    Loaded = true;
    return r.result();
}

bool TUserPlayLists::Load(const QString &userName)
{
    // The epoch is read at the moment of this call. A caller that runs the load later can read
    // Epoch() beforehand and pass it in, so that a reset in between counts too.
    return Load(userName, Epoch());
}

bool TUserPlayLists::Load(const QString &userName, quint64 epoch)
{
    if (Loaded)
        return true;
    Cancelled = false;
    const ApiResponse r =
        ApiRequest(userBase(), ClientConfig().System.GetPalyList, {ApiValue::Raw(userName)});
    // Compared after the request because a reset can happen while it runs. If the load began at
    // epoch 4 and the list is now at 5, the answer is dropped before ErrorCode or the entries
    // change.
    if (r.isMalformed() || Epoch() != epoch)
        return false;
    ErrorCode = r.result();
    // True says that the answer was read, not that play lists came with it; ErrorCode tells the
    // two apart.
    if (!r.isData())
        return true;
    const Xml::Node lists = r.root().firstChild("PlayLists");
    if (!lists)
        return true;
    // The epoch goes along because the check above covers only resets up to that point.
    return FillFrom(
        lists.children(),
        [](const Xml::Node &c, TPlayList &p) {
            ReadFields(c, {{"PlayListCreateDate", &p.PlayListCreateDate},
                           {"PlayListDesc", &p.PlayListDesc},
                           {"PlayListID", &p.PlayListID},
                           {"PlayListSImage", &p.PlayListSImage},
                           {"PlayListSize", &p.PlayListSize},
                           {"PlayListTitle", &p.PlayListTitle}});
            return true;
        },
        epoch);
}

int TUserPlayLists::Add(const QString &title, const QString &description, const QString &token,
                        QString &newID)
{
    return addPlayList(title, description, token, newID, "''");
}

int TUserPlayLists::Delete(const QString &token, const QString &playListID)
{
    return ApiRequest(userBase(), ClientConfig().System.DelPlayList,
                      {ApiValue::Raw(token), ApiValue::Raw(playListID)})
        .result();
}

int TUserPlayLists::Modify(const QString &token, const QString &playListID, const QString &title,
                           const QString &description)
{
    // Title and description both go out on every call, so a caller changing one has to supply the
    // other as well.
    return ApiRequest(userBase(), ClientConfig().System.ModifyPlayList,
                      {ApiValue::Raw(token), ApiValue::Raw(playListID), ApiValue::Encoded(title),
                       describedOr(description, "'")})
        .result();
}

void TUserPlayLists::Reset()
{
    ResetList();
}

bool TUserAlbums::Load(const QString &userName)
{
    return Load(userName, Epoch());
}

bool TUserAlbums::Load(const QString &userName, quint64 epoch)
{
    if (Loaded)
        return true;
    Cancelled = false;
    // Switches HTTP 1.0 off for this request alone; the other calls here go out with the default
    // options.
    ApiCallOptions http11;
    http11.http10 = false;
    const ApiResponse r =
        ApiRequest(userBase(), ClientConfig().System.GetCollectedAlbums, {ApiValue::Raw(userName)}, http11);
    if (r.isMalformed() || Epoch() != epoch)
        return false;
    ErrorCode = r.result();
    if (!r.isData())
        return true;
    const Xml::Node albums = r.root().firstChild("UserAlbums");
    return FillFrom(
        albums.children(),
        [](const Xml::Node &c, TCollectAlbum &a) {
            ReadFields(c, {{"AlbumID", &a.AlbumID},
                           {"AlbumName", &a.AlbumName},
                           {"SmallImageUrl", &a.SmallImageUrl},
                           {"MiddleImageUrl", &a.MiddleImageUrl},
                           {"ArtistIDList", &a.ArtistIDList},
                           {"ArtistNameList", &a.ArtistNameList}});
            return true;
        },
        epoch);
}

// The IDs come before the token here, while TUserPlayLists::Delete takes the token first. Both are
// plain strings, so the compiler does not notice a swap.
int TUserAlbums::Add(const QString &albumIDs, const QString &token)
{
    return ApiRequest(userBase(), ClientConfig().System.AddCollectedAlbum,
                      {ApiValue::Raw(albumIDs), ApiValue::Raw(token)})
        .result();
}

int TUserAlbums::Delete(const QString &albumIDs, const QString &token)
{
    return ApiRequest(userBase(), ClientConfig().System.DelCollectedAlbum,
                      {ApiValue::Raw(albumIDs), ApiValue::Raw(token)})
        .result();
}

// Walks a snapshot from the front, so the first match wins if an ID occurs twice.
TCollectAlbum *TUserAlbums::Find(const QString &albumID) const
{
    for (TCollectAlbum *a : Snapshot())
        if (a->AlbumID == albumID)
            return a;
    return nullptr;
}

void TUserAlbums::Reset()
{
    ResetList();
}

int AddPlayListFor(const QString &title, const QString &description, const QString &token, QString &newID)
{
    return addPlayList(title, description, token, newID, "'");
}

// Returns one code for the whole request, so callers treat the IDs they pass together as accepted
// or refused together.
int AddPlayListTracks(const QString &playListID, const QString &songIDs, const QString &token)
{
    return ApiRequest(userBase(), ClientConfig().System.AddPlayListTracks,
                      {ApiValue::Raw(playListID), ApiValue::Raw(songIDs), ApiValue::Raw(token)})
        .result();
}
