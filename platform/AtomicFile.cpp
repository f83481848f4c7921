/*
 * Replaces, reads and sets aside whole files so that a reader of the target name never meets a
 * half-written one. Both writers fill a temporary file, give it its final mode, flush it and only
 * then rename it over the target; they differ in whether the temporary name is random or chosen by
 * the caller. Copies left by a killed writer are found again by the shape of their random suffix,
 * which must stay distinct from the names given to files moved aside. Reading checks the opened
 * descriptor, not the path, and enforces a size limit throughout.
 */
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

// The umask, read without changing it (umask() would race other threads creating files).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The value is octal: "Umask:\t0022" leaves "0022" after the cut and trim, which
                // reads as 022.
                const uint v = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(v & 0777);
            }
    }
    // The customary default, used when the status file cannot be opened or has no usable line.
    return 022;
}

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

} // namespace

bool write(const QString &path, const QByteArray &content, QString *error, int mode)
{
    const QByteArray target = QFile::encodeName(path);
    // The copy sits beside the target because rename() cannot cross file systems. mkostemp() fills
    // in the X's in place, so `temp` then holds the real name.
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errnoText(errno);
        return false;
    }
    // The error number comes in as an argument, read before close() and unlink() can overwrite
    // errno.
    auto fail = [&](int e) {
        ::close(fd);
        ::unlink(temp.constData());
        if (error)
            *error = errnoText(e);
        return false;
    };
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes no bytes is reported as a full disk; retrying it could loop forever.
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC);
        done += n;
    }
    mode_t finalMode = 0;
    if (mode != KeepMode) {
        finalMode = mode_t(mode) & 07777;
    } else {
        struct stat old {};
        // With no old file and a umask of 022, 0666 & ~022 gives 0644.
        finalMode = ::stat(target.constData(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~currentUmask());
    }
    if (::fchmod(fd, finalMode) != 0)
        return fail(errno);
    // Flushed before the rename, or a crash could leave the new name pointing at content that
    // never reached the disk.
    if (::fsync(fd) != 0)
        return fail(errno);
    // Handled without fail(), which would close the descriptor a second time; by then another
    // thread may have been given the same number.
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp.constData());
        if (error)
            *error = errnoText(e);
        return false;
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int e = errno;
        ::unlink(temp.constData());
        if (error)
            *error = errnoText(e);
        return false;
    }
    return true;
}

QStringList removeLeftovers(const QString &folder, const QStringList &names)
{
    QStringList removed;
    const QDir dir(folder);
    for (const QString &name : names) {
        const QStringList found =
            dir.entryList({name + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &entry : found) {
            // For the name "Server.xml" (10 characters) the entry "Server.xml.aB3x9Z" is cut at
            // 11, leaving "aB3x9Z".
            const QString suffix = entry.mid(name.size() + 1);
            // Length and alphabet alone do not settle it: moveAside() counts up to 999, and
            // "bad100" also has six letters and digits. A random suffix that happens to start with
            // "bad" is therefore kept as well.
            bool alnum = suffix.size() == 6;
            for (const QChar c : suffix)
                alnum = alnum && c.unicode() < 128 && c.isLetterOrNumber();
            // "<name>.bad10" and the like are copies kept for the user, never leftovers.
            if (!alnum || suffix.startsWith(QLatin1String("bad")))
                continue;
            const QString full = dir.filePath(entry);
            struct stat st {};
            // lstat() does not follow links, so a symbolic link with a matching name stays where
            // it is.
            if (::lstat(QFile::encodeName(full).constData(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (::unlink(QFile::encodeName(full).constData()) == 0)
                removed << full;
        }
    }
    return removed;
}

QString moveAside(const QString &path)
{
    const QByteArray from = QFile::encodeName(path);
    for (int n = 1; n <= 999; ++n) {
        // The first copy has no number: n = 1 gives ".bad", n = 2 gives ".bad2".
        const QString aside = path + QStringLiteral(".bad") + (n == 1 ? QString() : QString::number(n));
        const QByteArray to = QFile::encodeName(aside);
        struct stat st {};
        // Only a clear "no such entry" counts as free; a name that cannot be examined is passed
        // over like a taken one.
        if (::lstat(to.constData(), &st) == 0 || errno != ENOENT)
            continue;
        // renameat2(RENAME_NOREPLACE) would close the gap between the look and the move;
        // link() does for files, rename() is the fallback for a folder or a file system
        // without hard links.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return aside;
        }
        // Somebody took the name after the look above, so the next number is tried.
        if (errno == EEXIST)
            continue;
        if (::rename(from.constData(), to.constData()) == 0)
            return aside;
        return {};
    }
    return {};
}

bool writeThrough(const QString &path, const QString &partPath, const QByteArray &content, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        // Also runs when the open itself failed, so whatever stood at `partPath` is removed then
        // too.
        QFile::remove(partPath);
        return false;
    };
    const QByteArray part = QFile::encodeName(partPath);
    // O_TRUNC lets a copy left by a killed run be reused, and O_NOFOLLOW refuses a symbolic link
    // at that name instead of writing through it.
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first because close() may change errno.
            const int saved = errno;
            ::close(fd);
            return fail(QString::fromLocal8Bit(std::strerror(n < 0 ? saved : ENOSPC)));
        }
        done += n;
    }
    // The old file's mode is kept, as QSaveFile keeps it.
    struct stat old {};
    if (::stat(QFile::encodeName(path).constData(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    if (::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        return fail(QString::fromLocal8Bit(std::strerror(saved)));
    }
    ::close(fd);
    if (::rename(part.constData(), QFile::encodeName(path).constData()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

ReadResult readFile(const QString &path, QByteArray &content, qint64 maxBytes)
{
    content.clear();
    // O_NONBLOCK: opening a named pipe must not wait for a writer. What was opened is
    // looked at before any read, so a pipe or device put in place never blocks a read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ReadResult::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::NotAFile;
    }
    // An early refusal by the reported size, before any memory is set aside; the loop below checks
    // again by the bytes that really arrive.
    if (st.st_size > maxBytes) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
    // The file may grow while it is read; one byte over the limit tells.
    content.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype got = 0;
    for (;;) {
        // The buffer doubles but stops one byte past the limit. With a limit of 100 and a file
        // that was 60 bytes when opened, it goes from 61 to 101, and a 101st byte proves the file
        // too large.
        if (got == content.size())
            content.resize(qMin<qint64>(content.size() * 2, maxBytes + 1));
        const ssize_t n = ::read(fd, content.data() + got, static_cast<size_t>(content.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            content.clear();
            return ReadResult::Unreadable;
        }
        if (n == 0)
            break;
        got += n;
        if (got > maxBytes) {
            ::close(fd);
            content.clear();
            return ReadResult::TooLarge;
        }
    }
    ::close(fd);
    // Drops the spare room, so the size equals the bytes read; an empty file gives empty content
    // and still counts as Read.
    content.resize(got);
    return ReadResult::Read;
}

bool read(const QString &path, QByteArray &content, qint64 maxBytes)
{
    return readFile(path, content, maxBytes) == ReadResult::Read;
}

} // namespace AtomicFile
