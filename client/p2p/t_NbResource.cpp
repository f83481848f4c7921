/*
 * Maps the pid and rid of a record to XML attributes and back, and fills the store from its file
 * on construction.
 */
#include "client/p2p/t_NbResource.h"

#include "platform/AppFolder.h"

TNResPO *TNResPO::FromNode(const Xml::Node &n)
{
    auto *r = new TNResPO;
    r->pid = n.attribute("pid");
    r->rid = n.attribute("rid");
    return r;
}

StoreFrame::Row TNResPO::ToRow() const
{
    return {{"pid", pid}, {"rid", rid}};
}

QString NbResourcePath()
{
    return DataFolder() + QStringLiteral("NbResource.xml");
}

Tt_NbResource::Tt_NbResource(const QString &path) : TXmlStore(path)
{
    LoadStore();
}
