#pragma once
// The neighbour-resource store, Data/NbResource.xml: which peer holds which track.
#include "client/p2p/uStoreFrame.h"
#include "platform/ObjList.h"

#include <QString>

class TNResPO {
public:
    QString rid; // track identifier
    QString pid; // peer number in decimal

    static TNResPO *FromNode(const Xml::Node &n);
    StoreFrame::Row ToRow() const;
};

class TNRLPO : public TObjList<TNResPO> {};

QString NbResourcePath();

class Tt_NbResource : public TXmlStore<TNRLPO, TNResPO> {
public:
    explicit Tt_NbResource(const QString &path = NbResourcePath());
};
