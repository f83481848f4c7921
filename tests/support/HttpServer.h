#pragma once
// The loopback HTTP server of the tests: answers what each test sets up, byte for byte,
// including answers a real server will not give on purpose (a peer that never answers, a
// body of hundreds of megabytes, a trickle, a body held back until the test lets it go).
// It records every request (request line, head and body) as it arrived.
//
// Requests are matched by their key: the value of "method=" in the target for calls of the
// catalogue service ("Lyrano.Album.GetHotAlbum"), otherwise the path without the query
// ("/f/a.mp3"). A handler set with setHandler() sees every request first. HTTP/1.1
// requests keep their connection for the next one; ranges are honoured on whole bodies.
#include "tests/support/LoopbackServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <condition_variable>
#include <functional>
#include <optional>

namespace quavix::test {

struct HttpRequest {
    QByteArray line;   // "GET /a?x=1 HTTP/1.0", the bytes as sent
    QByteArray method; // "GET"
    QByteArray target; // "/a?x=1"
    QByteArray path;   // "/a"
    QByteArray key;    // what answers are found by (see above)
    QByteArray head;   // the request line and the headers, up to the blank line
    QByteArray body;
    QByteArray header(const QByteArray &name) const;
};

struct HttpAnswer {
    enum class Kind {
        Body,    // the status, the headers and the body at once
        Hang,    // reads the request and never answers while the server runs
        Huge,    // promises `hugeBytes`, sends the body and then filler until the client gives up
        Trickle, // the body in pieces of `trickleBytes`, one every `trickleMs`
    };
    Kind kind = Kind::Body;
    int status = 200;
    QByteArray body;
    QByteArray type = "application/octet-stream";
    QByteArray headers;    // more header lines, each ending in "\r\n"
    qint64 hugeBytes = 0;  // Huge
    int trickleBytes = 2;  // Trickle
    int trickleMs = 0;     // Trickle
    qint64 holdAfter = -1; // Body: sends this many bytes of the body, then waits for release()

    static HttpAnswer ok(const QByteArray &body, const QByteArray &type = "application/octet-stream");
    static HttpAnswer withStatus(int status, const QByteArray &body = {});
    static HttpAnswer redirect(int status, const QByteArray &location);
    static HttpAnswer hang();
    static HttpAnswer huge(qint64 bytes, const QByteArray &start = {});
    static HttpAnswer trickle(const QByteArray &body, int bytes, int everyMs);
};

class HttpServer : public LoopbackServer {
public:
    // Sees every request first; an answer it returns goes out, nullopt leaves the request
    // to the answers set by answer(). Runs on the connection's thread.
    using Handler = std::function<std::optional<HttpAnswer>(const HttpRequest &)>;

    HttpServer();
    ~HttpServer() override;

    // "http://127.0.0.1:PORT" + path
    QString url(const QString &path = {}) const;
    // "http://127.0.0.1:PORT/api?method=", where the client adds a method and its arguments.
    QString base() const { return url(QStringLiteral("/api?method=")); }

    // Answers requests with this key (a method or a path); unknown keys get a 404.
    void answer(const QByteArray &key, const HttpAnswer &a);
    void answerBody(const QByteArray &key, const QByteArray &body)
    {
        answer(key, HttpAnswer::ok(body, "text/xml"));
    }
    void setHandler(Handler handler);
    // Lets bodies held back by `holdAfter` go on, now and from now on.
    void release();

    QList<HttpRequest> requests() const;
    QList<QByteArray> requestLines() const;
    // Requests with this key so far, answered or not.
    int hits(const QByteArray &key) const;
    void clearRequests();

    // The key of a request target (see above).
    static QByteArray keyOf(const QByteArray &target);

private:
    void serve(int fd);
    // False when the connection cannot carry another request.
    bool send(int fd, const HttpRequest &r, const HttpAnswer &a, bool keepAlive);

    mutable std::mutex m_mutex;
    std::condition_variable m_releasedChanged;
    bool m_released = false;
    QMap<QByteArray, HttpAnswer> m_answers;
    Handler m_handler;
    QList<HttpRequest> m_requests;
};

} // namespace quavix::test
