/*
 * Serves canned HTTP answers on a loopback port. The constructor opens the socket and starts the
 * accept thread, which hands each connection to a worker thread of its own. A worker reads the
 * request head, records its first line, looks up the answer by method or path and replies in the
 * way the answer's kind asks. One mutex guards the answers, the recorded lines and the worker
 * list, while a stop flag with its condition variable cuts the slow answers short when the
 * destructor runs.
 */
#include "FakeHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

// send() may take only part of the data, so the loop moves on by what was taken. MSG_NOSIGNAL
// turns a peer that has closed into a false return, where SIGPIPE would end the test process.
bool sendAll(int fd, const char *data, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        len -= size_t(n);
    }
    return true;
}

QByteArray keyOf(const QByteArray &requestLine)
{
    // "GET /api?method=Lyrano.X.Y&a=b HTTP/1.0" -> "Lyrano.X.Y"; "GET /files/a.jpg ..." -> "/files/a.jpg"
    const QList<QByteArray> parts = requestLine.split(' ');
    // A line without a space yields an empty key.
    const QByteArray target = parts.size() > 1 ? parts.at(1) : QByteArray();
    const qsizetype m = target.indexOf("method=");
    if (m < 0)
        return target;
    QByteArray method = target.mid(m + 7);
    const qsizetype amp = method.indexOf('&');
    return amp >= 0 ? method.left(amp) : method;
}

} // namespace

FakeHttpServer::FakeHttpServer()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname() reads back below; test runs
    // side by side therefore don't collide.
    addr.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(m_listen, 64);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

FakeHttpServer::~FakeHttpServer()
{
    {
        // Setting the flag under the lock keeps a worker from missing the wake-up between testing
        // the flag and going to sleep.
        std::lock_guard<std::mutex> l(m_lock);
        m_stop = true;
    }
    m_stopped.notify_all();
    // The acceptor is joined first because it alone appends to m_workers. The lock must not be
    // held during the joins, since workers take it themselves.
    m_acceptor.join();
    for (auto &t : m_workers)
        t.join();
    ::close(m_listen);
}

QString FakeHttpServer::host() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString FakeHttpServer::base() const
{
    return host() + QStringLiteral("/api?method=");
}

void FakeHttpServer::answer(const QByteArray &methodOrPath, const Answer &a)
{
    // A second answer for the same key replaces the first, also while the server is running.
    std::lock_guard<std::mutex> l(m_lock);
    m_answers.insert(methodOrPath, a);
}

QList<QByteArray> FakeHttpServer::requestLines() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_requests;
}

void FakeHttpServer::clearRequests()
{
    std::lock_guard<std::mutex> l(m_lock);
    m_requests.clear();
}

void FakeHttpServer::acceptLoop()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // The 50 ms limit bounds how long the destructor waits for this loop; a bare accept()
        // would block until a client came.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> l(m_lock);
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeHttpServer::serve(int fd)
{
    QByteArray head;
    char buf[4096];
    // Reading ends at the blank line after the headers, at 64 KiB, when the peer closes, or on
    // stop.
    while (!head.contains("\r\n\r\n") && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            if (m_stop)
                break;
            continue;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        head.append(buf, n);
    }
    const QByteArray line = head.left(head.indexOf("\r\n"));
    Answer a;
    bool found = false;
    {
        // The line is recorded before any reply goes out, so a client holding its reply finds it
        // in requestLines(). The answer is copied, which lets the sending below run without the
        // lock.
        std::lock_guard<std::mutex> l(m_lock);
        m_requests.append(line);
        const auto it = m_answers.constFind(keyOf(line));
        if (it != m_answers.constEnd()) {
            a = *it;
            found = true;
        }
    }
    if (!found) {
        a.kind = Answer::Kind::Status;
        a.status = 404;
    }
    switch (a.kind) {
    case Answer::Kind::Body: {
        const QByteArray reply = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                 QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
        sendAll(fd, reply.constData(), size_t(reply.size()));
        break;
    }
    case Answer::Kind::Status: {
        const QByteArray reply =
            "HTTP/1.0 " + QByteArray::number(a.status) +
            " Failed\r\nContent-Type: text/xml\r\nContent-Length: " + QByteArray::number(a.body.size()) +
            "\r\nConnection: close\r\n\r\n" + a.body;
        sendAll(fd, reply.constData(), size_t(reply.size()));
        break;
    }
    case Answer::Kind::Hang: {
        // Accepts, reads the request, and never answers until the server goes away.
        std::unique_lock<std::mutex> l(m_lock);
        m_stopped.wait(l, [this] { return m_stop.load(); });
        break;
    }
    case Answer::Kind::Trickle: {
        // Slow enough to keep any stall rule quiet, and never done within a deadline.
        const QByteArray headReply = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                     QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n";
        if (!sendAll(fd, headReply.constData(), size_t(headReply.size())))
            break;
        // A body of 5 bytes goes out as 2, 2 and 1. The timed wait is both the pause and the way
        // out on stop.
        for (qsizetype at = 0; at < a.body.size() && !m_stop; at += 2) {
            if (!sendAll(fd, a.body.constData() + at, size_t(qMin<qsizetype>(2, a.body.size() - at))))
                break;
            std::unique_lock<std::mutex> l(m_lock);
            if (m_stopped.wait_for(l, std::chrono::milliseconds(a.trickleMs),
                                   [this] { return m_stop.load(); }))
                break;
        }
        break;
    }
    case Answer::Kind::Huge: {
        const QByteArray headReply = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                     QByteArray::number(a.hugeBytes) + "\r\n\r\n<Lyrano>";
        if (!sendAll(fd, headReply.constData(), size_t(headReply.size())))
            break;
        const QByteArray chunk(1 << 20, 'x');
        // Counts the 8 bytes of "<Lyrano>" already sent along with the headers.
        qint64 sent = 8;
        while (sent < a.hugeBytes && !m_stop) {
            if (!sendAll(fd, chunk.constData(), size_t(chunk.size())))
                break; // the client gave up
            sent += chunk.size();
        }
        break;
    }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}
