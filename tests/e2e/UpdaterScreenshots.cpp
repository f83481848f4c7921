// Draws the updater's windows, questions and alerts into PNG files for the documentation, with
// the pictures of the built program folder, and a picture of them together on a desktop:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/tests/e2e/updater_screenshots docs
#include "platform/AppFolder.h"
#include "updater/uCloseQuery.h"
#include "updater/uDesktopAlert.h"
#include "updater/uLoadVerXML.h"
#include "updater/uNewVersionTip.h"
#include "updater/uSetProxy.h"
#include "updater/uSetupHint.h"
#include "updater/uUpdatePictures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {

// Puts the updater's windows one by one into a chosen state and saves each as a PNG in the folder
// named by the first argument, or in the current one. save() shows, settles, captures and hides a
// widget, and write() stores the pixmap and reports the result. main() gathers the results in ok,
// so a failed picture does not stop the later ones but makes the exit code 1. One engine window is
// carried from its first state through downloading to installed, so the order of those steps
// matters. The desktop picture is made last, and only on X11.
const QString Notice = QStringLiteral("Quavix在线更新提示：");

// Runs the event loop for about 300 ms so that pending show, move and paint events are handled
// before a capture. The short sleep leaves processor time to the display server.
void settle()
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

bool write(const QPixmap &pm, const QString &folder, const QString &name)
{
    // A null pixmap, as from a failed grab, counts as a failure without a file being written. The
    // format follows from the suffix of the name.
    const bool ok = !pm.isNull() && pm.save(folder + QLatin1Char('/') + name);
    std::printf("%s %s\n", ok ? "wrote" : "cannot write", qPrintable(name));
    return ok;
}

bool save(QWidget &w, const QString &folder, const QString &name)
{
    // On a display the picture is what the screen shows; without one, what the widget draws.
    const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
    // A grab from the screen needs the window to lie inside it; a widget that draws itself can be
    // anywhere.
    if (onScreen)
        w.move(40, 40);
    w.show();
    w.raise();
    settle();
    // Read only after settling, because the window system may still place the window or add a
    // frame once it is shown.
    const QRect r = w.frameGeometry();
    const QPixmap pm = onScreen ? w.screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()) : w.grab();
    const bool ok = write(pm, folder, name);
    // Hidden at once, so that it cannot cover or show behind the next window in a screen grab.
    w.hide();
    return ok;
}

// Changes the widgets only; no download runs. In the progress text arg() replaces just %1 and the
// last percent sign stays, so 45 gives "总进度：45%".
void setDownloading(TfrmLoadVerXML &engine, int percent)
{
    engine.lblInfo->setText(QStringLiteral("正在下载更新，请稍候..."));
    engine.labprogress->setText(QStringLiteral("总进度：%1%").arg(percent));
    engine.pbgDownBar->setValue(percent);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // The pictures come from the build's program folder, as the installed updater finds them.
    SetAppFolder(QStringLiteral(QUAVIX_PROGRAM_DIR "/"));
    // Must follow the call that sets the folder, since the icon is looked up there, and needs the
    // QApplication, since it holds pixmaps.
    QApplication::setWindowIcon(UpdatePictures::programIcon());
    QTemporaryDir folder;
    bool ok = true;

    const QString caption = QStringLiteral("Quavix客户端在线更新 ");
    TfrmLoadVerXML engine(nullptr, folder.path(), {});
    engine.setWindowTitle(caption);
    // save() stands before && on purpose: with ok first, one failure would skip all the later
    // pictures.
    ok = save(engine, out, QStringLiteral("updater-engine.png")) && ok;
    setDownloading(engine, 45);
    ok = save(engine, out, QStringLiteral("updater-downloading.png")) && ok;

    engine.lblInfo->setText(QStringLiteral("正在更新系统，请稍候..."));
    engine.labprogress->setText(QStringLiteral("安装进度：60%"));
    engine.pbgDownBar->setValue(60);
    engine.BeginInstall();
    ok = save(engine, out, QStringLiteral("updater-installing.png")) && ok;
    engine.EndInstall(true);
    // Set after EndInstall, so the picture has these texts whatever that call leaves in the
    // labels.
    engine.lblInfo->setText(QStringLiteral("更新完成"));
    engine.labprogress->setText(QStringLiteral("安装进度：100%"));
    engine.pbgDownBar->setValue(100);
    ok = save(engine, out, QStringLiteral("updater-installed.png")) && ok;

    TfrmNewVersionTip tip(nullptr);
    ok = save(tip, out, QStringLiteral("updater-new-version.png")) && ok;
    TfrmCloseQuery query(nullptr);
    ok = save(query, out, QStringLiteral("updater-close-query.png")) && ok;
    TfrmSetupHint hintRunning(nullptr, QStringLiteral("Quavix"), true);
    ok = save(hintRunning, out, QStringLiteral("updater-setup-hint.png")) && ok;

    // Example values, so that the dialog is drawn filled in. The same dialog appears again in the
    // desktop picture.
    TProxySetting proxy;
    proxy.Type = QStringLiteral("2");
    proxy.Host = QStringLiteral("192.168.1.10");
    proxy.Port = QStringLiteral("8080");
    proxy.User = QStringLiteral("zhang");
    proxy.Password = QStringLiteral("secret");
    TfrmSetProxy proxyDialog(nullptr);
    proxyDialog.setSetting(proxy);
    ok = save(proxyDialog, out, QStringLiteral("updater-proxy.png")) && ok;

    struct Alert {
        const char *file;
        QString header, text;
        int picture;
    };
    // The desktop picture takes rows 2 and 3 by index, so a row added or moved before them changes
    // what it shows.
    const QList<Alert> alerts = {
        {"updater-install-failed.png", Notice,
         QStringLiteral("自动更新程序出错，为了确保客户端能正常运行，建议重新安装客户端。"),
         UpdatePictures::Failed},
        {"updater-disk-full.png", Notice, QStringLiteral("您的磁盘空间不足，自动更新下载过程出错。"),
         UpdatePictures::ServerError},
        {"updater-service-failed.png", Notice,
         QStringLiteral("自动更新检测超时，建议重启客户端进行更新检测。"), UpdatePictures::ServerError},
        {"updater-uptodate.png", QStringLiteral("在线更新提示："), QStringLiteral("当前版本已是最新版本"),
         UpdatePictures::Download},
    };
    for (const Alert &a : alerts) {
        TDesktopAlert alert(a.header, a.text, UpdatePictures::alertPicture(a.picture), 5);
        // The alert lives on the stack; if closing it deleted it, it would be destroyed twice.
        alert.setAttribute(Qt::WA_DeleteOnClose, false);
        ok = save(alert, out, QString::fromLatin1(a.file)) && ok;
    }

    // Together on a desktop: the progress window, the proxy settings and two alerts stacked
    // above the lower right corner.
    QScreen *screen = QGuiApplication::primaryScreen();
    // The whole screen is grabbed below, which needs a real X display. Without one the picture is
    // left out and ok stays as it is, so the exit code does not count it as a failure.
    if (screen && QGuiApplication::platformName() == QLatin1String("xcb")) {
        // A window in the middle of its downloads, as the engine shows it.
        TfrmLoadVerXML downloading(nullptr, folder.path(), {});
        downloading.setWindowTitle(caption);
        setDownloading(downloading, 42);
        downloading.move(100, 100);
        downloading.show();
        proxyDialog.move(700, 100);
        proxyDialog.show();
        const QRect area = screen->availableGeometry();
        TDesktopAlert upToDate(alerts[3].header, alerts[3].text,
                               UpdatePictures::alertPicture(alerts[3].picture), 5);
        TDesktopAlert failed(alerts[2].header, alerts[2].text,
                             UpdatePictures::alertPicture(alerts[2].picture), 5);
        for (TDesktopAlert *a : {&upToDate, &failed})
            a->setAttribute(Qt::WA_DeleteOnClose, false);
        // QRect::right() is the last column inside, not one past it. On an area 1280 wide starting
        // at 0 it is 1279, so an alert 300 wide gets x = 971 and covers columns 971 to 1270.
        failed.move(area.right() - failed.width() - 8, area.bottom() - failed.height() - 8);
        // Placed from the other alert's position, so that one must be moved first. Its own height
        // plus 14 leaves 14 free rows between the two.
        upToDate.move(failed.x(), failed.y() - upToDate.height() - 14);
        upToDate.show();
        failed.show();
        settle();
        ok = write(screen->grabWindow(0), out, QStringLiteral("updater-desktop.png")) && ok;
    } else {
        std::printf("updater-desktop.png needs an X display (xvfb-run)\n");
    }
    return ok ? 0 : 1;
}
