#include "client/app/Common_Config.h"
#include "client/p2p/t_LocalResource.h"
#include "client/p2p/uSocketClient.h"
#include "services/peer/PeerFileService.h"

#include "tests/support/WaitUntil.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A program folder whose local-resource store lists tracks; its save folder is Music/.
struct PeerFolder {
    QTemporaryDir dir;
    QString music() const { return dir.path() + QStringLiteral("/Music/"); }
    void list(const QString &rid, const QString &path)
    {
        Tt_LocalResource store(dir.path() + QStringLiteral("/Data/LocalRecource.xml"));
        store.AddLocal(rid, rid, {}, {}, {}, {}, {}, {}, path, {}, 0);
    }
};

// The first message the service answers to an audio request.
QByteArray ask(quint16 port, const QString &rid)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(5000))
        return {};
    s.write(QByteArray("!@$&1m") + rid.toUtf8() + QByteArray(1, '\0'));
    QByteArray answer;
    quavix::test::waitUntil(
        [&] {
            answer += s.readAll();
            return answer.contains('\0');
        },
        5000);
    return answer.left(answer.indexOf('\0'));
}

// A raw connection of this process to a port on this computer (no event loop needed).
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Processor time a process has used, in clock ticks.
long long cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// A record names a file; only a regular file inside the save folder is served, where its
// links lead: a link to outside, a file outside, a folder or a path that climbs out is not.
TEST(PeerService, ServesOnlyRegularFilesInsideTheSaveFolder)
{
    PeerFolder folder;
    QTemporaryDir outside;
    const QString secret = outside.path() + QStringLiteral("/secret.txt");
    writeFile(secret, "not to be shared");
    writeFile(folder.music() + "song.mp3", "audio");
    QDir().mkpath(folder.music() + "sub");
    writeFile(folder.dir.path() + "/Data/private.mp3", "beside the save folder");
    ASSERT_TRUE(QFile::link(secret, folder.music() + "link-out.mp3"));
    ASSERT_TRUE(QFile::link(folder.music() + "song.mp3", folder.music() + "link-in.mp3"));
    ASSERT_TRUE(QFile::link(outside.path(), folder.music() + "folder-link"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.music() + "pipe.mp3").constData(), 0600), 0);
    struct Case {
        const char *rid;
        QString path;
        bool served;
    };
    const Case cases[] = {
        {"plain", folder.music() + "song.mp3", true},
        {"link-inside", folder.music() + "link-in.mp3", true},
        {"link-outside", folder.music() + "link-out.mp3", false},
        {"through-a-folder-link", folder.music() + "folder-link/secret.txt", false},
        {"climbs-out", folder.music() + "../Data/private.mp3", false},
        {"outside", secret, false},
        {"folder", folder.music() + "sub", false},
        {"pipe", folder.music() + "pipe.mp3", false},
    };
    for (const Case &c : cases)
        folder.list(QString::fromLatin1(c.rid), c.path);
    PeerFileService service({folder.dir.path()});
    ASSERT_TRUE(service.listen(0));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rid);
        const QByteArray answer = ask(service.port(), QString::fromLatin1(c.rid));
        EXPECT_EQ(answer.left(5), c.served ? QByteArray("!@$&0") : QByteArray("!@$&2"));
    }
    EXPECT_EQ(readFile(secret), "not to be shared");
}

// A connection whose client says nothing is closed after the idle time-out, whether it
// never asked for anything or stalled in the middle of a file; a client that keeps
// speaking stays.
TEST(PeerService, QuietConnectionsAreClosed)
{
    PeerFolder folder;
    writeFile(folder.music() + "song.mp3", QByteArray(256 * 10, 's'));
    folder.list(QStringLiteral("1"), folder.music() + "song.mp3");
    PeerFileService::Options options{folder.dir.path()};
    options.idleTimeoutMs = 300;
    PeerFileService service(options);
    ASSERT_TRUE(service.listen(0));

    QTcpSocket idle, stalled, speaking;
    for (QTcpSocket *s : {&idle, &stalled, &speaking}) {
        s->connectToHost(QStringLiteral("127.0.0.1"), service.port());
        ASSERT_TRUE(s->waitForConnected(5000));
    }
    stalled.write(QByteArray("!@$&1m1\0!@$&51\0", 16)); // one block comes, never acknowledged
    QSignalSpy idleClosed(&idle, &QTcpSocket::disconnected);
    QSignalSpy stalledClosed(&stalled, &QTcpSocket::disconnected);
    QSignalSpy speakingClosed(&speaking, &QTcpSocket::disconnected);
    QTimer talk;
    QObject::connect(&talk, &QTimer::timeout, [&] { speaking.write(QByteArray("!@$&1mnone\0", 11)); });
    talk.start(100);
    WAIT_UNTIL(idleClosed.count() == 1 && stalledClosed.count() == 1, 3000);
    EXPECT_EQ(speakingClosed.count(), 0);
    EXPECT_EQ(service.connections(), 1);
}

// With more idle and stalled clients than its descriptor limit allows (a stalled one holds
// a file open too), the service neither stops answering nor spins: it takes new
// connections, lets the quietest go, and serves a good client the whole track.
TEST(PeerService, AGoodClientIsServedWhileHundredsOfClientsHoldConnections)
{
    constexpr int kLimit = 1024, kIdle = 600, kStalled = 500;
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < rlim_t(kIdle + kStalled + 200))
        GTEST_SKIP() << "this process may not hold " << kIdle + kStalled << " connections";
    const rlimit raised{own.rlim_max == RLIM_INFINITY ? rlim_t(1 << 16) : own.rlim_max, own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

    PeerFolder folder;
    const QByteArray audio(256 * 40 + 17, 'g');
    writeFile(folder.music() + "good.mp3", audio);
    folder.list(QStringLiteral("7"), folder.music() + "good.mp3");
    QProcess peer;
    peer.setProgram(QStringLiteral(QUAVIX_PEER_EXE));
    peer.setArguments({QStringLiteral("--folder"), folder.dir.path(), QStringLiteral("--idle-timeout"),
                       QStringLiteral("60000"), QStringLiteral("--max-connections"),
                       QStringLiteral("100000")});
    peer.setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    peer.start();
    ASSERT_TRUE(peer.waitForStarted(5000) && peer.waitForReadyRead(5000));
    const quint16 port = quint16(peer.readLine().trimmed().toUInt());
    ASSERT_GT(port, 0);

    // The connections come in batches smaller than any accept queue, each once the service
    // has taken the previous ones (or holds three quarters of its descriptors), so that all
    // of them reach it, whatever its queue.
    auto descriptors = [&peer] {
        return int(QDir(QStringLiteral("/proc/%1/fd").arg(peer.processId())).count()) - 2;
    };
    const int base = descriptors();
    std::vector<int> held;
    while (held.size() < size_t(kIdle + kStalled)) {
        for (int i = 0; i < 40 && held.size() < size_t(kIdle + kStalled); ++i) {
            const int fd = connectTo(port);
            ASSERT_GE(fd, 0);
            held.push_back(fd);
        }
        ASSERT_TRUE(quavix::test::waitUntil(
            [&] { return descriptors() >= qMin(base + int(held.size()), kLimit * 3 / 4); }, 5000))
            << held.size() << " connections, " << descriptors() << " descriptors";
    }
    // The last ones ask for the track, once connected, and never acknowledge a block. (A
    // service that no longer accepts leaves some of them waiting: they ask nothing.)
    auto connected = [](int fd) {
        sockaddr_in a{};
        socklen_t alen = sizeof a;
        return ::getpeername(fd, reinterpret_cast<sockaddr *>(&a), &alen) == 0;
    };
    const std::vector<int> stalled(held.end() - kStalled, held.end());
    quavix::test::waitUntil([&] { return std::all_of(stalled.begin(), stalled.end(), connected); }, 3000);
    for (int fd : stalled) {
        if (connected(fd)) {
            EXPECT_EQ(::send(fd, "!@$&1m7\0!@$&57\0", 16, MSG_NOSIGNAL), 16);
        }
    }

    // The service at rest while they are held: it may work through them, but not spin.
    const long long before = cpuTicks(peer.processId());
    quavix::test::waitUntil([] { return false; }, 1000);
    const long long spent = cpuTicks(peer.processId()) - before;
    EXPECT_LT(spent, sysconf(_SC_CLK_TCK) / 2) << "processor ticks in one second";

    QTemporaryDir client;
    ClientConfig().SavePath = client.path() + QStringLiteral("/");
    TSocketClient::SetDefaultStartInterval(20);
    TSocketClient good;
    QSignalSpy complete(&good, &TSocketClient::CompleteEvent);
    QSignalSpy failed(&good, &TSocketClient::FailedEvent);
    good.Connect(QStringLiteral("127.0.0.1"), port);
    good.RequestFile(QStringLiteral("7"));
    WAIT_UNTIL(complete.count() + failed.count() > 0, 10000);
    EXPECT_EQ(complete.count(), 1);
    EXPECT_EQ(readFile(good.AudioPath), audio);
    EXPECT_EQ(peer.state(), QProcess::Running);

    for (int fd : held)
        ::close(fd);
    peer.kill();
    peer.waitForFinished(5000);
    ::setrlimit(RLIMIT_NOFILE, &own);
}

} // namespace

namespace {

// Fetches the audio file of a track as fast as the service sends it, acknowledging each
// block at once, and notes after every piece how many bytes had arrived when.
struct GreedyFetch {
    QTcpSocket socket;
    QByteArray pending;
    qint64 body = 0;
    qint64 sinceAck = 0;
    bool started = false, ended = false;
    std::function<void()> onData;

    void start(quint16 port, const QString &rid)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this, rid] {
            QByteArray in = socket.readAll();
            if (!started) {
                pending += in;
                const qsizetype zero = pending.indexOf('\0');
                if (zero < 0)
                    return;
                started = true;
                in = pending.mid(zero + 1);
                socket.write(QByteArray("!@$&5") + rid.toUtf8() + QByteArray(1, '\0'));
            }
            if (in.endsWith(QByteArray("!@$&7", 6))) {
                in.chop(6);
                ended = true;
            }
            body += in.size();
            sinceAck += in.size();
            if (onData)
                onData();
            while (sinceAck >= 256) {
                sinceAck -= 256;
                socket.write(QByteArray("!@$&4") + QByteArray(1, '\0'));
            }
        });
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        socket.write(QByteArray("!@$&1m") + rid.toUtf8() + QByteArray(1, '\0'));
    }
};

} // namespace

// [DLSet] UploadLimit reaches the service: all its connections together never get more
// than the limit allows (a quarter second's worth at once, then the rate).
TEST(PeerService, EverythingServedStaysWithinTheUploadLimit)
{
    PeerFolder folder;
    const QByteArray audio(12 * 1024, 'u');
    writeFile(folder.music() + QStringLiteral("limited.mp3"), audio);
    folder.list(QStringLiteral("77"), folder.music() + QStringLiteral("limited.mp3"));
    PeerFileService::Options options{folder.dir.path()};
    options.uploadKiBps = 8;
    PeerFileService service(options);
    ASSERT_TRUE(service.listen(0));

    GreedyFetch one, two;
    QElapsedTimer clock;
    clock.start();
    qint64 worst = LLONG_MIN; // received minus allowed, at its highest
    auto check = [&] {
        const double allowed = 8 * 1024 * (0.25 + double(clock.nsecsElapsed()) / 1e9) + 2 * 256;
        worst = std::max(worst, qint64(double(one.body + two.body) - allowed));
    };
    one.onData = check;
    two.onData = check;
    one.start(service.port(), QStringLiteral("77"));
    two.start(service.port(), QStringLiteral("77"));
    WAIT_UNTIL(one.ended && two.ended, 30000) << "got " << one.body << " and " << two.body;
    EXPECT_EQ(one.body, audio.size());
    EXPECT_EQ(two.body, audio.size());
    EXPECT_LE(worst, 0) << "bytes over the limit at the worst moment";
    // 24 KiB at 8 KiB a second with a quarter second at once: no sooner than 2.75 s.
    EXPECT_GE(clock.elapsed(), 2500);
}
