// The peer file service's reader of client requests over a real loopback socket: the input
// is what one client sends on one connection, after which it closes its side. The service
// answers only with its messages and the blocks of the files its store lists, never reads a
// file the store does not list, and keeps serving.
#include "client/p2p/uStoreFrame.h"
#include "services/peer/PeerFileService.h"

#include "fuzz/support/FuzzSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <sys/socket.h>

namespace {

struct Service {
    QString folder = Fuzz::scratch() + QStringLiteral("/peer/");
    std::unique_ptr<PeerFileService> service;
    Service()
    {
        Fuzz::resetFolder(folder);
        const QString music = folder + QStringLiteral("Music/");
        Fuzz::writeFile(music + QStringLiteral("曲.mp3"), QByteArray(700, 'm'));
        Fuzz::writeFile(music + QStringLiteral("曲.lrc"), "[00:01.00]line\n");
        Fuzz::writeFile(folder + QStringLiteral("secret.txt"), "not listed");
        const QString list =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<program>\n"
                           "  <rool RID=\"1001\" Path=\"%1曲.mp3\" LrcPath=\"%1曲.lrc\" IconPath=\"\"/>\n"
                           "</program>\n")
                .arg(music);
        Fuzz::writeFile(folder + QStringLiteral("Data/LocalRecource.xml"), list.toUtf8());
        PeerFileService::Options o;
        o.programFolder = folder;
        service = std::make_unique<PeerFileService>(o);
        FUZZ_CHECK(service->listen(0));
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    StoreFrame::SetErrorReporter([](const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Service *s = new Service;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, s->service->port());
    QElapsedTimer t;
    t.start();
    while (client.state() != QAbstractSocket::ConnectedState && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    FUZZ_CHECK(client.state() == QAbstractSocket::ConnectedState);
    client.write(bytes);
    while (client.bytesToWrite() > 0 && t.elapsed() < 5000)
        client.waitForBytesWritten(10);
    // The client is done: the service answers what it read and then closes too.
    ::shutdown(int(client.socketDescriptor()), SHUT_WR);
    QByteArray answer;
    while (client.state() == QAbstractSocket::ConnectedState && t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        client.waitForReadyRead(5);
        answer += client.readAll();
    }
    FUZZ_CHECK(client.state() != QAbstractSocket::ConnectedState);
    answer += client.readAll();
    client.abort();
    QCoreApplication::processEvents();

    // Nothing of the unlisted file goes out, and answers are bounded by what was asked.
    FUZZ_CHECK(!answer.contains("not listed"));
    const qsizetype requests = bytes.count('\0');
    FUZZ_CHECK(answer.size() <= (requests + 1) * (256 + 64));
    return 0;
}
