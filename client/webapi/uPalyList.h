#pragma once
// The signed-in user's server-side collections: play lists and collected albums.
#include "client/webapi/uLyranoPO.h"

class TPlayList : public TLyranoList<TTrack> {
public:
    QString PlayListCreateDate;
    QString PlayListDesc;
    QString PlayListID;
    QString PlayListSImage;
    QString PlayListSize;
    QString PlayListTitle;

    // GetPlayListTracks with Duration; returns the result code. Every answer that arrived
    // sets Loaded, an error answer included.
    int LoadTracks(const QString &userName, const QString &playListID);
};

class TUserPlayLists : public TCancellableList<TPlayList> {
public:
    // GetPalyList: the children of "PlayLists". Returns false when the answer could not be
    // read, or when the list was reset since `epoch` (the answer is then thrown away).
    bool Load(const QString &userName);
    bool Load(const QString &userName, quint64 epoch);
    // AddPlayList; an empty description goes out as two apostrophes.
    int Add(const QString &title, const QString &description, const QString &token, QString &newID);
    int Delete(const QString &token, const QString &playListID);
    // ModifyPlayList; an empty description goes out as one apostrophe.
    int Modify(const QString &token, const QString &playListID, const QString &title,
               const QString &description);
    // Clears the list and its Loaded flag; a load still running is discarded.
    void Reset();
};

class TUserAlbums : public TCancellableList<TCollectAlbum> {
public:
    // GetCollectedAlbums: the children of "UserAlbums". False when the answer could not be
    // read, or when the list was reset since `epoch` (the answer is then thrown away).
    bool Load(const QString &userName);
    bool Load(const QString &userName, quint64 epoch);
    int Add(const QString &albumIDs, const QString &token);
    int Delete(const QString &albumIDs, const QString &token);
    // The album whose AlbumID equals the text exactly, or null.
    TCollectAlbum *Find(const QString &albumID) const;
    void Reset();
};

// The play-list calls of the play-list workers.
int AddPlayListFor(const QString &title, const QString &description, const QString &token, QString &newID);
int AddPlayListTracks(const QString &playListID, const QString &songIDs, const QString &token);
