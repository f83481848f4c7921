#pragma once
// The neighbour-resource service: owns the store, read when created, written back when freed if
// this process changed it.
#include "client/p2p/t_NbResource.h"

#include <QList>
#include <memory>

class TNRLService {
public:
    explicit TNRLService(const QString &path = NbResourcePath());
    ~TNRLService();
    TNRLService(const TNRLService &) = delete;
    TNRLService &operator=(const TNRLService &) = delete;

    Tt_NbResource &Store() { return *m_store; }
    // Appends every record holding exactly that RID, in store order; the store keeps them.
    void HoldersOf(const QString &rid, QList<TNResPO *> &list) const;

private:
    std::unique_ptr<Tt_NbResource> m_store;
};
