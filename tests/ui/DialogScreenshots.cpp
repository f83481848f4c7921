// Not a test: draws the sign-in, options, play-list and delete dialogs into docs/.
// Run under xvfb-run: ui_dialog_screenshots [output folder]
#include "client/app/Common_Config.h"
#include "client/ui/uDialogCommon.h"
#include "client/ui/ufrmDelConfirm.h"
#include "client/ui/ufrmLogin.h"
#include "client/ui/ufrmPlayListInfo.h"
#include "client/ui/ufrmSetOption.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

namespace {

// Shows `w`, waits for it to be exposed, writes its picture into `folder` and hides it again.
// False means the window did not come up or the file could not be written, which main counts as
// one failure.
bool save(QWidget *w, const QString &folder, const char *name)
{
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        return false;
    // Exposed means the window is on the screen, not that its layout and painting have settled;
    // the wait runs the event loop for that before the grab.
    QTest::qWait(200);
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    // The format follows from the suffix in `name`. QPixmap::save makes no folders, so `folder`
    // has to exist already.
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    w->hide();
    return ok;
}

// Grabs the next message box that opens into `name` and closes it.
void grabNextBox(const QString &folder, const char *name, bool *ok)
{
    // On the heap because grabNextBox returns before the box opens. `ok` is written later, from
    // the timer, so it has to point to something that lives until the box is closed.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, folder, name, ok] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before the wait below: that wait runs the event loop, where another timeout
        // would enter this lambda again and grab the same box twice.
        poll->stop();
        poll->deleteLater();
        QTest::qWait(200);
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        *ok = box->grab().save(path);
        std::printf("%s %s\n", *ok ? "wrote" : "could not write", qPrintable(path));
        box->accept();
    });
    poll->start(50);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QUAVIX_SOURCE_DIR "/docs");
    ScopedXdgHome home;
    // Removed with its contents when main returns; the images link goes with it, the pictures it
    // points to stay.
    QTemporaryDir program;
    QDir(program.path()).mkpath(QStringLiteral("Data"));
    QFile::link(QStringLiteral(QUAVIX_PROGRAM_DIR "/images"), program.filePath(QStringLiteral("images")));
    SetAppFolder(program.path() + QStringLiteral("/"));
    ResetClientConfig();
    SetAppFolder(program.path() + QStringLiteral("/"));
    LoadConfig();
    if (!SaveUser(QStringLiteral("demo"), QStringLiteral("demo123")))
        qWarning("the remembered account could not be stored");
    ClientConfig().userId = QStringLiteral("demo");
    ClientConfig().password = QStringLiteral("demo123");
    ClientConfig().rmPWD = true;
    ClientConfig().AutoLogin = true;

    // `!save(...)` adds 1 for a picture that failed and 0 for one written, so one failure does not
    // keep the later pictures from being drawn.
    int failures = 0;
    {
        TfrmLogin f;
        f.PrepareShow();
        failures += !save(&f, out, "dialog-login.png");
    }
    {
        // A user's folder, not the temporary program folder's default.
        ClientConfig().SavePath = QStringLiteral("/home/demo/音乐/");
        TfrmSetOption f;
        // The devices a desktop with a USB headset lists, the headset chosen.
        f.SetAudioDevices({{QStringLiteral("auto"), QStringLiteral("Autoselect device")},
                           {QStringLiteral("pulse/alsa_output.pci-0000_00_1f.3.analog-stereo"),
                            QStringLiteral("内置音频 模拟立体声")},
                           {QStringLiteral("pulse/alsa_output.usb-Headset-00.analog-stereo"),
                            QStringLiteral("USB Headset 模拟立体声")}});
        ClientConfig().AudioDevice = QStringLiteral("pulse/alsa_output.usb-Headset-00.analog-stereo");
        // Called after the device list and the chosen device are in place, since the item it
        // selects depends on both.
        f.Fill();
        failures += !save(&f, out, "dialog-options.png");
        ClientConfig().AudioDevice.clear();
    }
    {
        TfrmPlayListInfo f;
        f.Setup(true, QStringLiteral("周末午后听的轻音乐"), QStringLiteral("已选择 3 首歌曲"),
                QStringLiteral("周末轻音乐"));
        failures += !save(&f, out, "dialog-playlist.png");
    }
    {
        TfrmDelConfirm f(0);
        failures += !save(&f, out, "dialog-delete.png");
    }
    // Needed by the message boxes below, whose standard buttons take their words from Qt's own
    // translations.
    LoadQtTranslations();
    {
        // A sign-in while the catalogue service is not there: nothing listens on port 9.
        ClientConfig().System.url = QStringLiteral("http://127.0.0.1:9/LyranoApis/requestLyrano?method=");
        ClientConfig().System.userUrl = ClientConfig().System.url;
        TfrmLogin f;
        f.PrepareShow();
        f.show();
        failures += !QTest::qWaitForWindowExposed(&f);
        bool ok = false;
        // Armed before the click, which does not return until the box is closed. `ok` stays false
        // if no picture was written.
        grabNextBox(out, "message-signin-unreachable.png", &ok);
        f.imgLoginClick();
        failures += !ok;
    }
    {
        // A play list the service would not make, over the window it belongs to.
        QWidget window;
        window.resize(600, 400);
        window.show();
        failures += !QTest::qWaitForWindowExposed(&window);
        bool ok = false;
        grabNextBox(out, "message-playlist-failed.png", &ok);
        InformationBox(&window, QStringLiteral("提示"), QStringLiteral("添加歌单失败：其他错误"));
        failures += !ok;
    }
    return failures == 0 ? 0 : 1;
}
