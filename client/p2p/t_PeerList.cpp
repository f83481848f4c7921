/*
 * Turns peer records into XML attributes and back, and reads the store from its file when it is
 * constructed. PID, priority and port are integers in memory and decimal text in the file.
 */
#include "client/p2p/t_PeerList.h"

#include "platform/AppFolder.h"

TPeerPO *TPeerPO::FromNode(const Xml::Node &n)
{
    auto *p = new TPeerPO;
    p->PID = StoreFrame::IntAttribute(n, "PID");
    p->ipv4_wan = n.attribute("ipv4_wan");
    p->ipv6_wan = n.attribute("ipv6_wan");
    p->ipv4_lan = n.attribute("ipv4_lan");
    p->priority = StoreFrame::IntAttribute(n, "priority");
    p->port = StoreFrame::IntAttribute(n, "port");
    return p;
}

StoreFrame::Row TPeerPO::ToRow() const
{
    return {{"PID", QString::number(PID)},
            {"ipv4_wan", ipv4_wan},
            {"ipv6_wan", ipv6_wan},
            {"ipv4_lan", ipv4_lan},
            {"priority", QString::number(priority)},
            {"port", QString::number(port)}};
}

QString PeerListPath()
{
    return DataFolder() + QStringLiteral("PeerList.xml");
}

Tt_PeerList::Tt_PeerList(const QString &path) : TXmlStore(path)
{
    Load();
}

void Tt_PeerList::Load()
{
    // Any other result leaves Loaded as it was, 0 in a newly built store.
    if (LoadStore() == StoreFrame::LoadResult::Loaded)
        Loaded = 1;
}
