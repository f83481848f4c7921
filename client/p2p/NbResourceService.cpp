#include "client/p2p/NbResourceService.h"

TNRLService::TNRLService(const QString &path) : m_store(std::make_unique<Tt_NbResource>(path)) {}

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
