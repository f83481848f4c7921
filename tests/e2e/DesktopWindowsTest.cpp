// The main window and the music box on a real X desktop: a window manager, a notification
// area, and the user's hand as the X server sees it (xdotool moves the pointer and presses
// its buttons at widget positions; nothing calls a handler or opens a menu directly).
#include "client/app/Common_Config.h"
#include "client/app/uStartup.h"
#include "client/ui/skin/uExBoolImage.h"
#include "client/ui/skin/uExImage.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/ufrmMusicLibraiy.h"
#include "client/ui/ufrmP2PDownload.h"
#include "client/ui/ufrmSetOption.h"
#include "client/webapi/uUserInfo.h"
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

// The window is on the screen as the X server sees it (mapped and viewable).
bool mapped(QWidget *w)
{
    if (!w->isVisible() || !w->windowHandle())
        return false;
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w->winId())});
    return p.waitForFinished(10000) && p.readAllStandardOutput().contains("IsViewable");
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
            ini.write("[webServices]\nurl=" + QByteArray::fromStdString(server.baseUrl()) +
                      "\n[BaseSet]\nIsFirstRun=0\nAutoPlaying=0\nAutoLogin=0\nSavePath=" +
                      QFile::encodeName(program) + "/Music/\n");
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
    WAIT_UNTIL((icon = trayIconWindow()) && mapped(icon), Slow);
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
    WAIT_UNTIL((icon = trayIconWindow()) && mapped(icon), Slow);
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
