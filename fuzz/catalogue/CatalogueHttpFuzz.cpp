// The services' connection front over a real loopback socket: the input is what
// one client sends on one connection (split into separate writes at "\r\n--\r\n"), after
// which the client shuts its side. The front must answer with HTTP status lines only, never
// keep the connection beyond its limits, and keep answering other clients.
#include "services/http/HttpFront.h"

#include "fuzz/support/FuzzSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace service;

namespace {

ConnectionLimits limits()
{
    ConnectionLimits l;
    l.workers = 2;
    l.idleSeconds = 1;
    l.requestMs = 300;
    l.writeMs = 1000;
    l.headBytes = 4096;
    l.requestsPerConnection = 8;
    l.connections = 32;
    return l;
}

struct Front {
    HttpFront server{limits()};
    int port = 0;
    std::thread thread;
    Front()
    {
        server.set_payload_max_length(64 * 1024);
        auto ok = [](const httplib::Request &req, httplib::Response &res) {
            res.set_content("ok:" + req.path + ':' + std::to_string(req.body.size()), "text/plain");
        };
        server.Get(".*", ok);
        server.Post(".*", ok);
        port = server.bindTo("127.0.0.1", 0);
        FUZZ_CHECK(port > 0);
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

Front &front()
{
    static Front *f = new Front; // lives for the whole run; the process ends with it
    return *f;
}

int connectFront()
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(front().port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Each closed connection keeps its address pair in TIME_WAIT for a minute; thousands a
    // second would use up one source address's ports, so the client side moves through the
    // loopback net's addresses. A front that stops taking connections is a finding.
    static unsigned next = 0;
    for (int attempt = 0;; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FUZZ_CHECK(fd >= 0);
        const unsigned n = next++ % 62500;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | ((n / 250) << 8) | (n % 250 + 1));
        FUZZ_CHECK(::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            return fd;
        std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
        ::close(fd);
        FUZZ_CHECK(attempt < 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Everything the front sends until it closes; a front that keeps the connection open
// after the client is done (beyond every time-out it has) is a finding.
std::string answerOf(int fd)
{
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[8192];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        FUZZ_CHECK(left > 0);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return out;
        out.append(buffer, size_t(n));
    }
}

// A reset where the connection is not closed yet: no time-out keeps it around.
void closeAbruptly(int fd)
{
    const linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

bool startsWithStatus(const std::string &a)
{
    if (a.size() < 13 || a.compare(0, 9, "HTTP/1.1 ") != 0)
        return false;
    for (int i = 9; i < 12; ++i)
        if (a[size_t(i)] < '0' || a[size_t(i)] > '9')
            return false;
    return a[12] == ' ';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    const int fd = connectFront();
    while (!in.empty()) {
        const QByteArray piece = in.part("\r\n--\r\n");
        if (!piece.isEmpty() && ::send(fd, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL) < 0)
            break;
    }
    ::shutdown(fd, SHUT_WR);
    const std::string answer = answerOf(fd);
    closeAbruptly(fd);
    FUZZ_CHECK(answer.empty() || startsWithStatus(answer));

    // The front still serves a well-formed request on a new connection.
    static unsigned runs = 0;
    if (++runs % 32 == 0) {
        const int check = connectFront();
        const std::string get = "GET /alive HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        FUZZ_CHECK(::send(check, get.data(), get.size(), MSG_NOSIGNAL) == ssize_t(get.size()));
        const std::string a = answerOf(check);
        closeAbruptly(check);
        FUZZ_CHECK(a.compare(0, 15, "HTTP/1.1 200 OK") == 0 && a.find("ok:/alive:0") != std::string::npos);
    }
    return 0;
}
