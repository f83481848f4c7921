/*
 * Answers HTTP requests on loopback connections with replies a test has laid down, including slow,
 * oversized and held ones. serve() handles one connection: it reads a request, records it, asks
 * the handler and then the table of answers, and hands the result to send(), looping while the
 * connection may be kept. The connections and the test share the answers, the handler, the request
 * log and the release flag under m_mutex. The factory functions of HttpAnswer choose the kind of
 * reply that send() acts on.
 */
#include "tests/support/HttpServer.h"

namespace quavix::test {

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// What a request body may be at the most; a larger one ends the connection.
constexpr qint64 MaxRequestBody = 64 << 20;

} // namespace

QByteArray HttpRequest::header(const QByteArray &name) const
{
    return net::headerValue(head, name);
}

HttpAnswer HttpAnswer::ok(const QByteArray &body, const QByteArray &type)
{
    HttpAnswer a;
    a.body = body;
    a.type = type;
    return a;
}

HttpAnswer HttpAnswer::withStatus(int status, const QByteArray &body)
{
    HttpAnswer a;
    a.status = status;
    a.body = body;
    return a;
}

HttpAnswer HttpAnswer::redirect(int status, const QByteArray &location)
{
    HttpAnswer a;
    a.status = status;
    // Ends in its own line break because send() puts these headers directly before the blank line
    // that closes the head.
    a.headers = "Location: " + location + "\r\n";
    return a;
}

HttpAnswer HttpAnswer::hang()
{
    HttpAnswer a;
    a.kind = Kind::Hang;
    return a;
}

// The start counts towards the total: with 1000 bytes and a start of 200, send() adds 800 bytes of
// filler.
HttpAnswer HttpAnswer::huge(qint64 bytes, const QByteArray &start)
{
    HttpAnswer a;
    a.kind = Kind::Huge;
    a.hugeBytes = bytes;
    a.body = start;
    return a;
}

HttpAnswer HttpAnswer::trickle(const QByteArray &body, int bytes, int everyMs)
{
    HttpAnswer a;
    a.kind = Kind::Trickle;
    a.body = body;
    // At least 1, because send() advances by this amount and its loop would never end with 0.
    a.trickleBytes = qMax(1, bytes);
    a.trickleMs = everyMs;
    return a;
}

HttpServer::HttpServer() : LoopbackServer([this](int fd) { serve(fd); }) {}

HttpServer::~HttpServer()
{
    // release() comes first to wake replies held in send(), which wait on a condition that only it
    // signals. stop() is called here and not left to the base class, because serve() uses members
    // that are gone by the time the base destructor runs.
    release();
    stop();
}

QString HttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port()) + path;
}

void HttpServer::answer(const QByteArray &key, const HttpAnswer &a)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.insert(key, a);
}

void HttpServer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void HttpServer::release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock, so a thread in send() cannot test the flag, miss the change and then
        // sleep through the notification.
        m_released = true;
    }
    m_releasedChanged.notify_all();
}

QList<HttpRequest> HttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so a test can walk through it while connections go on adding requests.
    return m_requests;
}

QList<QByteArray> HttpServer::requestLines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<QByteArray> lines;
    for (const HttpRequest &r : m_requests)
        lines.append(r.line);
    return lines;
}

int HttpServer::hits(const QByteArray &key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const HttpRequest &r : m_requests)
        n += r.key == key ? 1 : 0;
    return n;
}

void HttpServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

QByteArray HttpServer::keyOf(const QByteArray &target)
{
    // "/api?method=Lyrano.X.Y&a=b" -> "Lyrano.X.Y"; "/files/a.jpg?x=1" -> "/files/a.jpg"
    const qsizetype m = target.indexOf("method=");
    if (m >= 0) {
        const QByteArray method = target.mid(m + 7);
        const qsizetype amp = method.indexOf('&');
        return amp >= 0 ? method.left(amp) : method;
    }
    const qsizetype query = target.indexOf('?');
    return query >= 0 ? target.left(query) : target;
}

void HttpServer::serve(int fd)
{
    // Bytes received beyond the current head. It lives outside the loop because they may belong to
    // the next request on this connection.
    QByteArray rest;
    for (;;) {
        HttpRequest r;
        if (!net::readHead(fd, r.head, rest))
            return;
        r.line = r.head.left(r.head.indexOf("\r\n"));
        // The target lies between the first and the last blank, so one that contains blanks stays
        // whole: "GET /a b HTTP/1.0" gives "/a b".
        const qsizetype blank1 = r.line.indexOf(' ');
        const qsizetype blank2 = r.line.lastIndexOf(' ');
        if (blank1 > 0 && blank2 > blank1) {
            r.method = r.line.left(blank1);
            r.target = r.line.mid(blank1 + 1, blank2 - blank1 - 1);
        }
        const qsizetype query = r.target.indexOf('?');
        r.path = query >= 0 ? r.target.left(query) : r.target;
        r.key = keyOf(r.target);
        const qint64 length = r.header("Content-Length").toLongLong();
        if (length < 0 || length > MaxRequestBody)
            return;
        // With a length of 10 and 4 bytes in rest, those 4 are taken here and the other 6 read
        // from the socket below. Anything past the length stays in rest.
        r.body = rest.left(length);
        rest.remove(0, r.body.size());
        if (r.body.size() < length) {
            const QByteArray more = net::readBytes(fd, size_t(length - r.body.size()));
            if (more.isEmpty())
                return;
            r.body += more;
        }

        std::optional<HttpAnswer> a;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before the handler is asked, so a handler that calls hits() finds its own
            // request counted.
            m_requests.append(r);
        }
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Copied so that it runs without the lock: a handler may call answer() or requests(),
            // which take the same mutex and would otherwise deadlock.
            handler = m_handler;
        }
        if (handler)
            a = handler(r);
        if (!a) {
            std::lock_guard<std::mutex> lock(m_mutex);
            a = m_answers.value(r.key, HttpAnswer::withStatus(404));
        }
        // Only a plain body sent in one go over HTTP/1.1 keeps the connection. After a trickled,
        // huge or held reply it ends, and send() announces that with "Connection: close".
        const bool keepAlive = r.line.endsWith(" HTTP/1.1") && r.header("Connection").toLower() != "close" &&
                               a->kind == HttpAnswer::Kind::Body && a->holdAfter < 0;
        if (!send(fd, r, *a, keepAlive) || !keepAlive)
            return;
    }
}

bool HttpServer::send(int fd, const HttpRequest &r, const HttpAnswer &a, bool keepAlive)
{
    int status = a.status;
    QByteArray body = a.body;
    QByteArray headers = a.headers;
    // Ranges apply to plain 200 answers only, so any other status a test sets goes out unchanged.
    if (a.kind == HttpAnswer::Kind::Body && status == 200) {
        headers += "Accept-Ranges: bytes\r\n";
        const QByteArray range = r.header("Range");
        if (range.startsWith("bytes=")) {
            const QList<QByteArray> ends = range.mid(6).split('-');
            const qint64 from = ends.value(0).toLongLong();
            qint64 to = ends.value(1).isEmpty() ? body.size() - 1 : ends.value(1).toLongLong();
            // An end past the body is cut to its last byte: for 100 bytes, "bytes=90-200" becomes
            // 90 to 99, a 206 with 10 bytes. "bytes=100-" starts past the end and gets a 416.
            to = qMin<qint64>(to, body.size() - 1);
            if (from >= body.size() || to < from) {
                status = 416;
                headers += "Content-Range: bytes */" + QByteArray::number(body.size()) + "\r\n";
                body.clear();
            } else {
                status = 206;
                headers += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(to) +
                           '/' + QByteArray::number(body.size()) + "\r\n";
                body = body.mid(from, to - from + 1);
            }
        }
    }
    if (a.kind == HttpAnswer::Kind::Hang) {
        // Waits before a single byte is sent, so the client sees an open connection without a
        // reply.
        waitForStop(-1);
        return false;
    }
    // The full size is announced even when bytes come later, so the client keeps waiting for the
    // rest.
    const qint64 length = a.kind == HttpAnswer::Kind::Huge ? a.hugeBytes : body.size();
    const QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) +
                            "\r\nContent-Type: " + a.type +
                            "\r\nContent-Length: " + QByteArray::number(length) + "\r\n" + headers +
                            (keepAlive ? QByteArray() : QByteArray("Connection: close\r\n")) + "\r\n";
    switch (a.kind) {
    case HttpAnswer::Kind::Hang:
        return false;
    case HttpAnswer::Kind::Body: {
        if (a.holdAfter < 0)
            return net::sendAll(fd, head + body);
        if (!net::sendAll(fd, head + body.left(a.holdAfter)))
            return false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The wait gives up m_mutex while it sleeps, so release() and other connections can
            // take it. After an earlier release() it does not pause at all.
            m_releasedChanged.wait(lock, [this] { return m_released || stopping(); });
        }
        return net::sendAll(fd, body.mid(a.holdAfter));
    }
    case HttpAnswer::Kind::Huge: {
        if (!net::sendAll(fd, head + body))
            return false;
        const QByteArray filler(1 << 20, 'x');
        // Sends pieces of 1 MiB and cuts the last to what is left, so the total matches the
        // announced length without a buffer of that size.
        for (qint64 sent = body.size(); sent < a.hugeBytes && !stopping(); sent += filler.size()) {
            if (!net::sendAll(fd, filler.left(qMin<qint64>(filler.size(), a.hugeBytes - sent))))
                return false; // the client gave up
        }
        return true;
    }
    case HttpAnswer::Kind::Trickle: {
        if (!net::sendAll(fd, head))
            return false;
        for (qsizetype at = 0; at < body.size(); at += a.trickleBytes) {
            if (!net::sendAll(fd, body.mid(at, a.trickleBytes)))
                return false;
            // No pause follows the last piece: 5 bytes in pieces of 2 go out from 0, 2 and 4 with
            // two pauses between them.
            if (at + a.trickleBytes < body.size() && waitForStop(a.trickleMs))
                return false;
        }
        return true;
    }
    }
    return false;
}

} // namespace quavix::test
