// The update service's connections: idle and half-sent clients beside a good request,
// request bodies far beyond any SOAP call, and packages sent from the disk.

#include "tests/services/ServiceClient.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/UpdateServiceProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

using namespace svctest;
using quavix::test::UpdateService;

namespace {

const char *const kSoapPath = "/ProductUpdateService/services/ProductUpdate_v1";

// The peak resident memory of a process in KiB, from /proc.
long peakKib(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // VmHWM is a high-water mark: memory taken and given back before this read still counts. From
    // "VmHWM:  9216 kB" stol skips the blanks, stops at the unit and gives 9216.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    // No such process or no such line. Callers must check for it, since -1 would pass any upper
    // limit.
    return -1;
}

// Repeatable filler: the same size and seed give the same bytes. The unsigned arithmetic wraps
// modulo 2^32 by definition, and the byte comes from bits 16 to 23 because the low bits of such a
// generator repeat after short cycles. Seed 7 becomes 3429651764, whose first byte is 108.
std::string bytes(size_t size, unsigned seed)
{
    std::string b(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<char>(seed >> 16);
    }
    return b;
}

// Gives each test its own folder, package and running service, so the memory peak and the
// connections of one test do not carry over into another.
class UpdateFront : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(UpdateService::writeRelease(
            folder.path(), "<Release Product=\"Quavix\"><Component Name=\"Skin.zip\" Ver=\"1\" Type=\"3\" "
                           "File=\"Skin.zip\"/></Release>"));
        QFile f(folder.filePath(QStringLiteral("Skin.zip")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(package.data(), qint64(package.size())), qint64(package.size()));
        // Flushes QFile's buffer, so the whole package is on the disk before the service starts.
        f.close();
        service = std::make_unique<UpdateService>(folder.path());
        ASSERT_TRUE(service->isRunning()) << service->errorText().toStdString();
    }

    std::string packageUrl() const
    {
        return "http://127.0.0.1:" + std::to_string(service->port(0)) + "/packages/Skin.zip";
    }
    // Returns a raw descriptor, negative on failure; the test that asked for it closes it.
    int connect() const { return quavix::test::net::connectTo("127.0.0.1", quint16(service->port(0))); }

    QTemporaryDir folder;
    const std::string package = bytes(6 << 20, 7);
    // Declared after the folder and so destroyed before it: the service object goes while its
    // files still exist.
    std::unique_ptr<UpdateService> service;
};

} // namespace

TEST_F(UpdateFront, IdleAndHalfSentClientsDoNotHoldUpAGoodRequest)
{
    // Keeps all 350 connections open until the good requests are done; closing them earlier would
    // leave nothing to compete with.
    std::vector<int> held;
    for (int i = 0; i < 300; ++i) {
        const int fd = connect();
        ASSERT_GE(fd, 0) << i;
        held.push_back(fd);
    }
    // The head lacks its closing blank line, so the service cannot take these requests as
    // complete.
    for (int i = 0; i < 50; ++i) {
        const int fd = connect();
        ASSERT_GE(fd, 0) << i;
        ASSERT_TRUE(
            quavix::test::net::sendAll(fd, "POST " + QByteArray(kSoapPath) + " HTTP/1.1\r\nHost: x\r\n"));
        held.push_back(fd);
    }
    for (int i = 0; i < 3; ++i) {
        // Well under the default of 15 seconds, so a request stuck behind the held clients fails
        // the test instead of merely being slow.
        FetchOptions quick;
        quick.timeoutMs = 3000;
        const Fetched f = fetch(packageUrl(), quick);
        EXPECT_EQ(f.status, 200) << "request " << i << " curl " << f.curlCode;
        // Compared inside EXPECT_TRUE so that a mismatch does not print two 6 MiB strings.
        EXPECT_TRUE(f.body == package) << "request " << i;
    }
    for (const int fd : held)
        ::close(fd);
}

TEST_F(UpdateFront, PackagesComeWholeAndInRanges)
{
    FetchOptions range;
    // An open end means up to the last byte: 6291456 - 1000000 leaves 5291456 bytes.
    range.range = "bytes=1000000-";
    const Fetched tail = fetch(packageUrl(), range);
    EXPECT_EQ(tail.status, 206);
    EXPECT_TRUE(tail.body == package.substr(1000000));
    // Both ends of a byte range are inclusive, so 10-19 is ten bytes, the same as substr(10, 10).
    range.range = "bytes=10-19";
    const Fetched piece = fetch(packageUrl(), range);
    EXPECT_EQ(piece.status, 206);
    EXPECT_EQ(piece.body, package.substr(10, 10));
    EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(service->port(0)) + "/packages/Missing.zip").status,
              404);
}

TEST_F(UpdateFront, HugeBodiesAreRefusedWithoutTakingMemory)
{
    struct Case {
        const char *what;
        const char *framing;
        bool chunked;
    };
    const Case cases[] = {
        {"declared length of 1 GiB", "Content-Length: 1073741824\r\n", false},
        {"1 GiB in chunks", "Transfer-Encoding: chunked\r\n", true},
    };
    const std::string piece(1 << 20, 'x');
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    // One chunk in HTTP framing: the size in hexadecimal ("100000" for 1048576 bytes), the data,
    // and a line end that the size does not count.
    const std::string chunk = size + piece + "\r\n";
    for (const Case &c : cases) {
        const int fd = connect();
        ASSERT_GE(fd, 0);
        const std::string head = std::string("POST ") + kSoapPath +
                                 " HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n" + c.framing + "\r\n";
        ASSERT_TRUE(quavix::test::net::sendAll(fd, QByteArray::fromStdString(head)));
        // Up to 1 GiB, for as long as the service takes it.
        size_t sent = 0;
        const std::string &data = c.chunked ? chunk : piece;
        while (sent < (size_t(1) << 30)) {
            // Three seconds without room in the socket's buffer, or a connection reset or hung up,
            // count as the service having stopped taking the body.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 3000) <= 0 || (p.revents & (POLLERR | POLLHUP)))
                break;
            // Without MSG_NOSIGNAL, writing to a connection the service has closed would raise
            // SIGPIPE and end the test process.
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            // Counts what the local socket accepted. That includes bytes still in buffers, so it
            // can exceed what the service read.
            sent += static_cast<size_t>(n);
        }
        EXPECT_LT(sent, size_t(1) << 30) << c.what << ": the service took the whole body";
        ::close(fd);
        const long peak = peakKib(service->processId());
        // Rules out the -1 of a failed reading, which the limit of 65536 KiB (64 MiB) below would
        // let through.
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, 64 * 1024) << c.what << ": peak " << peak << " KiB";
    }
    // Still serving.
    EXPECT_EQ(fetch(packageUrl()).status, 200);
}

TEST_F(UpdateFront, ADeclaredHugeBodyIsAnsweredPayloadTooLarge)
{
    const int fd = connect();
    ASSERT_GE(fd, 0);
    // Makes a silent service fail the test after five seconds instead of blocking it for good.
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Only the head goes out, so the refusal has to come from the declared length, before any byte
    // of the body.
    ASSERT_TRUE(quavix::test::net::sendAll(
        fd, "POST " + QByteArray(kSoapPath) + " HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n"));
    QByteArray answer, rest;
    ASSERT_TRUE(quavix::test::net::readHead(fd, answer, rest));
    // Twelve characters reach exactly to the end of the three-digit status; the reason phrase is
    // left open.
    EXPECT_EQ(answer.left(12), "HTTP/1.1 413");
    EXPECT_TRUE(answer.contains("Connection: close"));
    ::close(fd);
}

TEST_F(UpdateFront, AClientWaitingToSendItsBodyIsToldToGoOn)
{
    const int fd = connect();
    ASSERT_GE(fd, 0);
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const QByteArray body = "<not-a-call/>";
    ASSERT_TRUE(quavix::test::net::sendAll(fd, "POST " + QByteArray(kSoapPath) +
                                                   " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                                   "Content-Length: " +
                                                   QByteArray::number(body.size()) + "\r\n\r\n"));
    // The body is held back until this interim head has arrived. Sending both at once would not
    // show that the service asks for it.
    QByteArray interim, rest;
    ASSERT_TRUE(quavix::test::net::readHead(fd, interim, rest));
    EXPECT_EQ(interim.left(12), "HTTP/1.1 100");
    ASSERT_TRUE(quavix::test::net::sendAll(fd, body));
    QByteArray answer;
    ASSERT_TRUE(quavix::test::net::readHead(fd, answer, rest));
    // The final status follows on the same connection, after the interim one, and shows that the
    // body was read and judged.
    EXPECT_EQ(answer.left(12), "HTTP/1.1 500") << "a SOAP fault for a body that is no call";
    ::close(fd);
}
