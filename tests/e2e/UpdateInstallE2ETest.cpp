// The updater's downloads and installation end to end: the engine in a program folder of its
// own with the real transfer libraries, a running stand-in client, and the reference update
// service serving a signed release.
#include "IniFile.h"
#include "InstallFixture.h"
#include "ProgramFolder.h"
#include "UpdateServiceProcess.h"
#include "XmlDoc.h"
#include "uClientProcess.h"
#include "uDesktopAlert.h"
#include "uExcepteLog.h"
#include "uInstall.h"
#include "uManifest.h"
#include "uPackageWork.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

namespace {

const QString Notice = QStringLiteral("Quavix在线更新提示：");
const QString NetworkText =
    QStringLiteral("自动更新下载过程出错，为了确保客户端的正常运行，建议重新检查网络连接是否有问"
                   "题或下载安装最新版本的客户端。");
const QString FailedText = QStringLiteral("自动更新程序出错，为了确保客户端能正常运行，建议重新安装客户端。");
const QStringList OwnFolders = {QStringLiteral("UpdateFile"), QStringLiteral("Log"), QStringLiteral("log")};

bool waitFor(const std::function<bool()> &done, int timeoutMs = 30000)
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

// One run of the updater's engine, as Update's main builds it.
struct UpdaterRun {
    UpdaterRun(const QString &folder, const QString &service)
        : log(folder), engine(&log, folder, QList<TwsUrl>{TwsUrl{service, false}}), work(engine), check(&work)
    {
        engine.setVersionCheck(&check);
        engine.EndProgram = [this] { ++ended; };
        check.AskNewVersion = [this](TfrmLoadVerXML &) {
            ++askedNewVersion;
            return false;
        };
        work.AskSetup = [this](bool clientRunning) {
            setupAsked << clientRunning;
            return setupAnswer;
        };
    }
    ~UpdaterRun()
    {
        engine.hide();
        if (TDesktopAlert *a = engine.CurrentAlert())
            a->hide();
    }
    QString alertText()
    {
        TDesktopAlert *a = engine.CurrentAlert();
        return a ? a->text() : QString();
    }

    TExcepteLog log;
    TfrmLoadVerXML engine;
    TPackageWorkEngine work;
    TServiceVersionCheck check;
    int ended = 0;
    int askedNewVersion = 0;
    QList<bool> setupAsked;
    bool setupAnswer = true;
};

class UpdateInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        publicKey = update::generateKeys(keys.filePath(QStringLiteral("k")), error);
        ASSERT_FALSE(publicKey.isEmpty()) << error.toStdString();
        secret = update::readSecretKey(keys.filePath(QStringLiteral("k")), error);
        ASSERT_TRUE(installfixture::writeInstalled(folder.path(), publicKey));
        ASSERT_TRUE(installfixture::writePackages(release.path(), secret, error)) << error.toStdString();
        folder.makeDownloadCopy();
        QFile::remove(folder.file(QStringLiteral("Quavix")));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(QUAVIX_STANDIN_CLIENT), folder.file(QStringLiteral("Quavix"))));
    }

    void TearDown() override
    {
        for (const qint64 pid : ClientProcesses(folder.file(QStringLiteral("Quavix"))))
            ::kill(pid_t(pid), SIGKILL);
        Dll::Release(Dll::Download2);
        Dll::Release(Dll::SysInfo);
    }

    // The release with these components, signed by the publisher with the next serial number.
    void serve(const QByteArray &children, qint64 serial = -1,
               const QDateTime &expires = QDateTime::currentDateTimeUtc().addDays(7))
    {
        lastSerial = serial < 0 ? lastSerial + 1 : serial;
        ASSERT_TRUE(quavix::test::UpdateService::writeRelease(
            release.path(), "<Release Product=\"Quavix\" Serial=\"" + QByteArray::number(lastSerial) +
                                "\" Expires=\"" + expires.toString(Qt::ISODate).toLatin1() +
                                "\"><Installer Name=\"QuavixSetup.run\" Version=\"0.1.0\"/>" + children +
                                "</Release>"));
        QString error;
        ASSERT_TRUE(update::signFile(release.filePath(QStringLiteral("release.xml")), secret, error));
        if (!service) {
            service = std::make_unique<quavix::test::UpdateService>(release.path());
            ASSERT_TRUE(service->isRunning()) << service->errorText().toStdString();
        }
    }
    void serveComponents(const char *priority)
    {
        QByteArray children;
        for (const installfixture::Row &r : installfixture::rows()) {
            children += QByteArray("<Component Name=\"") + r.name + "\" Ver=\"" + r.ver + "\" Type=\"" +
                        r.type + "\" Priority=\"" + priority + "\" DestFolder=\"" + r.dest + "\"";
            if (QByteArray(r.type) != "9")
                children += QByteArray(" File=\"") + r.name + "\"";
            children += "/>";
        }
        serve(children);
    }

    void startClient()
    {
        client.start(folder.file(QStringLiteral("Quavix")), {});
        ASSERT_TRUE(client.waitForStarted());
        ASSERT_TRUE(waitFor([&] { return clientStarts() == 1; }));
    }
    int clientStarts() const { return int(folder.readFile(QStringLiteral("client-starts.log")).count('\n')); }

    QMap<QString, QByteArray> snapshot() const
    {
        // The client's start log is the stand-in's own record, not part of the installation.
        auto l = zipfixture::listing(folder.path(), OwnFolders, true);
        l.remove(QStringLiteral("client-starts.log"));
        return l;
    }

    void expectInstalled() const
    {
        EXPECT_EQ(folder.readFile(QStringLiteral("Skin/a.png")), "skin a 0.2.0");
        EXPECT_EQ(folder.readFile(QStringLiteral("Skin/c.png")), "skin c new");
        EXPECT_EQ(folder.readFile(QStringLiteral("Skin/sub/b.png")), "skin b 0.2.0");
        EXPECT_EQ(folder.readFile(QStringLiteral("Help/y/z.html")), "new help page");
        EXPECT_TRUE(folder.readFile(QStringLiteral("lib/Codec.so")).startsWith("codec 0.2.0"));
        EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("lib/Old.so"))));
        const IniFile libver(folder.file(QStringLiteral("lib/libver.ini")));
        for (const char *section : {"Skin", "Help", "Old", "Codec", "Fonts"})
            EXPECT_EQ(libver.readString(QLatin1String(section), QStringLiteral("ver")),
                      QStringLiteral("0.2.0"))
                << section;
        const Xml::Document local = Xml::Document::parseFile(Manifest::LocalPath(folder.path()));
        ASSERT_FALSE(local.isNull());
        for (const Xml::Node &e : local.root().firstChild("Product").children())
            EXPECT_EQ(e.attribute("InstallState"), QStringLiteral("1")) << e.attribute("Name").toStdString();
    }

    QTemporaryDir keys, release;
    ProgramFolder folder;
    QByteArray publicKey, secret;
    qint64 lastSerial = 0;
    std::unique_ptr<quavix::test::UpdateService> service;
    QProcess client;
};

} // namespace

TEST_F(UpdateInstall, MandatoryComponentsOfEveryTypeInstallAndTheClientComesBack)
{
    serveComponents("0");
    startClient();
    UpdaterRun run(folder.path(), service->address(0));
    QSignalSpy ended(&run.work, &TPackageWorkEngine::installEnded);
    run.engine.StartEngine({QStringLiteral("Quavix")});
    ASSERT_EQ(run.engine.State().Decision, TUpdateDecision::MandatoryComponents);
    // The client is ended before anything is downloaded.
    EXPECT_TRUE(client.waitForFinished(5000));
    ASSERT_TRUE(ended.wait(60000)) << run.alertText().toStdString();
    EXPECT_TRUE(ended.at(0).at(0).toBool()) << run.alertText().toStdString();
    EXPECT_TRUE(run.setupAsked.isEmpty()) << "a mandatory update asks nothing";
    expectInstalled();
    EXPECT_EQ(run.engine.lblInfo->text(), QStringLiteral("更新完成"));
    EXPECT_EQ(run.engine.labprogress->text(), QStringLiteral("安装进度：100%"));
    EXPECT_EQ(run.engine.TrayHint(), QStringLiteral("Quavix 更新完成"));
    EXPECT_FALSE(run.engine.State().Installing);
    ASSERT_TRUE(run.engine.btnOK->isVisible() && run.engine.btnOK->isEnabled());

    // "完成" brings the client back, and the updater ends.
    run.engine.btnOK->click();
    EXPECT_EQ(run.ended, 1);
    ASSERT_TRUE(waitFor([&] { return clientStarts() == 2; })) << "the client was not started again";
    EXPECT_NE(ClientRunning(folder.file(QStringLiteral("Quavix"))), 0);
}

TEST_F(UpdateInstall, APostponedUpdateInstallsAtTheNextStartWithoutAQuestion)
{
    serveComponents("1");
    const auto before = snapshot();
    {
        UpdaterRun run(folder.path(), service->address(0));
        run.setupAnswer = false;
        run.engine.StartEngine({});
        ASSERT_EQ(run.engine.State().Decision, TUpdateDecision::OptionalComponents);
        ASSERT_TRUE(waitFor([&] { return !run.setupAsked.isEmpty(); }, 60000))
            << run.alertText().toStdString();
        EXPECT_EQ(run.setupAsked, QList<bool>{false}) << "no client runs";
        EXPECT_EQ(run.ended, 1) << "下次启动时再更新 ends the updater";
        EXPECT_EQ(snapshot(), before) << "nothing installed yet";
        const Xml::Document local = Xml::Document::parseFile(Manifest::LocalPath(folder.path()));
        for (const Xml::Node &e : local.root().firstChild("Product").children()) {
            if (e.attribute("Type") == QStringLiteral("9"))
                continue;
            EXPECT_EQ(e.attribute("DownState"), QStringLiteral("1"));
            EXPECT_TRUE(QFileInfo::exists(folder.file(e.attribute("Path"))));
        }
    }
    Dll::Release(Dll::Download2);
    startClient();
    UpdaterRun next(folder.path(), service->address(0));
    QSignalSpy ended(&next.work, &TPackageWorkEngine::installEnded);
    next.engine.StartEngine({QStringLiteral("Quavix")});
    EXPECT_EQ(next.engine.State().Decision, TUpdateDecision::ComponentsDownloaded);
    ASSERT_TRUE(ended.count() == 1 || ended.wait(30000));
    EXPECT_TRUE(ended.at(0).at(0).toBool());
    EXPECT_TRUE(next.setupAsked.isEmpty());
    EXPECT_TRUE(client.waitForFinished(5000)) << "the client is ended before the installation";
    expectInstalled();
}

TEST_F(UpdateInstall, AFailedDownloadAlertsAndLeavesTheFolderAlone)
{
    // The codec's signature is missing on the server: its download fails like any other.
    ASSERT_TRUE(QFile::remove(release.filePath(QStringLiteral("Codec.so.sig"))));
    serveComponents("0");
    const auto before = snapshot();
    UpdaterRun run(folder.path(), service->address(0));
    run.engine.StartEngine({});
    ASSERT_TRUE(waitFor([&] { return run.alertText() == NetworkText; }, 60000))
        << run.alertText().toStdString();
    EXPECT_EQ(run.engine.CurrentAlert()->header(), Notice);
    EXPECT_EQ(run.engine.State().AlertAction, TAlertAction::LogAndEnd);
    EXPECT_EQ(run.engine.TrayHint(), QStringLiteral("Quavix更新程序：程序版本下载出错"));
    EXPECT_FALSE(QFileInfo::exists(Manifest::LocalPath(folder.path())));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(UpdateInstall, TheFullInstallerInEachOfItsStates)
{
    // The installer notes each of its runs in the program folder.
    const QByteArray script = "#!/bin/sh\necho ran >> \"$(dirname \"$0\")/../installer-runs.log\"\n";
    ASSERT_TRUE(installfixture::put(release.filePath(QStringLiteral("QuavixSetup.run")), script, true));
    QString error;
    ASSERT_TRUE(update::signFile(release.filePath(QStringLiteral("QuavixSetup.run")), secret, error));
    const auto runs = [this] {
        return int(folder.readFile(QStringLiteral("installer-runs.log")).count('\n'));
    };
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
        ASSERT_TRUE(waitFor([&] { return run.ended == 1; }, 60000)) << run.alertText().toStdString();
        EXPECT_EQ(run.setupAsked.size(), 1);
        EXPECT_EQ(runs(), 0);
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
            ASSERT_TRUE(waitFor([&] { return runs() == start; }));
        } else {
            EXPECT_EQ(run.alertText(), FailedText);
            EXPECT_EQ(run.ended, 0);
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
        ASSERT_TRUE(waitFor([&] { return runs() == 4; }, 60000)) << run.alertText().toStdString();
        EXPECT_TRUE(run.setupAsked.isEmpty());
        EXPECT_EQ(run.ended, 1);
    }
    Dll::Release(Dll::Download2);

    // An installer whose signature does not match is never run.
    QFile::remove(folder.file(QStringLiteral("UpdateFile/QuavixSetup.run")));
    IniFile::write(folder.file(QStringLiteral("lib/libver.ini")), QStringLiteral("Product"),
                   QStringLiteral("UpdateMSI"), QString());
    QFile::remove(Manifest::LocalPath(folder.path()));
    ASSERT_TRUE(installfixture::put(release.filePath(QStringLiteral("QuavixSetup.run")),
                                    script + "# altered\n", true));
    {
        UpdaterRun run(folder.path(), service->address(0));
        run.engine.StartEngine({});
        ASSERT_TRUE(waitFor([&] { return run.alertText() == FailedText; }, 60000))
            << run.alertText().toStdString();
        EXPECT_EQ(run.engine.TrayHint(), QStringLiteral("Quavix 系统升级失败"));
        EXPECT_EQ(runs(), 4);
        EXPECT_FALSE(QFileInfo::exists(Manifest::LocalPath(folder.path())));
    }
}

TEST_F(UpdateInstall, AManifestThePublisherDidNotSignOrThatIsStaleIsRefused)
{
    serveComponents("0");
    struct Case {
        const char *what;
        std::function<void()> serveIt;
        const char *why;
    };
    const QByteArray children = "<Component Name=\"Codec.so\" Ver=\"0.3.0\" Type=\"2\" Priority=\"0\" "
                                "DestFolder=\"lib\" File=\"Codec.so\"/>";
    // The last accepted serial number is 20.
    ASSERT_TRUE(installfixture::put(folder.file(QStringLiteral("UpdateFile/ManifestSerial.txt")), "20\n"));
    const QList<Case> cases = {
        {"an old release played back", [&] { serve(children, 19); }, "older than one accepted"},
        {"an expired release", [&] { serve(children, 21, QDateTime::currentDateTimeUtc().addSecs(-60)); },
         "expired"},
        {"no signature",
         [&] {
             serve(children, 22);
             QFile::remove(release.filePath(QStringLiteral("release.xml.sig")));
         },
         "not signed"},
        {"a manifest entry the release does not name",
         [&] {
             serve(children, 23);
             // The release text changes after signing: the signature no longer covers it.
             QFile f(release.filePath(QStringLiteral("release.xml")));
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             const QByteArray text = f.readAll().replace("0.3.0", "0.4.0");
             f.close();
             ASSERT_TRUE(installfixture::put(release.filePath(QStringLiteral("release.xml")), text));
         },
         "does not verify"},
    };
    const auto before = snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.serveIt();
        UpdaterRun run(folder.path(), service->address(0));
        run.engine.StartEngine({});
        EXPECT_EQ(run.alertText(), QStringLiteral("更新程序启动失败"));
        EXPECT_TRUE(run.check.lastError().contains(QLatin1String(c.why)))
            << run.check.lastError().toStdString();
        EXPECT_EQ(run.engine.CurrentAlert() ? run.engine.CurrentAlert()->header() : QString(),
                  QStringLiteral("Quavix"));
        EXPECT_EQ(run.engine.State().AlertAction, TAlertAction::LogAndEnd);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(folder.readFile(QStringLiteral("UpdateFile/ManifestSerial.txt")), "20\n");
        Dll::Release(Dll::Download2);
    }
    // The next release in order is accepted and recorded.
    serve(children, 24);
    UpdaterRun run(folder.path(), service->address(0));
    run.engine.StartEngine({});
    EXPECT_EQ(run.engine.State().Decision, TUpdateDecision::MandatoryComponents)
        << run.check.lastError().toStdString();
    EXPECT_EQ(folder.readFile(QStringLiteral("UpdateFile/ManifestSerial.txt")), "24\n");
}
