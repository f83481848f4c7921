#pragma once
// A listing of a folder with a hash of every file, to compare a folder before and after:
//
//   const auto before = quavix::test::FolderListing(folder.path(), {"Log"}, true);
//   ... EXPECT_EQ(quavix::test::FolderListing(folder.path(), {"Log"}, true), before);
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>

namespace quavix::test {

// Every path below `folder` (links included, not followed) with a hash of its content and,
// with `modes`, whether a file is executable; top-level names in `skip` are left out.
inline QMap<QString, QByteArray> FolderListing(const QString &folder, const QStringList &skip = {},
                                               bool modes = false)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (skip.contains(relative.section(QLatin1Char('/'), 0, 0)))
            continue;
        if (info.isSymLink()) {
            result[relative] = "link:" + info.symLinkTarget().toUtf8();
        } else if (info.isDir()) {
            result[relative] = "folder";
        } else {
            QFile f(path);
            const QByteArray hash =
                f.open(QIODevice::ReadOnly)
                    ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()
                    : QByteArray("unreadable");
            result[relative] = hash + ((modes && (info.permissions() & QFile::ExeOwner)) ? " x" : "");
        }
    }
    return result;
}

} // namespace quavix::test
