// Every decision reached from a manifest the reference update service answers, through the
// engine's whole start, with what each decision does.
#include "platform/IniFile.h"
#include "tests/support/UpdateServiceProcess.h"
#include "tests/support/UpdaterFolder.h"
#include "updater/uDesktopAlert.h"
#include "updater/uExcepteLog.h"
#include "updater/uUpdatePictures.h"
#include "updater/uVersionCheck.h"

#include <QTemporaryDir>

using quavix::test::ProgramFolder;
using quavix::test::UpdaterLayout;

namespace {

// Stands in for the package work that TServiceVersionCheck carries out. The overrides append their
// own name to calls, and RunInstaller adds its path, so a test compares both which steps ran and
// in what order. Nothing is downloaded, installed or ended by them.
class RecordingWork : public TPackageWork {
public:
    QStringList calls;
    // Becomes the result of StartDownloads. With true, the row "5 with nothing to start" expects
    // Install right after StartDownloads; with false, "5 mandatory component" expects
    // StartDownloads to be the last step.
    bool nothingToStart = false;
    bool failDownloads = false;
    void EndClient() override { calls << QStringLiteral("EndClient"); }
    void RunInstaller(const QString &path) override { calls << QStringLiteral("RunInstaller ") + path; }
    void StartInstallerDownload() override { calls << QStringLiteral("StartInstallerDownload"); }
    bool StartDownloads() override
    {
        // Recorded before the throw, so the row whose downloads fail still finds StartDownloads in
        // its list.
        calls << QStringLiteral("StartDownloads");
        if (failDownloads)
            throw std::runtime_error("no download task");
        return nothingToStart;
    }
    void Install() override { calls << QStringLiteral("Install"); }
};

// The installed state the rows are measured against: product, skin and codec all stand at 0.1.0,
// so a manifest entry of 0.1.0 is current and one of 0.2.0 is newer. UpdateMSI stays empty because
// the loop fills it in by text replacement.
const QByteArray Installed =
    "[Product]\r\nProductName=Quavix\r\nApplication=Quavix\r\nProductVer=0.1.0\r\n"
    "UpdateVer=0.1.0\r\nUpdateMSI=\r\n[Skin]\r\nVer=0.1.0\r\n[Codec]\r\nVer=0.1.0\r\n";

// One row: the inputs come first, from release to failDownloads, then what the start must produce.
// Rows are filled by position, so a field that is added or moved has to be changed in every row;
// two neighbouring bools swapped by mistake would still compile.
struct Case {
    const char *name;
    QByteArray release;       // the children of <Release>
    QByteArray localManifest; // ProductVer.xml before the start, if any
    QStringList args;
    // The answer given when the check asks about a new version. False turns the 0.2.0 installer
    // into UpToDate and ends the program at once, even with empty arguments, which otherwise ask
    // for the "already up to date" alert.
    bool answerDownload;
    bool nothingToStart;
    bool failDownloads;
    TUpdateDecision decision;
    QStringList work;
    // The text alone decides whether an alert is expected; the header is compared only when an
    // alert exists.
    QString alertHeader, alertText; // empty: no alert
    QString trayHint;               // empty: not checked
    bool windowShown;
    // How often EndProgram has been called when StartEngine returns. "0 with SHOWINFO" expects 0
    // because its alert is still open, "0 started by the client" expects 1 because there is no
    // alert to wait for.
    int endedAtOnce;
};

} // namespace

TEST(Decision, EveryStateFromTheServiceWithItsAction)
{
    const QString notice = QStringLiteral("Quavix在线更新提示：");
    const QString downloading = QStringLiteral("程序检测到有可更新的内容，正在下载！");
    // Both versions equal those in Installed, so the arguments alone separate the two rows using
    // it: SHOWINFO brings an alert, its absence a silent end.
    const QByteArray upToDate = "<Installer Name=\"Setup.run\" Version=\"0.1.0\" File=\"Setup.run\"/>"
                                "<Component Name=\"Skin.zip\" Ver=\"0.1.0\" Type=\"3\" File=\"Skin.zip\"/>";
    // Shared by three rows with different outcomes: declined it gives UpToDate, with a local
    // manifest marking 0.2.0 as DownState 1 it gives InstallerDownloaded, and accepted without one
    // it gives MandatoryInstaller.
    const QByteArray newer = "<Installer Name=\"Setup.run\" Version=\"0.2.0\" File=\"Setup.run\"/>";
    // The number opening a row's name is the decision it aims at. For components that are not yet
    // downloaded, Priority 0 leads to the mandatory decision and Priority 1 to the optional one.
    // Mandatory work ends the client first and shows the window; optional work leaves the client
    // running and reports through an alert.
    const QList<Case> cases = {
        {"0 with SHOWINFO",
         upToDate,
         {},
         {QStringLiteral("LyranoMusic"), QStringLiteral("SHOWINFO")},
         false,
         false,
         false,
         TUpdateDecision::UpToDate,
         {},
         QStringLiteral("在线更新提示："),
         QStringLiteral("当前版本已是最新版本"),
         {},
         false,
         0},
        {"0 started by the client",
         upToDate,
         {},
         {QStringLiteral("LyranoMusic")},
         false,
         false,
         false,
         TUpdateDecision::UpToDate,
         {},
         {},
         {},
         {},
         false,
         1},
        {"0 after declining the new version",
         newer,
         {},
         {},
         false,
         false,
         false,
         TUpdateDecision::UpToDate,
         {},
         {},
         {},
         {},
         false,
         1},
        {"1 installer already downloaded",
         newer,
         "<libVer Name=\"Setup.run\" Ver=\"0.2.0\" Type=\"1\" Priority=\"0\" DownState=\"1\" "
         "InstallState=\"0\"/>",
         {},
         true,
         false,
         false,
         TUpdateDecision::InstallerDownloaded,
         {QStringLiteral("EndClient"), QStringLiteral("RunInstaller UpdateFile/Setup.run")},
         {},
         {},
         {},
         false,
         0},
        {"2 mandatory installer",
         newer,
         {},
         {QStringLiteral("LyranoMusic")},
         true,
         false,
         false,
         TUpdateDecision::MandatoryInstaller,
         {QStringLiteral("EndClient"), QStringLiteral("StartInstallerDownload")},
         {},
         {},
         {},
         true,
         0},
        {"3 optional installer",
         "<Installer Name=\"Setup.run\" Version=\"0.1.0\"/>"
         "<Component Name=\"Full.run\" Ver=\"0.2.0\" Type=\"1\" Priority=\"1\" File=\"Setup.run\"/>",
         {},
         {QStringLiteral("LyranoMusic")},
         false,
         false,
         false,
         TUpdateDecision::OptionalInstaller,
         {QStringLiteral("StartInstallerDownload")},
         notice,
         downloading,
         QStringLiteral("Quavix正在下载"),
         false,
         0},
        {"4 components downloaded",
         "<Component Name=\"Skin.zip\" Ver=\"0.2.0\" Type=\"3\" Priority=\"1\" File=\"Skin.zip\"/>",
         "<libVer Name=\"Skin.zip\" Ver=\"0.2.0\" Type=\"3\" Priority=\"1\" DownState=\"1\" "
         "InstallState=\"0\"/>",
         {QStringLiteral("LyranoMusic")},
         false,
         false,
         false,
         TUpdateDecision::ComponentsDownloaded,
         {QStringLiteral("EndClient"), QStringLiteral("Install")},
         {},
         {},
         QStringLiteral("Quavix正在更新系统"),
         true,
         0},
        {"5 mandatory component",
         "<Component Name=\"Codec.so\" Ver=\"0.2.0\" Type=\"2\" Priority=\"0\" DestFolder=\"lib\" "
         "File=\"Skin.zip\"/>",
         {},
         {QStringLiteral("LyranoMusic")},
         false,
         false,
         false,
         TUpdateDecision::MandatoryComponents,
         {QStringLiteral("EndClient"), QStringLiteral("StartDownloads")},
         {},
         {},
         {},
         true,
         0},
        {"5 with nothing to start",
         "<Component Name=\"Codec.so\" Ver=\"0.2.0\" Type=\"2\" Priority=\"0\" DestFolder=\"lib\" "
         "File=\"Skin.zip\"/>",
         {},
         {QStringLiteral("LyranoMusic")},
         false,
         true,
         false,
         TUpdateDecision::MandatoryComponents,
         {QStringLiteral("EndClient"), QStringLiteral("StartDownloads"), QStringLiteral("Install")},
         {},
         {},
         QStringLiteral("Quavix正在更新系统"),
         true,
         0},
        {"6 optional components",
         "<Component Name=\"Skin.zip\" Ver=\"0.2.0\" Type=\"3\" Priority=\"1\" DestFolder=\"skins\" "
         "File=\"Skin.zip\"/>"
         "<Component Name=\"New.so\" Ver=\"0.1\" Type=\"2\" Priority=\"1\" File=\"Skin.zip\"/>",
         {},
         {QStringLiteral("LyranoMusic")},
         false,
         false,
         false,
         TUpdateDecision::OptionalComponents,
         {QStringLiteral("StartDownloads")},
         notice,
         downloading,
         QStringLiteral("Quavix正在下载"),
         false,
         0},
        {"6 whose downloads fail",
         "<Component Name=\"Skin.zip\" Ver=\"0.2.0\" Type=\"3\" Priority=\"1\" File=\"Skin.zip\"/>",
         {},
         {QStringLiteral("LyranoMusic")},
         false,
         false,
         true,
         TUpdateDecision::OptionalComponents,
         {QStringLiteral("StartDownloads")},
         notice,
         QStringLiteral("下载安装时失败"),
         {},
         false,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir releaseDir;
        // The built libraries serve merely as content for the two files that the rows name in
        // their File attributes. Setup.run is never executed, since RunInstaller only records its
        // path.
        QFile::copy(quavix::test::BuiltLibrary(Dll::WsUrl), releaseDir.filePath(QStringLiteral("Setup.run")));
        QFile::copy(quavix::test::BuiltLibrary(Dll::Upload), releaseDir.filePath(QStringLiteral("Skin.zip")));
        // An ASSERT leaves the whole test, so a release that cannot be written also skips the
        // remaining rows.
        ASSERT_TRUE(quavix::test::UpdateService::writeRelease(
            releaseDir.path(), "<Release Product=\"Quavix\">" + c.release + "</Release>"));
        quavix::test::UpdateService service(releaseDir.path());
        ASSERT_TRUE(service.isRunning()) << service.errorText().toStdString();

        ProgramFolder folder{UpdaterLayout()};
        QByteArray installed = Installed;
        // A local manifest means an earlier run already fetched something, so the installer file
        // and the UpdateMSI entry pointing to it are put in place as well. The stub script only
        // has to exist.
        if (!c.localManifest.isEmpty()) {
            EXPECT_TRUE(folder.writeFile(QStringLiteral("UpdateFile/ProductVer.xml"),
                                         "<ProductUpdate><Product>" + c.localManifest +
                                             "</Product></ProductUpdate>"));
            EXPECT_TRUE(folder.writeFile(QStringLiteral("UpdateFile/Setup.run"), "#!/bin/sh\n"));
            // UpdateMSI= occurs once and has no value, so the replacement yields
            // UpdateMSI=UpdateFile/Setup.run, the relative path that the row "1 installer already
            // downloaded" expects back in RunInstaller.
            installed.replace("UpdateMSI=", "UpdateMSI=UpdateFile/Setup.run");
        }
        EXPECT_TRUE(folder.writeFile(QStringLiteral("lib/libver.ini"), installed));
        TExcepteLog log(folder.path());
        // The engine keeps to one service address, the process started above, which is why a
        // single call is counted after the start.
        TfrmLoadVerXML engine(&log, folder.path(), QList<TwsUrl>{TwsUrl{service.address(0), false}});
        RecordingWork work;
        work.nothingToStart = c.nothingToStart;
        work.failDownloads = c.failDownloads;
        TServiceVersionCheck check(&work);
        int asked = 0;
        // Supplies the row's answer in place of the user, so the start runs through without
        // waiting for a click.
        check.AskNewVersion = [&](TfrmLoadVerXML &) {
            ++asked;
            return c.answerDownload;
        };
        engine.setVersionCheck(&check);
        int ended = 0;
        // Counts the requests to end, and the test process carries on with the next row.
        engine.EndProgram = [&ended] { ++ended; };

        engine.StartEngine(c.args);
        EXPECT_EQ(service.calls(0), 1);
        // Compared as int so that a mismatch prints the two decision numbers, together with the
        // check's last error as a hint to the cause.
        EXPECT_EQ(int(engine.State().Decision), int(c.decision)) << check.lastError().toStdString();
        EXPECT_EQ(work.calls, c.work);
        EXPECT_EQ(ended, c.endedAtOnce);
        EXPECT_EQ(engine.isVisible(), c.windowShown);
        TDesktopAlert *alert = engine.CurrentAlert();
        // Also covers the row whose StartDownloads throws: the exception must not leave
        // StartEngine but turn into the failure alert.
        EXPECT_EQ(alert != nullptr, !c.alertText.isEmpty());
        if (alert) {
            EXPECT_EQ(alert->header(), c.alertHeader);
            EXPECT_EQ(alert->text(), c.alertText);
        }
        if (!c.trayHint.isEmpty()) {
            EXPECT_EQ(engine.TrayHint(), c.trayHint);
        }
        EXPECT_FALSE(Dll::IsLoaded(Dll::WsUrl)) << "the address library is let go";
        // Some rows leave the window open. It is hidden and both libraries are released before the
        // next row starts an engine over a different program folder.
        engine.hide();
        Dll::Release(Dll::Download2);
        Dll::Release(Dll::SysInfo);
    }
}

TEST(Decision, UpToDateAlertReturnsToTheClient)
{
    QTemporaryDir releaseDir;
    ASSERT_TRUE(quavix::test::UpdateService::writeRelease(
        releaseDir.path(),
        "<Release Product=\"Quavix\"><Installer Name=\"Setup.run\" Version=\"0.1.0\"/></Release>"));
    quavix::test::UpdateService service(releaseDir.path());
    ASSERT_TRUE(service.isRunning());
    ProgramFolder folder{UpdaterLayout()};
    EXPECT_TRUE(folder.writeFile(QStringLiteral("lib/libver.ini"), Installed));
    TExcepteLog log(folder.path());
    TfrmLoadVerXML engine(&log, folder.path(), QList<TwsUrl>{TwsUrl{service.address(0), false}});
    // No package work is handed over, because an up-to-date product leads to no step that would
    // call it.
    TServiceVersionCheck check(nullptr);
    engine.setVersionCheck(&check);
    int ended = 0;
    engine.EndProgram = [&ended] { ++ended; };
    // Empty arguments mean a start by hand, which shows the result in an alert where a start by
    // the client would end silently.
    engine.StartEngine({});
    ASSERT_NE(engine.CurrentAlert(), nullptr);
    EXPECT_EQ(engine.CurrentAlert()->text(), QStringLiteral("当前版本已是最新版本"));
    // The action is already chosen while the alert is open; closing the alert carries it out, and
    // the counter must read 1 as soon as close returns.
    EXPECT_EQ(engine.State().AlertAction, TAlertAction::LogAndReturnToClient);
    engine.CurrentAlert()->close();
    EXPECT_EQ(ended, 1);
    Dll::Release(Dll::Download2);
    Dll::Release(Dll::SysInfo);
}
