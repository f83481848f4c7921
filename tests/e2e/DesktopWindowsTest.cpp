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
#include "client/webapi/uUserInfo.h"
#include "platform/NamedMutex.h"
#include "tests/support/CatalogueServer.h"
#include "tests/support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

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
    if (!xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(g.x()),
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
