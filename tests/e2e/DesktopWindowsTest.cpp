// The main window and the music box on a real X desktop: a window manager, a notification
// area, and the user's hand as the X server sees it (xdotool moves the pointer and presses
// its buttons at widget positions; nothing calls a handler or opens a menu directly).
#include "client/app/Common_Config.h"
#include "client/app/uStartup.h"
#include "client/ui/player/uPlayer.h"
#include "client/ui/skin/uEffectImage.h"
#include "client/ui/skin/uExBoolImage.h"
#include "client/ui/skin/uExImage.h"
#include "client/ui/skin/uPngButton.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/ufrmMusicLibraiy.h"
#include "client/ui/ufrmP2PDownload.h"
#include "client/ui/ufrmSetOption.h"
#include "client/webapi/uUserInfo.h"
#include "platform/IniFile.h"
#include "platform/NamedMutex.h"
#include "tests/support/CatalogueServer.h"
#include "tests/support/WaitUntil.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <csignal>

using namespace quavix::test;

namespace {

constexpr int Slow = 20000;

bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QFileInfo &f : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + f.fileName();
        if (f.isDir() ? !copyTree(f.filePath(), target) : !QFile::copy(f.filePath(), target))
            return false;
    }
    return true;
}

// xdotool against the X server; true when it ran and succeeded.
bool xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The pointer goes to a point of the widget on the screen and a button is pressed and let go.
bool pointerClick(QWidget *w, QPoint at, int button = 1)
{
    const QPoint g = w->mapToGlobal(at);
    // "--sync" waits for the pointer to move, which it does not when it is already there.
    const bool there = QCursor::pos() == g;
    if (!there && !xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(g.x()),
                            QString::number(g.y())}))
        return false;
    // The hand rests on the control before it presses, as a user's does: the control has
    // seen the pointer come in (its hover look) when the press arrives.
    waitUntil([] { return false; }, 150);
    return xdotool({QStringLiteral("click"), QString::number(button)});
}
bool pointerClick(QWidget *w, int button = 1)
{
    return pointerClick(w, w->rect().center(), button);
}

// The same on a window Qt does not place itself (the tray icon, embedded in the tray's
// window): the X server finds where it is.
bool pointerClickWindow(QWidget *w, int button)
{
    const QString id = QString::number(w->winId());
    if (!xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), id,
                  QString::number(w->width() / 2), QString::number(w->height() / 2)}))
        return false;
    waitUntil([] { return false; }, 150);
    return xdotool({QStringLiteral("click"), QString::number(button)});
}

bool pointerDoubleClick(QWidget *w, QPoint at)
{
    const QPoint g = w->mapToGlobal(at);
    if (QCursor::pos() != g && !xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                         QString::number(g.x()), QString::number(g.y())}))
        return false;
    waitUntil([] { return false; }, 150);
    return xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                    QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
}

// Keys as the keyboard sends them, to the window that has the focus ("ctrl+Right space": one
// after the other).
bool keys(const QString &sequence)
{
    return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} +
                   sequence.split(QLatin1Char(' '), Qt::SkipEmptyParts));
}

// The window is on the screen as the X server sees it (mapped and viewable).
bool mapped(QWidget *w)
{
    if (!w->isVisible() || !w->windowHandle())
        return false;
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w->winId())});
    return p.waitForFinished(10000) && p.readAllStandardOutput().contains("IsViewable");
}

// What there is of the icon, for a test that waited for it in vain.
std::string trayIconState()
{
    std::string s = QSystemTrayIcon::isSystemTrayAvailable() ? "tray there" : "no tray";
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QSystemTrayIconSys"))
            s += std::string("; icon window ") + (w->isVisible() ? "visible" : "hidden") + " " +
                 std::to_string(w->width()) + "x" + std::to_string(w->height());
    return s;
}

// Qt's own icon window in the notification area.
QWidget *trayIconWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QSystemTrayIconSys") && w->isVisible())
            return w;
    return nullptr;
}

class DesktopWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under desktop_session.sh";
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        const QString program = dir.path() + QStringLiteral("/Quavix");
        ASSERT_TRUE(copyTree(QStringLiteral(QUAVIX_PROGRAM_DIR), program));
        QFile::remove(program + QStringLiteral("/Update"));
        QDir().mkpath(program + QStringLiteral("/Data"));
        QDir().mkpath(dir.path() + QStringLiteral("/run"));
        QFile::setPermissions(dir.path() + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path() + QStringLiteral("/run")));
        {
            QFile ini(program + QStringLiteral("/Data/Config.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            // Tracks are heard nowhere: these tests are about the windows, not the sound.
            ini.write("[webServices]\nurl=" + QByteArray::fromStdString(server.baseUrl()) +
                      "\n[BaseSet]\nIsFirstRun=0\nAutoPlaying=0\nAutoLogin=0\nSavePath=" +
                      QFile::encodeName(program) + "/Music/\n[Player]\nAudioOutput=null\n");
        }
        if (withTracks) {
            // Three tracks of the catalogue in the default list, as an earlier run left it.
            QFile list(program + QStringLiteral("/Data/DefaultPlayList.xml"));
            ASSERT_TRUE(list.open(QIODevice::WriteOnly));
            list.write(
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TrackList>\n"
                "<Track TrackID=\"300001\" TrackName=\"First\" ArtistIDList=\"1001\" ArtistNameList=\"A\"/>\n"
                "<Track TrackID=\"300002\" TrackName=\"Second\" ArtistIDList=\"1001\" "
                "ArtistNameList=\"A\"/>\n"
                "<Track TrackID=\"300003\" TrackName=\"Third\" ArtistIDList=\"1001\" ArtistNameList=\"A\"/>\n"
                "</TrackList>\n");
        }
        // The notification area shows the program's icon as the program's start sets it.
        QApplication::setWindowIcon(QIcon(program + QStringLiteral("/images/Main_Icon.png")));
        SetAppFolder(program);
        ResetClientConfig();
        LoadConfig();
        ResetUserInfo();
        ASSERT_TRUE(mutex.acquire());
        form = std::make_unique<TfrmP2PDownload>();
        form->show();
        library = MusicLibrary();
        ASSERT_TRUE(library);
        WAIT_UNTIL(mapped(form.get()) && mapped(library), Slow);
    }
    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<QMenu *>(w))
                m->hide();
        form.reset();
    }

    QString configPath() const { return dir.path() + QStringLiteral("/Quavix/Data/Config.ini"); }

    // The program ends (its main window goes, as at the end of main) and starts again in
    // the same folder, reading its settings afresh.
    void restart()
    {
        form.reset();
        ResetClientConfig();
        LoadConfig();
        ResetUserInfo();
        form = std::make_unique<TfrmP2PDownload>();
        form->show();
        library = MusicLibrary();
        ASSERT_TRUE(library);
        WAIT_UNTIL(mapped(form.get()), Slow);
    }

    // The window gets the keyboard as a click on it would give it.
    void activate(QWidget *w)
    {
        ASSERT_TRUE(xdotool(
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(w->winId())}));
        WAIT_UNTIL(w->isActiveWindow(), Slow);
    }

    // A double-click on a row of the default list, and the wait until it plays.
    void playRow(int row)
    {
        QTreeWidget *list = form->cxTLDLList;
        ASSERT_GT(list->topLevelItemCount(), row);
        const QRect r = list->visualItemRect(list->topLevelItem(row));
        ASSERT_TRUE(pointerDoubleClick(list->viewport(), r.center()));
        TfraPlayer *player = form->Player();
        WAIT_UNTIL(player->CurrentIndex() == row && player->MovieStatus() == 2, Slow)
            << "saw: index " << player->CurrentIndex() << ", status " << player->MovieStatus();
    }

    // Opens the tray's menu and chooses an entry of it.
    void chooseFromTray(const QString &action)
    {
        QWidget *icon = nullptr;
        WAIT_UNTIL((icon = trayIconWindow()) && mapped(icon), Slow) << trayIconState();
        ASSERT_TRUE(pointerClickWindow(icon, 3));
        WAIT_UNTIL(form->pmLL->isVisible(), Slow);
        QAction *a = form->Action(form->pmLL, action);
        ASSERT_TRUE(a);
        WAIT_UNTIL(form->pmLL->actionGeometry(a).isValid(), Slow);
        ASSERT_TRUE(pointerClick(form->pmLL, form->pmLL->actionGeometry(a).center()));
    }

    bool withTracks = false;

    CatalogueServer server;
    QTemporaryDir dir;
    NamedMutex mutex{QLatin1String(Startup::MutexName)};
    std::unique_ptr<TfrmP2PDownload> form;
    TfrmMusicLibraiy *library = nullptr;
};

} // namespace

// The tray icon's menu opens on a right click in the tray, and a left click brings back
// both windows after the main window was closed to the tray.
TEST_F(DesktopWindows, TrayIconOpensItsMenuAndRestoresBothWindows)
{
    QWidget *icon = nullptr;
    WAIT_UNTIL((icon = trayIconWindow()) && mapped(icon), Slow) << trayIconState();
    ASSERT_TRUE(pointerClickWindow(icon, 3));
    WAIT_UNTIL(form->pmLL->isVisible(), Slow);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    WAIT_UNTIL(!form->pmLL->isVisible(), Slow);

    ASSERT_TRUE(pointerClick(form->btnClose));
    WAIT_UNTIL(!form->isVisible() && !library->isVisible(), Slow);
    ASSERT_TRUE(pointerClickWindow(icon, 1));
    WAIT_UNTIL(mapped(form.get()), Slow);
    WAIT_UNTIL(mapped(library), Slow);
    EXPECT_TRUE(form->imgMusicBoxBtn->PictureValue());
}

// After a visit to "我的音乐" and back, a right click in the default list opens its menu.
TEST_F(DesktopWindows, DefaultListMenuOpensAfterATabChange)
{
    ASSERT_TRUE(pointerClick(form->imgMyMusic));
    WAIT_UNTIL(form->CurrentView() != TfrmP2PDownload::ViewDefault && !form->Sliding(), Slow);
    QWidget *back = form->imgDefautPlayList->isVisible() ? static_cast<QWidget *>(form->imgDefautPlayList)
                                                         : static_cast<QWidget *>(form->imgDefPlayList);
    ASSERT_TRUE(pointerClick(back));
    WAIT_UNTIL(form->CurrentView() == TfrmP2PDownload::ViewDefault && !form->Sliding() &&
                   form->cxTLDLList->isVisible(),
               Slow);
    QWidget *viewport = form->cxTLDLList->viewport();
    ASSERT_TRUE(pointerClick(viewport, QPoint(viewport->width() / 2, 12), 3));
    WAIT_UNTIL(form->pmMusicList->isVisible(), Slow);
}

// The music box's own close button hides it for real: the main window's button offers to
// open it again, and opening it puts it back on the screen.
TEST_F(DesktopWindows, MusicBoxCloseButtonAndReopen)
{
    ASSERT_TRUE(pointerClick(library->imgClose));
    WAIT_UNTIL(!mapped(library), Slow);
    WAIT_UNTIL(!form->imgMusicBoxBtn->PictureValue(), Slow);
    EXPECT_EQ(form->imgMusicBoxBtn->toolTip(), QStringLiteral("打开音乐盒"));
    ASSERT_TRUE(pointerClick(form->imgMusicBoxBtn));
    WAIT_UNTIL(mapped(library), Slow);
    EXPECT_EQ(form->imgMusicBoxBtn->toolTip(), QStringLiteral("关闭音乐盒"));
}

// A search typed into the main window's bar shows its results in the music box at once (the
// start page never used); adding them to the default list from the results' menu brings the
// main window to the default list.
TEST_F(DesktopWindows, SearchFromTheMainBarAndAddToTheDefaultList)
{
    ASSERT_TRUE(pointerClick(form->imgMyMusic));
    WAIT_UNTIL(form->CurrentView() != TfrmP2PDownload::ViewDefault && !form->Sliding(), Slow);

    ASSERT_TRUE(pointerClick(form->EdtSearchInfo));
    WAIT_UNTIL(form->EdtSearchInfo->hasFocus(), Slow);
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("a")}));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QTreeView *results = library->cxTLDLList;
    WAIT_UNTIL(results->model() && results->model()->rowCount() >= 2 && mapped(library), Slow);
    WAIT_UNTIL(results->isVisible() && (!library->StartPanel || !library->StartPanel->isVisible()), Slow);
    // What is on top at the first row is the list, not a page over it.
    const QRect first = results->visualRect(results->model()->index(0, 1));
    const QPoint at = results->viewport()->mapTo(library, first.center());
    QWidget *top = library->childAt(at);
    ASSERT_TRUE(top);
    EXPECT_TRUE(top == results->viewport() || results->viewport()->isAncestorOf(top))
        << top->metaObject()->className() << " " << top->objectName().toStdString();

    ASSERT_TRUE(pointerClick(results->viewport(), first.center()));
    ASSERT_TRUE(pointerClick(results->viewport(), first.center(), 3));
    QMenu *menu = library->pmMusicList;
    WAIT_UNTIL(menu->isVisible(), Slow);
    QAction *add = library->Action(menu, QStringLiteral("mniAddDefault"));
    ASSERT_TRUE(add && add->isVisible());
    WAIT_UNTIL(menu->actionGeometry(add).isValid(), Slow);
    ASSERT_TRUE(pointerClick(menu, menu->actionGeometry(add).center()));
    WAIT_UNTIL(form->CurrentView() == TfrmP2PDownload::ViewDefault && !form->Sliding() &&
                   form->cxTLDLList->isVisible() && form->cxTLDLList->topLevelItemCount() >= 1,
               Slow);
}

// A tap on the title bar (press and release with no delay between them) leaves the window
// where it was: moving the pointer afterwards does not drag it along.
TEST_F(DesktopWindows, TappedTitleBarsDoNotFollowThePointer)
{
    for (QWidget *title : {static_cast<QWidget *>(form->imgHeaderBG),
                           library->findChild<QWidget *>(QStringLiteral("imgHeaderBG"))}) {
        ASSERT_TRUE(title);
        QWidget *window = title->window();
        const QPoint before = window->pos();
        const QPoint g = title->mapToGlobal(QPoint(title->width() / 3, title->height() / 2));
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(g.x()),
                             QString::number(g.y()), QStringLiteral("mousedown"), QStringLiteral("1"),
                             QStringLiteral("mouseup"), QStringLiteral("1")}));
        waitUntil([] { return false; }, 300);
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                             QString::number(g.x() + 150), QString::number(g.y() + 120)}));
        // The window manager would move it now if it were still in a move.
        EXPECT_FALSE(waitUntil([&] { return window->pos() != before; }, 1500))
            << window->objectName().toStdString() << " followed the pointer";
        ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        waitUntil([] { return false; }, 200);
    }
}

// A second start of the program without an argument brings the windows back from the tray.
TEST_F(DesktopWindows, ASecondStartShowsTheWindows)
{
    ASSERT_TRUE(pointerClick(form->btnClose));
    WAIT_UNTIL(!form->isVisible() && !library->isVisible(), Slow);
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(dir.path() + QStringLiteral("/Quavix/Quavix"), QStringList());
    ASSERT_TRUE(second.waitForStarted(10000));
    WAIT_UNTIL(second.state() == QProcess::NotRunning, Slow);
    EXPECT_EQ(second.exitCode(), 0);
    WAIT_UNTIL(mapped(form.get()), Slow);
    WAIT_UNTIL(mapped(library), Slow);
}

// "设置" from the tray menu opens the options dialog centred on the main window, in the
// client's skinned frame (no window manager decoration); its own close button closes it.
TEST_F(DesktopWindows, OptionsDialogIsCentredAndSkinned)
{
    QWidget *icon = nullptr;
    WAIT_UNTIL((icon = trayIconWindow()) && mapped(icon), Slow) << trayIconState();
    ASSERT_TRUE(pointerClickWindow(icon, 3));
    WAIT_UNTIL(form->pmLL->isVisible(), Slow);
    QAction *setting = form->Action(form->pmLL, QStringLiteral("miSetting"));
    ASSERT_TRUE(setting);

    // The dialog runs its own loop: it is looked at and closed from a timer in that loop.
    QRect dialogFrame, mainFrame, lastFrame;
    bool frameless = false, closed = false, givenUp = false;
    QElapsedTimer shown;
    QTimer look;
    look.setInterval(50);
    bool busy = false;
    QObject::connect(&look, &QTimer::timeout, [&] {
        // A click waits in a loop of its own, where this timer fires again: one at a time,
        // or the pointer is sent elsewhere between a click's move and its press.
        if (busy)
            return;
        auto *d = qobject_cast<TfrmSetOption *>(QApplication::activeModalWidget());
        if (!d || !mapped(d))
            return;
        if (!shown.isValid())
            shown.start();
        // A dialog that no click could close must not hold the test for ever: it fails.
        if (shown.elapsed() > 20000) {
            givenUp = true;
            d->reject();
            return;
        }
        // The dialog is placed when it shows; on a busy machine the window manager may still
        // be moving it, and a click aimed at where it was would miss.
        const QRect frame = d->frameGeometry();
        const bool settled = frame == lastFrame;
        lastFrame = frame;
        if (!settled)
            return;
        if (dialogFrame.isNull()) {
            dialogFrame = frame;
            mainFrame = form->frameGeometry();
            frameless = d->windowFlags().testFlag(Qt::FramelessWindowHint);
        }
        // Until it goes: a click that lands while the window manager still maps it is lost.
        busy = true;
        closed = pointerClick(d->btnClose) || closed;
        busy = false;
    });
    look.start();
    ASSERT_TRUE(pointerClick(form->pmLL, form->pmLL->actionGeometry(setting).center()));
    WAIT_UNTIL(!dialogFrame.isNull() && closed && !QApplication::activeModalWidget(), Slow);
    EXPECT_FALSE(givenUp) << "the dialog's close button did not close it";
    EXPECT_TRUE(frameless);
    const QPoint off = dialogFrame.center() - mainFrame.center();
    EXPECT_LE(off.manhattanLength(), 4) << "dialog " << dialogFrame.x() << "," << dialogFrame.y() << " main "
                                        << mainFrame.x() << "," << mainFrame.y();
}

namespace {

class DesktopPlayer : public DesktopWindows {
protected:
    DesktopPlayer() { withTracks = true; }
};

} // namespace

// Everything the user set is back after the program ends and starts again: the volume,
// the play mode, the window's place, the music box, and the track, paused where it was
// (or playing on from there when the player is to start by itself), and the mute.
TEST_F(DesktopPlayer, PlayerAndWindowsComeBackAfterARestart)
{
    TfraPlayer *player = form->Player();
    playRow(1);
    ASSERT_TRUE(pointerClick(player->imgPlayerVolum_BG, QPoint(32, 2)));
    WAIT_UNTIL_EQ(player->Volume(), 80, Slow);
    ASSERT_TRUE(pointerClick(player->btnPlayerMode));
    WAIT_UNTIL_EQ(player->PlayMode(), 1, Slow);
    ASSERT_TRUE(pointerClick(player->btnPlayerMode));
    WAIT_UNTIL_EQ(player->PlayMode(), 2, Slow);
    // A click at 60 % of the bar; the position is what the player reports after it.
    const int length = player->TrackLength();
    ASSERT_TRUE(pointerClick(player->imgPlayerProgress_Playing, QPoint(126, 4)));
    WAIT_UNTIL(player->LastPosition() >= length * 6 / 10 - 500, Slow) << "saw: " << player->LastPosition();
    ASSERT_TRUE(xdotool({QStringLiteral("windowmove"), QString::number(form->winId()), QStringLiteral("140"),
                         QStringLiteral("90")}));
    WAIT_UNTIL(form->pos() == QPoint(140, 90), Slow) << "saw: " << form->x() << "," << form->y();
    // Paused, so that the position the next start must come back to stands still.
    ASSERT_TRUE(pointerClick(player->btnPlayerBtn_Play));
    WAIT_UNTIL_EQ(player->PlayState(), 2, Slow);
    const int position = player->LastPosition();

    chooseFromTray(QStringLiteral("miExit"));
    WAIT_UNTIL(!form->isVisible(), Slow);
    restart();
    player = form->Player();
    EXPECT_EQ(form->pos(), QPoint(140, 90));
    WAIT_UNTIL(mapped(library), Slow);
    EXPECT_EQ(library->pos(), QPoint(140 + form->frameGeometry().width(), 90));
    EXPECT_EQ(player->Volume(), 80);
    EXPECT_FALSE(player->Muted());
    EXPECT_EQ(player->PlayMode(), 2);
    EXPECT_EQ(player->btnPlayerMode->toolTip(), QStringLiteral("单曲循环"));
    WAIT_UNTIL(player->CurrentIndex() == 1 && player->MovieStatus() == 2 && player->PlayState() == 2, Slow)
        << "saw: index " << player->CurrentIndex() << ", status " << player->MovieStatus() << ", state "
        << player->PlayState();
    WAIT_UNTIL(std::abs(player->LastPosition() - position) <= 300, Slow)
        << "saw " << player->LastPosition() << ", left at " << position;
    EXPECT_TRUE(player->labTime->text().startsWith(TfraPlayer::TimeText(position)))
        << player->labTime->text().toStdString();
    // It stays where it was: paused means paused.
    waitUntil([] { return false; }, 700);
    EXPECT_LE(std::abs(player->LastPosition() - position), 300);
    EXPECT_EQ(player->PlayState(), 2);

    // Muted, the music box closed, the player to start by itself, and an end by a signal
    // (the window goes without "退出").
    ASSERT_TRUE(pointerClick(player->btnPlayerBtn_Volum));
    WAIT_UNTIL(player->Muted(), Slow);
    ASSERT_TRUE(pointerClick(library->imgClose));
    WAIT_UNTIL(!mapped(library), Slow);
    ASSERT_TRUE(IniFile::write(configPath(), QStringLiteral("BaseSet"), QStringLiteral("AutoPlaying"),
                               QStringLiteral("1"), 0600));
    restart();
    player = form->Player();
    EXPECT_TRUE(player->Muted());
    EXPECT_EQ(player->Volume(), 80);
    WAIT_UNTIL(player->CurrentIndex() == 1 && player->MovieStatus() == 2 && player->PlayState() == 1, Slow)
        << "saw: index " << player->CurrentIndex() << ", status " << player->MovieStatus() << ", state "
        << player->PlayState();
    WAIT_UNTIL(player->LastPosition() > position + 200, Slow) << "saw " << player->LastPosition();
    EXPECT_LT(player->LastPosition(), position + 5000);
    EXPECT_FALSE(waitUntil([&] { return mapped(library); }, 1000)) << "the closed music box came back";
    EXPECT_FALSE(form->imgMusicBoxBtn->PictureValue());
}

// A place kept for a screen that has changed never leaves the window off it: kept inside
// the screen it was on, or placed as on a first start when that screen has gone.
TEST_F(DesktopWindows, AKeptPlaceNeverLeavesTheWindowOffTheScreen)
{
    const QScreen *screen = form->screen();
    ASSERT_TRUE(screen);
    const QRect desk = screen->availableGeometry();
    const QRect firstStart = form->frameGeometry();
    const struct {
        const char *what;
        QString screenName;
        int x, y;
        bool asFirstStart;
    } cases[] = {{"far right and down", screen->name(), desk.right() + 2000, desk.bottom() + 2000, false},
                 {"far left and up", screen->name(), desk.left() - 3000, desk.top() - 900, false},
                 {"on a screen that has gone", QStringLiteral("NoSuchScreen-9"), 40, 40, true},
                 {"inside", screen->name(), desk.left() + 30, desk.top() + 20, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The window is saved again as it goes; the place to test is written after that.
        form.reset();
        for (const auto &[key, value] :
             {std::pair{"Screen", c.screenName}, std::pair{"WindowX", QString::number(c.x)},
              std::pair{"WindowY", QString::number(c.y)}})
            ASSERT_TRUE(
                IniFile::write(configPath(), QStringLiteral("Session"), QLatin1String(key), value, 0600));
        restart();
        const QRect frame = form->frameGeometry();
        EXPECT_TRUE(desk.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        if (c.asFirstStart) {
            EXPECT_EQ(frame.topLeft(), firstStart.topLeft());
        } else if (desk.contains(QRect(QPoint(c.x, c.y), frame.size()))) {
            EXPECT_EQ(frame.topLeft(), QPoint(c.x, c.y));
        }
    }
}

// The keyboard steers the player in both windows: Space, Ctrl+Left/Right, Left/Right,
// Ctrl+Up/Down; Ctrl+F goes to the search bar, where the same keys type and edit; Tab walks
// the player's buttons left to right and a focused button takes Space itself; Escape closes
// a dialog; the help menu lists the keys.
TEST_F(DesktopPlayer, KeysSteerThePlayer)
{
    TfraPlayer *player = form->Player();
    activate(form.get());
    // Before anything plays, Space starts the default list.
    ASSERT_TRUE(keys(QStringLiteral("space")));
    WAIT_UNTIL(player->PlayState() == 1 && player->MovieStatus() == 2, Slow)
        << "saw: state " << player->PlayState() << ", status " << player->MovieStatus();
    ASSERT_TRUE(keys(QStringLiteral("space")));
    WAIT_UNTIL_EQ(player->PlayState(), 2, Slow);
    ASSERT_TRUE(keys(QStringLiteral("space")));
    WAIT_UNTIL_EQ(player->PlayState(), 1, Slow);

    const int before = player->LastPosition();
    ASSERT_TRUE(keys(QStringLiteral("Right")));
    WAIT_UNTIL(player->LastPosition() >= before + 4800, Slow) << "saw " << player->LastPosition();
    const int ahead = player->LastPosition();
    ASSERT_TRUE(keys(QStringLiteral("Left")));
    WAIT_UNTIL(player->LastPosition() <= ahead - 4000, Slow) << "saw " << player->LastPosition();

    EXPECT_EQ(player->Volume(), 50);
    ASSERT_TRUE(keys(QStringLiteral("ctrl+Up")));
    WAIT_UNTIL_EQ(player->Volume(), 60, Slow);
    ASSERT_TRUE(keys(QStringLiteral("ctrl+Down ctrl+Down")));
    WAIT_UNTIL_EQ(player->Volume(), 40, Slow);
    EXPECT_EQ(player->imgPlayerVolum->width(), 16);

    ASSERT_TRUE(keys(QStringLiteral("ctrl+Right")));
    WAIT_UNTIL_EQ(player->CurrentIndex(), 1, Slow);
    // The same keys from the music box.
    activate(library);
    ASSERT_TRUE(keys(QStringLiteral("ctrl+Right")));
    WAIT_UNTIL_EQ(player->CurrentIndex(), 2, Slow);
    ASSERT_TRUE(keys(QStringLiteral("ctrl+Left")));
    WAIT_UNTIL_EQ(player->CurrentIndex(), 1, Slow);

    // Ctrl+F: the search bar has the keyboard, and Space and Left are the bar's.
    ASSERT_TRUE(keys(QStringLiteral("ctrl+f")));
    WAIT_UNTIL(form->EdtSearchInfo->hasFocus() && form->isActiveWindow(), Slow);
    EXPECT_TRUE(form->EdtSearchInfo->text().isEmpty()) << form->EdtSearchInfo->text().toStdString();
    WAIT_UNTIL(player->MovieStatus() == 2, Slow);
    ASSERT_TRUE(keys(QStringLiteral("a space b Left")));
    WAIT_UNTIL(form->EdtSearchInfo->text() == QStringLiteral("a b"), Slow)
        << "saw: " << form->EdtSearchInfo->text().toStdString();
    WAIT_UNTIL_EQ(form->EdtSearchInfo->cursorPosition(), 2, Slow);
    EXPECT_EQ(player->PlayState(), 1);

    // Tab from the search bar reaches the player's buttons, in the order they stand.
    const QList<QWidget *> buttons = {player->btnPlayerBtn_Pre, player->btnPlayerBtn_Play,
                                      player->btnPlayerBtn_Next, player->btnPlayerBtn_Volum,
                                      player->btnPlayerMode};
    QList<QWidget *> seen;
    for (int i = 0; i < 12 && seen.size() < buttons.size(); ++i) {
        QWidget *was = QApplication::focusWidget();
        ASSERT_TRUE(keys(QStringLiteral("Tab")));
        WAIT_UNTIL(QApplication::focusWidget() != was, Slow);
        if (buttons.contains(QApplication::focusWidget()))
            seen.append(QApplication::focusWidget());
    }
    EXPECT_EQ(seen, buttons);
    // The mode button has the keyboard: Space is its click, not play or pause.
    ASSERT_EQ(QApplication::focusWidget(), player->btnPlayerMode);
    const int mode = player->PlayMode();
    ASSERT_TRUE(keys(QStringLiteral("space")));
    WAIT_UNTIL_EQ(player->PlayMode(), (mode + 1) % 3, Slow);
    EXPECT_EQ(player->PlayState(), 1);

    // The help menu lists every key with what it does.
    ASSERT_TRUE(pointerClick(form->btnDown));
    WAIT_UNTIL(form->pmLL->isVisible(), Slow);
    QAction *help = form->Action(form->pmLL, QStringLiteral("miHelp"));
    ASSERT_TRUE(help && help->isVisible());
    ASSERT_TRUE(pointerClick(form->pmLL, form->pmLL->actionGeometry(help).center()));
    WAIT_UNTIL(form->pmHelp->isVisible(), Slow);
    QStringList listed;
    for (QAction *a : form->pmHelp->actions())
        if (!a->isSeparator())
            listed << a->text() + QLatin1Char('=') +
                          (a->shortcut().isEmpty() ? a->text().section(QLatin1Char('\t'), 1)
                                                   : a->shortcut().toString(QKeySequence::PortableText));
    for (const char *key :
         {"Space", "Ctrl+Left", "Ctrl+Right", "=Left", "=Right", "Ctrl+Up", "Ctrl+Down", "Ctrl+F", "Esc"})
        EXPECT_TRUE(listed.join(QLatin1Char('|')).contains(QLatin1String(key)))
            << key << " not in " << listed.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(keys(QStringLiteral("Escape Escape")));
    WAIT_UNTIL(!form->pmLL->isVisible(), Slow);

    // Escape closes a dialog (the options), opened from the menu.
    bool escaped = false, busy = false;
    QTimer look;
    look.setInterval(50);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto *d = qobject_cast<TfrmSetOption *>(QApplication::activeModalWidget());
        if (busy || !d || !mapped(d) || !d->isActiveWindow())
            return;
        busy = true;
        escaped = keys(QStringLiteral("Escape")) || escaped;
        busy = false;
    });
    look.start();
    ASSERT_TRUE(pointerClick(form->btnDown));
    WAIT_UNTIL(form->pmLL->isVisible(), Slow);
    QAction *setting = form->Action(form->pmLL, QStringLiteral("miSetting"));
    ASSERT_TRUE(pointerClick(form->pmLL, form->pmLL->actionGeometry(setting).center()));
    WAIT_UNTIL(escaped && !QApplication::activeModalWidget(), Slow);
    look.stop();
}

// The pointer on a panel's cover in the music box lays the mask over the cover with the
// play button on it; a click on the mask plays the panel into the default list; the
// pointer leaving the cover takes the mask away.
TEST_F(DesktopWindows, HoveredCoversWearTheMask)
{
    ASSERT_TRUE(pointerClick(library->BtnMusicBase));
    TMusicTopics *topics = form->Topics();
    WAIT_UNTIL(!topics->Panels().isEmpty() && topics->Panels().first()->isVisible() &&
                   topics->Panels().first()->Cover()->isVisible(),
               Slow);
    TAlbumPanel *panel = topics->Panels().first();
    TSkinImage *cover = panel->Cover();
    // In from the panel's text, then onto the cover, as a hand moves.
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                         QString::number(panel->mapToGlobal(QPoint(150, 20)).x()),
                         QString::number(panel->mapToGlobal(QPoint(150, 20)).y())}));
    const QPoint onCover = cover->mapToGlobal(cover->rect().center() + QPoint(-cover->width() / 4, 0));
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(onCover.x()),
                         QString::number(onCover.y())}));
    WAIT_UNTIL(topics->MaskedPanel() == panel && library->imgMask->isVisible(), Slow);
    EXPECT_EQ(library->imgMaskBG->geometry(), cover->geometry());
    EXPECT_EQ(library->imgMask->geometry(), library->imgMaskBG->rect());
    EXPECT_TRUE(library->btnPL->isVisible());
    EXPECT_TRUE(library->imgMaskBG->isAncestorOf(library->btnPL));
    // What the pointer is over is the mask, above the cover.
    QWidget *top = QApplication::widgetAt(onCover);
    EXPECT_TRUE(top == library->imgMask || top == library->btnPL)
        << (top ? top->metaObject()->className() : "none");

    const int rowsBefore = form->cxTLDLList->topLevelItemCount();
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    WAIT_UNTIL(form->cxTLDLList->topLevelItemCount() > rowsBefore, Slow)
        << "saw " << form->cxTLDLList->topLevelItemCount() << " rows";

    const QPoint away = panel->mapToGlobal(QPoint(150, 20));
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(away.x()),
                         QString::number(away.y())}));
    WAIT_UNTIL(!library->imgMaskBG->isVisible() && !library->btnPL->isVisible(), Slow);
    EXPECT_EQ(topics->MaskedPanel(), nullptr);
}

// The pair stays docked while the window manager moves the main window to the screen's
// right edge and back: the music box is beside it, on the screen, all the way (on its
// left once there is no room on the right).
TEST_F(DesktopWindows, TheMusicBoxStaysDockedThroughMoves)
{
    const QRect desk = form->screen()->availableGeometry();
    // Beside the main window on the side with room, or, with room on neither side, at the
    // screen's right edge over the main window; on the screen either way.
    auto docked = [&] {
        const QRect m = form->frameGeometry(), b = library->frameGeometry();
        if (!desk.contains(b) || b.top() != m.top() || b.height() != m.height())
            return false;
        const bool roomRight = m.right() + 1 + b.width() <= desk.right() + 1;
        const bool roomLeft = m.left() - b.width() >= desk.left();
        if (!roomRight && !roomLeft)
            return b.right() == desk.right();
        return b.left() == m.right() + 1 || b.right() + 1 == m.left();
    };
    auto where = [&] {
        const QRect m = form->frameGeometry(), b = library->frameGeometry();
        return QStringLiteral("main %1,%2 %3x%4 box %5,%6 %7x%8")
            .arg(m.x())
            .arg(m.y())
            .arg(m.width())
            .arg(m.height())
            .arg(b.x())
            .arg(b.y())
            .arg(b.width())
            .arg(b.height())
            .toStdString();
    };
    WAIT_UNTIL(docked(), Slow) << where();
    const int startX = form->x();
    // To the right edge in steps, as the window manager moves a window that is dragged, and
    // back; the box is looked at after every step.
    const int far = desk.right() + 1 - form->frameGeometry().width();
    auto moveTo = [&](int x) {
        return xdotool({QStringLiteral("windowmove"), QString::number(form->winId()), QString::number(x),
                        QString::number(form->y())}) &&
               waitUntil([&] { return form->x() == x && docked(); }, Slow);
    };
    for (int i = 1; i <= 6; ++i)
        ASSERT_TRUE(moveTo(startX + (far - startX) * i / 6)) << "step " << i << ": " << where();
    EXPECT_EQ(library->frameGeometry().right() + 1, form->frameGeometry().left()) << where();
    for (int i = 5; i >= 0; --i)
        ASSERT_TRUE(moveTo(startX + (far - startX) * i / 6)) << "step back " << i << ": " << where();
    WAIT_UNTIL(std::abs(form->x() - startX) < 60 && docked(), Slow) << where();
}

// Maximised by the window manager, the main window's player spans it with its controls in
// the middle and the music box stays on the screen; restored, the pair is docked again.
// With QUAVIX_SHOTS set to a folder, the desktop is pictured maximised, at the smallest
// size and docked at the screen's edge.
TEST_F(DesktopWindows, MaximiseAndRestoreKeepThePairOnTheScreen)
{
    const QString shots = qEnvironmentVariable("QUAVIX_SHOTS");
    auto shoot = [&](const char *name) {
        if (shots.isEmpty())
            return;
        EXPECT_TRUE(
            form->screen()->grabWindow(0).save(shots + QLatin1Char('/') + QLatin1String(name), "PNG"));
    };
    const QRect desk = form->screen()->availableGeometry();
    const QRect normal = form->frameGeometry();
    TfraPlayer *player = form->Player();
    auto docked = [&] {
        const QRect m = form->frameGeometry(), b = library->frameGeometry();
        return (b.left() == m.right() + 1 || b.right() + 1 == m.left()) && b.top() == m.top() &&
               desk.contains(b);
    };
    WAIT_UNTIL(docked(), Slow);
    waitUntil([] { return false; }, 300);
    shoot("windows-smallest.png");

    form->showMaximized();
    WAIT_UNTIL(form->isMaximized() && form->width() >= desk.width() - 2, Slow) << form->width();
    WAIT_UNTIL(desk.contains(library->frameGeometry()) && mapped(library), Slow)
        << library->x() << "," << library->y();
    EXPECT_EQ(player->width(), form->glsContent->width() - 2);
    EXPECT_EQ(player->imgPlayerBG->width(), player->width());
    // The controls keep their arrangement, in the middle of the frame.
    const int middle = player->btnPlayerBtn_Play->geometry().center().x();
    EXPECT_EQ(player->btnPlayerBtn_Play->x() - player->ImgMusicCover->x(), 112 - 6);
    EXPECT_NEAR(middle, (player->width() - 298) / 2 + 119, 1);
    waitUntil([] { return false; }, 300);
    shoot("windows-maximised.png");

    form->showNormal();
    WAIT_UNTIL(!form->isMaximized() && form->frameGeometry().size() == normal.size() && docked(), Slow)
        << form->width() << " box at " << library->x();
    EXPECT_EQ(player->btnPlayerBtn_Play->x(), 112);

    // Docked at the right edge: the music box goes to the left of the main window.
    ASSERT_TRUE(xdotool({QStringLiteral("windowmove"), QString::number(form->winId()),
                         QString::number(desk.right() + 1 - form->frameGeometry().width()),
                         QString::number(desk.top() + 40)}));
    WAIT_UNTIL(form->frameGeometry().right() == desk.right() && docked(), Slow)
        << form->x() << " box at " << library->x();
    EXPECT_EQ(library->frameGeometry().right() + 1, form->frameGeometry().left());
    waitUntil([] { return false; }, 300);
    shoot("windows-docked-right-edge.png");
}

// A tray that comes after the program (a panel started later in the session) still gets
// the program's icon, and its menu opens. Last of the file: it replaces the session's tray.
TEST_F(DesktopWindows, TheIconComesWithALateTray)
{
    ASSERT_TRUE(form->TrayIcon());
    form.reset();
    // The tray of this display (not of another test's display on the same machine).
    QProcess find;
    find.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--classname"),
                                           QStringLiteral("trayer"), QStringLiteral("getwindowpid")});
    ASSERT_TRUE(find.waitForFinished(10000));
    const qint64 trayPid = QString::fromLatin1(find.readAllStandardOutput())
                               .trimmed()
                               .split(QLatin1Char('\n'))
                               .value(0)
                               .toLongLong();
    ASSERT_GT(trayPid, 0) << "no tray on the display";
    ASSERT_EQ(::kill(pid_t(trayPid), SIGTERM), 0);
    WAIT_UNTIL(!QSystemTrayIcon::isSystemTrayAvailable(), Slow);

    form = std::make_unique<TfrmP2PDownload>();
    form->show();
    WAIT_UNTIL(mapped(form.get()), Slow);
    EXPECT_FALSE(form->TrayIcon());
    // The panel comes: a tray like the session's, which lives on until the display ends.
    ASSERT_TRUE(QProcess::startDetached(
        QStringLiteral("trayer"),
        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
         QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
         QStringLiteral("120"), QStringLiteral("--heighttype"), QStringLiteral("pixel"),
         QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
         QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("false")}));
    QWidget *icon = nullptr;
    WAIT_UNTIL((icon = trayIconWindow()) && mapped(icon), Slow) << "no icon in the late tray";
    EXPECT_TRUE(form->TrayIcon());
    ASSERT_TRUE(pointerClickWindow(icon, 3));
    WAIT_UNTIL(form->pmLL->isVisible(), Slow);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    WAIT_UNTIL(!form->pmLL->isVisible(), Slow);
}
