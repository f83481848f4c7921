#include "client/p2p/LocalResourceService.h"

#include <QFileInfo>

namespace {
LResourceService *g_instance = nullptr;
}

LResourceService::LResourceService(const QString &path) : m_store(std::make_unique<Tt_LocalResource>(path)) {}

LResourceService::~LResourceService()
{
    // Nothing is left to tell of a failure on the way out; the previous file stays whole.
    (void)m_store->SaveIfChanged();
    if (g_instance == this)
        g_instance = nullptr;
}

QString LResourceService::FindLocalPath(const QString &rid) const
{
    QString result;
    for (const auto &r : m_store->Items()) {
        if (r->RID != rid)
            continue;
        const QString path = AudioFileOf(*r);
        if (!path.isEmpty())
            result = path;
    }
    return result;
}

QString LResourceService::AudioFileOf(const TLocalResourceItem &r)
{
    // A record whose file was deleted or moved away is no local copy.
    if (!r.Path.isEmpty() && QFileInfo(r.Path).isFile())
        return r.Path;
    const QString joined = r.Path.endsWith(QLatin1Char('/')) ? QString(r.Path + r.MName)
                                                             : QString(r.Path + QLatin1Char('/') + r.MName);
    return !r.Path.isEmpty() && !r.MName.isEmpty() && QFileInfo(joined).isFile() ? joined : QString();
}

int LResourceService::DropStale(const QString &rid)
{
    int dropped = 0;
    for (int i = m_store->Items().Count() - 1; i >= 0; --i) {
        const TLocalResourceItem *r = m_store->Items()[i];
        if (r->RID == rid && AudioFileOf(*r).isEmpty()) {
            m_store->Items().Delete(i);
            dropped += 1;
        }
    }
    if (dropped > 0) {
        m_store->MarkChanged();
        // Unwritten, the list stays marked changed and goes out with the next save.
        (void)m_store->SaveStore();
    }
    return dropped;
}

LResourceService *LocalResourceInstance()
{
    return g_instance;
}

void SetLocalResourceInstance(LResourceService *service)
{
    g_instance = service;
}
