#include "client/p2p/NbResourceService.h"
#include "client/p2p/uStoreFrame.h"

TNRLService::TNRLService(const QString &path)
    : m_stamp(StoreFrame::FileStamp(path)), m_store(std::make_unique<Tt_NbResource>(path))
{
}

void TNRLService::Refresh()
{
    const QByteArray stamp = StoreFrame::FileStamp(m_store->FilePath());
    if (stamp == m_stamp || m_store->Changed())
        return;
    auto fresh = std::make_unique<Tt_NbResource>(m_store->FilePath());
    m_retired.push_back(std::move(m_store));
    m_store = std::move(fresh);
    m_stamp = stamp;
}

TNRLService::~TNRLService()
{
    // Nothing is left to tell of a failure on the way out; the previous file stays whole.
    (void)m_store->SaveIfChanged();
}

void TNRLService::HoldersOf(const QString &rid, QList<TNResPO *> &list) const
{
    for (const auto &r : m_store->Items())
        if (r->rid == rid)
            list.append(r.get());
}
