// One installation of the client for the end-to-end sharing test, without its windows:
// the download manager, the three peer stores and the sharing companion, wired as the
// client's list controller wires them, over the program folder given.
//   quavix_e2e_installation --folder DIR --companion PEER_EXE [--get RID]
// Prints "port=N" once the companion serves (0: not sharing), "arrived RID" when the track
// is on disk and "failed RID" when it gave up; ends when its input closes.
#include "client/app/Common_Config.h"
#include "client/download/DownloadManagerService.h"
#include "client/p2p/LocalResourceService.h"
#include "client/p2p/NbResourceService.h"
#include "client/p2p/PeerListService.h"
#include "client/p2p/uSharing.h"
#include "client/p2p/uSocketClient.h"
#include "platform/AppFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString folder, companion, rid;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--folder"))
            folder = args[i + 1];
        else if (args[i] == QLatin1String("--companion"))
            companion = args[i + 1];
        else if (args[i] == QLatin1String("--get"))
            rid = args[i + 1];
    }
    if (folder.isEmpty() || companion.isEmpty()) {
        std::fprintf(stderr, "usage: quavix_e2e_installation --folder DIR --companion EXE [--get RID]\n");
        return 2;
    }
    SetAppFolder(QDir(folder).absolutePath());
    LoadConfig();
    // The test's own pace: a peer request goes out as soon as the connection is up.
    TSocketClient::SetDefaultStartInterval(50);
    TSharing::SetProgram(companion);

    LResourceService local;
    PListService peers;
    TNRLService neighbours;
    TDownloadManagerService manager(&local, &peers, &neighbours);
    TSharing sharing;
    manager.AskHolders = [&sharing](const QString &r, std::function<void()> done) {
        sharing.Want(r, std::move(done));
    };
    manager.OnLog = [](const QString &line) { std::fprintf(stderr, "manager: %s\n", qPrintable(line)); };
    QObject::connect(&sharing, &TSharing::Log,
                     [](const QString &line) { std::fprintf(stderr, "sharing: %s\n", qPrintable(line)); });
    QObject::connect(&manager, &TDownloadManagerService::ItemArrived, [](TDLItem *item) {
        std::printf("arrived %s\n", qPrintable(item->RID));
        std::fflush(stdout);
    });
    QObject::connect(&manager, &TDownloadManagerService::ItemFailed, [](TDLItem *item, const QString &why) {
        std::printf("failed %s %s\n", qPrintable(item->RID), qPrintable(why));
        std::fflush(stdout);
    });
    bool started = false;
    auto get = [&] {
        if (started || rid.isEmpty())
            return;
        started = true;
        auto *item = new TDLItem;
        item->RID = rid;
        manager.Items.Add(item);
        manager.StartItem(item);
    };
    QObject::connect(&sharing, &TSharing::PortKnown, [&](int port) {
        std::printf("port=%d\n", port);
        std::fflush(stdout);
        get();
    });
    if (!sharing.Start()) {
        std::fprintf(stderr, "the sharing companion does not start\n");
        return 1;
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    const int rc = app.exec();
    manager.AskHolders = nullptr;
    sharing.Stop(); // withdraws from the directory, as the client does at its end
    return rc;
}
