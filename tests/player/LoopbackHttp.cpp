#include "LoopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <regex>

namespace quavix::test {

// The port is left at zero, so the system picks a free one and getsockname reads it back. On
// failure m_listen ends at -1, no thread is started and isRunning() is false.
LoopbackHttp::LoopbackHttp()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || ::listen(m_listen, 16) < 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) < 0) {
        ::close(m_listen);
        m_listen = -1;
        return;
    }
    m_port = ntohs(a.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

LoopbackHttp::~LoopbackHttp()
{
    // The acceptor is joined first because it appends to m_workers, which has no lock; only then
    // can the list be walked.
    m_stop = true;
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (std::thread &t : m_workers)
        t.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

QString LoopbackHttp::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_port) + path;
}

void LoopbackHttp::put(const std::string &path, const QByteArray &body, const std::string &type)
{
    std::lock_guard lock(m_mutex);
    // Putting a path again replaces its body and sets its hits back to 0.
    m_files[path] = File{body, type, 0};
}

int LoopbackHttp::hits(const std::string &path) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_files.find(path);
    return it == m_files.end() ? 0 : it->second.hits;
}

void LoopbackHttp::acceptLoop()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

// One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has gone
// away into an error return instead of a SIGPIPE that would end the test process.
static bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

void LoopbackHttp::serve(int fd)
{
    std::string buffer;
    char chunk[4096];
    while (!m_stop) {
        size_t end;
        // Bytes past the blank line stay in the buffer, so a request sent early is answered on the
        // next round without another read.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (m_stop || ::poll(&p, 1, 50) < 0)
                break;
            if (!(p.revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            buffer.append(chunk, size_t(n));
        }
        if (end == std::string::npos)
            break;
        const std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        std::smatch m;
        static const std::regex line(R"(^GET (\S+) HTTP/1\.(\d))");
        static const std::regex range(R"(\r\n[Rr]ange:\s*bytes=(\d+)-(\d*))");
        if (!std::regex_search(head, m, line))
            break;
        // Path and version are copied out here because the range search below reuses m.
        const std::string path = m[1];
        const bool keepAlive = m[2] == "1";
        QByteArray body;
        std::string type;
        bool found = false;
        {
            // The body is taken as a shared copy, so the slow sends run without the lock and a
            // later put() cannot change a reply under way.
            std::lock_guard lock(m_mutex);
            auto it = m_files.find(path);
            if (it != m_files.end()) {
                found = true;
                ++it->second.hits;
                body = it->second.body;
                type = it->second.type;
            }
        }
        std::string reply;
        if (!found) {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            sendAll(fd, reply.data(), reply.size());
            if (!keepAlive)
                break;
            continue;
        }
        qint64 from = 0;
        qint64 to = body.size() - 1;
        bool partial = false;
        // Both ends are inclusive. For a body of 1000 bytes, "bytes=990-2000" gives 990 to 999, a
        // length of 10; "bytes=990-" gives the same.
        if (std::regex_search(head, m, range)) {
            from = std::stoll(m[1]);
            if (m[2].length() > 0)
                to = std::min<qint64>(to, std::stoll(m[2]));
            partial = true;
        }
        if (partial && from >= body.size()) {
            reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n";
            sendAll(fd, reply.data(), reply.size());
            continue;
        }
        const qint64 length = to - from + 1;
        reply = std::string(partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
                "Content-Type: " + type + "\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                std::to_string(length) + "\r\n";
        if (partial)
            reply += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                     std::to_string(body.size()) + "\r\n";
        reply += "\r\n";
        if (!sendAll(fd, reply.data(), reply.size()) || !sendAll(fd, body.constData() + from, size_t(length)))
            break;
        if (!keepAlive)
            break;
    }
    ::close(fd);
}

} // namespace quavix::test
