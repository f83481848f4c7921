// The client's process entry.
#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/app/uStartup.h"
#include "client/app/uTraceM.h"
#include "client/p2p/uSharing.h"
#include "client/ui/skin/uSkinAccessible.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uAccessibleNames.h"
#include "client/ui/uDialogCommon.h"
#include "client/ui/ufrmMusicLibraiy.h"
#include "client/ui/ufrmP2PDownload.h"
#include "platform/NamedMutex.h"
#include "platform/WindowChannel.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QSocketNotifier>
#include <clocale>
#include <csignal>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalFds[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalFds[0], &c, 1);
}

// SIGTERM and SIGINT end the message loop, so settings are written as on a normal close.
void quitOnSignals(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, &app);
    // exit, not quit: quit asks every window to close first, and the main window refuses
    // (it only hides into the notification area), which would leave the signal unheard.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

QString executableFolder(const char *argv0)
{
    QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString target = self.symLinkTarget();
    return QFileInfo(target.isEmpty() ? QString::fromLocal8Bit(argv0) : target).absolutePath();
}

// glibc adapts its thresholds to the largest block freed so far: once a few big buffers
// have come and gone (a decoded cover, a stream's cache), freed memory stays with the
// process, and every short-lived worker thread (play address, pictures, mpv's demuxer)
// leaves an arena of some 10 MB behind. Fixed thresholds give it back; two arenas are
// plenty for a desktop client. Playing for a minute this took the client from 137 MB to
// 97 MB resident.
void tuneAllocator()
{
#if defined(__GLIBC__)
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    ::mallopt(M_ARENA_MAX, 2);
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    tuneAllocator();
    // Settings are loaded before anything else, as every later step reads them.
    SetAppFolder(executableFolder(argv[0]));
    LoadConfig();

    const QString argument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString handOverText = Startup::HandOverText(argument);
    const QByteArray record = Startup::HandOverRecord(handOverText);

    NamedMutex mutex{QLatin1String(Startup::MutexName)};
    if (!mutex.acquire() && mutex.alreadyExisted()) {
        // A client runs already: hand it our argument and end, without a window.
        WindowChannel::sendCopyData(QLatin1String(Startup::MainWindowTitle), record);
        // This process ends here with nobody to tell; the running client keeps its own.
        (void)SaveSettings();
        return 0;
    }

    // Only now, as the one instance: a save killed half-way left its temporary copy.
    for (const QString &left : Startup::RemoveSaveLeftovers())
        Trace(QStringLiteral("removed the leftover of an interrupted save: ") + left);

    // Window placement (docking, snapping) needs X; prefer it where a display exists.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    LoadQtTranslations();
    quitOnSignals(app);
    // The main window lives in the notification area: hiding the last window does not end
    // the program, only "退出" (or a signal) does.
    QApplication::setQuitOnLastWindowClosed(false);

    Startup::StartUpdater();
    // The application title names the program in the taskbar and in message boxes. It is not
    // set as Qt's display name: that would be appended to every window caption, and the
    // main window must carry exactly the caption a second start looks for.
    QApplication::setApplicationName(QStringLiteral("Quavix"));
    InstallSkinAccessibility();
    QApplication::setWindowIcon(QIcon(ImagesFolder() + QStringLiteral("Player_DefaultCD.png")));
    Startup::RegisterFlashTrust();

    int rc = 0;
    {
        TfrmP2PDownload form;
        NameForAssistiveTechnology(&form);
        if (TfrmMusicLibraiy *library = MusicLibrary())
            NameForAssistiveTechnology(library);
        // Sharing runs as long as the program does.
        form.Topics()->Sharing().Start();
        form.show();
        form.WMCopyData(record);
        rc = QApplication::exec();
    }
    mutex.release();
    // On the way out there is nobody left to tell; the file keeps the last stored settings.
    (void)SaveSettings();
    return rc == 0 ? 0 : rc;
}
