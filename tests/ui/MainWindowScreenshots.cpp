// Not a test: draws the main window beside the music box into docs/ against the demo
// catalogue, signed out and signed in with a track playing. Run under xvfb-run:
// ui_mainwin_screenshots [output folder]
#include "client/app/Common_Config.h"
#include "client/app/uMessages.h"
#include "client/p2p/LocalResourceService.h"
#include "client/player/uDefaultList.h"
#include "client/ui/player/uPlayer.h"
#include "client/ui/player/uTreeListRows.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/ufrmMusicLibraiy.h"
#include "client/ui/ufrmP2PDownload.h"
#include "client/webapi/uPlayListWorkers.h"
#include "client/webapi/uShowInfoThread.h"
#include "client/webapi/uUserInfo.h"
#include "tests/ui/UiFixture.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>

using namespace quavix::test;

namespace {

// Both windows side by side, as they stand on the desktop.
void save(TfrmP2PDownload *form, const QString &folder, const char *name, bool withLibrary = true)
{
    QTest::qWait(400);
    const QPixmap main = form->grab();
    QPixmap out = main;
    if (withLibrary && MusicLibrary() && MusicLibrary()->isVisible()) {
        const QPixmap lib = MusicLibrary()->grab();
        // In device pixels: on a 2x screen the pictures are twice the windows' size.
        const qreal ratio = main.devicePixelRatio();
        out = QPixmap(main.width() + lib.width(), std::max(main.height(), lib.height()));
        out.setDevicePixelRatio(ratio);
        out.fill(Qt::white);
        QPainter p(&out);
        p.drawPixmap(0, 0, main);
        p.drawPixmap(QPointF(main.width() / ratio, 0), lib);
    }
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    std::printf("%s %s\n", out.save(path) ? "wrote" : "could not write", qPrintable(path));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QUAVIX_SOURCE_DIR "/docs");
    MusicLibraryRig rig;
    if (!rig.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(rig.error()));
        return 1;
    }
    rig.form.reset();
    rig.topics.reset();
    SetLocalResourceInstance(nullptr);
    rig.local.reset();
    ClientConfig().System.userUrl = ClientConfig().System.url;
    ClientConfig().IsFirstRun = false;
    ClientConfig().AutoPlaying = false;
    ClientConfig().AutoLogin = false;
    // Pictures, not sound: no sound device is opened.
    ClientConfig().AudioOutput = QStringLiteral("null");

    // Tracks for the default list: the demo user's collected albums.
    std::vector<TTrack> tracks;
    if (UserInfo().Login(QStringLiteral("demo"), QStringLiteral("demo123")) == 0) {
        UserInfo().Albums.Load(UserInfo().UserName);
        for (TCollectAlbum *a : UserInfo().Albums.Snapshot()) {
            a->LoadTracks(a->AlbumID);
            for (int i = 0; i < a->Tracks.Count() && tracks.size() < 9; ++i)
                tracks.push_back(*a->Tracks.Items(i));
        }
        UserInfo().Logout(UserInfo().UserID, UserInfo().Token);
    }

    auto *form = new TfrmP2PDownload();
    form->show();
    if (!QTest::qWaitForWindowExposed(form))
        std::fprintf(stderr, "the main window was not exposed\n");
    for (const TTrack &t : tracks)
        SendMessage(form, UM_ADDDEFAULTTRACK, QVariant::fromValue(t), false);
    (void)QTest::qWaitFor([&] { return CoversIn(form->Topics()); }, 20000);
    save(form, out, "main-window-signed-out.png");
    Click(form->imgMyMusic);
    (void)QTest::qWaitFor([&] { return !form->Sliding(); }, 5000);
    save(form, out, "main-window-my-music-signed-out.png", false);

    // Signed in, a track of the default list playing.
    UserInfo().Login(QStringLiteral("demo"), QStringLiteral("demo123"));
    Click(form->imgDefPlayList);
    form->cxTLDLList->setCurrentItem(form->cxTLDLList->topLevelItem(2));
    form->pmMPlayingClick();
    (void)QTest::qWaitFor([&] { return !form->PlayingText().isEmpty(); }, 20000);
    QTest::qWait(2500);
    form->tmrLoginTimer(); // signed in already: the title bar shows the user
    save(form, out, "main-window-playing.png");
    Click(form->imgMyMusic);
    (void)QTest::qWaitFor([&] { return !form->Sliding(); }, 5000);
    QTest::qWait(1500);
    save(form, out, "main-window-my-music.png", false);

    // Tracks that cannot start: the play address comes too late for every one. The first is
    // marked with its reason while the next is tried, then the list stops and says so.
    Click(form->imgDefPlayList);
    (void)QTest::qWaitFor([&] { return !form->Sliding(); }, 5000);
    ClientConfig().StartTimeoutSec = 2;
    rig.server.setFault("Lyrano.Track.GetTrackPlayUrl", "delay", 6000);
    {
        // Played as a user plays a row: a double-click on it.
        QWidget *viewport = form->cxTLDLList->viewport();
        const QPoint at = form->cxTLDLList->visualItemRect(form->cxTLDLList->topLevelItem(0)).center();
        Click(viewport, at);
        DoubleClick(viewport, at);
    }
    if (QTest::qWaitFor(
            [&] { return form->Player()->Queue()->FailureOf(form->Rows()->RowTrackID(1)).size() > 0; },
            20000)) {
        form->cxTLDLList->clearSelection();
        save(form, out, "main-window-track-failed.png", false);
    }
    if (QTest::qWaitFor([&] { return form->Player()->PlayState() == 0; }, 40000)) {
        form->cxTLDLList->clearSelection();
        save(form, out, "main-window-all-failed.png", false);
    }
    rig.server.reset();

    delete form;
    (void)QTest::qWaitFor([] { return RunningDetailLoaders() == 0; }, 30000);
    return 0;
}
