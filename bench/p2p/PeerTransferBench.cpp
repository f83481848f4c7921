// A peer transfer (audio, lyric and cover of one track) by the peer transfer client from the
// peer service, against a plain TCP copy of the same bytes over loopback by the socat
// program, the most a transfer can reach here, in one run. A minimal blocking client
// speaking the peer protocol is timed beside them.
#include "client/app/Common_Config.h"
#include "client/p2p/t_LocalResource.h"
#include "client/p2p/uSocketClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kAudio = 2 * 1024 * 1024;

bool sendText(int fd, const QByteArray &text)
{
    const QByteArray b = text + QByteArray(1, '\0');
    return ::send(fd, b.constData(), size_t(b.size()), 0) == b.size();
}

// The whole protocol, one blocking read per peer message; returns the bytes received.
qint64 blockingFetch(int port, const QByteArray &rid)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return -1;
    char buf[65536];
    qint64 total = 0;
    for (const char *kind : {"m", "c", "l"}) {
        if (!sendText(fd, "!@$&1" + QByteArray(kind) + rid))
            return -1;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0 || QByteArray(buf, 5) != "!@$&0")
            return -1;
        sendText(fd, "!@$&5" + rid);
        for (;;) {
            n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return -1;
            if (n >= 5 && QByteArray(buf, 5) == "!@$&7")
                break;
            total += n;
            sendText(fd, "!@$&4");
        }
    }
    ::close(fd);
    return total;
}

qint64 clientFetch(int port, const QString &rid)
{
    TSocketClient client;
    bool done = false, failed = false;
    QObject::connect(&client, &TSocketClient::CompleteEvent, [&] { done = true; });
    QObject::connect(&client, &TSocketClient::FailedEvent, [&] { failed = true; });
    client.Connect(QStringLiteral("127.0.0.1"), port);
    client.RequestFile(rid);
    while (!done && !failed)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done ? QFile(client.AudioPath).size() : -1;
}

// A plain TCP copy of `file` into `out` over loopback by two socat programs: one receiving
// on a free port, one sending (trying again until the receiver listens). The seconds from
// the sender's start until the receiver has written the file, or -1.
double socatCopy(const QString &file, const QString &out)
{
    QFile::remove(out);
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return -1;
    const int port = probe.serverPort();
    probe.close();
    QProcess receiver, sender;
    receiver.start(QStringLiteral("socat"),
                   {QStringLiteral("-u"), QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port),
                    QStringLiteral("CREATE:%1").arg(out)});
    if (!receiver.waitForStarted(5000))
        return -1;
    QElapsedTimer t;
    t.start();
    sender.start(QStringLiteral("socat"),
                 {QStringLiteral("-u"), QStringLiteral("OPEN:%1").arg(file),
                  QStringLiteral("TCP:127.0.0.1:%1,retry=500,interval=0.002").arg(port)});
    if (!receiver.waitForFinished(60000) || receiver.exitCode() != 0)
        return -1;
    const double seconds = t.nsecsElapsed() / 1e9;
    sender.waitForFinished(5000);
    return seconds;
}

bool write(const QString &path, qint64 size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(int(size), 'z')) == size;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir peerDir, clientDir;
    const QString music = peerDir.path() + QStringLiteral("/Music/");
    QDir().mkpath(music);
    if (!write(music + "a.mp3", kAudio) || !write(music + "a.lrc", 2000) || !write(music + "a.jpg", 20000))
        return 1;
    {
        Tt_LocalResource store(peerDir.path() + QStringLiteral("/Data/LocalRecource.xml"));
        store.AddLocal("7", "a", {}, {}, {}, {}, music + "a.jpg", music + "a.lrc", music + "a.mp3", {}, 0);
    }
    QProcess peer;
    peer.start(QStringLiteral(QUAVIX_PEER_EXE), {QStringLiteral("--folder"), peerDir.path()});
    if (!peer.waitForReadyRead(10000)) {
        std::printf("peer_transfer_vs_blocking_client: failed (no peer service)\n");
        return 1;
    }
    const int port = peer.readLine().trimmed().toInt();

    SetAppFolder(clientDir.path());
    ClientConfig().SavePath = clientDir.path() + QStringLiteral("/Music/");
    // The request goes out on the first start tick after the connection; a short tick
    // keeps the comparison about the transfer itself.
    TSocketClient::SetDefaultStartInterval(1);

    // The same bytes as one file for the plain copy.
    const QString whole = peerDir.path() + QStringLiteral("/whole.bin");
    if (!write(whole, kAudio + 22000))
        return 1;
    const QString copied = clientDir.path() + QStringLiteral("/copied.bin");

    double blockingBest = 1e9, clientBest = 1e9, socatBest = 1e9;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        const qint64 b = blockingFetch(port, "7");
        const double bs = t.nsecsElapsed() / 1e9;
        t.restart();
        const qint64 c = clientFetch(port, QStringLiteral("7"));
        const double cs = t.nsecsElapsed() / 1e9;
        if (b < kAudio || c != kAudio) {
            std::printf("peer_transfer_vs_blocking_client: failed (blocking %lld bytes, client %lld)\n",
                        (long long)b, (long long)c);
            return 1;
        }
        blockingBest = std::min(blockingBest, bs);
        clientBest = std::min(clientBest, cs);
        const double ss = socatCopy(whole, copied);
        if (ss < 0 || QFileInfo(copied).size() != kAudio + 22000) {
            std::printf("peer_transfer_mb_per_s: failed (socat copied %lld bytes)\n",
                        (long long)QFileInfo(copied).size());
            return 1;
        }
        socatBest = std::min(socatBest, ss);
    }
    peer.kill();
    peer.waitForFinished();

    const double mb = (kAudio + 22000) / 1048576.0;
    std::printf(
        "blocking client: %.2f MB/s, peer transfer client: %.2f MB/s, socat: %.2f MB/s (its process start "
        "included)\n",
        mb / blockingBest, mb / clientBest, mb / socatBest);
    std::printf("peer_transfer_vs_blocking_client: %.2f\n", blockingBest / clientBest);
    std::printf("peer_transfer_mb_per_s: %.2f [yardstick socat %.2f] (goal >= 0.5)\n", mb / clientBest,
                mb / socatBest);
    return 0;
}
