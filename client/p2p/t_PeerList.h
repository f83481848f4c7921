#pragma once
// The peer store, Data/PeerList.xml: the installations that can serve files.
#include "client/p2p/uStoreFrame.h"
#include "platform/ObjList.h"

#include <QString>

class TPeerPO {
public:
    QString ipv4_wan; // the address the client connects to
    QString ipv6_wan;
    int port = 0;
    int PID = 0;
    int priority = 0;
    QString ipv4_lan;

    static TPeerPO *FromNode(const Xml::Node &n);
    StoreFrame::Row ToRow() const;
};

class TPeerPOList : public TObjList<TPeerPO> {};

QString PeerListPath();

class Tt_PeerList : public TXmlStore<TPeerPOList, TPeerPO> {
public:
    explicit Tt_PeerList(const QString &path = PeerListPath());
    int Loaded = 0; // 1 once the file was read
    void Load();
};
