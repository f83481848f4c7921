// The music library's lists under load: the one-second refresh over 10,000 download rows,
// a 1,000-track list filled against a plain item model, and a grid of 500 panels built
// against 500 plain labels with the same pictures. Medians of several rounds.
#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/download/DownloadManagerService.h"
#include "client/download/uDownLoadItem.h"
#include "client/p2p/LocalResourceService.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/uListModels.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <functional>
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
    return t.nsecsElapsed() / 1e6;
}

std::vector<TTrack> tracks(int n)
{
    std::vector<TTrack> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        out[size_t(i)].TrackID = QString::number(300000 + i);
        out[size_t(i)].TrackName = QStringLiteral("夜空中的星星 %1").arg(i);
        out[size_t(i)].ArtistNameList = QStringLiteral("林晓雨");
        out[size_t(i)].AlbumName = QStringLiteral("夏日之歌");
    }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    SetAppFolder(dir.path());
    QDir().mkpath(dir.filePath(QStringLiteral("images")));
    for (const QFileInfo &f : QDir(QStringLiteral(QUAVIX_PROGRAM_DIR "/images")).entryInfoList(QDir::Files))
        QFile::copy(f.filePath(), ImagesFolder() + f.fileName());
    LResourceService local(AppFolder() + QStringLiteral("Data/LocalRecource.xml"));

    // 1. RefreshAllRows over 10,000 rows in a shown list; a hundred rows change state
    //    between refreshes, as running downloads do.
    {
        TMusicTopics topics(&local);
        QTreeView view;
        view.setUniformRowHeights(true);
        view.setItemDelegate(new TStatusDelegate(&view));
        view.resize(495, 400);
        QScrollArea box;
        topics.SetControls(&view, &box, nullptr, nullptr, nullptr);
        for (int i = 0; i < 10000; ++i) {
            auto *item = new TDLItem;
            item->RID = QString::number(i);
            item->MName = QStringLiteral("歌曲%1").arg(i);
            item->Artist = QStringLiteral("歌手");
            item->DLFinished = i % 3 == 0;
            topics.Manager()->Items.Add(item);
        }
        topics.ShowDownloadList();
        view.show();
        app.processEvents();
        std::vector<double> rounds;
        for (int round = 0; round < 41; ++round) {
            for (int k = 0; k < 100; ++k) {
                TDLItem *item = topics.Manager()->Items[(round * 97 + k * 89) % 10000];
                item->SetRunState(item->RunState() == 1 ? 0 : 1);
            }
            rounds.push_back(timeMs([&] { topics.RefreshAllRows(); }));
            app.processEvents();
        }
        std::printf("refresh_all_rows_10000_ms: %.3f (goal < 16)\n", median(rounds));
    }

    // 2. A 1,000-track list: the controller's fill against a plain QStandardItemModel with
    //    the same rows (status picture and title), each shown in a QTreeView. A round ends
    //    with the first paint after the fill, reached the same way by both views: rows laid
    //    out, the events the fill queued (the scroll bars' update among them) handled, then
    //    the view drawn. Whatever is left over is handled between rounds, outside the timing.
    {
        const std::vector<TTrack> source = tracks(1000);
        std::vector<TTrack *> pointers;
        for (const TTrack &t : source)
            pointers.push_back(const_cast<TTrack *>(&t));
        TMusicTopics topics(&local);
        QTreeView ours;
        ours.setUniformRowHeights(true);
        ours.setItemDelegate(new TStatusDelegate(&ours));
        ours.resize(495, 400);
        QScrollArea box;
        topics.SetControls(&ours, &box, nullptr, nullptr, nullptr);
        topics.ShowTracks({});
        // The columns the music library shows for a track list: the picture and the title.
        for (int c = cxc_Artist; c < ListColumnCount; ++c)
            ours.setColumnHidden(c, true);
        ours.show();
        QTreeView plain;
        plain.setUniformRowHeights(true);
        QStandardItemModel model;
        plain.setModel(&model);
        plain.resize(495, 400);
        plain.show();
        const QPixmap online = SkinPicture(QStringLiteral("status_online.bmp"));
        const auto firstPaint = [](QTreeView &view) {
            view.doItemsLayout();
            QCoreApplication::sendPostedEvents();
            view.grab();
        };
        const auto fillPlain = [&] {
            model.clear();
            model.setColumnCount(2);
            for (const TTrack &t : source) {
                auto *pic = new QStandardItem(QIcon(online), QString());
                auto *title = new QStandardItem(t.TrackName + QStringLiteral(" - ") + t.ArtistNameList);
                model.appendRow({pic, title});
            }
        };
        std::vector<double> a, b, fillOurs, fillTheirs;
        for (int round = 0; round < 21; ++round) {
            app.processEvents();
            fillOurs.push_back(timeMs([&] { topics.ShowTracks(pointers); }));
            app.processEvents();
            a.push_back(timeMs([&] {
                topics.ShowTracks(pointers);
                firstPaint(ours);
            }));
            app.processEvents();
            fillTheirs.push_back(timeMs(fillPlain));
            app.processEvents();
            b.push_back(timeMs([&] {
                fillPlain();
                firstPaint(plain);
            }));
        }
        std::printf("track_list_fill_1000_ms: %.2f (filling alone %.2f; plain %.2f, filling alone %.2f)\n",
                    median(a), median(fillOurs), median(b), median(fillTheirs));
        // Both views laid out all rows: the same scroll range.
        std::printf("track_list_rows_laid_out: ours %d, plain %d (scroll range)\n",
                    ours.verticalScrollBar()->maximum(), plain.verticalScrollBar()->maximum());
        std::printf("track_list_fill_1000_ratio: %.2f (goal <= 1.5)\n", median(a) / median(b));
    }

    // 3. A grid of 500 panels as the controller builds it, against 500 labels showing the
    //    same cover picture and title.
    {
        const QString cover = ImagesFolder() + QStringLiteral("cover_nomal.png");
        std::vector<double> a, b;
        // The events each build leaves queued are handled between rounds, outside the timing.
        for (int round = 0; round < 11; ++round) {
            app.processEvents();
            QWidget grid;
            grid.resize(496, 500 * 60);
            a.push_back(timeMs([&] {
                for (int i = 0; i < 500; ++i) {
                    auto *p = new TAlbumPanel(&grid);
                    p->setGeometry(0, i * 60, 496, 58);
                    p->DefaultPicture = cover;
                    p->SetTitle(QStringLiteral("深夜电台 %1").arg(i));
                    p->SetSubtitle(QStringLiteral("创建时间：2026-12-15"));
                    p->SetPicture(QStringLiteral("http://127.0.0.1/covers/none.jpg"));
                    p->show();
                }
            }));
            app.processEvents();
            QWidget labels;
            labels.resize(496, 500 * 60);
            b.push_back(timeMs([&] {
                for (int i = 0; i < 500; ++i) {
                    auto *pic = new QLabel(&labels);
                    pic->setGeometry(6, i * 60 + 6, 46, 46);
                    pic->setPixmap(QPixmap(cover));
                    pic->show();
                    auto *title = new QLabel(QStringLiteral("深夜电台 %1").arg(i), &labels);
                    title->setGeometry(63, i * 60 + 15, 400, 16);
                    title->show();
                }
            }));
        }
        std::printf("panel_grid_500_ms: %.2f (plain %.2f)\n", median(a), median(b));
        std::printf("panel_grid_500_ratio: %.2f (goal <= 3)\n", median(a) / median(b));
    }
    return 0;
}
