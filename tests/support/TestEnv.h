/*
 * Points three XDG variables at a fresh temporary directory for the lifetime of an object and puts
 * the former values back when it ends. The environment belongs to the whole process, so
 * overlapping objects have to end in reverse order of their creation.
 */
#pragma once
// A private home for a test: XDG folders and the runtime folder point into a temporary
// directory, so tests never touch the real user's files or each other's sockets.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class ScopedXdgHome {
public:
    ScopedXdgHome()
    {
        // The old values have to be taken before the qputenv calls below replace them.
        save("XDG_CONFIG_HOME", m_oldConfig);
        save("XDG_DATA_HOME", m_oldData);
        save("XDG_RUNTIME_DIR", m_oldRuntime);
        QDir d(m_dir.path());
        d.mkpath(QStringLiteral("config"));
        d.mkpath(QStringLiteral("data"));
        d.mkpath(QStringLiteral("run"));
        // The XDG rules require the runtime folder to be open to its owner alone.
        QFile::setPermissions(d.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_CONFIG_HOME", d.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", d.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", d.filePath(QStringLiteral("run")).toUtf8());
    }
    ~ScopedXdgHome()
    {
        restore("XDG_CONFIG_HOME", m_oldConfig);
        restore("XDG_DATA_HOME", m_oldData);
        restore("XDG_RUNTIME_DIR", m_oldRuntime);
    }
    QString path() const { return m_dir.path(); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/config"); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }

private:
    // qgetenv gives an empty array for both an unset and an empty variable, so `set` keeps the two
    // apart for restore().
    struct Saved {
        bool set = false;
        QByteArray value;
    };
    static void save(const char *name, Saved &s)
    {
        s.set = qEnvironmentVariableIsSet(name);
        s.value = qgetenv(name);
    }
    static void restore(const char *name, const Saved &s)
    {
        if (s.set)
            qputenv(name, s.value);
        else
            qunsetenv(name);
    }
    // Members are destroyed after the destructor's body, so the folder is removed only once the
    // variables no longer point into it.
    QTemporaryDir m_dir;
    Saved m_oldConfig, m_oldData, m_oldRuntime;
};
