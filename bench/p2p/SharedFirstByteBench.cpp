// The time from a client's request for a track (the download manager's start of the item)
// to the first byte from the installation that shares it, on loopback, with the client's
// own start tick and companion: the companion looks the track up in the peer directory,
// fills the peer files, and the peer transfer client connects and asks. Median of rounds.
#include "client/app/Common_Config.h"
#include "client/download/DownloadManagerService.h"
#include "client/p2p/LocalResourceService.h"
#include "client/p2p/NbResourceService.h"
#include "client/p2p/PeerListService.h"
#include "client/p2p/t_LocalResource.h"
#include "client/p2p/uSharing.h"
#include "client/p2p/uSocketClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// This is both the number of rounds and the number of tracks A shares: round i asks for bench i,
// so no round meets a track that an earlier one fetched. Keep it odd, so that the middle element
// is the true median: with 7, times[7 / 2] is times[3], with three values on each side.
constexpr int kRounds = 7;
const char *const kName = "peer_first_byte_ms";

// Tests the condition first and the clock second, so a condition already met succeeds without
// running the event loop. Between tests it runs pending events for about 1 ms at most, which keeps
// the error on the measured time small at the cost of a busy processor. A condition that blocks
// can overrun ms, since the clock is read only between tests.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Returns the exit code, so main can report and leave in one statement.
int fail(const char *why)
{
    std::printf("%s: failed (%s)\n", kName, why);
    return 1;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Declared before the process that writes into it, so on an early return the QProcess
    // destructor kills the child before the folder is removed.
    QTemporaryDir work;
    QProcess directory;
    directory.start(QStringLiteral(QUAVIX_PEERDIR_EXE),
                    {QStringLiteral("--db"), work.path() + QStringLiteral("/p.db")});
    if (!directory.waitForReadyRead(10000))
        return fail("no directory");
    // The number follows a prefix of five characters, which mid(5) drops; without trimmed() the
    // line end would go into the URL.
    const QByteArray portLine = directory.readLine().trimmed();
    const QString url =
        QStringLiteral("http://127.0.0.1:%1/P2PWeb/rest/peer/").arg(QString::fromLatin1(portLine.mid(5)));

    // A: shares kRounds tracks of 2 MB with lyric and cover.
    QTemporaryDir a;
    QDir(a.path()).mkpath(QStringLiteral("Data"));
    QDir(a.path()).mkpath(QStringLiteral("Music"));
    {
        // The inner block ends the store's life before the sharing process is started on the same
        // folder.
        Tt_LocalResource store(a.path() + QStringLiteral("/Data/LocalRecource.xml"));
        for (int i = 0; i < kRounds; ++i) {
            const QString stem = a.path() + QStringLiteral("/Music/t%1").arg(i);
            // The audio is 2 << 20 = 2,097,152 bytes of filler; the three files of a track differ
            // only in their extension.
            for (const auto &[ext, size] :
                 {std::pair{".mp3", 2 << 20}, std::pair{".lrc", 200}, std::pair{".jpg", 2000}}) {
                QFile f(stem + QLatin1String(ext));
                if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(size, 'x')) != size)
                    return fail("cannot write the shared files");
            }
            store.AddLocal(QStringLiteral("bench%1").arg(i), QStringLiteral("t%1").arg(i), {}, {}, {}, {},
                           stem + QStringLiteral(".jpg"), stem + QStringLiteral(".lrc"),
                           stem + QStringLiteral(".mp3"), {}, 0);
        }
    }
    QProcess sharer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUAVIX_PEER_SECRET"), QStringLiteral("secret-of-the-sharing-installation"));
    // Must come before start(), which hands the environment to the child. It begins as a copy of
    // this process's own, so the other variables stay in place.
    sharer.setProcessEnvironment(env);
    sharer.start(QStringLiteral(QUAVIX_PEER_EXE),
                 {QStringLiteral("--folder"), a.path(), QStringLiteral("--directory"), url,
                  QStringLiteral("--peer-id"), QStringLiteral("BENCH-A"), QStringLiteral("--companion")});
    if (!sharer.waitForReadyRead(10000))
        return fail("no sharing installation");

    // B: the client's pieces over a program folder of its own, with their defaults.
    QTemporaryDir b;
    QDir(b.path()).mkpath(QStringLiteral("Data"));
    SetAppFolder(b.path());
    ResetClientConfig();
    LoadConfig();
    // Set after LoadConfig(), so that loading cannot replace these values.
    ClientConfig().System.p2purl = url;
    ClientConfig().SavePath = AppFolder() + QStringLiteral("Music/");
    ClientConfig().Share = false;
    TSharing::SetProgram(QStringLiteral(QUAVIX_PEER_EXE));
    LResourceService local;
    PListService peers;
    TNRLService neighbours;
    TDownloadManagerService manager(&local, &peers, &neighbours);
    TSharing sharing;
    // The manager passes a continuation with the track's id; it is moved on to the sharing object,
    // which decides when to call it.
    manager.AskHolders = [&sharing](const QString &rid, std::function<void()> done) {
        sharing.Want(rid, std::move(done));
    };
    int arrived = 0;
    QObject::connect(&manager, &TDownloadManagerService::ItemArrived, [&](TDLItem *) { ++arrived; });
    bool known = false;
    // Connected before Start(), so a signal sent during the start is not missed.
    QObject::connect(&sharing, &TSharing::PortKnown, [&](int) { known = true; });
    if (!sharing.Start() || !waitFor([&] { return known; }, 10000))
        return fail("no companion for the client");
    // The directory knows A before the first round.
    if (!waitFor(
            [&] {
                // Any output counts as an answer, and with -s curl prints nothing when the
                // connection fails. Without this wait the first round would also measure A's
                // registration.
                QProcess probe;
                probe.start(QStringLiteral("curl"),
                            {QStringLiteral("-s"), url + QStringLiteral("holders?rid=bench0")});
                probe.waitForFinished(5000);
                return !probe.readAll().isEmpty();
            },
            20000))
        return fail("the sharing installation did not register");

    std::vector<double> times;
    for (int i = 0; i < kRounds; ++i) {
        auto *item = new TDLItem;
        item->RID = QStringLiteral("bench%1").arg(i);
        manager.Items.Add(item);
        // Started after the item is built and queued, so only StartItem and what follows it are
        // measured.
        QElapsedTimer t;
        t.start();
        manager.StartItem(item);
        // The first message from A is the file information of the audio file.
        if (!waitFor([&] { return item->PeerClient && item->PeerClient->BlockCount > 0; }, 10000))
            return fail("no byte from the sharing installation");
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        // The whole track must be in before the next round, or its transfer would compete with the
        // next request.
        if (!waitFor([&] { return arrived == i + 1; }, 30000))
            return fail("the track did not arrive");
    }
    std::sort(times.begin(), times.end());
    std::printf("# %d rounds, fastest %.1f ms, slowest %.1f ms\n", kRounds, times.front(), times.back());
    std::printf("%s: %.1f (goal < 1000)\n", kName, times[times.size() / 2]);
    // The hook refers to sharing, which is declared after the manager and so destroyed before it.
    manager.AskHolders = nullptr;
    sharing.Stop();
    // The sharer sees the end of its standard input and has five seconds to leave by itself.
    sharer.closeWriteChannel();
    sharer.waitForFinished(5000);
    directory.terminate();
    directory.waitForFinished(5000);
    return 0;
}
