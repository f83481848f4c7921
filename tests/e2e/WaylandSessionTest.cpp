// The client on a Wayland desktop: the real program under a real compositor (weston,
// headless, drawing in memory), judged from the compositor's own screenshots: both windows
// must be on its screen, painted, with nothing of X11 in reach (no DISPLAY at all).
#include "tests/support/CatalogueServer.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace quavix::test;

namespace {

// Runs the client under a headless weston in a private runtime folder and takes screenshots until
// two images from the program folder are found in the same one. findPicture() does the search, and
// Process ends weston and the client however the test is left. One environment is built in two
// steps: without any display for the compositor, then with its socket for the client and the
// screenshooter. The socket must therefore exist before the client starts. Slow limits the long
// waits, in milliseconds.
constexpr int Slow = 30000;
// A name, not a path: Wayland looks for it in XDG_RUNTIME_DIR. Each run has its own such folder,
// so parallel runs do not collide.
const QString Socket = QStringLiteral("quavix-wayland");

// Where `part` is drawn unscaled in `screen`: its opaque pixels match within a small
// tolerance (the compositor blends nothing over them). Empty when it is nowhere.
std::optional<QPoint> findPicture(const QImage &screen, const QImage &part)
{
    const QImage s = screen.convertToFormat(QImage::Format_ARGB32);
    const QImage p = part.convertToFormat(QImage::Format_ARGB32);
    // Pixels that are partly transparent take on the colour of what lies behind them, so only
    // those with alpha 255 can be compared.
    QList<QPoint> opaque;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            if (qAlpha(p.pixel(x, y)) == 255)
                opaque.append({x, y});
    // With so few pixels a match could turn up by chance on a plain area, and with none every
    // position would match. A null image ends here too.
    if (opaque.size() < 16)
        return std::nullopt;
    auto close = [](QRgb a, QRgb b) {
        // The tolerance holds for each channel alone: 200 against 206 still matches, 200 against
        // 207 does not.
        return qAbs(qRed(a) - qRed(b)) <= 6 && qAbs(qGreen(a) - qGreen(b)) <= 6 &&
               qAbs(qBlue(a) - qBlue(b)) <= 6;
    };
    // The bounds keep the part wholly inside the screen: one 40 wide on a screen 1280 wide is
    // tried up to x = 1240. A screen smaller than the part, or a null one, gives no round at all.
    for (int y = 0; y + p.height() <= s.height(); ++y) {
        for (int x = 0; x + p.width() <= s.width(); ++x) {
            bool all = true;
            for (const QPoint &o : opaque) {
                if (!close(s.pixel(x + o.x(), y + o.y()), p.pixel(o))) {
                    all = false;
                    // Leaving at the first mismatch is what keeps trying every position
                    // affordable.
                    break;
                }
            }
            if (all)
                return QPoint(x, y);
        }
    }
    return std::nullopt;
}

// Looks for the plugin file without loading it. An empty result makes the test skip, where the
// client would otherwise fail to start.
QString qtWaylandPlugin()
{
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    const QStringList found = platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files);
    return found.isEmpty() ? QString() : platforms.filePath(found.first());
}

struct Process {
    QProcess p;
    // Asks the process to end, and kills it if it is still there after five seconds. An ASSERT
    // returns from the test early, so this cleanup cannot be left to the test's last lines.
    ~Process()
    {
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            if (!p.waitForFinished(5000)) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    }
};

} // namespace

TEST(WaylandSession, BothWindowsShowUnderAWaylandCompositor)
{
    const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
    const QString shooter = QStandardPaths::findExecutable(QStringLiteral("weston-screenshooter"));
    if (weston.isEmpty() || shooter.isEmpty() || qtWaylandPlugin().isEmpty())
        GTEST_SKIP()
            << "needs weston, weston-screenshooter and Qt's Wayland platform (scripts/setup installs them)";

    CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    // The server's address goes into the configuration, so the server has to be running before the
    // folder is made.
    const ProgramFolder program(ProgramFolderOptions().withWholeBuild().notCurrent().withConfigIni(
        "[webServices]\nurl=" + QByteArray::fromStdString(server.baseUrl()) +
        "\n[BaseSet]\nIsFirstRun=1\nAutoPlaying=1\nAutoLogin=0\n[Player]\nAudioOutput=null\n"));
    ASSERT_TRUE(program.isValid()) << program.errorText().toStdString();

    QTemporaryDir run;
    ASSERT_TRUE(run.isValid());
    // The XDG rules want the runtime folder open to its owner only.
    QFile::setPermissions(run.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run.path());
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));

    // The screenshooter protocol is offered with --debug only; pixman draws without a GPU.
    Process compositor;
    compositor.p.setProcessEnvironment(env);
    compositor.p.setProcessChannelMode(QProcess::MergedChannels);
    compositor.p.start(weston, {QStringLiteral("--backend=headless-backend.so"),
                                QStringLiteral("--use-pixman"), QStringLiteral("--socket=") + Socket,
                                QStringLiteral("--width=1280"), QStringLiteral("--height=800"),
                                QStringLiteral("--idle-time=0"), QStringLiteral("--debug")});
    ASSERT_TRUE(compositor.p.waitForStarted(5000));
    // Also ends when weston exits, so a failed start is reported at once with its output and not
    // after the full wait.
    WAIT_UNTIL(QFile::exists(run.filePath(Socket)) || compositor.p.state() == QProcess::NotRunning, Slow);
    ASSERT_EQ(compositor.p.state(), QProcess::Running) << compositor.p.readAll().toStdString();

    env.insert(QStringLiteral("WAYLAND_DISPLAY"), Socket);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // Declared after the compositor and so destroyed before it: the client ends while its display
    // still exists.
    Process client;
    client.p.setProcessEnvironment(env);
    client.p.setProcessChannelMode(QProcess::MergedChannels);
    client.p.start(program.file(QStringLiteral("Quavix")), {});
    ASSERT_TRUE(client.p.waitForStarted(5000));

    const QImage player(program.file(QStringLiteral("images/PlayerBtn_Next.png")));
    const QImage musicBox(program.file(QStringLiteral("images/MenuBtn_selectTitle_MusicLibrary.png")));
    // A file that did not load would never be found on the screen and would look like a missing
    // window.
    ASSERT_FALSE(player.isNull());
    ASSERT_FALSE(musicBox.isNull());

    QTemporaryDir shots;
    ASSERT_TRUE(shots.isValid());
    QImage screen;
    std::optional<QPoint> playerAt, musicBoxAt;
    (void)waitUntil(
        [&] {
            // Returning true here only stops the waiting. The result is ignored, and the checks
            // after the wait tell a client that ended from one that was found.
            if (client.p.state() == QProcess::NotRunning)
                return true;
            // Emptied before each shot, so that the first file found below is the new one and not
            // an older screenshot.
            QDir(shots.path()).removeRecursively();
            QDir().mkpath(shots.path());
            QProcess shoot;
            shoot.setProcessEnvironment(env);
            shoot.setWorkingDirectory(shots.path());
            shoot.start(shooter, {});
            // A shot that hangs or leaves no file is not a failure yet; the next round tries
            // again.
            if (!shoot.waitForFinished(10000))
                return false;
            const QStringList files = QDir(shots.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
            if (files.isEmpty())
                return false;
            screen = QImage(QDir(shots.path()).filePath(files.first()));
            playerAt = findPicture(screen, player);
            musicBoxAt = findPicture(screen, musicBox);
            // Both positions are set anew from each shot, so the two windows must be visible at
            // the same time.
            return playerAt && musicBoxAt;
        },
        Slow);
    ASSERT_EQ(client.p.state(), QProcess::Running) << "the client ended under Wayland:\n"
                                                   << client.p.readAll().toStdString();
    // Kept only on failure, and outside the shots folder, which is deleted with the test.
    if (!(playerAt && musicBoxAt) && !screen.isNull())
        screen.save(QDir::temp().filePath(QStringLiteral("quavix-wayland-screen.png")));
    EXPECT_TRUE(playerAt) << "the main window's player is not on the compositor's screen (saved in "
                          << QDir::tempPath().toStdString() << "/quavix-wayland-screen.png)";
    EXPECT_TRUE(musicBoxAt) << "the music box is not on the compositor's screen";
    // Fails as well when no screenshot was ever read, since a null image has size 0 by 0.
    EXPECT_TRUE(screen.width() == 1280 && screen.height() == 800);

    // On Unix this sends SIGTERM. A client that merely died of the signal would count as
    // CrashExit, so the checks below demand that it handles the signal and leaves with code 0.
    client.p.terminate();
    EXPECT_TRUE(client.p.waitForFinished(Slow));
    EXPECT_EQ(client.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.p.exitCode(), 0) << client.p.readAll().toStdString();
}
