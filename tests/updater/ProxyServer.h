#pragma once
// Proxies on 127.0.0.1 for the updater's tests, on the support library's loopback server: a
// SOCKS5 proxy and an HTTP proxy (forwarding and CONNECT), each optionally demanding a user
// name and password.
#include "tests/support/LoopbackServer.h"

#include <QByteArray>
#include <atomic>

class TestProxyServer : public quavix::test::LoopbackServer {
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
