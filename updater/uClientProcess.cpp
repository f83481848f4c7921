#include "uClientProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

qint64 ClientRunning(const QString &clientProgram)
{
    if (clientProgram.isEmpty())
        return 0;
    qint64 found = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe"));
        if (exe.isEmpty())
            continue;
        if (QFileInfo(exe).fileName().compare(clientProgram, Qt::CaseInsensitive) == 0 ||
            exe.compare(clientProgram, Qt::CaseInsensitive) == 0)
            found = pid;
    }
    return found;
}
