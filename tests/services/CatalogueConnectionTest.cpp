// The service's connections: kept-alive requests without a stall, closing after bad
// requests, idle and slow clients beside a valid one, and NUL bytes in addresses.

#include "tests/services/ServiceClient.h"
#include "tests/support/CatalogueServer.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace svctest;
using quavix::test::CatalogueServer;
using quavix::test::rawGet;
using Clock = std::chrono::steady_clock;

namespace {

// One client connection over a plain socket, so the test sees what arrives when.
class Connection {
public:
    explicit Connection(int port)
        : m_fd(quavix::test::net::connectTo("127.0.0.1", static_cast<quint16>(port)))
    {
    }
    ~Connection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    Connection(Connection &&o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }

    bool isOpen() const { return m_fd >= 0; }

    bool send(const std::string &bytes)
    {
        return quavix::test::net::sendAll(m_fd, QByteArray::fromStdString(bytes));
    }

    // One read: what arrived, empty at the end of the stream or after timeoutMs.
    std::string readOnce(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return {};
        char buf[65536];
        const auto n = ::recv(m_fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

    // True when the server closes the connection within timeoutMs (the bytes before
    // the close are skipped).
    bool closedWithin(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buf[65536];
            if (::recv(m_fd, buf, sizeof buf, 0) <= 0)
                return true;
        }
    }

    // A whole answer (header block and Content-Length bytes); false on a stall or close.
    bool readAnswer(std::string &head, std::string &body, int &reads, int timeoutMs = 5000)
    {
        std::string all;
        reads = 0;
        for (;;) {
            const auto split = all.find("\r\n\r\n");
            if (split != std::string::npos) {
                head = all.substr(0, split + 4);
                const auto at = head.find("Content-Length: ");
                if (at == std::string::npos)
                    return false;
                const size_t length = std::stoul(head.substr(at + 16));
                if (all.size() >= split + 4 + length) {
                    body = all.substr(split + 4, length);
                    return true;
                }
            }
            const std::string more = readOnce(timeoutMs);
            if (more.empty())
                return false;
            all += more;
            ++reads;
        }
    }

private:
    int m_fd = -1;
};

std::string get(const std::string &target, const std::string &extraHeaders = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

const std::string kAlbum = "/LyranoApis/requestLyrano?method=Lyrano.Track.GetByAlbumID&albumID=20001";

} // namespace

TEST(CatalogueConnection, KeptAliveRequestsLeaveInOneWriteWithoutStalling)
{
    CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    Connection c(server.port());
    ASSERT_TRUE(c.isOpen());
    // Headers and body in two writes made every request after the first wait for the
    // client's delayed acknowledgement (40 ms or more each).
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(c.send(get(kAlbum)));
        std::string head, body;
        int reads = 0;
        ASSERT_TRUE(c.readAnswer(head, body, reads));
        EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200");
        EXPECT_NE(head.find("Keep-Alive: "), std::string::npos) << head;
        EXPECT_NE(body.find("<Track>"), std::string::npos);
        // The answer is a few kilobytes: header block and body arrive together.
        EXPECT_EQ(reads, 1) << "answer of " << body.size() << " bytes came in pieces";
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(took.count(), 80) << "three requests on one connection";
}

TEST(CatalogueConnection, BadRequestsAndConnectionCloseEndTheConnection)
{
    CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    struct Case {
        const char *what;
        std::string request;
        const char *status;
    };
    const std::vector<Case> cases = {
        {"request line that is not HTTP", "NONSENSE\r\n\r\n", "HTTP/1.1 400"},
        {"address over the length limit", get("/files/" + std::string(9000, 'a')), "HTTP/1.1 414"},
        {"NUL in an argument", get("/LyranoApis/requestLyrano?method=Lyrano.Search.SearchTrack&keyword=%00"),
         "HTTP/1.1 400"},
        {"Connection: close on a valid request", get(kAlbum, "Connection: close\r\n"), "HTTP/1.1 200"},
        {"Connection: close on a bad request", "NONSENSE\r\nConnection: close\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Connection conn(server.port());
        ASSERT_TRUE(conn.isOpen());
        ASSERT_TRUE(conn.send(c.request));
        std::string head, body;
        int reads = 0;
        ASSERT_TRUE(conn.readAnswer(head, body, reads)) << head;
        EXPECT_EQ(head.substr(0, 12), c.status);
        EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
        EXPECT_EQ(head.find("Keep-Alive:"), std::string::npos) << head;
        // Closed at once, not after the idle time-out of kept-alive connections.
        EXPECT_TRUE(conn.closedWithin(1000));
    }
}

TEST(CatalogueConnection, IdleAndSlowClientsDoNotHoldUpAValidRequest)
{
    // Two workers only: every connection below would once have held a worker until
    // its time-out.
    CatalogueServer server({"--threads", "2"});
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    std::vector<Connection> others;
    for (int i = 0; i < 20; ++i) {
        others.emplace_back(server.port());
        ASSERT_TRUE(others.back().isOpen());
    }
    // Half of them start a request and never finish it.
    for (size_t i = 0; i < others.size(); i += 2)
        ASSERT_TRUE(
            others[i].send("GET /LyranoApis/requestLyrano?method=Lyrano.Album.GetHotAlbum HTTP/1.1\r\n"));
    // And one kept-alive connection that has had its answer and says nothing more.
    Connection kept(server.port());
    ASSERT_TRUE(kept.send(get(kAlbum)));
    std::string head, body;
    int reads = 0;
    ASSERT_TRUE(kept.readAnswer(head, body, reads));

    const auto start = Clock::now();
    Connection valid(server.port());
    ASSERT_TRUE(valid.send(get(kAlbum)));
    ASSERT_TRUE(valid.readAnswer(head, body, reads, 10000));
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(took.count(), 1000) << "the valid request waited behind idle connections";

    // The idle ones are closed after their short time-out, not kept for ever.
    EXPECT_TRUE(kept.closedWithin(10000));
    for (auto &other : others)
        EXPECT_TRUE(other.closedWithin(10000));
}

TEST(CatalogueConnection, BusyKeptAliveClientsLeaveRoomForANewOne)
{
    // Two workers and three clients that send their next request the moment an answer
    // arrives: a worker that stayed with its busy connection for good would never come
    // free.
    CatalogueServer server({"--threads", "2"});
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> busy;
    for (int i = 0; i < 3; ++i)
        busy.emplace_back([&] {
            Connection c(server.port());
            const auto until = Clock::now() + std::chrono::seconds(10);
            std::string head, body;
            int reads = 0;
            while (!stop && Clock::now() < until && c.send(get(kAlbum)) && c.readAnswer(head, body, reads))
                ++answered;
        });
    while (answered < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const auto start = Clock::now();
    Connection fresh(server.port());
    std::string head, body;
    int reads = 0;
    const bool ok = fresh.send(get(kAlbum)) && fresh.readAnswer(head, body, reads, 10000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    stop = true;
    for (auto &t : busy)
        t.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200");
    EXPECT_LT(took.count(), 1000) << "the new connection waited behind busy ones";
}

TEST(CatalogueConnection, NulInAnArgumentOrThePathIsABadRequest)
{
    CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    const QByteArray api = "/LyranoApis/requestLyrano?method=";
    struct Case {
        QByteArray target;
        int status;
    };
    const std::vector<Case> cases = {
        {api + "Lyrano.Search.SearchTrack&keyword=%00&per_page=10&page=1", 400},
        {api + "Lyrano.Search.SearchTrack&keyword=a%00b&per_page=10&page=1", 400},
        {api + "Lyrano.Track.GetByAlbumID&albumID=20001%00", 400},
        {api + "Lyrano.Track.GetByAlbumID&album%00ID=20001", 400},
        {api + "Lyrano.Track.GetByAlbumID%00&albumID=20001", 400},
        {"/files/audio/300001.mp3%00.txt", 400},
        {"/files/lyrics/300001.lrc%00", 400},
        // What stays as it was: an escaped percent sign followed by "00" is no NUL.
        {api + "Lyrano.Search.SearchTrack&keyword=%2500&per_page=10&page=1", 200},
        {"/files/audio/300001.mp3", 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        EXPECT_EQ(rawGet(server.port(), c.target).status, c.status);
    }
    // An empty keyword still finds nothing.
    const Doc empty =
        parse(fetch(server.baseUrl() + "Lyrano.Search.SearchTrack&keyword=&per_page=10&page=1").body);
    ASSERT_TRUE(empty);
    EXPECT_EQ(attr(child(root(empty), "Paging"), "total"), "0");
}
