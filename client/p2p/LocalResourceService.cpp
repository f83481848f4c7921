#include "LocalResourceService.h"

#include <QFileInfo>

namespace {
LResourceService *g_instance = nullptr;
}

LResourceService::LResourceService(const QString &path) : m_store(std::make_unique<Tt_LocalResource>(path)) {}

LResourceService::~LResourceService()
{
    m_store->SaveStore();
    if (g_instance == this)
        g_instance = nullptr;
}

QString LResourceService::FindLocalPath(const QString &rid) const
{
    QString result;
    for (const auto &r : m_store->Items()) {
        if (r->RID != rid)
            continue;
        if (!r->Path.isEmpty() && QFileInfo(r->Path).isFile())
            result = r->Path;
        else if (r->Path.endsWith(QLatin1Char('/')))
            result = r->Path + r->MName;
        else
            result = r->Path + QLatin1Char('/') + r->MName;
    }
    return result;
}

LResourceService *LocalResourceInstance()
{
    return g_instance;
}

void SetLocalResourceInstance(LResourceService *service)
{
    g_instance = service;
}
