#pragma once
// The local-resource service: answers whether and where a track is on disk.
#include "t_LocalResource.h"

#include <memory>

class LResourceService {
public:
    explicit LResourceService(const QString &path = LocalResourcePath());
    ~LResourceService();
    LResourceService(const LResourceService &) = delete;
    LResourceService &operator=(const LResourceService &) = delete;

    Tt_LocalResource &Store() { return *m_store; }
    // The audio path of the last record with that RID: its Path when that file exists,
    // else Path + "/" + MName (not checked). Empty when no record matches.
    QString FindLocalPath(const QString &rid) const;

private:
    std::unique_ptr<Tt_LocalResource> m_store;
};

// The one process-wide service; the main window creates it and registers it here.
LResourceService *LocalResourceInstance();
void SetLocalResourceInstance(LResourceService *service);
