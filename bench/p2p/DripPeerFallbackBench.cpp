// The time from a dripping peer to the HTTP download of the track having completed, with the
// client's default time-outs, pace limits and start tick, against the reference catalogue
// service. The peer announces a huge file and answers every acknowledgement, just inside
// the idle time-out, with one byte; or, in the second figure, with one whole block.
#include "client/app/Common_Config.h"
#include "client/download/DownloadManagerService.h"
#include "client/p2p/LocalResourceService.h"
#include "client/p2p/NbResourceService.h"
#include "client/p2p/PeerListService.h"
#include "client/p2p/t_NbResource.h"
#include "client/p2p/t_PeerList.h"
#include "client/p2p/uSocketClient.h"
#include "tests/support/CatalogueServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// Answers the audio request with a huge announcement and each acknowledgement, after a
// pause, with a piece; has no lyric or cover.
class DrippingPeer : public QObject {
public:
    DrippingPeer(int pieceBytes, int pauseMs) : m_piece(pieceBytes), m_pause(pauseMs)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *s = m_server.nextPendingConnection();
            auto pending = std::make_shared<QByteArray>();
            connect(s, &QTcpSocket::readyRead, this, [this, s, pending] {
                *pending += s->readAll();
                qsizetype z;
                while ((z = pending->indexOf('\0')) >= 0) {
                    const QByteArray m = pending->left(z);
                    pending->remove(0, z + 1);
                    if (m.startsWith("!@$&1m"))
                        s->write(QByteArray("!@$&01000000#drip.mp3", 22));
                    else if (m.startsWith("!@$&1"))
                        s->write(QByteArray("!@$&2", 6));
                    else if (m.startsWith("!@$&5") || m == "!@$&4")
                        QTimer::singleShot(m_pause, s, [this, s] { s->write(QByteArray(m_piece, 'd')); });
                }
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    int m_piece, m_pause;
};

// Seconds until the track arrived over HTTP, or a negative number.
double fallbackSeconds(const QString &url, const QString &rid, int pieceBytes)
{
    QTemporaryDir clientDir;
    SetAppFolder(clientDir.path());
    ResetClientConfig();
    LoadConfig();
    ClientConfig().System.url = url;
    ClientConfig().SavePath = AppFolder() + QStringLiteral("Music/");
    DrippingPeer peer(pieceBytes, TSocketClient::IdleTimeoutMs() * 9 / 10);
    {
        Tt_PeerList peers;
        auto *p = new TPeerPO;
        p->PID = 1;
        p->ipv4_wan = QStringLiteral("127.0.0.1");
        p->port = peer.port();
        peers.Items().Add(p);
        if (!peers.SaveStore())
            std::printf("peer list not written\n");
        Tt_NbResource holders;
        auto *h = new TNResPO;
        h->pid = QStringLiteral("1");
        h->rid = rid;
        holders.Items().Add(h);
        if (!holders.SaveStore())
            std::printf("neighbour list not written\n");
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
    const bool viaPeer = item->PeerClient != nullptr;
    while (!finished && t.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    const double seconds = t.nsecsElapsed() / 1e9;
    if (!viaPeer || !finished || item->Scheduled != 2 || !QFile::exists(item->Path))
        return -1;
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quavix::test::CatalogueServer server;
    if (!server.isRunning()) {
        std::printf("drip_peer_fallback_s: failed (no catalogue service)\n");
        return 1;
    }
    const QString url = QString::fromStdString(server.baseUrl());
    const double bytes = fallbackSeconds(url, QStringLiteral("300001"), 1);
    const double blocks = fallbackSeconds(url, QStringLiteral("300002"), TSocketClient::BlockSize);
    const double idle = TSocketClient::IdleTimeoutMs() / 1000.0;
    std::printf("idle time-out %.0f s, least rate %d B/s over %d s, start tick 2000 ms\n", idle,
                TSocketClient::MinRate(), TSocketClient::RateWindowMs() / 1000);
    if (bytes < 0 || blocks < 0) {
        std::printf("drip_peer_fallback_s: failed (the track did not arrive over HTTP)\n");
        return 1;
    }
    std::printf("drip_peer_fallback_s: %.2f (goal < %.0f)\n", bytes, 3 * idle);
    std::printf("block_drip_peer_fallback_s: %.2f (goal < %.0f)\n", blocks, 3 * idle);
    return 0;
}
