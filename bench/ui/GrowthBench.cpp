// How the costs that run per event grow with the list: at 1,000, 10,000 and 100,000
// entries, the track list fill, the one-second refresh of the download rows, a scheduling
// pass, a finished download (what it costs the user-interface thread, the copy of the lists
// (download list and local copies) taken for their write, and the whole write of the
// download list, which is now done off that thread) and a search page's pass through the track cache.
// Each line is a median of several rounds; the table at the end gives the exponent per
// tenfold (1 grows with the list, 0 does not).
#include "client/app/Common_Config.h"
#include "client/download/DownloadManagerService.h"
#include "client/download/uDownLoadItem.h"
#include "client/p2p/LocalResourceService.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uListModels.h"
#include "client/webapi/uSearchMusic.h"

#include <httplib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timeMs(const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e6;
}

TDLItem *downloadItem(int i)
{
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
    item->DLFinished = true;
    return item;
}

std::unique_ptr<TTrack> track(int i)
{
    auto t = std::make_unique<TTrack>();
    t->TrackID = QString::number(300000 + i);
    t->TrackName = QStringLiteral("夜空中的星星 %1").arg(i);
    t->ArtistNameList = QStringLiteral("林晓雨");
    t->AlbumName = QStringLiteral("夏日之歌");
    return t;
}

// A catalogue answering every track search with a page of 50 tracks of a total that never
// runs out.
std::string searchPage(int page)
{
    std::string body =
        "<Lyrano><Paging per_page=\"50\" page=\"" + std::to_string(page) + "\" total=\"100000000\"/>";
    for (int i = 0; i < 50; ++i) {
        const std::string id = std::to_string(900000000 + page * 50 + i);
        body += "<Track><TrackID>" + id + "</TrackID><TrackName>星 " + id +
                "</TrackName><AlbumName>夏日</AlbumName><ArtistName>林</ArtistName></Track>";
    }
    return body + "</Lyrano>";
}

struct Figure {
    const char *name;
    std::map<int, double> ms{};
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    SetAppFolder(dir.path());
    ClientConfig().SongNum = 5;
    LResourceService local(AppFolder() + QStringLiteral("Data/LocalRecource.xml"));

    httplib::Server catalogue;
    catalogue.Get("/api", [](const httplib::Request &req, httplib::Response &res) {
        const int page = req.has_param("page") ? std::atoi(req.get_param_value("page").c_str()) : 1;
        res.set_content(searchPage(page), "text/xml");
    });
    const int port = catalogue.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { catalogue.listen_after_bind(); });
    ClientConfig().System.url = QStringLiteral("http://127.0.0.1:%1/api?method=").arg(port);

    const int sizes[] = {1000, 10000, 100000};
    Figure fill{"track_list_fill"}, refresh{"refresh_all_rows"}, pass{"schedule_pass"},
        finish{"download_finish_ui"}, coldFinish{"download_finish_ui_cold"}, copy{"download_list_copy"},
        save{"download_list_write"}, cache{"search_page_cache"};
    for (const int n : sizes) {
        // The track list filled with n tracks.
        {
            std::vector<std::unique_ptr<TTrack>> owned;
            std::vector<TTrack *> tracks;
            for (int i = 0; i < n; ++i) {
                owned.push_back(track(i));
                tracks.push_back(owned.back().get());
            }
            TMusicTopics topics(&local);
            QTreeView view;
            view.setUniformRowHeights(true);
            view.setItemDelegate(new TStatusDelegate(&view));
            QScrollArea box;
            topics.SetControls(&view, &box, nullptr, nullptr, nullptr);
            view.show();
            std::vector<double> r;
            for (int round = 0; round < 5; ++round) {
                app.processEvents();
                r.push_back(timeMs([&] { topics.ShowTracks(tracks); }));
            }
            fill.ms[n] = median(r);
        }
        // The one-second refresh over n shown download rows, a hundred changing between rounds.
        {
            TMusicTopics topics(&local);
            QTreeView view;
            view.setUniformRowHeights(true);
            view.setItemDelegate(new TStatusDelegate(&view));
            view.resize(495, 400);
            QScrollArea box;
            topics.SetControls(&view, &box, nullptr, nullptr, nullptr);
            for (int i = 0; i < n; ++i)
                topics.Manager()->Items.Add(downloadItem(i));
            topics.ShowDownloadList();
            view.show();
            app.processEvents();
            std::vector<double> r;
            for (int round = 0; round < 9; ++round) {
                for (int k = 0; k < 100; ++k) {
                    TDLItem *item = topics.Manager()->Items[(round * 97 + k * 89) % n];
                    item->SetRunState(item->RunState() == 1 ? 0 : 1);
                }
                r.push_back(timeMs([&] { topics.RefreshAllRows(); }));
                app.processEvents();
            }
            refresh.ms[n] = median(r);
        }
        // The manager over n items, most of them done and five fetching (every slot held).
        {
            QFile::remove(DownLoadListPath());
            // The local copies of the finished tracks, as many records as items: a track
            // that arrives adds its record there too.
            LResourceService copies(AppFolder() + QStringLiteral("Data/Local%1.xml").arg(n));
            for (int i = 0; i < n; ++i) {
                const TDLItem *d = downloadItem(i);
                copies.Store().AddLocal(d->RID, d->MName, {}, d->Album, {}, d->Artist, d->AlbumFace, d->LRC,
                                        d->Path, d->Duration, 0, false);
                delete d;
            }
            TDownloadManagerService manager(&copies, nullptr, nullptr);
            for (int i = 0; i < n; ++i) {
                TDLItem *item = downloadItem(i);
                item->DLFinished = i >= 5;
                item->FetchPending = i < 5;
                manager.Items.Add(item);
            }
            std::vector<double> passes, finishes, coldFinishes, listCopies, writes;
            for (int round = 0; round < 9; ++round)
                passes.push_back(timeMs([&] { manager.Schedule(); }));
            // A finished transfer taken in: the item's audio is on disk.
            const QString audio = dir.filePath(QStringLiteral("done.mp3"));
            QFile f(audio);
            (void)f.open(QIODevice::WriteOnly);
            f.write("audio");
            f.close();
            for (int round = 0; round < 5; ++round) {
                TDLItem *item = manager.Items[5 + round];
                item->RID = QStringLiteral("new%1").arg(round); // not among the local copies yet
                item->DLFinished = false;
                item->Path = audio;
                item->HttpPending = true;
                item->HttpDone = true;
                // After a quiet second the items are out of the processor's caches: the
                // first pass is timed as it is, then a finish right after a pass.
                coldFinishes.push_back(timeMs([&] { manager.Schedule(); }));
                item = manager.Items[15 + round];
                item->RID = QStringLiteral("next%1").arg(round);
                item->DLFinished = false;
                item->Path = audio;
                item->HttpPending = true;
                item->HttpDone = true;
                finishes.push_back(timeMs([&] { manager.Schedule(); }));
                // The copy of the list for its write runs on this thread when the write is due.
                QThread::msleep(TDownloadManagerService::ListWritePauseMs + 20);
                listCopies.push_back(timeMs([&] {
                    QCoreApplication::sendPostedEvents();
                    app.processEvents();
                }));
                writes.push_back(timeMs([&] { manager.WaitForListWrites(); }));
            }
            for (auto &i : manager.Items)
                i->FetchPending = false;
            pass.ms[n] = median(passes);
            finish.ms[n] = median(finishes);
            coldFinish.ms[n] = median(coldFinishes);
            copy.ms[n] = median(listCopies);
            // The whole write, for the record of what left the user-interface thread.
            std::vector<double> whole;
            for (int round = 0; round < 3; ++round)
                whole.push_back(timeMs([&] { (void)manager.SaveList(); }));
            save.ms[n] = median(whole);
        }
        // A search page with n tracks collected already: its pass through the cache file.
        {
            TSearchMusicList list;
            list.Keyword = QStringLiteral("星");
            list.PerPage = 51;
            list.SearchAll = false;
            std::vector<std::unique_ptr<TTrack>> collected;
            for (int i = 0; i < n; ++i)
                collected.push_back(track(i));
            list.CollectedTracks.Append(std::move(collected));
            list.LastKind = SearchKindTrack;
            list.Page = 2;
            Search(list, SearchKindTrack); // the first page of this list writes the file whole
            std::vector<double> r;
            for (int round = 0; round < 7; ++round) {
                list.Page = 3 + round;
                list.PerPage = 51;
                r.push_back(timeMs([&] { Search(list, SearchKindTrack); }));
            }
            cache.ms[n] = median(r);
            if (list.CollectedTracks.LockedCount() < n + 7 * 50)
                std::printf("search_page_cache: the pages did not arrive (%d tracks)\n",
                            list.CollectedTracks.LockedCount());
        }
    }
    catalogue.stop();
    serving.join();

    const Figure *figures[] = {&fill, &refresh, &pass, &finish, &coldFinish, &copy, &save, &cache};
    for (const Figure *f : figures)
        for (const int n : sizes)
            std::printf("growth_%s_%d_ms: %.3f\n", f->name, n, f->ms.at(n));
    std::printf("download_finish_ui_100000_ms: %.3f (goal < 2)\n", finish.ms.at(100000));
    std::printf("search_page_cache_100000_ms: %.3f (goal < 10)\n", cache.ms.at(100000));
    std::printf("download_list_copy_100000_ms: %.3f (goal reference: once a second at most, on the "
                "user-interface thread)\n",
                copy.ms.at(100000));
    std::printf("\n%-24s %10s %10s %10s %9s %9s\n", "growth (ms)", "1k", "10k", "100k", "exp 1k>10k",
                "exp 10k>100k");
    for (const Figure *f : figures) {
        const double a = f->ms.at(1000), b = f->ms.at(10000), c = f->ms.at(100000);
        auto exponent = [](double lo, double hi) { return lo > 0 && hi > 0 ? std::log10(hi / lo) : NAN; };
        std::printf("%-24s %10.3f %10.3f %10.3f %9.2f %9.2f\n", f->name, a, b, c, exponent(a, b),
                    exponent(b, c));
    }
    return 0;
}
