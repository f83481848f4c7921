/*
 * Implements a mutex between processes with flock() on a file whose name is derived from the mutex
 * name; an open descriptor in m_fd means the lock is held.
 */
#include "platform/NamedMutex.h"

#include "platform/SpecialFolders.h"

#include <QCryptographicHash>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

NamedMutex::NamedMutex(const QString &name) : m_name(name) {}

NamedMutex::~NamedMutex()
{
    release();
}

QString NamedMutex::lockPath(const QString &name)
{
    // Hashing turns any name, even one with slashes, into 24 hexadecimal digits that fit a file
    // name.
    const QByteArray h = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(24);
    return SpecialFolders::runtimeFolder() + QStringLiteral("/mutex-") + QString::fromLatin1(h) +
           QStringLiteral(".lock");
}

bool NamedMutex::acquire()
{
    if (m_fd >= 0)
        return true;
    m_alreadyExisted = false;
    const QByteArray path = QFile::encodeName(lockPath(m_name));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only EWOULDBLOCK means another holder; other failures leave the flag false.
        m_alreadyExisted = (errno == EWOULDBLOCK);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void NamedMutex::release()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}
