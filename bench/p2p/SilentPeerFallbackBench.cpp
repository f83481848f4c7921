// The time from a silent peer (it accepts the connection and never answers) to the HTTP
// download of the track having completed, with the client's default time-outs and start
// tick, against the reference catalogue service.
#include "client/app/Common_Config.h"
#include "client/download/DownloadManagerService.h"
#include "client/p2p/LocalResourceService.h"
#include "client/p2p/NbResourceService.h"
#include "client/p2p/PeerListService.h"
#include "client/p2p/uSocketClient.h"
#include "tests/support/CatalogueServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

// Prepares a client whose stored lists name one silent peer as holder of the track, starts the
// download and times it until the manager reports the finish. The exit code is 1 when the run
// failed; a missed goal still returns 0.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quavix::test::CatalogueServer server;
    if (!server.isRunning()) {
        std::printf("silent_peer_fallback_s: failed (no catalogue service)\n");
        return 1;
    }
    QTemporaryDir peerDir, clientDir;
    QDir(peerDir.path()).mkpath(QStringLiteral("Data"));
    QProcess peer;
    peer.start(QStringLiteral(QUAVIX_PEER_EXE),
               {QStringLiteral("--folder"), peerDir.path(), QStringLiteral("--silent-after-blocks"),
                QStringLiteral("0")});
    if (!peer.waitForReadyRead(10000)) {
        std::printf("silent_peer_fallback_s: failed (no peer service)\n");
        return 1;
    }
    // The whole first line is the port number here, with no prefix to drop.
    const int port = peer.readLine().trimmed().toInt();

    SetAppFolder(clientDir.path());
    ResetClientConfig();
    LoadConfig();
    ClientConfig().System.url = QString::fromStdString(server.baseUrl());
    ClientConfig().SavePath = AppFolder() + QStringLiteral("Music/");
    const QString rid = QStringLiteral("300001");
    {
        // Both lists are saved before the services below are built, since those are given no data
        // and no path. SetAppFolder has to come earlier still, so that the lists are written under
        // the client's folder.
        Tt_PeerList peers;
        auto *p = new TPeerPO;
        p->PID = 1;
        p->ipv4_wan = QStringLiteral("127.0.0.1");
        p->port = port;
        peers.Items().Add(p);
        if (!peers.SaveStore()) {
            std::printf("silent_peer_fallback_s: failed (peer list not written)\n");
            return 1;
        }
        Tt_NbResource holders;
        auto *h = new TNResPO;
        h->pid = QStringLiteral("1");
        h->rid = rid;
        holders.Items().Add(h);
        if (!holders.SaveStore()) {
            std::printf("silent_peer_fallback_s: failed (neighbour list not written)\n");
            return 1;
        }
    }
    LResourceService local;
    PListService peers;
    TNRLService neighbours;
    TDownloadManagerService manager(&local, &peers, &neighbours);
    bool finished = false;
    manager.OnFinished = [&](const QString &) { finished = true; };
    auto *item = new TDLItem;
    item->RID = rid;
    manager.Items.Add(item);
    QElapsedTimer t;
    t.start();
    manager.StartItem(item);
    // Read before the event loop runs, while the peer attempt is still in place; without it, a
    // download that went straight to HTTP would pass for a very fast fallback.
    const bool viaPeer = item->PeerClient != nullptr;
    while (!finished && t.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    // Taken before the peer is killed, so the clean-up is not in the figure.
    const double seconds = t.nsecsElapsed() / 1e9;
    peer.kill();
    peer.waitForFinished();
    // The finish callback alone does not prove a fallback: the peer must have been tried first,
    // and the file must be on disk.
    if (!viaPeer || !finished || item->Scheduled != 2 || !QFile::exists(item->Path)) {
        std::printf("silent_peer_fallback_s: failed (the track did not arrive over HTTP)\n");
        return 1;
    }
    // The goal follows the client's own setting: an idle time-out of 15 s would give a goal of 30
    // s. The start tick printed beside it is a literal, not read from the client.
    const double idle = TSocketClient::IdleTimeoutMs() / 1000.0;
    std::printf("idle time-out %.0f s, start tick %d ms\n", idle, 2000);
    std::printf("silent_peer_fallback_s: %.2f (goal < %.0f)\n", seconds, 2 * idle);
    return 0;
}
