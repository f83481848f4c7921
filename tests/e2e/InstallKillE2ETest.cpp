// The real Update killed at random instants of an installation: afterwards, or after its next
// start, the program folder is byte for byte as it was before, or, when the kill came after
// the installation was complete, exactly the updated one. Never anything in between.
#include "platform/IniFile.h"
#include "tests/support/FolderListing.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/UpdateRelease.h"
#include "tests/support/UpdateServiceProcess.h"
#include "tests/support/UpdaterFolder.h"
#include "updater/uDllCommon.h"
#include "updater/uFolderOps.h"
#include "updater/uInstall.h"
#include "updater/uManifest.h"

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

using quavix::test::FolderListing;
using quavix::test::ProgramFolder;
using quavix::test::UpdaterLayout;
namespace release = quavix::test::release;

// The paths where two listings differ, for a failure message.
std::string Differences(const QMap<QString, QByteArray> &a, const QMap<QString, QByteArray> &b)
{
    QStringList out;
    QStringList keys = a.keys() + b.keys();
    keys.removeDuplicates();
    keys.sort();
    for (const QString &k : std::as_const(keys))
        if (a.value(k) != b.value(k))
            out << k + QStringLiteral(" (") + QString::fromUtf8(a.value(k, "absent").left(12)) +
                       QStringLiteral(" / ") + QString::fromUtf8(b.value(k, "absent").left(12)) +
                       QLatin1Char(')');
    return out.join(QStringLiteral(", ")).toStdString();
}

const QStringList OwnFolders = {QStringLiteral("UpdateFile"), QStringLiteral("Log"), QStringLiteral("log")};

class KilledInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(keys.publicKey.isEmpty()) << keys.error.toStdString();
        QString error;
        // Large enough files that an installation takes a while to cut into.
        ASSERT_TRUE(release::WritePackages(releaseDir.path(), keys.secretKey, error, 6 << 20))
            << error.toStdString();
        ASSERT_TRUE(release::WriteSignedRelease(releaseDir.path(), keys.secretKey, release::Components("0"),
                                                1, error, QDateTime::currentDateTimeUtc().addDays(1)))
            << error.toStdString();
        service = std::make_unique<quavix::test::UpdateService>(releaseDir.path());
        ASSERT_TRUE(service->isRunning()) << service->errorText().toStdString();

        // The pristine program folder: the real updater and its libraries, the installed
        // product, and the packages already downloaded (so the start goes straight to
        // installing).
        pristine = std::make_unique<ProgramFolder>(
            UpdaterLayout()
                .withPrograms({QStringLiteral("Update")})
                .withLibraryCopy(Dll::Download, Dll::Download2)
                .withFiles(release::InstalledFiles(keys.publicKey))
                .withFiles({{QStringLiteral("Skin/big.bin"), release::Bytes(6 << 20, 11)},
                            {QStringLiteral("Quavix"), "client program", true},
                            {QStringLiteral("Install.ini"),
                             "[wsurl]\r\nUpdate=" + service->address(0).toUtf8() +
                                 "\r\n[update]\r\nPublicKey=" + keys.publicKey + "\r\n"}}));
        ASSERT_TRUE(pristine->isValid()) << pristine->errorText().toStdString();
        ASSERT_TRUE(release::WriteDownloaded(pristine->path(), releaseDir.path()));
        before = FolderListing(pristine->path(), OwnFolders, true);
    }

    QString folder() const { return work.path() + QLatin1Char('/'); }

    void freshFolder()
    {
        ASSERT_TRUE(DeleteTree(work.path(), true, false));
        const QString from = pristine->path();
        QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            const QString target = folder() + source.mid(from.size());
            if (it.fileInfo().isDir()) {
                // Empty ones too.
                ASSERT_TRUE(QDir().mkpath(target)) << target.toStdString();
                continue;
            }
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

    // From the start of the backup on (the folder it is gathered in, then the archive, then
    // the journal beside it).
    bool installing() const
    {
        return QFileInfo::exists(InstallFiles::BackupFolder(folder())) ||
               QFileInfo::exists(InstallFiles::BackupArchive(folder())) || InstallInterrupted(folder());
    }
    bool installed() const
    {
        return !InstallInterrupted(folder()) &&
               IniFile(Manifest::LibVerPath(folder()))
                       .readString(QStringLiteral("Fonts"), QStringLiteral("ver")) == QStringLiteral("0.2.0");
    }

    release::PublisherKeys keys;
    QTemporaryDir releaseDir, work;
    std::unique_ptr<quavix::test::UpdateService> service;
    // With the private home the updater's runs share.
    std::unique_ptr<ProgramFolder> pristine;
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
        after = FolderListing(work.path(), OwnFolders, true);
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
        const auto now = FolderListing(work.path(), OwnFolders, true);
        if (now == before)
            ++restored;
        else if (now == after)
            ++complete;
        else
            ++other;
        EXPECT_TRUE(now == before || now == after)
            << "killed " << delayUs
            << " us into the installation; against before: " << Differences(now, before)
            << "; against after: " << Differences(now, after);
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
    ASSERT_TRUE(FolderListing(work.path(), OwnFolders, true) != before) << "the kill came too early to tell";

    // The service knows no such product now: the start restores, then alerts and ends.
    ASSERT_TRUE(service->setFault(0, QStringLiteral("minus1")));
    QProcess next;
    startUpdater(next);
    ASSERT_TRUE(next.waitForFinished(60000));
    EXPECT_TRUE(FolderListing(work.path(), OwnFolders, true) == before);
    EXPECT_FALSE(InstallInterrupted(folder()));
    EXPECT_FALSE(QFileInfo::exists(Manifest::LocalPath(folder())));
    EXPECT_FALSE(QFileInfo::exists(InstallFiles::BackupArchive(folder())));
}
