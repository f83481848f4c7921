// The client started as a user starts it, twice: the second start hands its argument to the
// first and ends, and only the first runs the updater.
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using quavix::test::waitUntil;

namespace {

// Processes whose command line names the given program (scripts included).
int runningProcessesOf(const QString &program)
{
    int n = 0;
    // /proc gives command lines as raw bytes, so the path is encoded the same way as a file name.
    const QByteArray needle = QFile::encodeName(program);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile cmd(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        // Entries that are not processes have no cmdline and fail to open, as does a process that
        // has just ended; both are skipped. Searching the whole line finds a script too, where the
        // interpreter comes first and the path is an argument.
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains(needle))
            ++n;
    }
    return n;
}

// The prefix is 11 characters long, so "hand-over: 111,0,0" yields "111,0,0". Other output lines
// are ignored.
QStringList handOvers(const QByteArray &output)
{
    QStringList out;
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith("hand-over: "))
            out << QString::fromUtf8(line.mid(11));
    return out;
}

} // namespace

TEST(Startup, SecondStartHandsItsArgumentToTheFirstAndEnds)
{
    ScopedXdgHome home;
    QTemporaryDir dir;
    const QString folder = dir.path();
    // The program runs from a copy in a fresh folder, so the Update, Log and Data entries beside
    // it belong to this test.
    for (const char *name : {"Quavix", "Install.ini"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUAVIX_PROGRAM_DIR "/") + QLatin1String(name),
                                folder + QLatin1Char('/') + QLatin1String(name)));
    // A stand-in updater that records how it was started.
    {
        // The inner block closes the file before a client can start it: Linux refuses to execute a
        // file that is still open for writing.
        QFile update(folder + QStringLiteral("/Update"));
        ASSERT_TRUE(update.open(QIODevice::WriteOnly));
        // The script appends with >>, so a second updater start would add a line and break the
        // count of one below.
        update.write("#!/bin/sh\nmkdir -p \"$(dirname \"$0\")/Log\"\n"
                     "echo \"started $*\" >> \"$(dirname \"$0\")/Log/UpdateStarts.log\"\n");
    }
    QFile::setPermissions(folder + QStringLiteral("/Update"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(QDir().mkpath(home.dataHome() +
                              QStringLiteral("/Macromedia/Flash Player/#Security/FlashPlayerTrust")));

    QProcess first;
    first.setProcessChannelMode(QProcess::SeparateChannels);
    first.start(folder + QStringLiteral("/Quavix"), {QStringLiteral("CALLQUAVIX:111,0,0")});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray firstOut;
    // Reading drains the process's buffer, so the pieces are gathered in firstOut. The wait also
    // makes sure the first client is up and handling arguments before the second is started.
    ASSERT_TRUE(waitUntil(
        [&] {
            firstOut += first.readAllStandardOutput();
            return handOvers(firstOut).size() == 1;
        },
        20000))
        << firstOut.constData();
    EXPECT_EQ(handOvers(firstOut), QStringList{QStringLiteral("111,0,0")});

    QProcess second;
    // Here the keyword is in lower case with other text before it, yet the part after the colon
    // must arrive as "222,1,0".
    second.start(folder + QStringLiteral("/Quavix"), {QStringLiteral("abccallquavix:222,1,0")});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(handOvers(second.readAllStandardOutput()).isEmpty()); // it made no window of its own

    ASSERT_TRUE(waitUntil(
        [&] {
            firstOut += first.readAllStandardOutput();
            // With >= a surplus hand-over ends the wait at once and shows up in the exact
            // comparison below, instead of running into the timeout.
            return handOvers(firstOut).size() >= 2;
        },
        20000));
    EXPECT_EQ(handOvers(firstOut), (QStringList{QStringLiteral("111,0,0"), QStringLiteral("222,1,0")}));

    // Only the first start ran the updater, with its product keyword.
    const QString updateExe = folder + QStringLiteral("/Update");
    // The log is read once no updater is running, so its line is complete. The second client has
    // already ended by then, and an updater started by it would be counted here too.
    ASSERT_TRUE(waitUntil([&] { return runningProcessesOf(updateExe) == 0; }, 20000));
    QFile log(folder + QStringLiteral("/Log/UpdateStarts.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Without trimmed() the final newline would make split return an extra empty element, and one
    // start would count as two.
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QByteArray("started LyranoMusic"));

    // The trust list names the program folder.
    QFile trust(home.dataHome() +
                QStringLiteral("/Macromedia/Flash Player/#Security/FlashPlayerTrust/CustomerTruct.cfg"));
    ASSERT_TRUE(trust.open(QIODevice::ReadOnly));
    // The canonical path is compared because the temporary folder may be reached through a
    // symbolic link. The entry ends with a slash and CRLF.
    EXPECT_EQ(trust.readAll(),
              QFile::encodeName(QFileInfo(folder).canonicalFilePath() + QLatin1Char('/')) + "\r\n");

    // Closing writes the preferences back.
    first.terminate();
    // terminate() sends SIGTERM, so exit code 0 and the Config.ini read below show that the client
    // answers it with an orderly close.
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
    QFile config(folder + QStringLiteral("/Data/Config.ini"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray ini = config.readAll();
    EXPECT_TRUE(ini.contains("[BaseSet]")) << ini.constData();
    EXPECT_TRUE(ini.contains("localPeerId=")) << ini.constData();
}
