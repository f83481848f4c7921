// The answer time of the peer file service to a good client (connect, ask for a track, get
// its file information), at rest and while 1,000 idle connections are held at a descriptor
// limit of 1,024; the figure is the ratio of the two medians.
#include "client/p2p/t_LocalResource.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Returns an open descriptor that the caller must close, or -1. A non-blocking connect normally
// reports EINPROGRESS; that counts as success, since the kernel finishes the connection while the
// caller goes on.
int connectTo(quint16 port, bool blocking)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS)) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Milliseconds from connecting to the end of the file information, or -1.
double answerMs(quint16 port)
{
    // The clock starts before connecting, so time spent waiting for the service to take the
    // connection in is part of the answer time.
    QElapsedTimer t;
    t.start();
    const int fd = connectTo(port, true);
    if (fd < 0)
        return -1;
    // A receive that gets nothing for five seconds fails instead of hanging the run. The limit
    // applies to each recv, not to the whole answer.
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The length is given as 8, seven characters and the zero byte that ends a message.
    // MSG_NOSIGNAL turns a closed connection into an error rather than a SIGPIPE that would end
    // the program.
    bool ok = ::send(fd, "!@$&1m7\0", 8, MSG_NOSIGNAL) == 8;
    char buffer[256];
    std::string answer;
    // TCP may deliver the answer in pieces, so they are gathered until the closing zero byte has
    // arrived.
    while (ok && answer.find('\0') == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ok = n > 0;
        if (ok)
            answer.append(buffer, size_t(n));
    }
    ::close(fd);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    return ok && answer.rfind("!@$&0", 0) == 0 ? t.nsecsElapsed() / 1e6 : -1;
}

// One failed request makes the whole result -1, so a median never rests on fewer runs than asked
// for. With 101 runs it is the value at index 50.
double medianMs(quint16 port, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double ms = answerMs(port);
        if (ms < 0)
            return -1;
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kLimit = 1024, kIdle = 1000, kRuns = 101;
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    // Raises the soft limit to 65,536 or the hard limit, whichever is lower. A hard limit of 4,096
    // is enough; one of 1,024 fails the next check, which wants the idle connections and 100 to
    // spare.
    const rlimit raised{std::min<rlim_t>(own.rlim_max, 1 << 16), own.rlim_max};
    if (raised.rlim_cur < rlim_t(kIdle + 100) || ::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        std::printf("peer_idle_answer_ratio: failed (this process may not hold %d connections)\n", kIdle);
        return 1;
    }
    QTemporaryDir folder;
    const QString music = folder.path() + QStringLiteral("/Music/");
    QDir().mkpath(music);
    {
        QFile audio(music + QStringLiteral("a.mp3"));
        if (!audio.open(QIODevice::WriteOnly) || audio.write(QByteArray(4096, 'a')) != 4096)
            return 1;
        Tt_LocalResource store(folder.path() + QStringLiteral("/Data/LocalRecource.xml"));
        store.AddLocal("7", "a", {}, {}, {}, {}, {}, {}, music + "a.mp3", {}, 0);
    }
    QProcess peer;
    peer.setProgram(QStringLiteral(QUAVIX_PEER_EXE));
    peer.setArguments({QStringLiteral("--folder"), folder.path()});
    // This runs in the child between fork and exec. Limits survive exec, so the peer is held to
    // 1,024 descriptors while this process keeps its raised limit. The death signal makes the
    // kernel end the peer if this process dies early.
    peer.setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    peer.start();
    if (!peer.waitForReadyRead(10000)) {
        std::printf("peer_idle_answer_ratio: failed (no peer service)\n");
        return 1;
    }
    const quint16 port = quint16(peer.readLine().trimmed().toUInt());

    medianMs(port, 10); // the track list is read at the first request
    const double rest = medianMs(port, kRuns);
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        const int fd = connectTo(port, false);
        if (fd >= 0)
            idle.push_back(fd);
        // A pause after every 50 connections makes 20 pauses, about 0.4 s in all.
        if (i % 50 == 49)
            ::usleep(20000); // lets the service take them in as a crowd of clients arrives
    }
    ::usleep(500000);
    // Measured while the idle descriptors are still open; closing them first would repeat the
    // figure at rest.
    const double held = medianMs(port, kRuns);
    for (int fd : idle)
        ::close(fd);
    peer.kill();
    peer.waitForFinished();
    if (rest <= 0 || held <= 0) {
        std::printf("peer_idle_answer_ratio: failed (a request was not answered)\n");
        return 1;
    }
    std::printf("answer at rest %.3f ms, with %d idle connections %.3f ms (medians of %d)\n", rest, kIdle,
                held, kRuns);
    // For example, 0.20 ms at rest and 0.50 ms with the idle connections give 2.50.
    std::printf("peer_idle_answer_ratio: %.2f (goal <= 3)\n", held / rest);
    return 0;
}
