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

bool write(const QString &path, const QByteArray &content, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(content) != content.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool writeThrough(const QString &path, const QString &partPath, const QByteArray &content, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        QFile::remove(partPath);
        return false;
    };
    const QByteArray part = QFile::encodeName(partPath);
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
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
    if (st.st_size > maxBytes) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
    // The file may grow while it is read; one byte over the limit tells.
    content.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype got = 0;
    for (;;) {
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
    content.resize(got);
    return ReadResult::Read;
}

bool read(const QString &path, QByteArray &content, qint64 maxBytes)
{
    return readFile(path, content, maxBytes) == ReadResult::Read;
}

} // namespace AtomicFile
