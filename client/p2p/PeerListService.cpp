/*
 * Keeps the peer list in step with its file and sorts peers by how much of their address matches
 * the local one. A file stamp decides whether Refresh builds a new store; replaced stores are
 * parked in m_retired, so pointers from FindPeer outlive the swap but show the old record.
 */
#include "client/p2p/PeerListService.h"
#include "client/p2p/uStoreFrame.h"

#include "client/app/Common_Config.h"
#include "client/app/tool.h"

// The stamp is taken before the file is read: a rewrite in between leaves an older stamp, so a
// later Refresh can notice it.
PListService::PListService(const QString &path)
    : m_stamp(StoreFrame::FileStamp(path)), m_store(std::make_unique<Tt_PeerList>(path))
{
}

void PListService::Refresh()
{
    const QByteArray stamp = StoreFrame::FileStamp(m_store->FilePath());
    if (stamp == m_stamp || m_store->Changed())
        return;
    auto fresh = std::make_unique<Tt_PeerList>(m_store->FilePath());
    m_retired.push_back(std::move(m_store));
    m_store = std::move(fresh);
    m_stamp = stamp;
}

PListService::~PListService()
{
    // Nothing is left to tell of a failure on the way out; the previous file stays whole.
    (void)m_store->SaveIfChanged();
}

TPeerPO *PListService::FindPeer(int pid) const
{
    for (const auto &p : m_store->Items())
        if (p->PID == pid)
            return p.get();
    return nullptr;
}

void OrderByAddress(QList<TPeerPO *> &candidates)
{
    OrderByAddress(candidates, LocalAddress());
}

void OrderByAddress(QList<TPeerPO *> &candidates, const QString &localAddress)
{
    const QStringList local = SplitByString(localAddress, QStringLiteral("."));
    QList<TPeerPO *> groups[4];
    for (TPeerPO *c : candidates) {
        int level = 0;
        if (c) {
            const QStringList parts = SplitByString(c->ipv4_wan, QStringLiteral("."));
            auto same = [&](int i) { return i < local.size() && i < parts.size() && local[i] == parts[i]; };
            // The third part is compared even when the second differed.
            const bool near = same(0);
            if (near) {
                level = 1;
                if (same(1))
                    level = 2;
                if (same(2))
                    level = 3;
            }
        }
        groups[level].append(c);
    }
    candidates = groups[3] + groups[2] + groups[1] + groups[0];
}
