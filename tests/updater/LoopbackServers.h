#pragma once
// Small servers on 127.0.0.1 for the updater's tests: an HTTP origin server, an HTTP proxy
// (forwarding and CONNECT) and a SOCKS5 proxy, each optionally demanding a user name and
// password. Plain blocking sockets, one thread per connection.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class LoopbackServer {
public:
    using Handler = std::function<void(int fd)>;
    explicit LoopbackServer(Handler handler);
    virtual ~LoopbackServer();
    quint16 port() const { return m_port; }

protected:
    void stop();

private:
    void acceptLoop();
    Handler m_handler;
    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::vector<int> m_fds;
    std::atomic<bool> m_stopping{false};
};

struct HttpRoute {
    int status = 200;
    QByteArray body;
    bool holdBody = false; // send the head and a first piece, then wait until released
};

class TestHttpServer : public LoopbackServer {
public:
    TestHttpServer();
    ~TestHttpServer() override;
    void route(const QByteArray &path, const HttpRoute &r);
    QByteArray url(const QByteArray &path) const;
    int hits() const { return m_hits; }
    QList<QByteArray> requests() const;       // request heads as received
    QList<QByteArray> requestBodies() const;
    void release(); // lets held bodies go on

private:
    void serve(int fd);
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_isReleased = false;
    QMap<QByteArray, HttpRoute> m_routes;
    QList<QByteArray> m_requests;
    QList<QByteArray> m_bodies;
    std::atomic<int> m_hits{0};
};

class TestProxyServer : public LoopbackServer {
public:
    enum class Kind { Socks5, Http };
    TestProxyServer(Kind kind, const QByteArray &user = {}, const QByteArray &password = {});
    ~TestProxyServer() override;
    // Connections passed on to their destination.
    int relayed() const { return m_relayed; }
    // Connections refused for missing or wrong credentials.
    int refused() const { return m_refused; }

private:
    void serveSocks(int fd);
    void serveHttp(int fd);
    Kind m_kind;
    QByteArray m_user;
    QByteArray m_password;
    std::atomic<int> m_relayed{0};
    std::atomic<int> m_refused{0};
};

// A loopback port nothing listens on.
quint16 deadPort();
