/*
 * Listens on a loopback port picked by the system and runs the handler for each accepted socket on
 * a thread of its own. The constructor binds and starts the accept thread; acceptLoop() records
 * each socket in m_fds and its thread in m_connections, and stop() uses both lists to wake and
 * join whatever still runs. m_mutex guards the lists and the change of m_stopping. The net
 * functions keep no state: they work on blocking sockets and report a lost peer through their
 * result.
 */
#include "tests/support/LoopbackServer.h"

#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace quavix::test {

LoopbackServer::LoopbackServer(Handler handler) : m_handler(std::move(handler))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return;
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in `a` is still 0 here, so bind takes a free one and getsockname writes the chosen
    // number back into `a`.
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listen, 64) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(m_listen);
        // With -1, isListening() is false and stop() knows that no accept thread was started.
        m_listen = -1;
        return;
    }
    m_port = ntohs(a.sin_port);
    // Started last, since the new thread reads m_listen at once.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer()
{
    stop();
}

// Only the first call does the work. A later one, such as the base destructor's after a derived
// destructor has called it, returns at once.
void LoopbackServer::stop()
{
    {
        // Changing the flag under the mutex keeps waitForStop() from missing the notification
        // between its check and its sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping.exchange(true))
            return;
    }
    m_stopped.notify_all();
    if (m_listen >= 0) {
        // Wakes the blocked accept.
        ::shutdown(m_listen, SHUT_RDWR);
        m_acceptThread.join();
        ::close(m_listen);
    }
    // The accept thread has been joined, so m_connections can no longer grow. The threads are
    // joined outside the lock because each one needs m_mutex to take its socket off m_fds; joining
    // under the lock would deadlock.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only shut down here, not closed: the connection's own thread closes its descriptor after
        // the handler returns.
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(m_connections);
    }
    for (std::thread &t : threads)
        t.join();
}

bool LoopbackServer::waitForStop(int ms) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (ms < 0) {
        m_stopped.wait(lock, [this] { return m_stopping.load(); });
        return true;
    }
    // A timeout returns the flag's current value, so false means the server is still running.
    return m_stopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
}

void LoopbackServer::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A signal or a client that gave up before being accepted does not end the server.
            // Other errors do, among them the one caused by the shutdown in stop().
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // Held until the thread is stored, so stop() either finds this connection in both lists or
        // the check below sees the flag and drops it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            ::close(fd);
            return;
        }
        ++m_accepted;
        m_fds.push_back(fd);
        m_connections.emplace_back([this, fd] {
            // Runs without the lock, so a handler may call waitForStop(). The finished thread
            // stays in m_connections until stop() joins it.
            m_handler(fd);
            std::lock_guard<std::mutex> guard(m_mutex);
            // Removed before the close, because the system may give the same number to the next
            // accepted socket and stop() must not shut down a stale entry.
            m_fds.erase(std::find(m_fds.begin(), m_fds.end(), fd));
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        });
    }
}

namespace net {

// send may take only part of the bytes, so the loop goes on from `off`. MSG_NOSIGNAL turns a write
// to a closed peer into an error instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + off, size_t(bytes.size() - off), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += n;
    }
    return true;
}

// A false result may leave the buffer partly filled. A length of 0 succeeds without touching the
// socket.
bool readExact(int fd, char *buffer, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::recv(fd, buffer, length, 0);
        if (n <= 0)
            return false;
        buffer += n;
        length -= size_t(n);
    }
    return true;
}

QByteArray readBytes(int fd, size_t length)
{
    QByteArray b(qsizetype(length), '\0');
    return readExact(fd, b.data(), length) ? b : QByteArray();
}

bool readHead(int fd, QByteArray &head, QByteArray &rest)
{
    // Bytes left over from an earlier call are searched first, so pass the same `rest` again for
    // the next head on a connection. If "abc" follows the blank line, `rest` becomes "abc". On
    // failure both arguments keep their old values.
    QByteArray buffer = rest;
    char chunk[4096];
    while (buffer.indexOf("\r\n\r\n") < 0) {
        if (buffer.size() > 64 * 1024)
            return false;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, n);
    }
    const qsizetype end = buffer.indexOf("\r\n\r\n") + 4;
    head = buffer.left(end);
    rest = buffer.mid(end);
    return true;
}

QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &l = lines[i];
        const qsizetype colon = l.indexOf(':');
        if (colon > 0 && l.left(colon).trimmed().toLower() == name.toLower())
            return l.mid(colon + 1).trimmed();
    }
    return {};
}

int connectTo(const QByteArray &host, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // No name lookup happens: any host other than "localhost" must be a dotted IPv4 address, or
    // the result is -1. The caller closes the returned socket.
    const QByteArray h = host == "localhost" ? QByteArray("127.0.0.1") : host;
    if (inet_pton(AF_INET, h.constData(), &a.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns at the first end of stream or error on either side and closes neither socket; that is
// left to the caller.
void relay(int a, int b)
{
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    for (;;) {
        if (::poll(p, 2, -1) <= 0)
            return;
        for (int i = 0; i < 2; ++i) {
            // A hang-up or error can be reported without POLLIN. Reading then yields the remaining
            // data or the result that ends the loop.
            if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0 || !sendAll(p[1 - i].fd, QByteArray(buffer, n)))
                    return;
            }
        }
    }
}

quint16 deadPort()
{
    // Binds a port and lets it go: nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace net

} // namespace quavix::test
