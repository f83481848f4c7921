/*
 * Converts track records to and from XML attributes and keeps the list that is saved from them.
 * The constructor fills the list from the file; AddLocal and RemoveLocal then change it in memory,
 * mark it changed and write it. The list may hold several records with one RID, and the lookups
 * here take the first.
 */
#include "client/p2p/t_LocalResource.h"

#include "platform/AppFolder.h"

// The caller takes over the new object. Attribute names must match those in ToRow, or a saved
// value would not be read back.
TLocalResourceItem *TLocalResourceItem::FromNode(const Xml::Node &n)
{
    auto *r = new TLocalResourceItem;
    r->RID = n.attribute("RID");
    r->MName = n.attribute("MName");
    r->AlbumID = n.attribute("AlbumID");
    r->Album = n.attribute("Album");
    r->ArtistID = n.attribute("ArtistID");
    r->Artist = n.attribute("Artist");
    r->IconPath = n.attribute("IconPath");
    r->LrcPath = n.attribute("LrcPath");
    r->Path = n.attribute("Path");
    r->Duration = n.attribute("Duration");
    r->iType = StoreFrame::IntAttribute(n, "iType");
    return r;
}

StoreFrame::Row TLocalResourceItem::ToRow() const
{
    return {{"RID", RID},
            {"MName", MName},
            {"AlbumID", AlbumID},
            {"Album", Album},
            {"ArtistID", ArtistID},
            {"Artist", Artist},
            {"IconPath", IconPath},
            {"LrcPath", LrcPath},
            {"Path", Path},
            {"Duration", Duration},
            {"iType", QString::number(iType)}};
}

QString LocalResourcePath()
{
    // No separator is added, so DataFolder() has to end with one.
    return DataFolder() + QStringLiteral("LocalRecource.xml");
}

Tt_LocalResource::Tt_LocalResource(const QString &path) : TXmlStore(path)
{
    LoadStore();
}

TLocalResourceItem *Tt_LocalResource::FindLocal(const QString &rid) const
{
    for (const auto &r : Items())
        if (r->RID == rid)
            return r.get();
    return nullptr;
}

bool Tt_LocalResource::AddLocal(const QString &rid, const QString &mName, const QString &albumId,
                                const QString &album, const QString &artistId, const QString &artist,
                                const QString &iconPath, const QString &lrcPath, const QString &path,
                                const QString &duration, int iType, bool saveNow)
{
    try {
        auto *r = new TLocalResourceItem;
        r->RID = rid;
        r->MName = mName;
        r->AlbumID = albumId;
        r->Album = album;
        r->ArtistID = artistId;
        r->Artist = artist;
        r->IconPath = iconPath;
        r->LrcPath = lrcPath;
        r->Path = path;
        r->Duration = duration;
        r->iType = iType;
        Items().Add(r);
        MarkChanged();
        // Unwritten, the list stays marked changed and goes out with the next save.
        if (saveNow)
            (void)SaveStore();
        // True means the record is in the list, even when the write failed.
        return true;
    } catch (...) {
        return false;
    }
}

void Tt_LocalResource::RemoveLocal(const QString &rid)
{
    if (Items().isEmpty())
        return;
    // Only the first match goes: of two records with one RID, the second stays and FindLocal then
    // returns it. The save below runs even when nothing matched.
    for (int i = 0; i < Items().Count(); ++i) {
        if (Items()[i]->RID == rid) {
            Items().Delete(i);
            MarkChanged();
            break;
        }
    }
    // Unwritten, the list stays marked changed and goes out with the next save.
    (void)SaveStore();
}
