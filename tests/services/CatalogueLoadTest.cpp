// The service under hostile load: clients that never read their answer, sign-in
// floods and password guessing, timing that would tell which names exist, limits of the
// request head and a burst of connections the service is too busy to accept.

#include "tests/services/ServiceClient.h"
#include "tests/support/CatalogueServer.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace svctest;
using quavix::test::CatalogueServer;
using quavix::test::rawGet;
using Clock = std::chrono::steady_clock;

namespace {

// Looks at a condition no event announces (other sockets, other threads) every few
// milliseconds until it holds or timeoutMs have passed.
bool eventually(const std::function<bool()> &done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A connection with a small receive buffer, so a client that does not read stops the
// server's sending soon.
int connectSmall(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

size_t waitingBytes(int fd)
{
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
}

// One answer with a Content-Length from a connection, reading at most until the limit;
// its status line and body, empty when it did not come whole.
struct Answer {
    std::string status;
    std::string body;
};
Answer readAnswer(int fd, std::string &buffered, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[1 << 16];
    auto more = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffered.append(chunk, static_cast<size_t>(n));
        return true;
    };
    while (buffered.find("\r\n\r\n") == std::string::npos)
        if (!more())
            return {};
    const size_t headEnd = buffered.find("\r\n\r\n") + 4;
    const std::string head = buffered.substr(0, headEnd);
    const size_t field = head.find("Content-Length: ");
    if (field == std::string::npos)
        return {};
    const size_t length = std::stoul(head.substr(field + 16));
    while (buffered.size() < headEnd + length)
        if (!more())
            return {};
    Answer a{head.substr(0, head.find("\r\n")), buffered.substr(headEnd, length)};
    buffered.erase(0, headEnd + length);
    return a;
}

std::string signIn(const CatalogueServer &server, const std::string &name, const std::string &password)
{
    return server.baseUrl() + "Lyrano.User.Login&u_pwd=" + password + "&u_name=" + name;
}

int signInCode(const CatalogueServer &server, const std::string &name, const std::string &password)
{
    const Fetched f = fetch(signIn(server, name, password));
    if (f.status != 200)
        return -static_cast<int>(f.status);
    return errorCode(parse(f.body));
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

class CatalogueLoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString(); }
    CatalogueServer server;
};

} // namespace

TEST_F(CatalogueLoad, ClientsThatDoNotReadHoldNoWorker)
{
    // A private files folder with one large file in place of the shared media.
    const QString files = server.dataDir() + QStringLiteral("/files");
    ASSERT_TRUE(QFile::remove(files));
    ASSERT_TRUE(QDir().mkpath(files + QStringLiteral("/audio")));
    {
        QFile big(files + QStringLiteral("/audio/big.mp3"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(24 << 20));
    }

    // More than the service has workers, each asking for the file and never reading.
    std::vector<int> readers;
    for (int i = 0; i < 64; ++i) {
        const int fd = connectSmall(server.port());
        ASSERT_GE(fd, 0);
        readers.push_back(fd);
        ASSERT_TRUE(quavix::test::net::sendAll(fd, "GET /files/audio/big.mp3 HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    // Every one of them has been answered as far as its client lets it.
    EXPECT_TRUE(eventually(
        [&] {
            return std::all_of(readers.begin(), readers.end(), [](int fd) { return waitingBytes(fd) > 0; });
        },
        5000));

    // A good client's requests go through while the readers still hold their answers.
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        FetchOptions quick;
        quick.timeoutMs = 3000;
        const Fetched f = fetch(server.baseUrl() + "Lyrano.Album.GetHotAlbum", quick);
        EXPECT_EQ(f.status, 200) << "request " << i << " after " << msSince(start) << " ms";
        const Fetched file = fetch(server.hostUrl() + "/files/audio/big.mp3", quick);
        EXPECT_EQ(file.status, 200);
        EXPECT_EQ(file.body.size(), size_t(24 << 20));
    }

    // A reader that starts reading gets its whole answer, header block and file.
    const int late = readers.back();
    readers.pop_back();
    std::string buffered;
    const Answer whole = readAnswer(late, buffered, 20000);
    EXPECT_EQ(whole.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(whole.body.size(), size_t(24 << 20));
    ::close(late);
    for (const int fd : readers)
        ::close(fd);

    // Requests sent behind the file are answered once the client has taken it, in order.
    const int pipelined = connectSmall(server.port());
    ASSERT_GE(pipelined, 0);
    ASSERT_TRUE(quavix::test::net::sendAll(pipelined,
                                           "GET /files/audio/big.mp3 HTTP/1.1\r\nHost: x\r\n\r\n"
                                           "GET /files/audio/big.mp3 HTTP/1.1\r\nRange: bytes=-5\r\n\r\n"
                                           "GET /LyranoApis/requestLyrano?method=Lyrano.Track.GetTrack&"
                                           "trackID=300001 HTTP/1.1\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return waitingBytes(pipelined) > 0; }, 5000));
    buffered.clear();
    const Answer file = readAnswer(pipelined, buffered, 20000);
    const Answer tail = readAnswer(pipelined, buffered, 5000);
    const Answer track = readAnswer(pipelined, buffered, 5000);
    EXPECT_EQ(file.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(file.body.size(), size_t(24 << 20));
    EXPECT_EQ(tail.status, "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(tail.body, std::string(5, '\0'));
    EXPECT_EQ(track.status, "HTTP/1.1 200 OK");
    EXPECT_NE(track.body.find("<TrackID>300001</TrackID>"), std::string::npos);
    ::close(pipelined);
}

TEST_F(CatalogueLoad, SignInFloodLeavesOtherRequestsTheirLatency)
{
    // Correct passwords: every sign-in hashes and none is slowed down.
    std::atomic<bool> stop{false};
    std::atomic<int> signIns{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 32; ++i)
        flood.emplace_back([&] {
            while (!stop) {
                FetchOptions o;
                o.timeoutMs = 5000;
                if (fetch(signIn(server, "demo", "demo123"), o).status == 200)
                    ++signIns;
            }
        });
    const bool flowing = eventually([&] { return signIns.load() >= 4; }, 20000);

    std::vector<double> ms;
    int answered = 0;
    for (int i = 0; i < 200; ++i) {
        FetchOptions o;
        o.timeoutMs = 5000;
        const auto start = Clock::now();
        const Fetched f = fetch(server.baseUrl() + "Lyrano.Track.GetTrack&trackID=300001", o);
        ms.push_back(msSince(start));
        answered += f.status == 200 && errorCode(parse(f.body)) == -1000;
    }
    stop = true;
    for (auto &t : flood)
        t.join();

    ASSERT_TRUE(flowing);
    EXPECT_EQ(answered, 200);
    // On the request workers the hashing pushed this past a second; the bound leaves
    // room for a loaded machine (the benchmark holds the real goal).
    EXPECT_LT(percentile(ms, 0.99), 250.0) << "median " << percentile(ms, 0.5) << " ms";
    EXPECT_GT(signIns.load(), 4) << "the flood itself was answered";
}

TEST_F(CatalogueLoad, SignInsBeyondTheirQueueAreTurnedAwayAtOnce)
{
    // Far more sign-ins at once than the sign-in lane holds (two checking, 64 waiting).
    std::vector<int> fds;
    for (int i = 0; i < 100; ++i) {
        const int fd = quavix::test::net::connectTo("127.0.0.1", static_cast<quint16>(server.port()));
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    for (const int fd : fds)
        ASSERT_TRUE(quavix::test::net::sendAll(fd, "GET /LyranoApis/requestLyrano?method=Lyrano.User.Login&"
                                                   "u_pwd=demo123&u_name=demo HTTP/1.1\r\nHost: x\r\n\r\n"));
    int signedIn = 0, turnedAway = 0;
    for (const int fd : fds) {
        std::string buffered;
        const Answer a = readAnswer(fd, buffered, 60000);
        if (a.status == "HTTP/1.1 200 OK" && a.body.find("<Token>") != std::string::npos)
            ++signedIn;
        else if (a.status == "HTTP/1.1 503 Service Unavailable")
            ++turnedAway;
        ::close(fd);
    }
    EXPECT_EQ(signedIn + turnedAway, 100);
    EXPECT_GE(signedIn, 64);
    EXPECT_GE(turnedAway, 1);
    EXPECT_EQ(signInCode(server, "demo", "demo123"), -1000);
}

TEST_F(CatalogueLoad, RepeatedFailuresAreRefusedPerNameAndPerAddress)
{
    // Codes in order: 1 wrong name or password, 130 too many failures for now.
    struct Step {
        const char *name;
        const char *password;
        int code;
    };
    const Step steps[] = {
        // A name's first five failures are checked, then it waits, right password or not.
        {"demo", "x", 1},
        {"demo", "x", 1},
        {"demo", "x", 1},
        {"demo", "x", 1},
        {"demo", "x", 1},
        {"demo", "x", 130},
        {"demo", "demo123", 130},
        // A name without an account is treated the same, so nothing tells it apart.
        {"nobody-here", "x", 1},
        {"nobody-here", "x", 1},
        {"nobody-here", "x", 1},
        {"nobody-here", "x", 1},
        {"nobody-here", "x", 1},
        {"nobody-here", "x", 130},
        // Other names are not held up by them.
        {"blocked", "blocked123", 128},
    };
    for (const Step &s : steps)
        EXPECT_EQ(signInCode(server, s.name, s.password), s.code) << s.name << " / " << s.password;

    // The address: twenty failures in all (ten so far), whatever the names; a try
    // comes back every three seconds, so a slow run may see one or two more.
    int failures = 10;
    int code = 1;
    while (code == 1 && failures < 40) {
        code = signInCode(server, "guess" + std::to_string(failures), "x");
        failures += code == 1;
    }
    EXPECT_EQ(code, 130);
    EXPECT_GE(failures, 20);
    EXPECT_LE(failures, 24);
}

// Processor time the service has used so far, all its threads together, in clock ticks.
long long cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The fields after the command's closing bracket; utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

TEST_F(CatalogueLoad, SignInTakesAsLongForUnknownNames)
{
    // Wrong passwords for names with and without an account, interleaved, each name
    // at most four times (below the limit of failures). What sets the answer's time is the
    // hashing work, so that is what is compared: the service's processor time for each kind,
    // which other work on a busy machine does not blur as it blurs the clock. The clock must
    // agree roughly too; a service that skips the hash for unknown names answers them a
    // hundred times faster.
    const qint64 pid = server.processId();
    ASSERT_GT(cpuTicks(pid), -1);
    long long knownCpu = 0, unknownCpu = 0;
    std::vector<double> known, unknown;
    auto timed = [&](const std::string &name, std::vector<double> &wall, long long &cpu) {
        const long long before = cpuTicks(pid);
        const auto start = Clock::now();
        EXPECT_EQ(signInCode(server, name, "wrong"), 1) << name;
        wall.push_back(msSince(start));
        cpu += cpuTicks(pid) - before;
    };
    for (int round = 0; round < 4; ++round) {
        for (const char *name : {"demo", "blocked"})
            timed(name, known, knownCpu);
        for (int i = 0; i < 2; ++i)
            timed("nobody" + std::to_string(round * 2 + i), unknown, unknownCpu);
    }
    ASSERT_GT(knownCpu, 0);
    EXPECT_NEAR(double(unknownCpu) / double(knownCpu), 1.0, 0.2)
        << "processor ticks: known " << knownCpu << ", unknown " << unknownCpu;
    const double k = *std::min_element(known.begin(), known.end());
    const double u = *std::min_element(unknown.begin(), unknown.end());
    EXPECT_GT(u / k, 0.5) << "fastest: known " << k << " ms, unknown " << u << " ms";
}

TEST_F(CatalogueLoad, RequestHeadLimitsAreTheDocumentedOnes)
{
    const std::string api = "/LyranoApis/requestLyrano?method=Lyrano.Album.GetHotAlbum";
    auto head = [](const std::string &target, const std::string &headers) {
        return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "Connection: close\r\n\r\n";
    };
    auto header = [](const char *name, size_t lineBytes) {
        // "Name: value\r\n" of exactly lineBytes bytes
        const std::string prefix = std::string(name) + ": ";
        return prefix + std::string(lineBytes - prefix.size() - 2, 'v') + "\r\n";
    };
    auto target = [&](size_t lineBytes) {
        // a request line of exactly lineBytes bytes
        const size_t fixed =
            std::string("GET ").size() + api.size() + std::string("&pad= HTTP/1.1\r\n").size();
        return api + "&pad=" + std::string(lineBytes - fixed, 'p');
    };
    struct Case {
        const char *what;
        std::string request;
        const char *status;
    };
    const Case cases[] = {
        {"8 KiB request line", head(target(8192), ""), "HTTP/1.1 200"},
        {"request line over 8 KiB", head(target(8193), ""), "HTTP/1.1 414"},
        {"8 KiB header line", head(api, header("X-Pad", 8192)), "HTTP/1.1 200"},
        {"header line over 8 KiB", head(api, header("X-Pad", 8193)), "HTTP/1.1 431"},
        {"15 KiB of headers in two lines", head(api, header("X-A", 7680) + header("X-B", 7680)),
         "HTTP/1.1 200"},
        {"a 7.5 KiB address and 7.5 KiB of headers", head(target(7680), header("X-A", 7680)), "HTTP/1.1 200"},
        {"head over 16 KiB", head(api, header("X-A", 6000) + header("X-B", 6000) + header("X-C", 6000)),
         "HTTP/1.1 431"},
        {"declared body over 64 KiB", head(api, "Content-Length: 70000\r\n"), "HTTP/1.1 413"},
    };
    for (const Case &c : cases) {
        const int fd = quavix::test::net::connectTo("127.0.0.1", static_cast<quint16>(server.port()));
        ASSERT_GE(fd, 0);
        const timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ASSERT_TRUE(quavix::test::net::sendAll(fd, QByteArray::fromStdString(c.request))) << c.what;
        QByteArray answer, rest;
        EXPECT_TRUE(quavix::test::net::readHead(fd, answer, rest)) << c.what;
        EXPECT_EQ(answer.left(12).toStdString(), c.status) << c.what;
        ::close(fd);
    }
}

TEST_F(CatalogueLoad, BurstOfConnectionsWaitsForAStalledService)
{
    // While the service cannot accept, the kernel completes handshakes only as far as
    // the listen backlog goes; the rest would retry their SYN after a second.
    ASSERT_EQ(::kill(static_cast<pid_t>(server.processId()), SIGSTOP), 0);
    std::vector<int> fds;
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(server.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        fds.push_back(fd);
    }
    auto established = [&] {
        int n = 0;
        for (const int fd : fds) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            if (::poll(&p, 1, 0) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                error == 0)
                ++n;
        }
        return n;
    };
    const bool all = eventually([&] { return established() == 200; }, 500);
    const int count = established();
    ::kill(static_cast<pid_t>(server.processId()), SIGCONT);
    for (const int fd : fds)
        ::close(fd);
    EXPECT_TRUE(all) << count << " of 200 connections were established";
    EXPECT_EQ(fetch(server.baseUrl() + "Lyrano.Album.GetHotAlbum").status, 200);
}
