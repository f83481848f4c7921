#pragma once
// The peer service: owns the peer store, read when created, written back when freed
// if this process changed it.
#include "client/p2p/t_PeerList.h"

#include <QList>
#include <memory>
#include <vector>

class PListService {
public:
    explicit PListService(const QString &path = PeerListPath());
    ~PListService();
    PListService(const PListService &) = delete;
    PListService &operator=(const PListService &) = delete;

    Tt_PeerList &Store() { return *m_store; }
    // The first peer with that number, or none.
    TPeerPO *FindPeer(int pid) const;

    // Reads the file again when another program (the sharing companion) rewrote it since
    // it was read, unless this process changed the list itself. The records read before
    // stay alive with the service, so what callers hold of them stays valid.
    void Refresh();

private:
    QByteArray m_stamp; // of the file as m_store read it
    std::unique_ptr<Tt_PeerList> m_store;
    std::vector<std::unique_ptr<Tt_PeerList>> m_retired;
};

// Puts the candidates that share the leading parts of this computer's address first:
// the groups of level 3, 2, 1 and 0, each in its previous order.
void OrderByAddress(QList<TPeerPO *> &candidates);
// The same against a given local address (OrderByAddress uses LocalAddress()).
void OrderByAddress(QList<TPeerPO *> &candidates, const QString &localAddress);
