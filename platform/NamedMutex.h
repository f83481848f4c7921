#pragma once
// A named, per-user mutex between processes: an exclusive lock on a file in the user's
// runtime folder. The lock goes away with the process, so a crash never leaves it held.
#include <QString>

class NamedMutex {
public:
    explicit NamedMutex(const QString &name);
    ~NamedMutex();
    NamedMutex(const NamedMutex &) = delete;
    NamedMutex &operator=(const NamedMutex &) = delete;

    // Tries to take ownership. Returns true when this process owns it now; false when
    // another process holds it ("already exists") or the lock file cannot be opened.
    bool acquire();
    bool alreadyExisted() const { return m_alreadyExisted; }
    bool owned() const { return m_fd >= 0; }
    void release();

    static QString lockPath(const QString &name);

private:
    QString m_name;
    int m_fd = -1;
    bool m_alreadyExisted = false;
};
