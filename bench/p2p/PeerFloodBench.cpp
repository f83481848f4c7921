// Peak resident memory and peak disk use of [DLSet] SongNum peer transfers at once from a
// peer that floods: every acknowledgement is answered with a megabyte instead of a 256-byte
// block, until the client gives the transfer up.
#include "client/app/Common_Config.h"
#include "client/p2p/t_LocalResource.h"
#include "client/p2p/uSocketClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
// The high-water mark of this process's resident memory, in MiB.
double peakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line looks like "VmHWM:   51200 kB": mid(6) drops the label, the first word left is
    // 51200, and dividing by 1024 gives 50.0 MiB. If the line is absent the result is -1.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir peerDir, clientDir;
    const QString music = peerDir.path() + QStringLiteral("/Music/");
    QDir().mkpath(music);
    {
        // The enclosing block closes the file, and so writes out its buffered bytes, before the
        // peer process is started on this folder.
        QFile audio(music + QStringLiteral("a.mp3"));
        if (!audio.open(QIODevice::WriteOnly) || audio.write(QByteArray(4096, 'a')) != 4096)
            return 1;
        Tt_LocalResource store(peerDir.path() + QStringLiteral("/Data/LocalRecource.xml"));
        store.AddLocal("7", "a", {}, {}, {}, {}, {}, {}, music + "a.mp3", {}, 0);
    }
    QProcess peer;
    peer.start(QStringLiteral(QUAVIX_PEER_EXE), {QStringLiteral("--folder"), peerDir.path(),
                                                 QStringLiteral("--flood-bytes"), QStringLiteral("1048576")});
    if (!peer.waitForReadyRead(10000)) {
        std::printf("peer_flood_peak_rss_mb: failed (no peer service)\n");
        return 1;
    }
    // The peer's first line of output is read as its port, which is why the wait above comes
    // before any client is made.
    const int port = peer.readLine().trimmed().toInt();

    SetAppFolder(clientDir.path());
    ClientConfig().SavePath = clientDir.path() + QStringLiteral("/Music/");
    // The default is set before the clients are constructed, so the start tick adds next to
    // nothing to the measured time.
    TSocketClient::SetDefaultStartInterval(1);
    // The high-water mark never falls, so the final figure includes what start-up had already
    // reached. This earlier reading shows how much of it that was.
    const double before = peakRssMb();

    // As many transfers as the manager runs at once, each from the flooding peer.
    const int count = qMax(1, ClientConfig().SongNum);
    // The clients are QObjects, which can be neither copied nor moved, so the vector holds
    // pointers and the addresses stay valid as it grows.
    std::vector<std::unique_ptr<TSocketClient>> clients;
    int ended = 0, stopped = 0;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<TSocketClient>());
        TSocketClient *client = clients.back().get();
        QObject::connect(client, &TSocketClient::CompleteEvent, [&] { ended += 1; });
        // Both outcomes count towards ended, which stops the loop below, but only a failure of the
        // Receive kind counts towards stopped.
        QObject::connect(client, &TSocketClient::FailedEvent, [&](TSocketClient *, int, int k) {
            ended += 1;
            stopped += k == TSocketClient::Receive ? 1 : 0;
        });
    }
    // What lies in the save folder, looked at between any two events.
    qint64 mostOnDisk = 0;
    auto onDisk = [] {
        qint64 bytes = 0;
        // Hidden files are included so that part files are counted whatever their name; subfolders
        // are not entered.
        for (const QFileInfo &f : QDir(ClientConfig().SavePath).entryInfoList(QDir::Files | QDir::Hidden))
            bytes += f.size();
        return bytes;
    };
    QElapsedTimer t;
    t.start();
    // All requests are made before the event loop below runs, so the transfers overlap and their
    // memory adds up.
    for (auto &client : clients) {
        client->Connect(QStringLiteral("127.0.0.1"), port);
        client->RequestFile(QStringLiteral("7"));
    }
    while (ended < count) {
        // The short limit returns to the disk check often, so that a brief peak between two looks
        // is less likely to be missed.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        mostOnDisk = qMax(mostOnDisk, onDisk());
    }
    const double seconds = t.nsecsElapsed() / 1e9;
    peer.kill();
    peer.waitForFinished();
    // With five transfers, four Receive failures and one completion give ended 5 but stopped 4,
    // and the run is reported as failed.
    if (stopped != count) {
        std::printf("peer_flood_peak_rss_mb: failed (a transfer was not given up)\n");
        return 1;
    }
    // The clients are still alive here, so a part file that is gone was removed when the transfer
    // was given up and not by a destructor.
    const bool partLeft = !QDir(ClientConfig().SavePath)
                               .entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden)
                               .isEmpty();
    std::printf("%d floods given up after %.2f s; peak before the transfers %.1f MiB; part file left: %s\n",
                count, seconds, before, partLeft ? "yes" : "no");
    std::printf("peer_flood_peak_rss_mb: %.1f (goal < 32)\n", peakRssMb());
    // The shift turns bytes into whole MiB: 67,108,864 >> 20 is 64.
    std::printf("flood_peer_disk_mb: %.3f (goal <= %lld)\n", mostOnDisk / 1048576.0,
                (long long)(TSocketClient::MaxFileBytes() >> 20));
    return 0;
}
