#include "LoopbackServers.h"

#include <QUrl>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype off = 0;
    while (off < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; SIGPIPE would end the whole test process.
        const ssize_t n = ::send(fd, data.constData() + off, size_t(data.size() - off), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += n;
    }
    return true;
}

bool readExact(int fd, char *buf, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::recv(fd, buf, len, 0);
        if (n <= 0)
            return false;
        buf += n;
        len -= size_t(n);
    }
    return true;
}

QByteArray readBytes(int fd, size_t len)
{
    // A connection that ends early gives an empty array, not the part that arrived.
    QByteArray b(qsizetype(len), '\0');
    return readExact(fd, b.data(), len) ? b : QByteArray();
}

// Reads up to the blank line; `rest` gets whatever came after it.
bool readHead(int fd, QByteArray &head, QByteArray &rest)
{
    QByteArray buf;
    char chunk[4096];
    // The whole buffer is searched each time, since the blank line may be split between two
    // chunks.
    while (buf.indexOf("\r\n\r\n") < 0) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0 || buf.size() > 64 * 1024)
            return false;
        buf.append(chunk, n);
    }
    const qsizetype end = buf.indexOf("\r\n\r\n") + 4;
    head = buf.left(end);
    rest = buf.mid(end);
    return true;
}

// The first matching line wins and the name's case is ignored. Splitting at the line feed leaves a
// carriage return, which trimmed() removes: "Content-Length: 12\r" gives "12". A missing header
// gives an empty value.
QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    const QList<QByteArray> lines = head.split('\n');
    for (const QByteArray &l : lines) {
        const qsizetype colon = l.indexOf(':');
        if (colon > 0 && l.left(colon).trimmed().toLower() == name.toLower())
            return l.mid(colon + 1).trimmed();
    }
    return {};
}

// Takes dotted IPv4 addresses and "localhost" only; inet_pton looks up no names, so any other host
// gives -1, as a refused connection does. The caller closes the returned descriptor.
int connectTo(const QByteArray &host, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    const QByteArray h = (host == "localhost") ? QByteArray("127.0.0.1") : host;
    if (inet_pton(AF_INET, h.constData(), &a.sin_addr) != 1 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Passes bytes both ways until either side closes.
void relay(int a, int b)
{
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[16384];
    for (;;) {
        if (::poll(p, 2, -1) <= 0)
            return;
        for (int i = 0; i < 2; ++i) {
            // A hang-up or error also leads to recv, whose result of zero or less then ends the
            // relay. Both descriptors stay open for the caller to close.
            if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n <= 0 || !writeAll(p[1 - i].fd, QByteArray(buf, n)))
                    return;
            }
        }
    }
}

} // namespace

LoopbackServer::LoopbackServer(Handler handler) : m_handler(std::move(handler))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so bind picks a free one and getsockname below tells which. The accept
    // thread starts last, once socket and port are set.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(m_listen, 16);
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer()
{
    stop();
}

void LoopbackServer::stop()
{
    // A derived destructor stops the server and the base destructor calls this again; the second
    // call must do nothing.
    if (m_stopping.exchange(true))
        return;
    ::shutdown(m_listen, SHUT_RDWR);
    // The shutdown above wakes the blocked accept4. After this join no connection or thread can be
    // added.
    m_acceptThread.join();
    ::close(m_listen);
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Shutting down wakes handlers blocked on their sockets. Closing waits until they are
        // joined, so a descriptor number cannot be reused under a running handler.
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
        // The threads are taken out so that they are joined without the lock, which a handler may
        // need in order to finish.
        threads.swap(m_connections);
    }
    for (auto &t : threads)
        t.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int fd : m_fds)
        ::close(fd);
    m_fds.clear();
}

void LoopbackServer::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            ::close(fd);
            return;
        }
        // The descriptor stays listed after its handler ends; the thread only shuts it down, and
        // stop() closes it once.
        m_fds.push_back(fd);
        m_connections.emplace_back([this, fd] {
            m_handler(fd);
            ::shutdown(fd, SHUT_RDWR);
        });
    }
}

TestHttpServer::TestHttpServer() : LoopbackServer([this](int fd) { serve(fd); }) {}

TestHttpServer::~TestHttpServer()
{
    // A handler holding back a body waits on a condition that a socket shutdown does not wake, so
    // without this first the join in stop() would never end.
    release();
    stop();
}

void TestHttpServer::route(const QByteArray &path, const HttpRoute &r)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.insert(path, r);
}

QByteArray TestHttpServer::url(const QByteArray &path) const
{
    return "http://127.0.0.1:" + QByteArray::number(port()) + path;
}

QList<QByteArray> TestHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

QList<QByteArray> TestHttpServer::requestBodies() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bodies;
}

void TestHttpServer::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag stays set, so bodies served later are not held either.
    m_isReleased = true;
    m_released.notify_all();
}

void TestHttpServer::serve(int fd)
{
    QByteArray head, body;
    if (!readHead(fd, head, body))
        return;
    // Without the header this is 0 and no further body is read.
    const qsizetype length = headerValue(head, "Content-Length").toLongLong();
    if (body.size() < length)
        body += readBytes(fd, size_t(length - body.size()));
    const QList<QByteArray> requestLine = head.left(head.indexOf('\r')).split(' ');
    // Routes are found by path alone: "GET /a?x=1 HTTP/1.1" looks up "/a", while the recorded head
    // keeps the query.
    const QByteArray path = QUrl::fromEncoded(requestLine.value(1)).path(QUrl::FullyEncoded).toLatin1();
    HttpRoute r{404, "not here"};
    {
        // Head and body are appended under one lock, so equal positions in both lists belong to
        // the same request. The route is copied so that sending needs no lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.append(head);
        m_bodies.append(body);
        r = m_routes.value(path, r);
    }
    ++m_hits;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nContent-Length: " +
                     QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!writeAll(fd, out))
        return;
    const qsizetype piece = 16 * 1024;
    for (qsizetype off = 0; off < r.body.size(); off += piece) {
        if (!writeAll(fd, r.body.mid(off, piece)))
            return;
        // The pause comes after the first piece: of 40000 bytes, 16384 go out and the rest waits
        // for release(). A body of at most one piece is already complete, and only the close is
        // delayed.
        if (r.holdBody && off == 0) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_released.wait(lock, [this] { return m_isReleased; });
        }
    }
}

TestProxyServer::TestProxyServer(Kind kind, const QByteArray &user, const QByteArray &password)
    : LoopbackServer([this](int fd) { m_kind == Kind::Socks5 ? serveSocks(fd) : serveHttp(fd); }), m_kind(kind),
      m_user(user), m_password(password)
{
}

TestProxyServer::~TestProxyServer()
{
    // Must happen here: running handlers use this class's members, which are gone once the base
    // destructor runs.
    stop();
}

void TestProxyServer::serveSocks(int fd)
{
    char hello[2];
    if (!readExact(fd, hello, 2) || hello[0] != 5)
        return;
    // Lengths go through quint8 because char may be signed: a length byte of 200 would otherwise
    // turn negative and become a huge size.
    const QByteArray methods = readBytes(fd, size_t(quint8(hello[1])));
    // Method 0 is no authentication, 2 is user name and password. With a user set, a client that
    // does not offer method 2 is refused.
    const char wanted = m_user.isEmpty() ? 0x00 : 0x02;
    if (!methods.contains(wanted)) {
        ++m_refused;
        writeAll(fd, QByteArray("\x05\xff", 2));
        return;
    }
    writeAll(fd, QByteArray("\x05", 1) + wanted);
    if (wanted == 0x02) {
        char v[2];
        if (!readExact(fd, v, 2))
            return;
        const QByteArray user = readBytes(fd, size_t(quint8(v[1])));
        char plen;
        if (!readExact(fd, &plen, 1))
            return;
        const QByteArray pass = readBytes(fd, size_t(quint8(plen)));
        if (user != m_user || pass != m_password) {
            ++m_refused;
            writeAll(fd, QByteArray("\x01\x01", 2));
            return;
        }
        writeAll(fd, QByteArray("\x01\x00", 2));
    }
    char req[4];
    // Only command 1, connect, is served; others are dropped without a reply.
    if (!readExact(fd, req, 4) || req[1] != 1)
        return;
    QByteArray host;
    if (req[3] == 1) {
        const QByteArray a = readBytes(fd, 4);
        host = QByteArray::number(quint8(a[0])) + '.' + QByteArray::number(quint8(a[1])) + '.' +
               QByteArray::number(quint8(a[2])) + '.' + QByteArray::number(quint8(a[3]));
    } else if (req[3] == 3) {
        char n;
        readExact(fd, &n, 1);
        host = readBytes(fd, size_t(quint8(n)));
    } else {
        return;
    }
    const QByteArray p = readBytes(fd, 2);
    // The port comes high byte first: 0x1F 0x90 gives 31 * 256 + 144 = 8080.
    const quint16 port = quint16((quint8(p[0]) << 8) | quint8(p[1]));
    const int up = connectTo(host, port);
    if (up < 0) {
        // Every failure to connect is reported as code 5, connection refused. The length is given
        // because the reply contains zero bytes.
        writeAll(fd, QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        return;
    }
    ++m_relayed;
    writeAll(fd, QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    relay(fd, up);
    ::close(up);
}

void TestProxyServer::serveHttp(int fd)
{
    QByteArray head, rest;
    if (!readHead(fd, head, rest))
        return;
    if (!m_user.isEmpty()) {
        // User "u" with password "p" is expected as "Basic dTpw".
        const QByteArray expected = "Basic " + QByteArray(m_user + ':' + m_password).toBase64();
        if (headerValue(head, "Proxy-Authorization") != expected) {
            ++m_refused;
            writeAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"t\"\r\n"
                         "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
    }
    const QList<QByteArray> line = head.left(head.indexOf('\r')).split(' ');
    if (line.value(0) == "CONNECT") {
        const QList<QByteArray> hp = line.value(1).split(':');
        const int up = connectTo(hp.value(0), quint16(hp.value(1).toUInt()));
        if (up < 0) {
            writeAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        ++m_relayed;
        writeAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        relay(fd, up);
        ::close(up);
        return;
    }
    // Forwarding: the request names the whole address; the origin gets the path only.
    const QUrl target = QUrl::fromEncoded(line.value(1));
    const int up = connectTo(target.host().toLatin1(), quint16(target.port(80)));
    if (up < 0) {
        writeAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    ++m_relayed;
    QByteArray forwarded = line.value(0) + ' ' + target.path(QUrl::FullyEncoded).toLatin1();
    if (target.hasQuery())
        forwarded += '?' + target.query(QUrl::FullyEncoded).toLatin1();
    forwarded += ' ' + line.value(2).trimmed() + "\r\n";
    const QList<QByteArray> lines = head.split('\n');
    // Starts at 1 because the request line is already rewritten. Dropping the "proxy-" headers
    // keeps the proxy's credentials from the origin.
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray l = lines[i].trimmed();
        if (!l.isEmpty() && !l.toLower().startsWith("proxy-"))
            forwarded += l + "\r\n";
    }
    // Puts back the blank line skipped above, then any body bytes read along with the head; the
    // remainder of the body follows through relay().
    forwarded += "\r\n" + rest;
    writeAll(up, forwarded);
    relay(fd, up);
    ::close(up);
}

quint16 deadPort()
{
    // Bind a port, then let it go: nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    // The port must be read before the socket is closed. It is not reserved afterwards.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}
