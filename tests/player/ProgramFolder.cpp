/*
 * Points the process at a folder, creates its subfolders, fills images/ from the build and reloads
 * the configuration last, once the folder is set.
 */
#include "ProgramFolder.h"

#include "Common_Config.h"

#include <QDir>
#include <QFile>

namespace quavix::test {

bool MakeProgramFolder(const QString &folder, const QString &builtProgramFolder)
{
    SetAppFolder(folder);
    QDir().mkpath(folder + QStringLiteral("Data"));
    QDir().mkpath(folder + QStringLiteral("images"));
    const QDir images(builtProgramFolder + QStringLiteral("/images"));
    const QStringList files = images.entryList(QDir::Files);
    bool ok = !files.isEmpty();
    // QFile::copy does not overwrite, so a picture already there gives false, yet the rest are
    // still copied.
    for (const QString &f : files)
        ok = QFile::copy(images.filePath(f), folder + QStringLiteral("images/") + f) && ok;
    ResetClientConfig();
    LoadConfig(); // the defaults of the method templates
    return ok;
}

} // namespace quavix::test
