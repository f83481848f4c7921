/*
 * Works out folders from the address of a symbol: dladdr names the shared object holding it, that
 * object's parent folder is the program folder, and Install.ini is looked for there. An empty
 * string means failure and is passed on by each step.
 */
#include "updater/libs/common/LibraryPlace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

namespace LibraryPlace {

QString folderOf(const void *anySymbol)
{
    Dl_info info{};
    if (!dladdr(anySymbol, &info) || !info.dli_fname)
        return {};
    QString dir = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString programFolderOf(const void *anySymbol)
{
    const QString lib = folderOf(anySymbol);
    if (lib.isEmpty())
        return {};
    QString dir = QDir::cleanPath(lib + QStringLiteral(".."));
    // /opt/app/lib/.. becomes /opt/app and needs the slash; /lib/.. becomes /, which already has
    // it.
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString installSettingsOf(const void *anySymbol)
{
    const QString dir = programFolderOf(anySymbol);
    return dir.isEmpty() ? QString() : dir + QStringLiteral("Install.ini");
}

} // namespace LibraryPlace
