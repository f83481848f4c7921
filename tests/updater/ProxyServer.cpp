/*
 * Accepts one proxied connection at a time per handler call, speaks either the SOCKS5 or the HTTP
 * side of the exchange, and then joins the client to its destination. The kind chosen at
 * construction decides which handler gets the socket. Both handlers check credentials first, then
 * connect upstream, and then relay bytes until the relay returns. The two counters change on the
 * way: refused before any upstream connection is tried, relayed once that connection stands, so a
 * failed connect raises neither.
 */
#include "tests/updater/ProxyServer.h"

#include <QList>
#include <QUrl>
#include <unistd.h>

using namespace quavix::test::net;

TestProxyServer::TestProxyServer(Kind kind, const QByteArray &user, const QByteArray &password)
    : LoopbackServer([this](int fd) { m_kind == Kind::Socks5 ? serveSocks(fd) : serveHttp(fd); }),
      m_kind(kind), m_user(user), m_password(password)
{
}

// Stopping here matters because the handlers use this class's members, which are destroyed before
// the base class destructor runs.
TestProxyServer::~TestProxyServer()
{
    stop();
}

void TestProxyServer::serveSocks(int fd)
{
    char hello[2];
    if (!readExact(fd, hello, 2) || hello[0] != 5)
        return;
    const QByteArray methods = readBytes(fd, size_t(quint8(hello[1])));
    // Method 0 means no login and 2 means user name and password. With a user set, a client
    // offering just method 0 is refused, so credentials cannot be skipped.
    const char wanted = m_user.isEmpty() ? 0x00 : 0x02;
    if (!methods.contains(wanted)) {
        ++m_refused;
        sendAll(fd, QByteArray("\x05\xff", 2));
        return;
    }
    sendAll(fd, QByteArray("\x05", 1) + wanted);
    if (wanted == 0x02) {
        char v[2];
        if (!readExact(fd, v, 2))
            return;
        // Lengths go through quint8 because char may be signed: a length byte of 200 would
        // otherwise turn negative and become a huge size_t.
        const QByteArray user = readBytes(fd, size_t(quint8(v[1])));
        char plen;
        if (!readExact(fd, &plen, 1))
            return;
        const QByteArray pass = readBytes(fd, size_t(quint8(plen)));
        if (user != m_user || pass != m_password) {
            ++m_refused;
            sendAll(fd, QByteArray("\x01\x01", 2));
            return;
        }
        sendAll(fd, QByteArray("\x01\x00", 2));
    }
    char req[4];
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
    // The port arrives high byte first: 0x1F 0x90 gives (31 << 8) | 144 = 8080.
    const quint16 port = quint16((quint8(p[0]) << 8) | quint8(p[1]));
    const int up = connectTo(host, port);
    if (up < 0) {
        sendAll(fd, QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        return;
    }
    ++m_relayed;
    sendAll(fd, QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    relay(fd, up);
    ::close(up);
}

void TestProxyServer::serveHttp(int fd)
{
    QByteArray head, rest;
    if (!readHead(fd, head, rest))
        return;
    if (!m_user.isEmpty()) {
        const QByteArray expected = "Basic " + QByteArray(m_user + ':' + m_password).toBase64();
        if (headerValue(head, "Proxy-Authorization") != expected) {
            ++m_refused;
            sendAll(fd,
                    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"t\"\r\n"
                    "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
    }
    const QList<QByteArray> line = head.left(head.indexOf('\r')).split(' ');
    if (line.value(0) == "CONNECT") {
        const QList<QByteArray> hp = line.value(1).split(':');
        const int up = connectTo(hp.value(0), quint16(hp.value(1).toUInt()));
        if (up < 0) {
            sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        ++m_relayed;
        sendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        relay(fd, up);
        ::close(up);
        return;
    }
    // Forwarding: the request names the whole address; the origin gets the path only.
    const QUrl target = QUrl::fromEncoded(line.value(1));
    const int up = connectTo(target.host().toLatin1(), quint16(target.port(80)));
    if (up < 0) {
        sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    ++m_relayed;
    QByteArray forwarded = line.value(0) + ' ' + target.path(QUrl::FullyEncoded).toLatin1();
    if (target.hasQuery())
        forwarded += '?' + target.query(QUrl::FullyEncoded).toLatin1();
    forwarded += ' ' + line.value(2).trimmed() + "\r\n";
    const QList<QByteArray> lines = head.split('\n');
    // Starts at 1 because the request line was rebuilt above. Headers beginning with "proxy-" are
    // dropped, so the proxy credentials don't reach the origin.
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray l = lines[i].trimmed();
        if (!l.isEmpty() && !l.toLower().startsWith("proxy-"))
            forwarded += l + "\r\n";
    }
    // The empty line ends the head; rest holds what was read beyond it, such as the start of a
    // request body.
    forwarded += "\r\n" + rest;
    sendAll(up, forwarded);
    relay(fd, up);
    ::close(up);
}
