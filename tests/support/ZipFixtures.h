#pragma once
// ZIP archives for the tests, written with libzip, and a listing of a folder with a hash of
// every file, to compare a folder before and after.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <sys/stat.h>
#include <zip.h>

namespace zipfixture {

struct ZipEntry {
    QByteArray name;
    QByteArray content;
    mode_t unixMode = 0; // 0: leave the attributes as libzip writes them
    bool stored = false; // no compression
};

inline bool writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const ZipEntry &e : entries) {
        // libzip copies nothing here; the content lives until zip_close below.
        zip_source_t *source =
            zip_source_buffer(zip, e.content.constData(), static_cast<zip_uint64_t>(e.content.size()), 0);
        const zip_int64_t index = zip_file_add(zip, e.name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return false;
        }
        if (e.stored)
            zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        if (e.unixMode)
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(e.unixMode) << 16);
    }
    return zip_close(zip) == 0;
}

// Replaces every occurrence of `from` by `to` (same length) in the archive's bytes: the way to
// make entries libzip itself would never write, such as two of the same name.
inline bool patchFile(const QString &path, const QByteArray &from, const QByteArray &to)
{
    QFile f(path);
    if (from.size() != to.size() || !f.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = f.readAll();
    if (!bytes.contains(from))
        return false;
    bytes.replace(from, to);
    f.seek(0);
    return f.write(bytes) == bytes.size();
}

// Every path below `folder` (links included, not followed) with a hash of its content and,
// with `modes`, whether files are executable; top-level names in `skip` are left out.
inline QMap<QString, QByteArray> listing(const QString &folder, const QStringList &skip = {},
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
            f.open(QIODevice::ReadOnly);
            result[relative] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex() +
                               ((modes && (info.permissions() & QFile::ExeOwner)) ? " x" : "");
        }
    }
    return result;
}

} // namespace zipfixture
