// A scheduling pass and a save of the download list over 10,000 items.
#include "client/app/Common_Config.h"
#include "client/download/DownloadManagerService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

// Fills one manager with 10,000 items, then times 20 scheduling passes and five saves on that same
// list and prints the median of each in milliseconds.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SetAppFolder(dir.path());
    // The limit equals the number of items marked FetchPending below; change both together, or the
    // passes no longer run with all slots taken.
    ClientConfig().SongNum = 5;
    TDownloadManagerService manager(nullptr, nullptr, nullptr);
    for (int i = 0; i < 10000; ++i) {
        auto *item = new TDLItem;
        item->RID = QString::number(300000 + i);
        item->MName = QStringLiteral("曲目 %1").arg(i);
        item->Artist = QStringLiteral("歌手");
        item->Album = QStringLiteral("专辑名称");
        item->Path = QStringLiteral("/home/user/Quavix/Music/曲目%1_歌手.mp3").arg(i);
        item->LRC = QStringLiteral("/home/user/Quavix/Music/曲目%1_歌手.lrc").arg(i);
        item->AlbumFace = QStringLiteral("/home/user/Quavix/Music/曲目%1_歌手.jpg").arg(i);
        item->Duration = QStringLiteral("04:05");
        item->UsedTime = QStringLiteral("00:12");
        // Most of a long list is done; five are fetching and hold every slot.
        item->DLFinished = i >= 5;
        item->FetchPending = i < 5;
        manager.Items.Add(item);
    }
    std::vector<double> passes, saves;
    for (int r = 0; r < 20; ++r) {
        QElapsedTimer t;
        t.start();
        manager.Schedule();
        passes.push_back(t.nsecsElapsed() / 1e6);
    }
    for (int r = 0; r < 5; ++r) {
        QElapsedTimer t;
        t.start();
        // A failed save ends the run, so the median never includes the time of a write that did
        // not succeed.
        if (!manager.SaveList()) {
            std::printf("download_list_save_10000_ms: failed\n");
            return 1;
        }
        saves.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(passes.begin(), passes.end());
    std::sort(saves.begin(), saves.end());
    // With 20 passes this is index 10, the upper of the two middle values; with five saves it is
    // index 2, the true middle.
    std::printf("schedule_pass_10000_ms: %.3f (goal < 5)\n", passes[passes.size() / 2]);
    std::printf("download_list_save_10000_ms: %.1f (goal < 100)\n", saves[saves.size() / 2]);
    // The pending marks were set by hand with no fetch behind them. They are cleared while the
    // manager still exists, since it is destroyed on return.
    for (auto &i : manager.Items)
        i->FetchPending = false;
    return 0;
}
