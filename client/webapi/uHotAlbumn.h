#pragma once
// The hot-album list.
#include "client/webapi/uLyranoPO.h"

class THotAlbum : public TLyranoPO {
public:
    QString AlbumID;
    QString AlbumName;
    QString SmallImageUrl;
    QString MiddleImageUrl;
    QString ArtistIDList;
    QString ArtistNameList;
    TTrackList Tracks;
    TCollectAlbum Album; // the album's full details, when asked for

    // GetByAlbumID. An unreadable answer marks the record Loaded with no tracks.
    void LoadTracks();
};

class THotAlbumList : public TCancellableList<THotAlbum> {
public:
    // GetHotAlbum. An unreadable answer marks the list Loaded with no records.
    void Load();
};
