// The real Update killed at random instants of an installation: afterwards, or after its next
// start, the program folder is byte for byte as it was before, or, when the kill came after
// the installation was complete, exactly the updated one. Never anything in between.
#include "IniFile.h"
#include "InstallFixture.h"
#include "TestEnv.h"
#include "UpdateServiceProcess.h"
#include "uDllCommon.h"
#include "uFolderOps.h"
#include "uInstall.h"
#include "uManifest.h"

#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {

const QStringList OwnFolders = {QStringLiteral("UpdateFile"), QStringLiteral("Log"), QStringLiteral("log")};

class KilledInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        const QByteArray publicKey = update::generateKeys(keys.filePath(QStringLiteral("k")), error);
        ASSERT_FALSE(publicKey.isEmpty()) << error.toStdString();
        const QByteArray secret = update::readSecretKey(keys.filePath(QStringLiteral("k")), error);
        // Large enough files that an installation takes a while to cut into.
        ASSERT_TRUE(installfixture::writePackages(release.path(), secret, error, 6 << 20))
            << error.toStdString();
        QByteArray children;
        for (const installfixture::Row &r : installfixture::rows()) {
            children += QByteArray("<Component Name=\"") + r.name + "\" Ver=\"" + r.ver + "\" Type=\"" +
                        r.type + "\" Priority=\"0\" DestFolder=\"" + r.dest + "\"";
            if (QByteArray(r.type) != "9")
                children += QByteArray(" File=\"") + r.name + "\"";
            children += "/>";
        }
        ASSERT_TRUE(quavix::test::UpdateService::writeRelease(
            release.path(), "<Release Product=\"Quavix\" Serial=\"1\" Expires=\"" +
                                QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate).toLatin1() +
                                "\"><Installer Name=\"QuavixSetup.run\" Version=\"0.1.0\"/>" + children +
                                "</Release>"));
        ASSERT_TRUE(update::signFile(release.filePath(QStringLiteral("release.xml")), secret, error));
        service = std::make_unique<quavix::test::UpdateService>(release.path());
        ASSERT_TRUE(service->isRunning()) << service->errorText().toStdString();

        // The pristine program folder: the real updater and its libraries, the installed
        // product, and the packages already downloaded (so the start goes straight to
        // installing).
        const QString p = pristine.path() + QLatin1Char('/');
        ASSERT_TRUE(installfixture::writeInstalled(p, publicKey));
        ASSERT_TRUE(installfixture::put(p + "Skin/big.bin", installfixture::bytes(6 << 20, 11)));
        QFile::remove(p + "Update");
        ASSERT_TRUE(
            CopyFileOver(QStringLiteral(QUAVIX_PROGRAM_DIR) + QStringLiteral("/Update"), p + "Update"));
        for (const QString &lib : {Dll::Download, Dll::Upload, Dll::WsUrl, Dll::SysInfo})
            ASSERT_TRUE(CopyFileOver(QStringLiteral(QUAVIX_PROGRAM_DIR) + QStringLiteral("/lib/") + lib,
                                     p + "lib/" + lib));
        ASSERT_TRUE(CopyFileOver(p + "lib/" + Dll::Download, p + "lib/" + Dll::Download2));
        ASSERT_TRUE(
            installfixture::put(p + "Install.ini", "[wsurl]\r\nUpdate=" + service->address(0).toUtf8() +
                                                       "\r\n[update]\r\nPublicKey=" + publicKey + "\r\n"));
        ASSERT_TRUE(installfixture::writeDownloaded(p, release.path()));
        before = zipfixture::listing(pristine.path(), OwnFolders, true);
    }

    QString folder() const { return work.path() + QLatin1Char('/'); }

    void freshFolder()
    {
        ASSERT_TRUE(DeleteTree(work.path(), true, false));
        QDirIterator it(pristine.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            const QString target = work.path() + source.mid(pristine.path().size());
            QDir().mkpath(QFileInfo(target).path());
            ASSERT_TRUE(CopyFileOver(source, target)) << target.toStdString();
        }
    }

    void startUpdater(QProcess &updater)
    {
        updater.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        updater.setStandardOutputFile(QProcess::nullDevice());
        updater.start(folder() + QStringLiteral("Update"), {});
        ASSERT_TRUE(updater.waitForStarted());
    }

    // Polls a condition of the folder, at a millisecond's pace, until it holds or the time is up.
    static bool poll(const std::function<bool()> &done, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > timeoutMs)
                return false;
            QThread::usleep(500);
        }
        return true;
    }

    void kill(QProcess &updater)
    {
        ::kill(pid_t(updater.processId()), SIGKILL);
        updater.waitForFinished(10000);
    }

    bool installing() const { return QFileInfo::exists(InstallFiles::BackupFolder(folder())); }
    bool installed() const
    {
        return !InstallInterrupted(folder()) &&
               IniFile(Manifest::LibVerPath(folder()))
                       .readString(QStringLiteral("Fonts"), QStringLiteral("ver")) == QStringLiteral("0.2.0");
    }

    ScopedXdgHome home;
    QTemporaryDir keys, release, pristine, work;
    std::unique_ptr<quavix::test::UpdateService> service;
    QMap<QString, QByteArray> before;
};

} // namespace

TEST_F(KilledInstall, AKillAtAnyInstantLeavesTheFolderBeforeOrAfterNeverBetween)
{
    // One whole installation first: how long it takes, and the folder it leaves.
    freshFolder();
    QElapsedTimer clock;
    qint64 duration = 0;
    QMap<QString, QByteArray> after;
    {
        QProcess updater;
        startUpdater(updater);
        ASSERT_TRUE(poll([&] { return installing(); }, 30000)) << "the updater did not start installing";
        clock.start();
        ASSERT_TRUE(poll([&] { return installed(); }, 60000));
        duration = clock.elapsed();
        // It waits for "完成" now.
        kill(updater);
        after = zipfixture::listing(work.path(), OwnFolders, true);
        ASSERT_TRUE(after != before);
    }

    const int kills = 100;
    int restored = 0, complete = 0, interrupted = 0, other = 0;
    for (int i = 0; i < kills; ++i) {
        SCOPED_TRACE(i);
        freshFolder();
        const int delayUs = int(QRandomGenerator::global()->bounded(quint32(duration * 1000 + 1)));
        QProcess updater;
        startUpdater(updater);
        ASSERT_TRUE(poll([&] { return installing(); }, 30000));
        QThread::usleep(ulong(delayUs));
        kill(updater);
        if (InstallInterrupted(folder()))
            ++interrupted;
        // What the next start does first.
        QString why;
        ASSERT_TRUE(RecoverInterruptedInstall(folder(), &why)) << why.toStdString();
        const auto now = zipfixture::listing(work.path(), OwnFolders, true);
        if (now == before)
            ++restored;
        else if (now == after)
            ++complete;
        else
            ++other;
        EXPECT_TRUE(now == before || now == after) << "killed " << delayUs << " us into the installation";
    }
    std::printf(
        "[ killed  ] %d kills over %lld ms of installation: %d interrupted an installation, %d folders "
        "restored, %d complete, %d other\n",
        kills, qint64(duration), interrupted, restored, complete, other);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(restored + complete, kills);
    EXPECT_GT(interrupted, 0) << "no kill fell inside the installation";
}

TEST_F(KilledInstall, TheNextStartRestoresTheFolderBeforeAnythingElse)
{
    // Kill until one kill leaves an installation interrupted.
    bool cut = false;
    for (int attempt = 0; attempt < 20 && !cut; ++attempt) {
        freshFolder();
        QProcess updater;
        startUpdater(updater);
        ASSERT_TRUE(poll([&] { return installing(); }, 30000));
        // Killed once the first archive is in place and later rows are still to come.
        poll([&] { return QFileInfo::exists(folder() + QStringLiteral("Skin/c.png")); }, 30000);
        kill(updater);
        cut = InstallInterrupted(folder());
    }
    ASSERT_TRUE(cut);
    ASSERT_TRUE(zipfixture::listing(work.path(), OwnFolders, true) != before)
        << "the kill came too early to tell";

    // The service knows no such product now: the start restores, then alerts and ends.
    ASSERT_TRUE(service->setFault(0, QStringLiteral("minus1")));
    QProcess next;
    startUpdater(next);
    ASSERT_TRUE(next.waitForFinished(60000));
    EXPECT_TRUE(zipfixture::listing(work.path(), OwnFolders, true) == before);
    EXPECT_FALSE(InstallInterrupted(folder()));
    EXPECT_FALSE(QFileInfo::exists(Manifest::LocalPath(folder())));
    EXPECT_FALSE(QFileInfo::exists(InstallFiles::BackupArchive(folder())));
}
