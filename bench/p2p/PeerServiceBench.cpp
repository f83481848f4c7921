// One request to the peer file service of a program folder that holds 10,000 tracks: the
// time from the request to the file information, the service running on its own thread.
#include "client/p2p/t_LocalResource.h"
#include "services/peer/PeerFileService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString music = folder.path() + QStringLiteral("/Music/");
    QDir().mkpath(music);
    {
        // One small file is enough: all 10,000 entries below name it as their audio, and only the
        // file information is requested.
        QFile audio(music + QStringLiteral("a.mp3"));
        if (!audio.open(QIODevice::WriteOnly) || audio.write(QByteArray(1000, 'a')) != 1000)
            return 1;
    }
    {
        Tt_LocalResource store(folder.path() + QStringLiteral("/Data/LocalRecource.xml"));
        for (int i = 0; i < 10000; ++i) {
            auto *r = new TLocalResourceItem;
            r->RID = QString::number(300000 + i);
            r->MName = QStringLiteral("曲目 %1").arg(i);
            r->Artist = QStringLiteral("歌手");
            r->Path = music + QStringLiteral("a.mp3");
            r->LrcPath = music + QStringLiteral("a.lrc");
            r->IconPath = music + QStringLiteral("a.jpg");
            store.Items().Add(r);
        }
        // The list must be on disk before the service is made, as the service is given only the
        // folder.
        if (!store.SaveStore())
            return 1;
    }
    QThread serviceThread;
    auto *service = new PeerFileService({folder.path()});
    // Listening and reading the port both happen before the move, while the service still belongs
    // to this thread, so no locking is needed.
    if (!service->listen(0)) {
        std::printf("peer_service_request_10000_ms: failed (cannot listen)\n");
        return 1;
    }
    const quint16 port = service->port();
    service->moveToThread(&serviceThread);
    // The service has no parent, which moveToThread requires, so this connection is what deletes
    // it once its thread finishes.
    QObject::connect(&serviceThread, &QThread::finished, service, &QObject::deleteLater);
    serviceThread.start();

    std::vector<double> ms;
    for (int i = 0; i < 41; ++i) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!s.waitForConnected(5000))
            return 1;
        // The clock starts after the connection is made, so only the request and its answer are
        // timed.
        QElapsedTimer t;
        t.start();
        // Steps of 241 spread the requests over the list: 300000, 300241 and so on up to 309640
        // for i = 40, with no track asked for twice.
        s.write("!@$&1m" + QByteArray::number(300000 + (i * 241) % 10000) + QByteArray(1, '\0'));
        QByteArray answer;
        // No event loop runs in this thread; waitForReadyRead does the socket's work. A
        // five-second silence ends the loop, and the check below then judges what has arrived.
        while (!answer.contains('\0') && s.waitForReadyRead(5000))
            answer += s.readAll();
        if (!answer.startsWith("!@$&0")) {
            std::printf("peer_service_request_10000_ms: failed (answer %s)\n", answer.left(5).constData());
            return 1;
        }
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    serviceThread.quit();
    // The thread must have ended before its QThread object is destroyed, because Qt aborts the
    // program otherwise.
    serviceThread.wait();
    std::sort(ms.begin(), ms.end());
    std::printf("slowest request %.1f ms (the first, which reads the list), median of 41 %.3f ms\n",
                ms.back(), ms[ms.size() / 2]);
    std::printf("peer_service_request_10000_ms: %.3f (goal < 5)\n", ms[ms.size() / 2]);
    return 0;
}
