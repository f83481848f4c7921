/*
 * Finds the program folder and the folder for the user's own files, and remembers both in one
 * mutex-guarded record. The program folder is looked up on first request or set by hand; the user
 * folder is derived from it on demand and stays decided until the program folder is set again.
 * Folders are handed out ending in a slash, so names can be appended directly.
 */
#include "platform/AppFolder.h"

#include "platform/IniFile.h"
#include "platform/SpecialFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct Folders {
    QMutex lock;
    QString app;
    QString user; // empty until decided for `app`
    bool perUser = false;
};

Folders &folders()
{
    static Folders f;
    return f;
}

QString withSlash(QString dir)
{
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

// Callers hold the lock.
const QString &appLocked(Folders &f)
{
    // Whichever answer comes first sticks: a call made before the application object exists fixes
    // the current directory until SetAppFolder() replaces it.
    if (f.app.isEmpty()) {
        f.app = withSlash(QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                       : QDir::currentPath());
        f.user.clear();
    }
    return f.app;
}

// Needs the lock held. An empty `user` means undecided, so the settings file and the permissions
// are looked at once per program folder.
void decideUserFolder(Folders &f)
{
    const QString app = appLocked(f);
    if (!f.user.isEmpty())
        return;
    const IniFile install(app + QStringLiteral("Install.ini"));
    const bool system = install.readBool(QStringLiteral("folders"), QStringLiteral("PerUser"), false);
    // The program folder itself, or its Data/ when that is there: a copy made writable
    // only where the client writes still counts as the user's own.
    const QFileInfo data(app + QStringLiteral("Data"));
    const bool writable = data.isDir() ? data.isWritable() : QFileInfo(app).isWritable();
    f.perUser = system || !writable;
    f.user = f.perUser ? SpecialFolders::appDataFolder() + QStringLiteral("/Quavix/") : app;
}

} // namespace

QString AppFolder()
{
    Folders &f = folders();
    QMutexLocker lock(&f.lock);
    return appLocked(f);
}

void SetAppFolder(const QString &folder)
{
    Folders &f = folders();
    QMutexLocker lock(&f.lock);
    f.app = withSlash(QDir(folder).absolutePath());
    // Forces the next request to decide again for the new folder.
    f.user.clear();
}

QString InstallPath()
{
    return AppFolder() + QStringLiteral("Install.ini");
}

bool PerUserFolders()
{
    Folders &f = folders();
    QMutexLocker lock(&f.lock);
    decideUserFolder(f);
    return f.perUser;
}

QString UserFolder()
{
    Folders &f = folders();
    QMutexLocker lock(&f.lock);
    decideUserFolder(f);
    return f.user;
}

QString DataFolder()
{
    const QString dir = UserFolder() + QStringLiteral("Data/");
    // The lock is not recursive, so both calls take it in turn rather than nested.
    if (PerUserFolders())
        QDir().mkpath(dir);
    return dir;
}
