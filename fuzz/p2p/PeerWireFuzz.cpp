// The client's reader of the peer wire protocol, against a peer on a real loopback socket
// whose answers are the input: each message the client sends (its requests and
// acknowledgements) is answered with the next piece of the input (pieces are separated by
// "\xfe\xfd\xfc"). Whatever the peer says, the transfer ends within its time-outs, writes
// only into the save folder, and leaves no part file behind.
#include "client/app/Common_Config.h"
#include "client/p2p/uSocketClient.h"
#include "platform/AppFolder.h"

#include "fuzz/support/FuzzSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

class Peer : public QObject {
public:
    Peer()
    {
        FUZZ_CHECK(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    pending += s->readAll();
                    qsizetype z;
                    while ((z = pending.indexOf('\0')) >= 0) {
                        pending.remove(0, z + 1);
                        if (next < pieces.size())
                            s->write(pieces.at(next++));
                    }
                });
            }
        });
    }
    QTcpServer server;
    QList<QByteArray> pieces;
    qsizetype next = 0;
    QByteArray pending;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    TSocketClient::SetDefaultStartInterval(1);
    TSocketClient::SetMaxFileBytes(256 * 1024);
    TSocketClient::SetTimeouts(500, 25);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Peer *peer = new Peer;
    Fuzz::Input in(data, size);
    peer->pieces.clear();
    peer->next = 0;
    peer->pending.clear();
    while (!in.empty())
        peer->pieces << in.part("\xfe\xfd\xfc");

    const QString root = Fuzz::scratch() + QStringLiteral("/wire");
    const QString prog = root + QStringLiteral("/prog/");
    const QString save = root + QStringLiteral("/save/");
    Fuzz::resetFolder(root);
    Fuzz::writeFile(root + QStringLiteral("/outside/keep.mp3"), "outside");
    Fuzz::writeFile(prog + QStringLiteral("Quavix"), "program");
    QDir().mkpath(save);
    SetAppFolder(prog);
    ResetClientConfig();
    ClientConfig().SavePath = save;
    const auto before = Fuzz::listing(root);

    bool ended = false;
    {
        TSocketClient client;
        QObject::connect(&client, &TSocketClient::CompleteEvent, [&](TSocketClient *) { ended = true; });
        QObject::connect(&client, &TSocketClient::FailedEvent,
                         [&](TSocketClient *, int, int) { ended = true; });
        client.Connect(QStringLiteral("127.0.0.1"), peer->server.serverPort());
        client.RequestFile(QStringLiteral("1001"));
        QElapsedTimer t;
        t.start();
        while (!ended && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        FUZZ_CHECK(ended);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();

    // Outside the save folder nothing changed; inside it no part file is left, and nothing
    // bigger than a peer may make the client hold.
    auto after = Fuzz::listing(root);
    for (auto it = after.begin(); it != after.end();) {
        if (it.key().startsWith(QStringLiteral("save/"))) {
            FUZZ_CHECK(!it.key().endsWith(QStringLiteral(".part")));
            FUZZ_CHECK(QFileInfo(root + QLatin1Char('/') + it.key()).size() <= 256 * 1024);
            it = after.erase(it);
        } else {
            ++it;
        }
    }
    FUZZ_CHECK(after == before);
    return 0;
}
