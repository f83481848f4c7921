#pragma once
// The four hit lists: hot singles, fastest-rising singles, new songs, downloads.
#include "client/webapi/uLyranoPO.h"

class THotSongs : public TLyranoPO {
public:
    THotSongs(const QString &title, const QString &method) : Title(title), Method(method) {}
    const QString Title;
    const QString Method; // the method template that fills this hit list
    TTrackList Tracks;

    QString AreaID() const;
    // Fills Tracks for the area. Returns false when the answer could not be read.
    bool Load(int areaID);

private:
    QString m_areaID = QStringLiteral("1");
};

class THotSongList : public TCancellableList<THotSongs> {
public:
    // Adds the four hit lists (no request of its own). With startEarlyLoaders, the first
    // two get a record loader right away, as the charts view shows them first.
    void Build(bool startEarlyLoaders = true);
};
