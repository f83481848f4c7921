/*
 * Fetches the hot albums and, for one album at a time, its tracks. THotAlbumList::Load fills the
 * records, and THotAlbum::LoadTracks then asks with the AlbumID stored there, so the list has to
 * be read first.
 */
#include "client/webapi/uHotAlbumn.h"

#include "client/app/Common_Config.h"
#include "client/webapi/uApiRequest.h"

void THotAlbum::LoadTracks()
{
    if (Loaded)
        return;
    if (!FetchTracks({&Tracks, &Loaded, &ErrorCode}, ClientConfig().System.GetByAlbumID, AlbumID, false))
        Loaded = true;
}

void THotAlbumList::Load()
{
    if (Loaded)
        return;
    Cancelled = false;
    const ApiResponse r = ApiRequest(ClientConfig().System.GetHotAlbum, {});
    if (r.isMalformed()) {
        Loaded = true;
        return;
    }
    // An empty or error answer leaves Loaded clear, so a later Load asks again.
    ErrorCode = r.result();
    if (!r.isData())
        return;
    FillFrom(r.root().children(), [](const Xml::Node &c, THotAlbum &a) {
        ReadFields(c, {{"AlbumID", &a.AlbumID},
                       {"AlbumName", &a.AlbumName},
                       {"SmallImageUrl", &a.SmallImageUrl},
                       {"MiddleImageUrl", &a.MiddleImageUrl},
                       {"ArtistIDList", &a.ArtistIDList},
                       {"ArtistNameList", &a.ArtistNameList}});
        return true;
    });
}
