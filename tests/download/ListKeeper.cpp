// A client process for the download-list tests: runs the download manager over a program
// folder, adds a track every few milliseconds whose audio is on disk already (so each one
// finishes quickly, as a burst of finished downloads does), and prints "arrived <RID>"
// as each one is done. The tests kill it at a moment of their choosing.
//
//   download_list_keeper <program folder> <catalogue address> <tracks> <every ms>
#include "client/app/Common_Config.h"
#include "client/download/DownloadManagerService.h"
#include "client/p2p/LocalResourceService.h"
#include "client/p2p/NbResourceService.h"
#include "client/p2p/PeerListService.h"
#include "client/p2p/t_LocalResource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FOLDER ADDRESS TRACKS EVERY_MS\n", argv[0]);
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + QLatin1Char('/');
    const int tracks = QByteArray(argv[3]).toInt();
    const int everyMs = QByteArray(argv[4]).toInt();
    SetAppFolder(folder);
    LoadConfig();
    ClientConfig().System.url = QString::fromLocal8Bit(argv[2]);
    ClientConfig().SavePath = folder + QStringLiteral("Music/");
    ClientConfig().SongNum = 5;
    QDir().mkpath(folder + QStringLiteral("Shared"));
    {
        Tt_LocalResource store;
        for (int i = 0; i < tracks; ++i) {
            const QString audio = folder + QStringLiteral("Shared/t%1.mp3").arg(i);
            QFile f(audio);
            if (!f.open(QIODevice::WriteOnly) || f.write("local audio") != 11)
                return 1;
            f.close();
            store.Items().Add(new TLocalResourceItem);
            TLocalResourceItem *r = store.Items()[store.Items().Count() - 1];
            r->RID = QString::number(400000 + i);
            r->MName = QStringLiteral("t%1").arg(i);
            r->Path = audio;
        }
        store.MarkChanged();
        if (!store.SaveStore())
            return 1;
    }
    LResourceService local;
    PListService peers;
    TNRLService neighbours;
    TDownloadManagerService manager(&local, &peers, &neighbours);
    QObject::connect(&manager, &TDownloadManagerService::ItemArrived, [](TDLItem *item) {
        std::printf("arrived %s\n", item->RID.toUtf8().constData());
        std::fflush(stdout);
    });
    int next = 0;
    QTimer adder;
    QObject::connect(&adder, &QTimer::timeout, [&] {
        if (next >= tracks) {
            adder.stop();
            return;
        }
        auto *item = new TDLItem;
        item->RID = QString::number(400000 + next++);
        manager.Items.Add(item);
        manager.StartItem(item);
    });
    adder.start(everyMs);
    return app.exec();
}
