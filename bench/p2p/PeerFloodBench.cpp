// Peak resident memory of one peer transfer from a peer that floods: every
// acknowledgement is answered with a megabyte instead of a 256-byte block, until the
// client's cap on one file stops the transfer.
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

namespace {
// The high-water mark of this process's resident memory, in MiB.
double peakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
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
    const int port = peer.readLine().trimmed().toInt();

    SetAppFolder(clientDir.path());
    ClientConfig().SavePath = clientDir.path() + QStringLiteral("/Music/");
    TSocketClient::SetDefaultStartInterval(1);
    const double before = peakRssMb();

    TSocketClient client;
    bool done = false;
    int kind = -1;
    QObject::connect(&client, &TSocketClient::CompleteEvent, [&] { done = true; });
    QObject::connect(&client, &TSocketClient::FailedEvent, [&](TSocketClient *, int, int k) {
        done = true;
        kind = k;
    });
    QElapsedTimer t;
    t.start();
    client.Connect(QStringLiteral("127.0.0.1"), port);
    client.RequestFile(QStringLiteral("7"));
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    const double seconds = t.nsecsElapsed() / 1e9;
    peer.kill();
    peer.waitForFinished();
    if (kind != TSocketClient::Receive) {
        std::printf("peer_flood_peak_rss_mb: failed (the transfer was not stopped at the cap)\n");
        return 1;
    }
    const bool partLeft =
        !QDir(ClientConfig().SavePath).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty();
    std::printf(
        "flood of %lld MiB stopped after %.1f s; peak before the transfer %.1f MiB; part file left: %s\n",
        (long long)(TSocketClient::MaxFileBytes() >> 20), seconds, before, partLeft ? "yes" : "no");
    std::printf("peer_flood_peak_rss_mb: %.1f (goal < 32)\n", peakRssMb());
    return 0;
}
