/*
 * Maps shell folder numbers to Linux locations and supplies the per-user data, configuration and
 * runtime folders. The environment is read anew on each call and nothing is cached. Asking for the
 * configuration or runtime folder also creates it, while the other paths come back without a check
 * that they exist.
 */
#include "platform/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>

namespace SpecialFolders {

namespace {
QString xdg(const char *var, const QString &fallbackBelowHome)
{
    const QString v = qEnvironmentVariable(var);
    // A relative value counts as unset, as the XDG rules ask, so the result does not depend on the
    // current directory.
    if (!v.isEmpty() && QDir::isAbsolutePath(v))
        return QDir::cleanPath(v);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + fallbackBelowHome);
}
} // namespace

QString appDataFolder()
{
    return xdg("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString configFolder()
{
    const QString dir = xdg("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/Quavix");
    QDir().mkpath(dir);
    return dir;
}

QString runtimeFolder()
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The user id keeps users apart in the shared temporary folder: id 1000 gives quavix-1000.
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::tempPath() + QStringLiteral("/quavix-") + QString::number(getuid());
    else
        dir += QStringLiteral("/quavix");
    QDir().mkpath(dir);
    // mkpath leaves the mode to the umask, so access is narrowed to the owner afterwards.
    chmod(QFile::encodeName(dir).constData(), 0700);
    return dir;
}

QString path(int csidl)
{
    switch (csidl) {
    case CSIDL_DESKTOP:
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    case CSIDL_PERSONAL:
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case CSIDL_MYMUSIC:
        return QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    case CSIDL_STARTUP:
        return xdg("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/autostart");
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
        return appDataFolder();
    case CSIDL_COMMON_APPDATA:
        return QStringLiteral("/var/lib");
    default:
        return {};
    }
}

} // namespace SpecialFolders
