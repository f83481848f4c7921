#include "Common_Config.h"
#include "Encoding.h"
#include "TestEnv.h"
#include "uStartup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <functional>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Startup, HandOverText)
{
    struct Case {
        QString argument;
        QString handOver;
    } cases[] = {
        {QStringLiteral("CALLQUAVIX:12345"), QStringLiteral("12345")},
        {QStringLiteral("callquavix:12345"), QStringLiteral("12345")},
        {QStringLiteral("abcCALLQUAVIX:1,0,0"), QStringLiteral("1,0,0")},
        {QStringLiteral("CALLQUAVIX:7CallQuavix:8"), QStringLiteral("7CallQuavix:8")},
        {QStringLiteral("12345,3,0"), QStringLiteral("12345,3,0")},
        {QStringLiteral("CallQuavix:AbC"), QStringLiteral("AbC")},
        {QString(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Startup::HandOverText(c.argument), c.handOver) << c.argument.toStdString();

    // The record is the NUL-terminated code page 936 text; an empty text is one NUL byte.
    EXPECT_EQ(Startup::HandOverRecord(QString()), QByteArray(1, '\0'));
    const QByteArray rec = Startup::HandOverRecord(QStringLiteral("歌,1,0"));
    EXPECT_EQ(rec, Encoding::toCp936(QStringLiteral("歌,1,0")) + QByteArray(1, '\0'));
    EXPECT_EQ(Startup::ReadHandOverRecord(rec), QStringLiteral("歌,1,0"));
}

TEST(Startup, TrustFileRegistration)
{
    ScopedXdgHome home;
    QTemporaryDir program;
    SetAppFolder(program.path());
    // No trust folder: nothing is created.
    EXPECT_FALSE(Startup::RegisterFlashTrust());
    EXPECT_FALSE(QFileInfo::exists(Startup::FlashTrustFolder()));

    ASSERT_TRUE(QDir().mkpath(Startup::FlashTrustFolder()));
    const QString file = Startup::FlashTrustFolder() + QStringLiteral("/CustomerTruct.cfg");
    EXPECT_TRUE(Startup::RegisterFlashTrust());
    auto read = [&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    EXPECT_EQ(read(), Encoding::toCp936(AppFolder()) + "\r\n");
    // Already listed: saved back unchanged, no duplicate.
    EXPECT_TRUE(Startup::RegisterFlashTrust());
    EXPECT_EQ(read(), Encoding::toCp936(AppFolder()) + "\r\n");
    // Other folders stay, ours is appended as the last line.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("/opt/other/\r\n/srv/x/");
    f.close();
    EXPECT_TRUE(Startup::RegisterFlashTrust());
    EXPECT_EQ(read(), "/opt/other/\r\n/srv/x/\r\n" + Encoding::toCp936(AppFolder()) + "\r\n");
}

namespace {

// Processes whose command line names the given program (scripts included).
int runningProcessesOf(const QString &program)
{
    int n = 0;
    const QByteArray needle = QFile::encodeName(program);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile cmd(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains(needle))
            ++n;
    }
    return n;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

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
    for (const char *name : {"Quavix", "Install.ini"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUAVIX_PROGRAM_DIR "/") + QLatin1String(name),
                                folder + QLatin1Char('/') + QLatin1String(name)));
    // A stand-in updater that records how it was started.
    {
        QFile update(folder + QStringLiteral("/Update"));
        ASSERT_TRUE(update.open(QIODevice::WriteOnly));
        update.write("#!/bin/sh\nmkdir -p \"$(dirname \"$0\")/Log\"\n"
                     "echo \"started $*\" >> \"$(dirname \"$0\")/Log/UpdateStarts.log\"\n");
    }
    QFile::setPermissions(folder + QStringLiteral("/Update"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(QDir().mkpath(home.dataHome() + QStringLiteral("/Macromedia/Flash Player/#Security/FlashPlayerTrust")));

    QProcess first;
    first.setProcessChannelMode(QProcess::SeparateChannels);
    first.start(folder + QStringLiteral("/Quavix"), {QStringLiteral("CALLQUAVIX:111,0,0")});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray firstOut;
    ASSERT_TRUE(waitFor([&] {
        firstOut += first.readAllStandardOutput();
        return handOvers(firstOut).size() == 1;
    })) << firstOut.constData();
    EXPECT_EQ(handOvers(firstOut), QStringList{QStringLiteral("111,0,0")});

    QProcess second;
    second.start(folder + QStringLiteral("/Quavix"), {QStringLiteral("abccallquavix:222,1,0")});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(handOvers(second.readAllStandardOutput()).isEmpty()); // it made no window of its own

    ASSERT_TRUE(waitFor([&] {
        firstOut += first.readAllStandardOutput();
        return handOvers(firstOut).size() >= 2;
    }));
    EXPECT_EQ(handOvers(firstOut), (QStringList{QStringLiteral("111,0,0"), QStringLiteral("222,1,0")}));

    // Only the first start ran the updater, with its product keyword.
    const QString updateExe = folder + QStringLiteral("/Update");
    ASSERT_TRUE(waitFor([&] { return runningProcessesOf(updateExe) == 0; }));
    QFile log(folder + QStringLiteral("/Log/UpdateStarts.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QByteArray("started LyranoMusic"));

    // The trust list names the program folder.
    QFile trust(home.dataHome() + QStringLiteral("/Macromedia/Flash Player/#Security/FlashPlayerTrust/CustomerTruct.cfg"));
    ASSERT_TRUE(trust.open(QIODevice::ReadOnly));
    EXPECT_EQ(trust.readAll(), QFile::encodeName(QFileInfo(folder).canonicalFilePath() + QLatin1Char('/')) + "\r\n");

    // Closing writes the preferences back.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
    QFile config(folder + QStringLiteral("/Data/Config.ini"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray ini = config.readAll();
    EXPECT_TRUE(ini.contains("[BaseSet]")) << ini.constData();
    EXPECT_TRUE(ini.contains("localPeerId=")) << ini.constData();
}
