// Not a test: draws the music library's tabs into docs/ against the demo catalogue.
// Run under xvfb-run: ui_screenshots [output folder]
#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/download/DownloadManagerService.h"
#include "client/ui/player/uLyricPanel.h"
#include "client/ui/skin/uEffectImage.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uActorMusic.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/uListModels.h"
#include "client/ui/ufrmMusicLibraiy.h"
#include "client/webapi/uUserInfo.h"
#include "tests/ui/UiFixture.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <sys/statvfs.h>

using namespace quavix::test;

namespace {

// Runs the event loop until done() holds or ms have passed. Only the full-disk step looks at the
// result; elsewhere a state that does not come costs the time limit and the picture is taken of
// whatever is on screen.
bool waitFor(const std::function<bool()> &done, int ms = 20000)
{
    return QTest::qWaitFor(done, ms);
}

void save(QWidget *w, const QString &folder, const char *name)
{
    // Gives pending layout and repaint events time to run before the window is grabbed.
    QTest::qWait(300);
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    if (w->grab().save(path))
        std::printf("wrote %s\n", qPrintable(path));
    else
        std::printf("could not write %s\n", qPrintable(path));
}

} // namespace

// Runs one session in a fixed order on a single rig: a step starts from the view and the downloads
// that the steps before it left behind, so moving one changes the later pictures. It returns 1
// when the rig or the window does not come up; a picture that could not be written is only
// reported, and the result stays 0.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QUAVIX_SOURCE_DIR "/docs");
    MusicLibraryRig rig(true);
    if (!rig.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(rig.error()));
        return 1;
    }
    TfrmMusicLibraiy *f = rig.form.get();
    TMusicTopics *t = rig.topics.get();
    f->move(40, 40);
    f->show();
    if (!QTest::qWaitForWindowExposed(f))
        return 1;
    waitFor([&] { return CoversIn(t); });
    save(f, out, "music-library-topics.png");

    Click(f->labHotSongs);
    waitFor([&] { return t->View == 5 && t->Panels().size() == 4; });
    save(f, out, "music-library-charts.png");

    Click(f->labHotAlbumn);
    save(f, out, "music-library-artists.png");

    Click(f->LabSearchMusic);
    save(f, out, "music-library-search.png");
    Click(f->StartEdit);
    TypeText(f->StartEdit, QStringLiteral("a"));
    QTest::keyClick(f->StartEdit, Qt::Key_Return);
    waitFor([&] { return t->TrackModel()->rowCount() > 0; });
    save(f, out, "music-library-search-tracks.png");
    Click(f->BtnAlbumn);
    // The covers of the view before may already satisfy CoversIn(), so the view number is waited
    // for as well.
    waitFor([&] { return t->View == 9 && CoversIn(t); });
    save(f, out, "music-library-search-albums.png");
    Click(f->BtnPlayer);
    waitFor([&] { return t->View == 10 && CoversIn(t); });
    save(f, out, "music-library-search-artists.png");
    // An artist hit opened: that artist's tracks.
    QTest::mouseDClick(t->Panels().first(), Qt::LeftButton, {}, QPoint(120, 20));
    waitFor([&] {
        return f->cxTLDLList->isVisible() && f->BtnChange->isVisible() && t->TrackModel()->rowCount() > 0;
    });
    save(f, out, "music-library-artist-tracks.png");

    Click(f->labLyrano);
    waitFor([&] { return t->View == 3 && CoversIn(t); });
    QTest::mouseDClick(t->Panels().first(), Qt::LeftButton, {}, QPoint(120, 20));
    waitFor([&] { return t->TrackModel()->rowCount() > 0; });
    // Downloads: a few finished and one still coming in slowly.
    f->cxTLDLList->setCurrentIndex(t->TrackModel()->index(0, 1));
    // Rows 0 to 3 are four tracks, which is the count the wait after DownloadSelected() looks for.
    f->cxTLDLList->selectionModel()->select(
        QItemSelection(t->TrackModel()->index(0, 0), t->TrackModel()->index(3, 0)),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    save(f, out, "music-library-tracks.png");
    t->DownloadSelected(2);
    waitFor([&] { return t->Manager()->Items.Count() == 4 && t->CheckDownloads(); }, 60000);
    // Set only after the first four downloads are through, so that the slowdown hits just the ones
    // started next.
    rig.server.setFault("file", "trickle", 20);
    // Rows 5 and 6 have not been downloaded yet; with the four finished items they bring the list
    // to the six rows awaited below.
    f->cxTLDLList->setCurrentIndex(t->TrackModel()->index(5, 1));
    f->cxTLDLList->selectionModel()->select(
        QItemSelection(t->TrackModel()->index(5, 0), t->TrackModel()->index(6, 0)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    t->DownloadSelected(2);
    Click(f->BtnDownManager);
    // Row 4 is the first item after the four finished ones. Its state ending in "b/s" shows that
    // the transfer is running and has a speed to display.
    waitFor([&] {
        const int n = t->DownloadModel()->rowCount();
        return n == 6 &&
               t->DownloadModel()->index(4, cxc_DLState).data().toString().endsWith(QStringLiteral("b/s"));
    });
    QTest::qWait(2500);
    f->cxTLDLList->clearSelection();
    save(f, out, "music-library-downloads.png");

    // A full disk: the save folder on a small file system with no room left. The tracks
    // that find no room say so in their rows. Needs the right to mount (root); without it
    // the picture is left out.
    const QString music = ClientConfig().SavePath;
    // The mount hides the files already saved in this folder until it is taken off again, so the
    // earlier downloads are not lost. Error output is dropped because a refusal is an expected
    // outcome here.
    const QByteArray mount = "mount -t tmpfs -o size=1m tmpfs '" + QFile::encodeName(music) + "' 2>/dev/null";
    if (std::system(mount.constData()) == 0) {
        // The slow transfers of the picture before may finish now.
        rig.server.reset();
        {
            // Fills the file system up to 8 KiB. If the whole 1 MiB is free, that is 1048576 -
            // 8192 = 1040384 bytes. The inner block closes the filler, and so flushes it, before
            // any download starts.
            struct statvfs fs {};
            QFile filler(music + QStringLiteral("filler"));
            if (::statvfs(QFile::encodeName(music).constData(), &fs) == 0 &&
                filler.open(QIODevice::WriteOnly))
                filler.write(QByteArray(qint64(fs.f_bavail) * qint64(fs.f_frsize) - 8 * 1024, 'f'));
        }
        Click(f->labLyrano);
        waitFor([&] { return t->View == 3 && CoversIn(t); });
        QTest::mouseDClick(t->Panels().first(), Qt::LeftButton, {}, QPoint(120, 20));
        waitFor([&] { return t->TrackModel()->rowCount() > 4; });
        std::printf("%d tracks\n", t->TrackModel()->rowCount());
        // Rows 4 and 7 of the same panel's tracks are ones the steps above left out: 0 to 3, 5 and
        // 6 are already in the download list.
        f->cxTLDLList->setCurrentIndex(t->TrackModel()->index(4, 1));
        f->cxTLDLList->selectionModel()->select(
            QItemSelection(t->TrackModel()->index(4, 0), t->TrackModel()->index(4, 0)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        f->cxTLDLList->selectionModel()->select(
            QItemSelection(t->TrackModel()->index(7, 0), t->TrackModel()->index(7, 0)),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        t->DownloadSelected(2);
        Click(f->BtnDownManager);
        // Counts the rows whose state is the text for a full disk. Exactly two are expected, one
        // for each track just selected.
        const bool full = waitFor([&] {
            int n = 0;
            for (int r = 0; r < t->DownloadModel()->rowCount(); ++r)
                n += t->DownloadModel()->index(r, cxc_DLState).data().toString() ==
                     QStringLiteral("磁盘空间不足");
            return n == 2;
        });
        f->cxTLDLList->clearSelection();
        if (full)
            save(f, out, "music-library-disk-full.png");
        else
            std::printf("the full-disk rows did not come\n");
        // The lazy form detaches the folder at once even if a file on it is still open.
        const QByteArray unmount = "umount -l '" + QFile::encodeName(music) + "'";
        if (std::system(unmount.constData()) != 0)
            std::printf("could not unmount %s\n", qPrintable(music));
    } else {
        std::printf("no tmpfs can be mounted here: no full-disk picture\n");
    }

    // Now playing: the lyric of a finished download.
    TDLItem *done = t->Manager()->Items[0];
    // The first item belongs to the four finished before the slow transfers, so its song can be
    // played whichever way the full-disk step went.
    Click(f->BtnPlayNow);
    f->SFlashPlayer->PlaySong(done->RID, done->ArtistID, done->LRC);
    waitFor([&] { return f->SFlashPlayer->State() == TLyricPanel::LoadState::Loaded; });
    // The position is set only after the lyric has loaded, so there are lines for it to act on.
    f->SFlashPlayer->SetPosition(12000);
    save(f, out, "music-library-playing.png");
    // Without the mount the trickle fault is still set at this point; lifting it keeps slow
    // transfers from dragging out the teardown.
    rig.server.reset();
    return 0;
}
