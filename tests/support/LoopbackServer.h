#pragma once
// A server on a free 127.0.0.1 port for tests: one thread accepts, each connection gets a
// thread of its own that runs the handler with the socket. Plain blocking sockets: stop()
// shuts every open connection down, so a handler blocked in a read or write returns, and
// waitForStop() lets a handler that keeps a client waiting end with the server.
//
// The HTTP server (HttpServer.h) derives from it; so can any other protocol a test speaks
// (proxies, peers): derive, pass the handler, and call stop() first in the destructor, so
// no handler runs on a half-destroyed object.
#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quavix::test {

class LoopbackServer {
public:
    // Runs on the connection's thread; the connection is closed when it returns.
    using Handler = std::function<void(int fd)>;

    explicit LoopbackServer(Handler handler);
    virtual ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    bool isListening() const { return m_listen >= 0; }
    quint16 port() const { return m_port; }
    // Connections accepted so far.
    int connections() const { return m_accepted; }

protected:
    // Stops accepting, ends every open connection and waits for their handlers.
    void stop();
    bool stopping() const { return m_stopping; }
    // Blocks until the server stops or `ms` milliseconds pass (ms < 0: no limit); true
    // when the server is stopping.
    bool waitForStop(int ms) const;

private:
    void acceptLoop();
    Handler m_handler;
    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_stopped;
    std::vector<std::thread> m_connections;
    std::vector<int> m_fds;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
};

// Socket helpers for handlers. Each returns false (or an empty result) once the peer is
// gone, and none reads more than it was asked for.
namespace net {

bool sendAll(int fd, const QByteArray &bytes);
bool readExact(int fd, char *buffer, size_t length);
QByteArray readBytes(int fd, size_t length); // empty unless all `length` bytes came
// Reads up to and with the blank line after a request or answer head (at most 64 KiB);
// `rest` gets whatever came after it.
bool readHead(int fd, QByteArray &head, QByteArray &rest);
// The value of a header in a head, empty when absent (names compare without case).
QByteArray headerValue(const QByteArray &head, const QByteArray &name);
// A connection to an IPv4 address ("localhost" is 127.0.0.1); -1 when refused.
int connectTo(const QByteArray &host, quint16 port);
// Passes bytes both ways until either side closes.
void relay(int a, int b);
// A loopback port nothing listens on.
quint16 deadPort();

} // namespace net

} // namespace quavix::test
