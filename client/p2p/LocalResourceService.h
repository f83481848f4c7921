#pragma once
// The local-resource service: answers whether and where a track is on disk.
#include "client/p2p/t_LocalResource.h"

#include <memory>

class LResourceService {
public:
    explicit LResourceService(const QString &path = LocalResourcePath());
    ~LResourceService();
    LResourceService(const LResourceService &) = delete;
    LResourceService &operator=(const LResourceService &) = delete;

    Tt_LocalResource &Store() { return *m_store; }
    // The audio file of the last record with that RID whose file is on disk: its Path, or
    // Path + "/" + MName when Path is the folder. Empty when no record has its file.
    QString FindLocalPath(const QString &rid) const;
    // Removes the records of that RID whose audio file is gone and saves when it removed
    // any; returns how many went.
    int DropStale(const QString &rid);
    // The audio file a record names, when it exists; empty otherwise.
    static QString AudioFileOf(const TLocalResourceItem &r);

private:
    std::unique_ptr<Tt_LocalResource> m_store;
};

// The one process-wide service; the main window creates it and registers it here.
LResourceService *LocalResourceInstance();
void SetLocalResourceInstance(LResourceService *service);
