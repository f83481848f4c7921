/*
 * Deletes, copies, packs and flushes files and folders, reporting failure through the return
 * value. The copies of whole folders and of single folder levels both end in CopyFileOver, which
 * writes a part file and renames it over the target. Copying stops at the first failure and leaves
 * what was already copied, whereas deletion carries on and reports at the end. PackFolder combines
 * the pieces: it writes the archive, flushes it with SyncPath and only then removes the source
 * with DeleteTree.
 */
#include "updater/uFolderOps.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

namespace {

// Compares plain text, so the skip entries must be absolute and written as absoluteFilePath()
// gives them. The added slash keeps matches on whole names: "/p/Log" covers "/p/Log/a.xml" but not
// "/p/Logs".
bool isSkipped(const QString &path, const QStringList &skip)
{
    for (const QString &s : skip)
        if (path == s || path.startsWith(s + QLatin1Char('/')))
            return true;
    return false;
}

// Copies the contents of `source` into `target` (created when missing).
bool copyContents(const QString &source, const QString &target, const QStringList &skip)
{
    if (!QDir().mkpath(target))
        return false;
    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &e : entries) {
        const QString from = e.absoluteFilePath();
        if (isSkipped(from, skip))
            continue;
        const QString to = target + QLatin1Char('/') + e.fileName();
        // isDir() follows links, hence the extra test: a link to a folder is neither entered nor,
        // since isFile() is false for it, copied. A link to a file takes the second branch and
        // becomes an ordinary file with the same content.
        if (e.isDir() && !e.isSymLink()) {
            if (!copyContents(from, to, skip))
                return false;
        } else if (e.isFile()) {
            if (!CopyFileOver(from, to))
                return false;
        }
        // Links to nowhere and special files have no content to keep.
    }
    return true;
}

bool syncFd(int fd)
{
    return ::fsync(fd) == 0;
}

} // namespace

bool SyncPath(const QString &path)
{
    // Read-only access is enough for fsync and is the mode in which a folder can be opened.
    // Flushing a folder makes the names created or renamed in it durable, which flushing the file
    // alone does not promise.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = syncFd(fd);
    ::close(fd);
    return ok;
}

bool DeleteTree(const QString &folder, bool recurse, bool removeFolder)
{
    const QFileInfo info(folder);
    // A missing folder counts as deleted. The link test is needed because exists() is false for a
    // dangling link, which must be refused below like other non-folders.
    if (!info.exists() && !info.isSymLink())
        return true;
    if (!info.isDir() || info.isSymLink())
        return false;
    bool ok = true;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &e : entries) {
        if (e.isDir() && !e.isSymLink()) {
            // The call stands left of "&& ok" so that it still runs after an earlier failure;
            // swapped, the first failure would stop all further deletion.
            if (recurse)
                ok = DeleteTree(e.absoluteFilePath(), true, true) && ok;
        } else {
            ok = QFile::remove(e.absoluteFilePath()) && ok;
        }
    }
    // rmdir removes only an empty folder, so without `recurse` this fails when a sub-folder is
    // present.
    if (removeFolder)
        ok = QDir().rmdir(folder) && ok;
    return ok;
}

bool CopyTree(const QString &source, const QString &target, const QStringList &skip)
{
    const QFileInfo info(source);
    if (!info.isDir())
        return false;
    return copyContents(info.absoluteFilePath(), target + QLatin1Char('/') + info.fileName(), skip);
}

bool CopyFiles(const QString &source, const QString &target, const QString &excepted)
{
    if (!QDir().mkpath(target))
        return false;
    // An empty `excepted` stays empty and matches no file; passed through QFileInfo it could turn
    // into a real path.
    const QString except = excepted.isEmpty() ? QString() : QFileInfo(excepted).absoluteFilePath();
    const QFileInfoList files = QDir(source).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &f : files) {
        if (f.absoluteFilePath() == except)
            continue;
        if (!CopyFileOver(f.absoluteFilePath(), target + QLatin1Char('/') + f.fileName()))
            return false;
    }
    return true;
}

QString PartFileOf(const QString &target)
{
    return target + QStringLiteral(".qxpart");
}

bool IsDiskFullError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Owner write permission is added so that the copy of a read-only file can still be changed later.
bool CopyFileOver(const QString &source, const QString &target)
{
    return CopyFileOver(source, target, QFile::permissions(source) | QFile::WriteOwner | QFile::WriteUser);
}

bool CopyFileOver(const QString &source, const QString &target, QFile::Permissions permissions, int *error)
{
    if (error)
        *error = 0;
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (error)
            *error = errno;
        return false;
    }
    // Written beside the target under a fixed name (an interrupted copy leaves a file whose
    // name is known) and renamed over it. Not flushed file by file: what must survive a
    // crash is the backup archive, which is.
    const QByteArray part = QFile::encodeName(PartFileOf(target));
    // O_TRUNC reuses a part file left by an interrupted copy. Mode 0600 keeps the content private
    // until the final permissions are set.
    const int out = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        if (error)
            *error = errno;
        ::close(in);
        return false;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    bool ok = true;
    int failure = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            failure = n < 0 ? errno : 0;
            break;
        }
        // write() may accept less than it was given. If it takes 400000 bytes of a 1048576-byte
        // block, the next round starts at offset 400000 and asks for the remaining 648576.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer.constData() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                // A write of zero bytes sets no errno, so it is reported as a full disk, which
                // IsDiskFullError recognises.
                failure = w < 0 ? errno : ENOSPC;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    // Some file systems report a delayed write error only at close. An earlier failure keeps its
    // own error number.
    if (::close(out) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok) {
        // Permissions are set before the rename so that the target never appears under its name
        // with the temporary 0600. The rename stays within one folder and replaces the old file in
        // one step.
        QFile::setPermissions(QFile::decodeName(part), permissions);
        if (std::rename(part.constData(), QFile::encodeName(target).constData()) != 0) {
            ok = false;
            failure = errno;
        }
    }
    // The error number was saved in `failure` beforehand because unlink may overwrite errno.
    if (!ok) {
        ::unlink(part.constData());
        if (error)
            *error = failure;
    }
    return ok;
}

bool PackFolder(const QString &folder, const QString &archive)
{
    const QString root = QFileInfo(folder).absoluteFilePath();
    if (!QFileInfo(root).isDir())
        return false;
    QFile::remove(archive);
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    bool ok = true;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (ok && it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            continue;
        // Drops the root and the slash after it: with root "/p/back" (7 characters),
        // "/p/back/lib/a.so" becomes "lib/a.so".
        const QByteArray name = path.mid(root.size() + 1).toUtf8();
        zip_int64_t index = -1;
        if (info.isDir()) {
            // Folders get entries of their own so that empty ones are kept. The Unix mode belongs
            // in the upper 16 bits of the external attributes, hence the shift.
            index = zip_dir_add(zip, name.constData(), ZIP_FL_ENC_UTF_8);
            ok = index >= 0 && zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                                zip_uint32_t(S_IFDIR | 0755) << 16) == 0;
            continue;
        }
        // This only registers the file; libzip reads its content in zip_close, so the source
        // folder must stay unchanged until then.
        zip_source_t *src = zip_source_file(zip, QFile::encodeName(path).constData(), 0, -1);
        if (!src) {
            ok = false;
            break;
        }
        index = zip_file_add(zip, name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // zip_file_add takes ownership of the source only on success; after a failure it must
            // be freed here.
            zip_source_free(src);
            ok = false;
            break;
        }
        // Stored: the backup lives only until the installation ends, and copying beats
        // compressing for the time the program folder is out of use.
        const mode_t mode = S_IFREG | ((info.permissions() & QFile::ExeOwner) ? 0755 : 0644);
        ok = zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0) == 0 &&
             zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                              zip_uint32_t(mode) << 16) == 0;
    }
    if (!ok) {
        zip_discard(zip);
        QFile::remove(archive);
        return false;
    }
    // The archive is actually written here. A failed zip_close leaves the handle open, so it still
    // has to be discarded.
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        QFile::remove(archive);
        return false;
    }
    // Both the archive's data and its name in the folder must be on disk before the only other
    // copy is deleted.
    if (!SyncPath(archive) || !SyncPath(QFileInfo(archive).absolutePath()))
        return false;
    return DeleteTree(root, true, true);
}
