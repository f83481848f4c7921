#pragma once
// The neighbour-resource service: owns the store, read when created, written back when freed if
// this process changed it.
#include "client/p2p/t_NbResource.h"

#include <QList>
#include <memory>
#include <vector>

class TNRLService {
public:
    explicit TNRLService(const QString &path = NbResourcePath());
    ~TNRLService();
    TNRLService(const TNRLService &) = delete;
    TNRLService &operator=(const TNRLService &) = delete;

    Tt_NbResource &Store() { return *m_store; }
    // Appends every record holding exactly that RID, in store order; the store keeps them.
    void HoldersOf(const QString &rid, QList<TNResPO *> &list) const;

    // Reads the file again when another program (the sharing companion) rewrote it since
    // it was read, unless this process changed the list itself. The records read before
    // stay alive with the service, so what callers hold of them stays valid.
    void Refresh();

private:
    QByteArray m_stamp; // of the file as m_store read it
    std::unique_ptr<Tt_NbResource> m_store;
    std::vector<std::unique_ptr<Tt_NbResource>> m_retired;
};
