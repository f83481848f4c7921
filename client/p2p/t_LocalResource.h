#pragma once
// The local-resource store, Data/LocalRecource.xml (file name spelled so): the tracks on
// this computer with the paths of their audio, cover and lyric files.
#include "client/p2p/uStoreFrame.h"
#include "platform/ObjList.h"

#include <QString>

class TLocalResourceItem {
public:
    QString RID;
    QString MName;
    QString AlbumID;
    QString Album;
    QString ArtistID;
    QString Artist;
    QString IconPath;
    QString LrcPath;
    QString Path;
    QString Duration;
    int iType = 0; // 0 for downloaded tracks

    static TLocalResourceItem *FromNode(const Xml::Node &n);
    StoreFrame::Row ToRow() const;
};

class TLocalResourceList : public TObjList<TLocalResourceItem> {};

QString LocalResourcePath();

class Tt_LocalResource : public TXmlStore<TLocalResourceList, TLocalResourceItem> {
public:
    explicit Tt_LocalResource(const QString &path = LocalResourcePath());

    // The first record with exactly that RID, or none.
    TLocalResourceItem *FindLocal(const QString &rid) const;
    // Appends a record (no check for an existing one) and saves the file; with saveNow
    // false the store is only marked changed, for a caller that saves it soon itself.
    bool AddLocal(const QString &rid, const QString &mName, const QString &albumId, const QString &album,
                  const QString &artistId, const QString &artist, const QString &iconPath,
                  const QString &lrcPath, const QString &path, const QString &duration, int iType,
                  bool saveNow = true);
    // Removes the first record with that RID and saves; nothing at all on an empty store.
    void RemoveLocal(const QString &rid);
};
