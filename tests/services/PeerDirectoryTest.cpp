// The peer directory as a program: registrations, lookups and the rules that keep one
// installation from speaking for another or from filling the directory.
#include "tests/support/WaitUntil.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The directory program over a database file of its own.
class Directory {
public:
    // Starts the program and takes its port from the first line it prints. If it does not start or
    // prints no such line in time, m_port stays 0, which is why the tests assert port() > 0 before
    // anything else. A given db outlives this object; otherwise the file lies in m_dir and goes
    // with it.
    explicit Directory(const QStringList &extra = {}, const QString &db = {})
    {
        m_db = db.isEmpty() ? m_dir.path() + QStringLiteral("/peers.db") : db;
        m_process.setProgram(QStringLiteral(QUAVIX_PEERDIR_EXE));
        m_process.setArguments(QStringList{QStringLiteral("--db"), m_db} + extra);
        // Only standard output is read here, for the port line; what the program writes to
        // standard error shows up in the test's own output.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (m_process.waitForStarted(5000) && m_process.waitForReadyRead(10000)) {
            const QByteArray line = m_process.readLine().trimmed();
            // "port=4100" gives 4100: the five characters of the key are skipped, and the line end
            // is already trimmed off.
            if (line.startsWith("port="))
                m_port = line.mid(5).toInt();
        }
    }
    // Asks the program to end, and kills it if it is still there after five seconds. Waiting
    // matters: the next Directory over the same file must not start while this one still runs.
    ~Directory()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    int port() const { return m_port; }
    QString db() const { return m_db; }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Resident memory of the process, in KiB.
    long residentKiB() const
    {
        std::ifstream status("/proc/" + std::to_string(m_process.processId()) + "/status");
        std::string key;
        // Reads the status text word by word, so the number wanted is simply the word after
        // "VmRSS:".
        while (status >> key) {
            if (key == "VmRSS:") {
                long kib = 0;
                status >> kib;
                return kib;
            }
        }
        // Reached when the status file cannot be read or has no such entry.
        return -1;
    }

private:
    // Declared before m_process and so destroyed after it: the folder is removed only once the
    // program is gone.
    QTemporaryDir m_dir;
    QString m_db;
    QProcess m_process;
    int m_port = 0;
};

// A connection from a chosen loopback address, so one test can be several computers.
int connectFrom(const char *source, int port)
{
    // Close-on-exec keeps the socket out of any program that is started while it is open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(uint16_t(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A directory that never answers makes recv fail after 15 seconds, so a test fails instead of
    // hanging.
    timeval tv{15, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The bind has to come before the connect, since it fixes the source address the directory
    // will see.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and must close it.
    return fd;
}

// Repeats send until all bytes are taken, as one call may take only some. MSG_NOSIGNAL turns a
// connection closed by the directory into a false result; without it SIGPIPE would end the whole
// test program.
bool sendAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

struct Answer {
    // Stays 0 when no status line arrived: no connection, a timeout or a reset.
    int status = 0;
    std::string body;
};

// Reads an answer up to the end of the connection (every request says Connection: close).
Answer readAnswer(int fd)
{
    std::string all;
    char buf[65536];
    for (;;) {
        // An orderly close, a timeout and a reset all end the loop alike, and what arrived before
        // is still parsed.
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        all.append(buf, size_t(n));
    }
    Answer a;
    // In "HTTP/1.1 413 ..." the code starts at offset 9, and atoi stops at the space after it.
    if (all.compare(0, 9, "HTTP/1.1 ") == 0)
        a.status = std::atoi(all.c_str() + 9);
    // The body is whatever follows the first blank line, taken as it came, with neither a length
    // check nor chunk decoding.
    const size_t end = all.find("\r\n\r\n");
    if (end != std::string::npos)
        a.body = all.substr(end + 4);
    return a;
}

// One request on a connection of its own. An empty secret leaves the header out altogether, which
// is how the tests ask without one. The target is sent as given, with no escaping.
Answer request(int port, const std::string &method, const std::string &target, const std::string &secret = {},
               const std::string &body = {}, const char *source = "127.0.0.1",
               const std::string &headers = {})
{
    const int fd = connectFrom(source, port);
    if (fd < 0)
        return {};
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: directory\r\nConnection: close\r\n";
    if (!secret.empty())
        head += "X-Peer-Secret: " + secret + "\r\n";
    // Each extra header must bring its own line end, because the blank line that closes the head
    // is added right after.
    head += headers;
    // Sent for an empty body too, as "Content-Length: 0", so that a renewal or withdrawal does not
    // leave the directory waiting for one.
    if (method == "POST")
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "\r\n";
    Answer a;
    if (sendAll(fd, head + body))
        a = readAnswer(fd);
    ::close(fd);
    return a;
}

const std::string kBase = "/P2PWeb/rest/peer/";
const std::string kSecretA = "secret-of-installation-a-0001";
const std::string kSecretB = "secret-of-installation-b-0002";

Answer registerPeer(int port, const std::string &id, int peerPort, const std::string &secret,
                    const std::string &tracks, const char *source = "127.0.0.1")
{
    return request(port, "POST", kBase + "register?id=" + id + "&port=" + std::to_string(peerPort), secret,
                   tracks, source);
}

// The holders of a track as "address:port" texts, in the order answered.
std::vector<std::string> holders(int port, const std::string &rid)
{
    // The status is not looked at, so a failed request reads as no holders. Tests that expect an
    // empty list therefore pair it with other checks.
    const Answer a = request(port, "GET", kBase + "holders?rid=" + rid);
    std::vector<std::string> out;
    size_t at = 0;
    while (at < a.body.size()) {
        const size_t nl = a.body.find('\n', at);
        // Without a final line end nl is npos, and the huge length is cut by substr to the rest of
        // the text.
        const std::string line = a.body.substr(at, nl - at);
        at = nl == std::string::npos ? a.body.size() : nl + 1;
        const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        if (t1 != std::string::npos && t2 != std::string::npos)
            out.push_back(line.substr(t1 + 1, t2 - t1 - 1) + ":" + line.substr(t2 + 1));
    }
    return out;
}

using Holders = std::vector<std::string>;

TEST(PeerDirectory, ARegistrationIsFoundRenewedReplacedAndWithdrawn)
{
    Directory dir;
    ASSERT_GT(dir.port(), 0);
    // Four lines, two tracks kept: the carriage return after 300056 is not part of the identifier,
    // the empty line is no track, and the repeated 300055 counts once.
    const Answer reg = registerPeer(dir.port(), "PEER-A", 4100, kSecretA, "300055\n300056\r\n\n300055\n");
    ASSERT_EQ(reg.status, 200) << reg.body;
    EXPECT_NE(reg.body.find("kept=2\n"), std::string::npos) << reg.body;
    EXPECT_EQ(holders(dir.port(), "300055"), Holders{"127.0.0.1:4100"});
    EXPECT_EQ(holders(dir.port(), "300056"), Holders{"127.0.0.1:4100"});
    EXPECT_EQ(holders(dir.port(), "999999"), Holders{});

    EXPECT_EQ(request(dir.port(), "POST", kBase + "renew?id=PEER-A", kSecretA).status, 200);
    // A registration again replaces the tracks and the port.
    ASSERT_EQ(registerPeer(dir.port(), "PEER-A", 4200, kSecretA, "300057\n").status, 200);
    // The new list takes the place of the old one; were the two merged, 300055 would still be
    // found here.
    EXPECT_EQ(holders(dir.port(), "300055"), Holders{});
    EXPECT_EQ(holders(dir.port(), "300057"), Holders{"127.0.0.1:4200"});

    EXPECT_EQ(request(dir.port(), "POST", kBase + "withdraw?id=PEER-A", kSecretA).status, 200);
    EXPECT_EQ(holders(dir.port(), "300057"), Holders{});
    EXPECT_EQ(request(dir.port(), "POST", kBase + "renew?id=PEER-A", kSecretA).status, 404);
}

TEST(PeerDirectory, TheAddressIsTheOneTheConnectionComesFrom)
{
    Directory dir;
    ASSERT_GT(dir.port(), 0);
    // The request names a third computer every way it could; none of them is taken.
    const Answer reg =
        request(dir.port(), "POST", kBase + "register?id=PEER-X&port=4100&address=10.9.9.9&ip=10.9.9.9",
                kSecretA, "300055\n", "127.0.0.2",
                "X-Forwarded-For: 10.9.9.9\r\nX-Real-IP: 10.9.9.9\r\nForwarded: for=10.9.9.9\r\n");
    ASSERT_EQ(reg.status, 200) << reg.body;
    EXPECT_NE(reg.body.find("address=127.0.0.2\n"), std::string::npos) << reg.body;
    EXPECT_EQ(holders(dir.port(), "300055"), Holders{"127.0.0.2:4100"});
    // A registration again from elsewhere moves the entry to where it now comes from.
    ASSERT_EQ(registerPeer(dir.port(), "PEER-X", 4100, kSecretA, "300055\n", "127.0.0.3").status, 200);
    EXPECT_EQ(holders(dir.port(), "300055"), Holders{"127.0.0.3:4100"});
}

TEST(PeerDirectory, OnlyTheSecretOfARegistrationChangesIt)
{
    Directory dir;
    ASSERT_GT(dir.port(), 0);
    ASSERT_EQ(registerPeer(dir.port(), "PEER-A", 4100, kSecretA, "300055\n").status, 200);
    struct Case {
        const char *what;
        std::string method, target, secret, body;
        int status;
    };
    // The statuses tell the refusals apart: 400 for a missing secret, 403 for an id held under
    // another secret, 404 for an id that is not registered.
    const Case cases[] = {
        {"withdrawal with a wrong secret", "POST", kBase + "withdraw?id=PEER-A", kSecretB, {}, 403},
        {"withdrawal without a secret", "POST", kBase + "withdraw?id=PEER-A", {}, {}, 400},
        {"renewal with a wrong secret", "POST", kBase + "renew?id=PEER-A", kSecretB, {}, 403},
        {"takeover by registering the id again", "POST", kBase + "register?id=PEER-A&port=5000", kSecretB,
         "666666\n", 403},
        {"withdrawal of an id nobody registered", "POST", kBase + "withdraw?id=PEER-Z", kSecretB, {}, 404},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = request(dir.port(), c.method, c.target, c.secret, c.body);
        EXPECT_EQ(a.status, c.status) << a.body;
        // The registration stays as it was.
        EXPECT_EQ(holders(dir.port(), "300055"), Holders{"127.0.0.1:4100"});
        // Only the refused takeover offers this track, so finding it would mean its list was
        // stored despite the 403.
        EXPECT_EQ(holders(dir.port(), "666666"), Holders{});
    }
    // The secret is kept hashed: the database file does not hold it.
    std::ifstream file(dir.db().toStdString(), std::ios::binary);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // An unreadable file would give no bytes, and the search below would then pass without having
    // looked at anything.
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(kSecretA), std::string::npos);
    // With SQLite's write-ahead log, recent commits can still be in this side file while the
    // program runs, so it is searched too. If there is no such file, the text is empty and the
    // check passes.
    std::ifstream wal(dir.db().toStdString() + "-wal", std::ios::binary);
    const std::string walBytes((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
    EXPECT_EQ(walBytes.find(kSecretA), std::string::npos);
}

TEST(PeerDirectory, AnExpiredRegistrationIsNotAnsweredAndItsIdIsFreeAgain)
{
    Directory dir({QStringLiteral("--ttl-ms"), QStringLiteral("800")});
    ASSERT_GT(dir.port(), 0);
    ASSERT_EQ(registerPeer(dir.port(), "PEER-OLD", 4100, kSecretA, "300055\n").status, 200);
    ASSERT_EQ(registerPeer(dir.port(), "PEER-KEPT", 4200, kSecretB, "300055\n").status, 200);
    // One renews, the other does not: only the renewed one stays.
    QElapsedTimer since;
    // Started after both registrations, so part of the 800 ms may already be used up; the lower
    // bound of 500 below leaves room for that.
    since.start();
    bool oldGone = false;
    ASSERT_TRUE(quavix::test::waitUntil(
        [&] {
            // Every look also renews PEER-KEPT, which has to happen more often than every 800 ms.
            // A failed renewal ends the wait with oldGone still false, so the test fails at once
            // and not after 20 seconds.
            if (request(dir.port(), "POST", kBase + "renew?id=PEER-KEPT", kSecretB).status != 200)
                return true; // fails below
            const Holders h = holders(dir.port(), "300055");
            // Equality asks for both halves: PEER-OLD is gone and PEER-KEPT is still listed.
            oldGone = h == Holders{"127.0.0.1:4200"};
            return oldGone;
        },
        20000));
    EXPECT_TRUE(oldGone);
    EXPECT_GE(since.elapsed(), 500); // not before its time was up
    EXPECT_EQ(request(dir.port(), "POST", kBase + "renew?id=PEER-OLD", kSecretA).status, 404);
    // The id of an expired registration goes to whoever registers it next.
    ASSERT_EQ(registerPeer(dir.port(), "PEER-OLD", 4300, kSecretB, "300056\n").status, 200);
    EXPECT_EQ(holders(dir.port(), "300056"), Holders{"127.0.0.1:4300"});
    // 403 and not 404: the id is registered again, now under the other secret, so its former
    // holder can no longer withdraw it.
    EXPECT_EQ(request(dir.port(), "POST", kBase + "withdraw?id=PEER-OLD", kSecretA).status, 403);
}

TEST(PeerDirectory, RegistrationsOutliveARestartOfTheDirectory)
{
    // The folder belongs to the test because a Directory's own folder is deleted with it. The
    // inner block ends the first program before the second opens the file.
    QTemporaryDir keep;
    const QString db = keep.path() + QStringLiteral("/peers.db");
    {
        Directory dir({}, db);
        ASSERT_GT(dir.port(), 0);
        ASSERT_EQ(registerPeer(dir.port(), "PEER-A", 4100, kSecretA, "300055\n").status, 200);
    }
    Directory again({}, db);
    ASSERT_GT(again.port(), 0);
    EXPECT_EQ(holders(again.port(), "300055"), Holders{"127.0.0.1:4100"});
    // A lost registration would give 404; 403 shows that the secret it was made with is still
    // being checked after the restart.
    EXPECT_EQ(request(again.port(), "POST", kBase + "withdraw?id=PEER-A", kSecretB).status, 403);
}

TEST(PeerDirectory, AnswersAndAddressesAreBounded)
{
    Directory dir({QStringLiteral("--max-holders"), QStringLiteral("3"), QStringLiteral("--max-per-address"),
                   QStringLiteral("4")});
    ASSERT_GT(dir.port(), 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(
            registerPeer(dir.port(), "PEER-" + std::to_string(i), 4100 + i, kSecretA, "300055\n").status, 200)
            << i;
    // A fifth installation from the same address is refused; one from elsewhere is not.
    EXPECT_EQ(registerPeer(dir.port(), "PEER-4", 4104, kSecretA, "300055\n").status, 429);
    EXPECT_EQ(registerPeer(dir.port(), "PEER-5", 4105, kSecretA, "300055\n", "127.0.0.5").status, 200);
    // Registering again is no new installation.
    EXPECT_EQ(registerPeer(dir.port(), "PEER-0", 4100, kSecretA, "300055\n").status, 200);
    const Holders h = holders(dir.port(), "300055");
    // Five installations hold the track by now, the first four and PEER-5, but an answer names at
    // most three.
    EXPECT_EQ(h.size(), 3u);
    // The most recently renewed first.
    ASSERT_FALSE(h.empty());
    // PEER-0 registered first of all but also again last, so this checks that the order follows
    // the latest registration and not the first.
    EXPECT_EQ(h.front(), "127.0.0.1:4100");
    // Malformed requests.
    EXPECT_EQ(registerPeer(dir.port(), "PEER-6", 0, kSecretA, "1\n", "127.0.0.6").status, 400);
    EXPECT_EQ(registerPeer(dir.port(), "PEER 6", 4000, kSecretA, "1\n", "127.0.0.6").status, 400);
    EXPECT_EQ(registerPeer(dir.port(), "PEER-6", 4000, "short", "1\n", "127.0.0.6").status, 400);
    EXPECT_EQ(request(dir.port(), "GET", kBase + "holders?rid=").status, 400);
}

// One identifier to a line: trackLines(0, 2) is "t0\nt1\n".
std::string trackLines(int from, int count)
{
    std::string s;
    for (int i = from; i < from + count; ++i)
        s += "t" + std::to_string(i) + "\n";
    return s;
}

TEST(PeerDirectory, AnInstallationRegisteringTenMillionTracks)
{
    Directory dir({QStringLiteral("--max-tracks"), QStringLiteral("1000")});
    ASSERT_GT(dir.port(), 0);
    // Taken before the large bodies are offered, as the base for the memory check further down.
    const long before = dir.residentKiB();
    constexpr int kTen = 10'000'000;
    const long long total = 10LL * kTen; // "t" and up to 8 digits and a line end: some 100 MB

    {
        SCOPED_TRACE("a body announced at its full length is refused before it is read");
        const int fd = connectFrom("127.0.0.1", dir.port());
        ASSERT_GE(fd, 0);
        const std::string head = "POST " + kBase +
                                 "register?id=PEER-BIG&port=4100 HTTP/1.1\r\nHost: d\r\nConnection: close\r\n"
                                 "X-Peer-Secret: " +
                                 kSecretA + "\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n";
        // Only the head goes out, so the 413 can rest on the announced length alone. A directory
        // that waited for the body would leave readAnswer to time out with status 0.
        ASSERT_TRUE(sendAll(fd, head));
        const Answer a = readAnswer(fd);
        ::close(fd);
        EXPECT_EQ(a.status, 413);
    }
    {
        SCOPED_TRACE("a body in chunks is cut off where the limit is");
        const int fd = connectFrom("127.0.0.1", dir.port());
        ASSERT_GE(fd, 0);
        const std::string head = "POST " + kBase +
                                 "register?id=PEER-BIG&port=4100 HTTP/1.1\r\nHost: d\r\nConnection: close\r\n"
                                 "X-Peer-Secret: " +
                                 kSecretA + "\r\nTransfer-Encoding: chunked\r\n\r\n";
        ASSERT_TRUE(sendAll(fd, head));
        long long sent = 0;
        bool answered = false;
        for (int i = 0; i < kTen && !answered; i += 10000) {
            const std::string lines = trackLines(i, 10000);
            char size[32];
            // A chunk is its length in hexadecimal, a line end, the data and another line end. The
            // first one holds t0 to t9999, which is 58890 bytes, so its size line is "e60a".
            std::snprintf(size, sizeof size, "%zx\r\n", lines.size());
            // A failed send means that the directory has closed the connection, which is one of
            // the expected ways for this loop to end.
            if (!sendAll(fd, size + lines + "\r\n"))
                break;
            sent += static_cast<long long>(lines.size());
            pollfd p{fd, POLLIN, 0};
            // A timeout of 0 only looks and does not wait. An answer or a closed connection makes
            // the socket readable, and the sending stops.
            answered = ::poll(&p, 1, 0) > 0;
        }
        // The bound is 10,000,000 bytes. What is counted is what the socket took, including data
        // still in the system's buffers, so it may exceed what the directory read.
        EXPECT_LT(sent, total / 10) << "the directory read on far past its limit";
        const Answer a = readAnswer(fd);
        ::close(fd);
        // Refused (413, or 400 when the front stops reading inside a chunk); the answer may
        // also be lost to the reset of a connection with unread data.
        EXPECT_TRUE(a.status == 0 || a.status == 413 || a.status == 400) << a.status;
    }
    EXPECT_TRUE(dir.running());
    // t0 is in the very first chunk, so a part of the cut-off body that had been stored would show
    // here.
    EXPECT_EQ(holders(dir.port(), "t0"), Holders{});
    const long after = dir.residentKiB();
    // The bound is 64 MiB, below the roughly 100 MB announced, so holding a body of that size in
    // memory would show.
    EXPECT_LT(after - before, 64 * 1024) << "KiB before " << before << ", after " << after;

    {
        SCOPED_TRACE("more tracks than one registration keeps, within the body limit");
        const Answer a = registerPeer(dir.port(), "PEER-BIG", 4100, kSecretA, trackLines(0, 5000));
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_NE(a.body.find("kept=1000\n"), std::string::npos) << a.body;
        EXPECT_NE(a.body.find("offered=5000\n"), std::string::npos) << a.body;
        // The first thousand in the order sent are kept, t0 to t999; t1000 is the first one
        // dropped. The request still succeeds, and the answer tells both numbers.
        EXPECT_EQ(holders(dir.port(), "t999"), Holders{"127.0.0.1:4100"});
        EXPECT_EQ(holders(dir.port(), "t1000"), Holders{});
        EXPECT_EQ(holders(dir.port(), "t4999"), Holders{});
    }
}

} // namespace
