// The connection front on its own, with its connections spread over several groups:
// answers stay with the connection that asked while others come and go from many
// threads at once, and every closed connection gives its place under the cap back.

#include "services/http/HttpFront.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kBigBytes = 2 * 1024 * 1024; // more than a socket takes at once

// A front answering "/echo/<n>" with "answer <n>" and "/big" with kBigBytes, on its own
// thread.
class Front {
public:
    explicit Front(const service::ConnectionLimits &limits) : m_http(limits)
    {
        m_http.Get(R"(/echo/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
            response.set_content("answer " + request.matches[1].str(), "text/plain");
        });
        m_http.Get("/big", [](const httplib::Request &, httplib::Response &response) {
            response.set_content(std::string(kBigBytes, 'x'), "application/octet-stream");
        });
        m_port = m_http.bindTo("127.0.0.1", 0);
        if (m_port > 0)
            m_thread = std::thread([this] { m_http.listen_after_bind(); });
    }
    ~Front()
    {
        m_http.stop();
        if (m_thread.joinable())
            m_thread.join();
        m_http.closeConnections();
    }
    int port() const { return m_port; }

private:
    service::HttpFront m_http;
    std::thread m_thread;
    int m_port = -1;
};

class Client {
public:
    explicit Client(int port) : m_fd(quavix::test::net::connectTo("127.0.0.1", static_cast<quint16>(port))) {}
    ~Client() { drop(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void drop()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    void shutWrite() { ::shutdown(m_fd, SHUT_WR); }
    bool send(const std::string &bytes)
    {
        return quavix::test::net::sendAll(m_fd, QByteArray::fromStdString(bytes));
    }

    // The body of the next answer; empty when none came whole within timeoutMs.
    std::string answer(int timeoutMs = 10000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto split = m_in.find("\r\n\r\n");
            if (split != std::string::npos) {
                const auto at = m_in.find("Content-Length: ");
                if (at == std::string::npos || at > split)
                    return {};
                const size_t length = std::stoul(m_in.substr(at + 16));
                if (m_in.size() >= split + 4 + length) {
                    std::string body = m_in.substr(split + 4, length);
                    m_in.erase(0, split + 4 + length);
                    return body;
                }
            }
            if (!readSome(deadline))
                return {};
        }
    }

    // True when the server closes the connection within timeoutMs; what arrived
    // before is kept in received().
    bool closedWithin(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (readSome(deadline)) {
        }
        return m_closed;
    }
    const std::string &received() const { return m_in; }

private:
    bool readSome(Clock::time_point deadline)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{m_fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buffer[64 * 1024];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_in.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_in;
    bool m_closed = false;
};

std::string get(const std::string &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

service::ConnectionLimits spreadLimits()
{
    service::ConnectionLimits limits;
    limits.workers = 8;
    limits.groups = 4;
    limits.connections = 48;
    return limits;
}

struct Churn {
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};   // an answer that belongs to another request
    std::atomic<int> missing{0}; // a request of a healthy client that got no answer
    std::string firstWrong;
    std::mutex mutex;
};

// Clients on `threads` threads, each connecting `rounds` times: a few kept-alive
// requests (two of them sent in one write), then the connection ends in one of the
// ways a client may end it, while the server is still at work for some of them.
void churn(int port, int threads, int rounds, Churn &seen)
{
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t) {
        clients.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                Client c(port);
                if (!c.isOpen()) {
                    ++seen.missing;
                    continue;
                }
                const int base = (t * rounds + round) * 10;
                auto expect = [&](int id) {
                    const std::string body = c.answer();
                    if (body.empty()) {
                        ++seen.missing;
                    } else if (body != "answer " + std::to_string(id)) {
                        std::lock_guard<std::mutex> lock(seen.mutex);
                        if (seen.wrong++ == 0)
                            seen.firstWrong = "asked " + std::to_string(id) + ", got " + body.substr(0, 40);
                    } else {
                        ++seen.answered;
                    }
                };
                const int requests = 1 + round % 3;
                for (int i = 0; i < requests; ++i) {
                    const std::string request = get("/echo/" + std::to_string(base + i));
                    // Every other first request comes in two pieces: the front holds
                    // half a head and must hear of the rest.
                    const size_t split = i == 0 && round % 2 == 0 ? request.size() / 2 : 0;
                    if (split > 0 && c.send(request.substr(0, split)))
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    if (!c.send(request.substr(split)))
                        break;
                    expect(base + i);
                }
                if (c.send(get("/echo/" + std::to_string(base + 7)) +
                           get("/echo/" + std::to_string(base + 8)))) {
                    expect(base + 7);
                    expect(base + 8);
                }
                switch ((t + round) % 5) {
                case 0: // done: the client closes
                    break;
                case 1: // half a request head, then gone
                    (void)c.send("GET /echo/1 HTTP/1.1\r\nHo");
                    break;
                case 2: // a request whose answer it never reads
                    (void)c.send(get("/echo/" + std::to_string(base + 9)));
                    break;
                case 3: // a large answer it stops reading early: the rest is still unsent
                    (void)c.send(get("/big"));
                    (void)c.closedWithin(20);
                    break;
                case 4: // shut for writing; it still reads the answer already asked for
                    (void)c.send(get("/echo/" + std::to_string(base + 9)));
                    c.shutWrite();
                    expect(base + 9);
                    break;
                }
            }
        });
    }
    for (auto &client : clients)
        client.join();
}

// Holds `count` connections that each had an answer; false when one got none.
bool holdAnswered(int port, size_t count, std::vector<std::unique_ptr<Client>> &held)
{
    held.clear();
    for (size_t i = 0; i < count; ++i) {
        held.push_back(std::make_unique<Client>(port));
        if (!held.back()->isOpen() || !held.back()->send(get("/echo/" + std::to_string(i))) ||
            held.back()->answer(2000) != "answer " + std::to_string(i))
            return false;
    }
    return true;
}

} // namespace

TEST(HttpFront, AnswersStayWithTheirConnectionsWhileOthersComeAndGo)
{
    Front front(spreadLimits());
    ASSERT_GT(front.port(), 0);
    Churn seen;
    churn(front.port(), 12, 30, seen);
    EXPECT_EQ(seen.wrong.load(), 0) << "first: " << seen.firstWrong;
    EXPECT_EQ(seen.missing.load(), 0) << "of " << seen.answered.load() + seen.missing.load();
    // 12 threads x 30 rounds, 2 to 4 answers each besides the last request.
    EXPECT_GE(seen.answered.load(), 12 * 30 * 3);

    // And the front still answers a new client at once.
    Client after(front.port());
    ASSERT_TRUE(after.send(get("/echo/5")));
    EXPECT_EQ(after.answer(), "answer 5");
}

TEST(HttpFront, EveryClosedConnectionGivesItsPlaceUnderTheCapBack)
{
    auto limits = spreadLimits();
    limits.idleSeconds = 60; // the held connections below stay while the test looks
    Front front(limits);
    ASSERT_GT(front.port(), 0);
    Churn seen;
    churn(front.port(), 8, 15, seen);
    ASSERT_EQ(seen.wrong.load(), 0) << "first: " << seen.firstWrong;

    // Once the server has seen every client go, the whole cap is to be had again: a
    // place kept by a connection that closed while a worker or an epoll set held it
    // would leave fewer.
    std::vector<std::unique_ptr<Client>> held;
    WAIT_UNTIL(holdAnswered(front.port(), limits.connections, held), 30000)
        << "held " << held.size() << " of " << limits.connections;
    // One more is over the cap: closed without an answer.
    Client over(front.port());
    ASSERT_TRUE(over.isOpen());
    (void)over.send(get("/echo/1"));
    EXPECT_TRUE(over.closedWithin(5000));
    EXPECT_EQ(over.received(), "");

    // A place given back is taken by the next client.
    held.pop_back();
    std::vector<std::unique_ptr<Client>> next;
    WAIT_UNTIL(holdAnswered(front.port(), 1, next), 10000);
}
