// The updater's downloads and installation end to end: the engine in a program folder of its
// own with the real transfer libraries, a running stand-in client, and the reference update
// service serving a signed release.
#include "platform/IniFile.h"
#include "platform/XmlDoc.h"
#include "tests/support/FolderListing.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/UpdateRelease.h"
#include "tests/support/UpdateServiceProcess.h"
#include "tests/support/UpdaterFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ZipWriter.h"
#include "updater/uClientProcess.h"
#include "updater/uDesktopAlert.h"
#include "updater/uExcepteLog.h"
#include "updater/uFolderOps.h"
#include "updater/uInstall.h"
#include "updater/uManifest.h"
#include "updater/uPackageWork.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

using quavix::test::waitUntil;

using quavix::test::FolderListing;
using quavix::test::ProgramFile;
using quavix::test::ProgramFolder;
using quavix::test::ProgramFolderOptions;
using quavix::test::UpdaterLayout;
namespace release = quavix::test::release;

// The header of the engine's update alerts. It and the texts below are compared for equality, so a
// change of wording in the updater has to be made here too.
const QString Notice = QStringLiteral("Quavix在线更新提示：");
// Says that the download failed and advises checking the network or installing the latest client.
// The missing package signature ends in this text too.
const QString NetworkText =
    QStringLiteral("自动更新下载过程出错，为了确保客户端的正常运行，建议重新检查网络连接是否有问"
                   "题或下载安装最新版本的客户端。");
const QString DiskFullText = QStringLiteral("您的磁盘空间不足，自动更新下载过程出错。");
// Says that the update failed and the client should be installed again; the installer test expects
// it after too many runs and for a signature that does not match.
const QString FailedText = QStringLiteral("自动更新程序出错，为了确保客户端能正常运行，建议重新安装客户端。");
// A full disk named at the step it struck.
const QString BackupDiskFullText = QStringLiteral("您的磁盘空间不足，自动更新备份文件时出错。");
const QString InstallDiskFullText = QStringLiteral("您的磁盘空间不足，自动更新安装文件时出错。");
// Folders the updater writes to while it works. snapshot() leaves them out, so downloads and logs
// do not count as changes of the installation. Both spellings are needed where file names are
// case-sensitive.
const QStringList OwnFolders = {QStringLiteral("UpdateFile"), QStringLiteral("Log"), QStringLiteral("log")};

// One run of the updater's engine, as Update's main builds it.
struct UpdaterRun {
    // Each part is built on the one before it: the engine takes the log, the package work the
    // engine, and the version check the package work. The engine runs inside the test process, so
    // its questions and its end are redirected to the fields below.
    UpdaterRun(const QString &folder, const QString &service)
        : log(folder), engine(&log, folder, QList<TwsUrl>{TwsUrl{service, false}}), work(engine), check(&work)
    {
        engine.setVersionCheck(&check);
        // Counts the request to end, where the real program would quit; the test process has to
        // live on to look at the result.
        engine.EndProgram = [this] { ++ended; };
        // Answers no to the offer of a new version and counts that it was made.
        check.AskNewVersion = [this](TfrmLoadVerXML &) {
            ++askedNewVersion;
            return false;
        };
        // Stands for the user's answer: true installs now, false postpones to the next start. The
        // recorded flag tells whether the client was running when the question came.
        work.AskSetup = [this](bool clientRunning) {
            setupAsked << clientRunning;
            return setupAnswer;
        };
    }
    ~UpdaterRun()
    {
        // Windows are hidden before the members go; an alert exists only if something raised one,
        // hence the null check.
        engine.hide();
        if (TDesktopAlert *a = engine.CurrentAlert())
            a->hide();
    }
    // Every entry of the journal so far.
    QString journal() const
    {
        // Collects the text of each Log entry, one per line, so a test can search for a cause with
        // contains(). A journal that cannot be parsed gives an empty text.
        QStringList out;
        const Xml::Document doc = Xml::Document::parseFile(log.journalPath());
        if (!doc.isNull())
            for (const Xml::Node &n : doc.root().children("Log"))
                out << n.text();
        return out.join(QLatin1Char('\n'));
    }
    QString alertText()
    {
        // Gives an empty text while there is no alert, so it can be polled from the start of a
        // run.
        TDesktopAlert *a = engine.CurrentAlert();
        return a ? a->text() : QString();
    }

    // The declaration order is the order of construction and has to stay log, engine, work, check;
    // destruction runs the other way, so no part outlives what it points to.
    TExcepteLog log;
    TfrmLoadVerXML engine;
    TPackageWorkEngine work;
    TServiceVersionCheck check;
    int ended = 0;
    int askedNewVersion = 0;
    QList<bool> setupAsked;
    bool setupAnswer = true;
};

// Gives each test a fresh key pair, release folder and program folder. A test publishes with
// serve(), builds an UpdaterRun on the service's address, calls StartEngine and then compares the
// folder with what it expects.
class UpdateInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(keys.publicKey.isEmpty()) << keys.error.toStdString();
        ASSERT_TRUE(folder.isValid()) << folder.errorText().toStdString();
        publicKey = keys.publicKey;
        secret = keys.secretKey;
        QString error;
        // Writes the packages only; the signed release that names them comes with the first
        // serve().
        ASSERT_TRUE(release::WritePackages(releaseDir.path(), secret, error)) << error.toStdString();
    }

    void TearDown() override
    {
        for (const qint64 pid : ClientProcesses(folder.file(QStringLiteral("Quavix"))))
            ::kill(pid_t(pid), SIGKILL);
        // The libraries were loaded into the test process, which goes on to the next test with
        // another program folder, so they are let go here.
        Dll::Release(Dll::Download2);
        Dll::Release(Dll::SysInfo);
    }

    // The installed product in the updater's layout (the download library also as the copy
    // the updater's start makes) and a stand-in client program.
    static ProgramFolderOptions installed(const QByteArray &publicKey)
    {
        // The client has to be a real program because it is started and ended. "updater program"
        // is mere text: the engine is run inside the test instead of from this file.
        QFile client(QStringLiteral(QUAVIX_STANDIN_CLIENT));
        client.open(QIODevice::ReadOnly);
        return UpdaterLayout()
            .withLibraryCopy(Dll::Download, Dll::Download2)
            .withFiles(release::InstalledFiles(publicKey))
            .withFiles({{QStringLiteral("Update"), "updater program", true},
                        {QStringLiteral("Quavix"), client.readAll(), true}});
    }

    // The release with these components, signed by the publisher with the next serial number.
    void serve(const QByteArray &children, qint64 serial = -1,
               const QDateTime &expires = QDateTime::currentDateTimeUtc().addDays(7))
    {
        // Without a number the serial goes up by one, so the first call signs 1. An explicit
        // number becomes the new base: after serve(children, 19) a call without a number would
        // sign 20.
        lastSerial = serial < 0 ? lastSerial + 1 : serial;
        QString error;
        ASSERT_TRUE(
            release::WriteSignedRelease(releaseDir.path(), secret, children, lastSerial, error, expires))
            << error.toStdString();
        // The service is started once, after the first release is written. Later calls only
        // replace files in releaseDir, which it goes on serving under the same address.
        if (!service) {
            service = std::make_unique<quavix::test::UpdateService>(releaseDir.path());
            ASSERT_TRUE(service->isRunning()) << service->errorText().toStdString();
        }
    }
    // Publishes the standard set of components; "0" makes the update mandatory and "1" optional,
    // as the decisions checked in the tests show.
    void serveComponents(const char *priority) { serve(release::Components(priority)); }

    void startClient()
    {
        client.start(folder.file(QStringLiteral("Quavix")), {});
        ASSERT_TRUE(client.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return clientStarts() == 1; }, 30000));
    }
    // Each start appends one line with its process id, so the number of newlines is the number of
    // starts.
    int clientStarts() const { return int(folder.readFile(QStringLiteral("client-starts.log")).count('\n')); }

    // Takes the files of the installation as a map that can be compared as a whole: a file added,
    // removed or changed between two calls makes the maps differ.
    QMap<QString, QByteArray> snapshot() const
    {
        // The client's start log is the stand-in's own record, not part of the installation.
        auto l = FolderListing(folder.path(), OwnFolders, true);
        l.remove(QStringLiteral("client-starts.log"));
        return l;
    }

    // Checks the outcome of the standard release in three places: the files themselves, the
    // versions in libver.ini and the install states in the local manifest.
    void expectInstalled() const
    {
        EXPECT_EQ(folder.readFile(QStringLiteral("Skin/a.png")), "skin a 0.2.0");
        EXPECT_EQ(folder.readFile(QStringLiteral("Skin/c.png")), "skin c new");
        EXPECT_EQ(folder.readFile(QStringLiteral("Skin/sub/b.png")), "skin b 0.2.0");
        EXPECT_EQ(folder.readFile(QStringLiteral("Help/y/z.html")), "new help page");
        EXPECT_TRUE(folder.readFile(QStringLiteral("lib/Codec.so")).startsWith("codec 0.2.0"));
        // One component of the release removes a file instead of bringing one; its version is
        // still recorded under "Old", as the next loop checks.
        EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("lib/Old.so"))));
        const IniFile libver(folder.file(QStringLiteral("lib/libver.ini")));
        for (const char *section : {"Skin", "Help", "Old", "Codec", "Fonts"})
            EXPECT_EQ(libver.readString(QLatin1String(section), QStringLiteral("ver")),
                      QStringLiteral("0.2.0"))
                << section;
        const Xml::Document local = Xml::Document::parseFile(Manifest::LocalPath(folder.path()));
        // An assertion in a helper leaves only the helper; the calling test goes on, marked as
        // failed.
        ASSERT_FALSE(local.isNull());
        for (const Xml::Node &e : local.root().firstChild("Product").children())
            EXPECT_EQ(e.attribute("InstallState"), QStringLiteral("1")) << e.attribute("Name").toStdString();
    }

    // keys has to stay above folder: the program folder is filled with the public key while the
    // members are being initialized in this order.
    release::PublisherKeys keys;
    QTemporaryDir releaseDir;
    ProgramFolder folder{installed(keys.publicKey)};
    QByteArray publicKey, secret;
    qint64 lastSerial = 0;
    std::unique_ptr<quavix::test::UpdateService> service;
    QProcess client;
};

} // namespace

TEST_F(UpdateInstall, MandatoryComponentsOfEveryTypeInstallAndTheClientComesBack)
{
    // The release has to be published before the run is built, because service exists only after
    // the first serve().
    serveComponents("0");
    startClient();
    UpdaterRun run(folder.path(), service->address(0));
    // Created before the engine starts, so that an end of the installation that comes early is
    // recorded too.
    QSignalSpy ended(&run.work, &TPackageWorkEngine::installEnded);
    run.engine.StartEngine({QStringLiteral("Quavix")});
    // The decision is already known when StartEngine returns; the downloads and the installation
    // go on while events are processed in the waits below.
    ASSERT_EQ(run.engine.State().Decision, TUpdateDecision::MandatoryComponents);
    // The client is ended before anything is downloaded.
    EXPECT_TRUE(client.waitForFinished(5000));
    ASSERT_TRUE(ended.wait(60000)) << run.alertText().toStdString();
    // The signal's first argument tells whether the installation succeeded. On failure the alert
    // text is printed with it, since that names the cause.
    EXPECT_TRUE(ended.at(0).at(0).toBool()) << run.alertText().toStdString();
    EXPECT_TRUE(run.setupAsked.isEmpty()) << "a mandatory update asks nothing";
    expectInstalled();
    EXPECT_EQ(run.engine.lblInfo->text(), QStringLiteral("更新完成"));
    EXPECT_EQ(run.engine.labprogress->text(), QStringLiteral("安装进度：100%"));
    EXPECT_EQ(run.engine.TrayHint(), QStringLiteral("Quavix 更新完成"));
    EXPECT_FALSE(run.engine.State().Installing);
    // The button is clicked below, and a click on a disabled button does nothing, so its state is
    // checked first.
    ASSERT_TRUE(run.engine.btnOK->isVisible() && run.engine.btnOK->isEnabled());

    // "完成" brings the client back, and the updater ends.
    run.engine.btnOK->click();
    EXPECT_EQ(run.ended, 1);
    // The first start came from startClient(), so a count of 2 is the one made by the updater.
    ASSERT_TRUE(waitUntil([&] { return clientStarts() == 2; }, 30000)) << "the client was not started again";
    EXPECT_NE(ClientRunning(folder.file(QStringLiteral("Quavix"))), 0);
}

TEST_F(UpdateInstall, APostponedUpdateInstallsAtTheNextStartWithoutAQuestion)
{
    serveComponents("1");
    // Taken before any run, so that the postponed update can be shown to have changed nothing
    // outside the updater's own folders.
    const auto before = snapshot();
    {
        // The block ends the first run completely before the next one is built, as the end of the
        // program would between two starts.
        UpdaterRun run(folder.path(), service->address(0));
        run.setupAnswer = false;
        run.engine.StartEngine({});
        ASSERT_EQ(run.engine.State().Decision, TUpdateDecision::OptionalComponents);
        ASSERT_TRUE(waitUntil([&] { return !run.setupAsked.isEmpty(); }, 60000))
            << run.alertText().toStdString();
        EXPECT_EQ(run.setupAsked, QList<bool>{false}) << "no client runs";
        EXPECT_EQ(run.ended, 1) << "下次启动时再更新 ends the updater";
        EXPECT_EQ(snapshot(), before) << "nothing installed yet";
        const Xml::Document local = Xml::Document::parseFile(Manifest::LocalPath(folder.path()));
        // The postponed update has to survive in the local manifest: each entry is marked as
        // downloaded and its package lies at the recorded path. Entries of type 9 are left out of
        // this check.
        for (const Xml::Node &e : local.root().firstChild("Product").children()) {
            if (e.attribute("Type") == QStringLiteral("9"))
                continue;
            EXPECT_EQ(e.attribute("DownState"), QStringLiteral("1"));
            EXPECT_TRUE(QFileInfo::exists(folder.file(e.attribute("Path"))));
        }
    }
    // The run is over, but the library it loaded is still in this process; letting it go makes the
    // next run begin as a new program would.
    Dll::Release(Dll::Download2);
    // The client is started only now: the first run had to ask with no client running, while this
    // one has to end a running one.
    startClient();
    UpdaterRun next(folder.path(), service->address(0));
    QSignalSpy ended(&next.work, &TPackageWorkEngine::installEnded);
    next.engine.StartEngine({QStringLiteral("Quavix")});
    EXPECT_EQ(next.engine.State().Decision, TUpdateDecision::ComponentsDownloaded);
    // Nothing is left to download, so the installation may already have ended inside StartEngine.
    // wait() sees only signals that come after it is called, hence the look at the count first.
    ASSERT_TRUE(ended.count() == 1 || ended.wait(30000));
    EXPECT_TRUE(ended.at(0).at(0).toBool());
    EXPECT_TRUE(next.setupAsked.isEmpty());
    EXPECT_TRUE(client.waitForFinished(5000)) << "the client is ended before the installation";
    expectInstalled();
}

TEST_F(UpdateInstall, AFailureAtAnyStepAlertsAndLeavesTheFolderAsItWas)
{
    const QString help = QStringLiteral("Help/");
    // Sizes of the files of the program folder: the largest one, and all together.
    const auto sizes = [this] {
        // Measured at the time of the call, because the limits of the last two cases depend on
        // what is in the folder just then. Hidden files count, since a backup may hold them too.
        qint64 largest = 0, total = 0;
        QDirIterator it(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            largest = qMax(largest, it.fileInfo().size());
            total += it.fileInfo().size();
        }
        return std::make_pair(largest, total);
    };
    // The file size limit of the process while the downloads run and after.
    rlim_t limit = RLIM_INFINITY;
    // One failure and what it has to leave behind. The steps are functions because they must run
    // inside the loop, after the reset, and not when the list is built.
    struct Case {
        const char *what;
        // Before the folder is taken as it was: the installed files the case needs.
        std::function<void()> prepare;
        // After that, before the updater starts.
        std::function<void()> inject;
        QString alert;
        QString trayHint;  // empty: not checked
        bool manifestKept; // UpdateFile/ProductVer.xml is still there (nothing to check afresh)
        bool windowHidden;
        const char *logged; // what the journal tells of the cause; empty: not checked
    };
    // An assertion inside one of these functions leaves only that function; the loop goes on with
    // the case, marked as failed.
    const QList<Case> cases = {
        {"download: the server has no signature for a package", [] {},
         [&] { ASSERT_TRUE(QFile::remove(releaseDir.filePath(QStringLiteral("Codec.so.sig")))); },
         NetworkText, QStringLiteral("Quavix更新程序：程序版本下载出错"), false, false, ""},
        {"download: the disk is full", [] {},
         [&] {
             // The part file the download library writes leads to the full device.
             QDir().mkpath(folder.file(QStringLiteral("UpdateFile")));
             // Writing to /dev/full fails with "no space left" although opening it works, so the
             // error strikes in the middle of the download, as on a disk that has filled up.
             ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"),
                                     folder.file(QStringLiteral("UpdateFile/Codec.so.part"))));
         },
         DiskFullText, QStringLiteral("Quavix更新程序：程序版本下载出错"), false, false, ""},
        {"backup: the backup archive cannot be written",
         [&] {
             // Above every file the backup copies, below the archive of them: three more
             // pages of half the limit each that do not compress.
             limit = rlim_t(sizes().first + (256 << 10));
             // With a largest file of 1 MiB the limit is 1.25 MiB and each page 640 KiB. Every
             // single file stays below the limit, but the three pages together, 1.875 MiB, exceed
             // it inside one archive.
             for (int i = 0; i < 3; ++i)
                 ASSERT_TRUE(folder.writeFile(help + QStringLiteral("page%1.bin").arg(i),
                                              release::Bytes(int(limit / 2), 20 + i)));
         },
         [] {}, BackupDiskFullText, QStringLiteral("Quavix 系统升级失败"), false, true,
         "cannot write the backup"},
        {"unpack: an archive does not fit", [] {},
         [&] {
             // Above the backup archive and every file the backup copies, below the download
             // but not its content (at an ordinary ratio: two letters at random pack about
             // eight to one).
             limit = rlim_t(2 * sizes().second + (1 << 20));
             // If the folder's files add up to 3 MiB, the limit is 7 MiB and this content 11 MiB.
             // Packed about eight to one, the archive is some 1.4 MiB: it can be downloaded, but
             // its content cannot be written out.
             QByteArray big = release::Bytes(int(limit) + (4 << 20), 9);
             // Keeps just the lowest bit of each byte, as "a" or "b". One bit of information in
             // eight is what gives the ratio named above.
             for (char &b : big)
                 b = char('a' + (b & 1));
             const QString fonts = releaseDir.filePath(QStringLiteral("Fonts.zip"));
             QList<quavix::test::ZipEntry> entries;
             entries << quavix::test::ZipEntry{"f.ttf", "small"}
                     << quavix::test::ZipEntry{"big.ttf", big, 0, false, 1};
             ASSERT_TRUE(quavix::test::WriteZip(fonts, entries));
             // Makes sure that the case tests what it says: an archive above the limit would
             // already fail as a download and give another alert.
             ASSERT_LT(QFileInfo(fonts).size(), qint64(limit));
             QString error;
             // The archive was replaced after WritePackages had signed the old one, so it needs a
             // new signature; otherwise the run would stop there and not at the unpacking.
             ASSERT_TRUE(update::signFile(fonts, secret, error)) << error.toStdString();
             // A release the publisher signed with this very archive.
             serveComponents("0");
         },
         InstallDiskFullText, QStringLiteral("Quavix 系统升级失败"), false, true, "Fonts.zip: cannot write"},
    };
    // Gives the first cases their release and starts the service, whose address each run needs.
    serveComponents("0");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case from the installed product with nothing downloaded yet.
        ASSERT_TRUE(DeleteTree(folder.file(QStringLiteral("UpdateFile")), true, true));
        // The pages of the backup case lie in the Help folder, outside UpdateFile, and would
        // otherwise still be there in the next case.
        for (int i = 0; i < 3; ++i)
            QFile::remove(folder.file(help + QStringLiteral("page%1.bin").arg(i)));
        QString error;
        // Restores packages that a case has removed or replaced, but not the release text. The
        // unpack case publishes a release for its own archive, so a case placed after it would
        // have to publish again.
        ASSERT_TRUE(release::WritePackages(releaseDir.path(), secret, error)) << error.toStdString();
        limit = RLIM_INFINITY;
        c.prepare();
        // Taken between the two steps: files a case installs in prepare belong to the expected
        // state, while the effect of inject does not.
        const auto before = snapshot();
        c.inject();

        UpdaterRun run(folder.path(), service->address(0));
        {
            // The limit holds from the first message of the download library on: the start,
            // which copies the library, is not what this injects into.
            struct rlimit old {};
            getrlimit(RLIMIT_FSIZE, &old);
            // By default, writing beyond the file size limit ends the process with this signal.
            // Ignored, the write fails with an error instead, which the updater can handle and
            // report.
            const auto previous = std::signal(SIGXFSZ, SIG_IGN);
            bool limited = false;
            QObject::connect(&run.engine, &TfrmLoadVerXML::downloadMessage, &run.engine, [&] {
                // Many messages come during a download; the limit is lowered at the first one
                // only.
                if (limited)
                    return;
                limited = true;
                struct rlimit lowered = old;
                // Only the soft limit is lowered. The hard one stays, so the process may raise the
                // limit again afterwards without special rights.
                lowered.rlim_cur = limit;
                setrlimit(RLIMIT_FSIZE, &lowered);
            });
            run.engine.StartEngine({});
            const bool alerted = waitUntil([&] { return run.alertText() == c.alert; }, 60000);
            // The limit and the signal handling are put back before the result is asserted; a
            // failing assertion leaves the test at once and would otherwise leave the whole test
            // process limited.
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, previous);
            ASSERT_TRUE(alerted) << run.alertText().toStdString() << " / "
                                 << run.engine.TrayHint().toStdString();
        }
        // The alert exists at this point, since the wait above saw its text.
        EXPECT_EQ(run.engine.CurrentAlert()->header(), Notice);
        EXPECT_EQ(run.engine.State().AlertAction, TAlertAction::LogAndEnd);
        if (!c.trayHint.isEmpty()) {
            EXPECT_EQ(run.engine.TrayHint(), c.trayHint);
        }
        EXPECT_FALSE(run.engine.State().Installing);
        // A failed installation hides the window; a failed download leaves it as it was.
        if (c.windowHidden) {
            // Checked only for failed installations; after a failed download the visibility is not
            // looked at.
            EXPECT_FALSE(run.engine.isVisible());
        }
        // The two groups differ here: a failed download drops the local manifest, so the next
        // start checks afresh, while a failed backup or unpacking keeps it.
        EXPECT_EQ(QFileInfo::exists(Manifest::LocalPath(folder.path())), c.manifestKept);
        if (c.manifestKept) {
            // Everything was downloaded and stays recorded: the next start installs it.
            const Xml::Document local = Xml::Document::parseFile(Manifest::LocalPath(folder.path()));
            for (const Xml::Node &e : local.root().firstChild("Product").children()) {
                if (e.attribute("Type") != QStringLiteral("9")) {
                    EXPECT_EQ(e.attribute("DownState"), QStringLiteral("1"))
                        << e.attribute("Name").toStdString();
                }
            }
        }
        EXPECT_TRUE(run.journal().contains(QLatin1String(c.logged))) << run.journal().toStdString();
        // A failed update leaves none of its downloads on the disk (a download the cancel
        // came too late for goes when its finish message arrives).
        if (!c.manifestKept) {
            const auto packages = [&] {
                return QDir(folder.file(QStringLiteral("UpdateFile")))
                    .entryList({QStringLiteral("*.zip"), QStringLiteral("*.so"), QStringLiteral("*.sig")},
                               QDir::Files);
            };
            // Waited for rather than checked once, because the removal may depend on messages that
            // are still to be processed.
            WAIT_UNTIL_EQ(packages(), QStringList(), 10000);
        }
        // Neither a mark of an unfinished installation nor a backup may remain, or a later start
        // would find something to restore although the folder is already as before.
        EXPECT_FALSE(InstallInterrupted(folder.path()));
        EXPECT_FALSE(QFileInfo::exists(InstallFiles::BackupArchive(folder.path())));
        EXPECT_FALSE(QFileInfo::exists(InstallFiles::BackupFolder(folder.path())));
        EXPECT_EQ(snapshot(), before);
        // Each case builds a new engine, so the library is let go as it would be at the end of the
        // program.
        Dll::Release(Dll::Download2);
    }
}

TEST_F(UpdateInstall, TheFullInstallerInEachOfItsStates)
{
    // The installer notes each of its runs in the program folder.
    const QByteArray script = "#!/bin/sh\necho ran >> \"$(dirname \"$0\")/../installer-runs.log\"\n";
    ASSERT_TRUE(release::Put(releaseDir.filePath(QStringLiteral("QuavixSetup.run")), script, true));
    QString error;
    // Signed after it is written, as the signature covers the file's bytes. The last part of the
    // test relies on this when it changes the file and keeps the signature.
    ASSERT_TRUE(update::signFile(releaseDir.filePath(QStringLiteral("QuavixSetup.run")), secret, error));
    // Counts over the whole test, not per run: 0 after the postponement, 1 to 3 at the later
    // starts, and 4 after the mandatory installer.
    const auto runs = [this] {
        return int(folder.readFile(QStringLiteral("installer-runs.log")).count('\n'));
    };
    // The placeholder takes the priority: "1" for the optional installer, "0" for the mandatory
    // one.
    const QByteArray installer =
        "<Component Name=\"QuavixSetup.run\" Ver=\"0.2.0\" Type=\"1\" Priority=\"%1\" "
        "File=\"QuavixSetup.run\"/>";

    // State 3: downloaded, then postponed; the installer waits for the next start.
    serve(QByteArray(installer).replace("%1", "1"));
    {
        UpdaterRun run(folder.path(), service->address(0));
        run.setupAnswer = false;
        run.engine.StartEngine({});
        ASSERT_EQ(run.engine.State().Decision, TUpdateDecision::OptionalInstaller);
        // Waits for the end of the updater, which comes after the download and the postponing
        // answer.
        ASSERT_TRUE(waitUntil([&] { return run.ended == 1; }, 60000)) << run.alertText().toStdString();
        EXPECT_EQ(run.setupAsked.size(), 1);
        EXPECT_EQ(runs(), 0);
        // The path of the waiting installer, relative to the program folder, is what the later
        // starts go by; it has to be recorded although the user said no.
        EXPECT_EQ(IniFile(folder.file(QStringLiteral("lib/libver.ini")))
                      .readString(QStringLiteral("Product"), QStringLiteral("UpdateMSI")),
                  QStringLiteral("UpdateFile/QuavixSetup.run"));
    }
    Dll::Release(Dll::Download2);

    // State 1, at each later start: the installer runs at once, at most three times for the
    // same file; then the failure is reported and the installer forgotten.
    for (int start = 1; start <= 4; ++start) {
        SCOPED_TRACE(start);
        UpdaterRun run(folder.path(), service->address(0));
        run.engine.StartEngine({});
        if (start <= TPackageWorkEngine::MaxInstallerRuns) {
            EXPECT_EQ(run.engine.State().Decision, TUpdateDecision::InstallerDownloaded);
            EXPECT_EQ(run.ended, 1);
            // The installer is a process of its own and may still be running when the engine has
            // already asked to end, so its line is waited for.
            ASSERT_TRUE(waitUntil([&] { return runs() == start; }, 30000));
        } else {
            EXPECT_EQ(run.alertText(), FailedText);
            EXPECT_EQ(run.ended, 0);
            // The recorded path and the local manifest both have to go, or the next start would
            // come back to the same installer.
            EXPECT_TRUE(IniFile(folder.file(QStringLiteral("lib/libver.ini")))
                            .readString(QStringLiteral("Product"), QStringLiteral("UpdateMSI"))
                            .isEmpty());
            EXPECT_FALSE(QFileInfo::exists(Manifest::LocalPath(folder.path())));
        }
        Dll::Release(Dll::Download2);
    }

    // State 2: the mandatory installer runs as soon as it is there.
    QFile::remove(folder.file(QStringLiteral("UpdateFile/InstallerRuns.txt")));
    serve(QByteArray(installer).replace("%1", "0"));
    {
        UpdaterRun run(folder.path(), service->address(0));
        run.engine.StartEngine({});
        ASSERT_EQ(run.engine.State().Decision, TUpdateDecision::MandatoryInstaller);
        // Three runs from the loop and this one make 4.
        ASSERT_TRUE(waitUntil([&] { return runs() == 4; }, 60000)) << run.alertText().toStdString();
        EXPECT_TRUE(run.setupAsked.isEmpty());
        EXPECT_EQ(run.ended, 1);
    }
    Dll::Release(Dll::Download2);

    // An installer whose signature does not match is never run.
    QFile::remove(folder.file(QStringLiteral("UpdateFile/QuavixSetup.run")));
    ASSERT_TRUE(IniFile::write(folder.file(QStringLiteral("lib/libver.ini")), QStringLiteral("Product"),
                               QStringLiteral("UpdateMSI"), QString()));
    QFile::remove(Manifest::LocalPath(folder.path()));
    // Only the script changes; the signature beside it is still the one made for the text without
    // the extra line.
    ASSERT_TRUE(
        release::Put(releaseDir.filePath(QStringLiteral("QuavixSetup.run")), script + "# altered\n", true));
    {
        UpdaterRun run(folder.path(), service->address(0));
        run.engine.StartEngine({});
        ASSERT_TRUE(waitUntil([&] { return run.alertText() == FailedText; }, 60000))
            << run.alertText().toStdString();
        EXPECT_EQ(run.engine.TrayHint(), QStringLiteral("Quavix 系统升级失败"));
        // Still the count from before, which shows that the altered script was not started.
        EXPECT_EQ(runs(), 4);
        EXPECT_FALSE(QFileInfo::exists(Manifest::LocalPath(folder.path())));
    }
}

TEST_F(UpdateInstall, AManifestThePublisherDidNotSignOrThatIsStaleIsRefused)
{
    // Starts the service and publishes a first release; every case then replaces that release with
    // its own.
    serveComponents("0");
    // serveIt publishes a faulty release, and why is a part of the error the version check must
    // give. Comparing the cause keeps a case from passing because of some other refusal.
    struct Case {
        const char *what;
        std::function<void()> serveIt;
        const char *why;
    };
    const QByteArray children = "<Component Name=\"Codec.so\" Ver=\"0.3.0\" Type=\"2\" Priority=\"0\" "
                                "DestFolder=\"lib\" File=\"Codec.so\"/>";
    // The last accepted serial number is 20.
    ASSERT_TRUE(release::Put(folder.file(QStringLiteral("UpdateFile/ManifestSerial.txt")), "20\n"));
    // The serial numbers are chosen around the accepted 20: only the first case goes below it, so
    // the others have to be refused for their own reason.
    const QList<Case> cases = {
        {"an old release played back", [&] { serve(children, 19); }, "older than one accepted"},
        {"an expired release", [&] { serve(children, 21, QDateTime::currentDateTimeUtc().addSecs(-60)); },
         "expired"},
        {"no signature",
         [&] {
             // A complete release is written first and then loses its signature, so nothing else
             // about it is wrong.
             serve(children, 22);
             QFile::remove(releaseDir.filePath(QStringLiteral("release.xml.sig")));
         },
         "not signed"},
        {"a signed release with a target folder outside the program folder",
         [&] {
             // The signature is valid here, so the refusal can come only from the check of the
             // folder. A refused serial is not recorded, which lets the following cases use 23
             // again.
             serve("<Component Name=\"Codec.so\" Ver=\"0.3.0\" Type=\"2\" Priority=\"0\" "
                   "DestFolder=\"../elsewhere\" File=\"Codec.so\"/>",
                   23);
         },
         "bad target folder"},
        {"a release that names no size and digest for its package",
         [&] {
             serve(children, 23);
             QFile f(releaseDir.filePath(QStringLiteral("release.xml")));
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             QByteArray text = f.readAll();
             f.close();
             // Renaming the attribute hides the digest from the updater. The text is signed again
             // afterwards, so the signature holds and the missing digest is what counts.
             text.replace(" SHA256=\"", " Digest=\"");
             ASSERT_TRUE(release::Put(releaseDir.filePath(QStringLiteral("release.xml")), text));
             QString error;
             ASSERT_TRUE(update::signFile(releaseDir.filePath(QStringLiteral("release.xml")), secret, error));
         },
         "not the signed one"},
        {"a manifest entry the release does not name",
         [&] {
             serve(children, 23);
             // The release text changes after signing: the signature no longer covers it.
             QFile f(releaseDir.filePath(QStringLiteral("release.xml")));
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             // Replaces the version by one of the same length and does not sign again, so the text
             // is well formed and only the signature can reveal the change.
             const QByteArray text = f.readAll().replace("0.3.0", "0.4.0");
             f.close();
             ASSERT_TRUE(release::Put(releaseDir.filePath(QStringLiteral("release.xml")), text));
         },
         "does not verify"},
    };
    // Taken once for all cases, since none of them may change the installation.
    const auto before = snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.serveIt();
        UpdaterRun run(folder.path(), service->address(0));
        run.engine.StartEngine({});
        // The alert, which says that the updater could not be started, is already there when
        // StartEngine returns, because a refused manifest leads to no download; no waiting is
        // needed.
        EXPECT_EQ(run.alertText(), QStringLiteral("更新程序启动失败"));
        EXPECT_TRUE(run.check.lastError().contains(QLatin1String(c.why)))
            << run.check.lastError().toStdString();
        // The header is the plain product name and not Notice, which belongs to failures of the
        // update itself.
        EXPECT_EQ(run.engine.CurrentAlert() ? run.engine.CurrentAlert()->header() : QString(),
                  QStringLiteral("Quavix"));
        EXPECT_EQ(run.engine.State().AlertAction, TAlertAction::LogAndEnd);
        EXPECT_EQ(snapshot(), before);
        // The accepted serial stays at 20 after a refusal. If the case with 21 raised it, later
        // releases would be judged against a number that was never accepted.
        EXPECT_EQ(folder.readFile(QStringLiteral("UpdateFile/ManifestSerial.txt")), "20\n");
        Dll::Release(Dll::Download2);
    }
    // The next release in order is accepted and recorded.
    serve(children, 24);
    UpdaterRun run(folder.path(), service->address(0));
    run.engine.StartEngine({});
    EXPECT_EQ(run.engine.State().Decision, TUpdateDecision::MandatoryComponents)
        << run.check.lastError().toStdString();
    // The new serial is on record as soon as the manifest is accepted, before the component is
    // installed; from now on releases below 24 count as old.
    EXPECT_EQ(folder.readFile(QStringLiteral("UpdateFile/ManifestSerial.txt")), "24\n");
}
