// The engine window's start: every failure ends in its alert with the right texts, and the
// alert's closing action logs and ends the program.
#include "platform/XmlDoc.h"
#include "tests/support/UpdaterFolder.h"
#include "tests/support/WaitUntil.h"
#include "updater/uDesktopAlert.h"
#include "updater/uExcepteLog.h"
#include "updater/uLoadVerXML.h"
#include "updater/uNewVersionTip.h"
#include "updater/uSetProxy.h"
#include "updater/uUpdatePictures.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using quavix::test::MakeDownloadCopy;
using quavix::test::ProgramFolder;
using quavix::test::UpdaterLayout;

namespace {

// A version check whose steps the test decides.
class FakeCheck : public TVersionCheck {
public:
    // The defaults let the start run through all four steps. Clearing converse or merge makes that
    // step fail, and dispatchThrows raises an exception in the last one.
    bool converse = true, merge = true, decide = true, dispatchThrows = false;
    // The steps in the order the engine called them, entered before a step returns or throws, so
    // the failing step is the last one in the list.
    QStringList calls;
    bool Converse(TfrmLoadVerXML &) override
    {
        calls << QStringLiteral("Converse");
        return converse;
    }
    bool MergeManifest(TfrmLoadVerXML &) override
    {
        calls << QStringLiteral("MergeManifest");
        return merge;
    }
    bool Decide(TfrmLoadVerXML &) override
    {
        calls << QStringLiteral("Decide");
        return decide;
    }
    void Dispatch(TfrmLoadVerXML &) override
    {
        calls << QStringLiteral("Dispatch");
        if (dispatchThrows)
            throw std::runtime_error("dispatch failed");
    }
};

// A program folder with an installed product, its journal and an engine over it.
struct EngineRig {
    // Writes the installed product first, then builds the journal and the engine over it. The URL
    // list can stay empty because FakeCheck talks to no service. The callbacks capture this, so a
    // rig must stay where it was constructed.
    EngineRig()
    {
        EXPECT_TRUE(
            folder.writeFile(QStringLiteral("lib/libver.ini"),
                             "[Product]\r\nProductName=Quavix\r\nApplication=Quavix\r\nProductVer=1.0\r\n"));
        log = std::make_unique<TExcepteLog>(folder.path());
        engine = std::make_unique<TfrmLoadVerXML>(log.get(), folder.path(), QList<TwsUrl>{});
        engine->setVersionCheck(&check);
        engine->EndProgram = [this] { ++ended; };
        // Collects the message texts and drops the captions, so no message box blocks the test.
        engine->MessageBox = [this](const QString &, const QString &text) { notices << text; };
    }
    // The engine goes first, while the journal, the check and the program folder still exist, and
    // only then are the libraries released.
    ~EngineRig()
    {
        engine.reset();
        Dll::Release(Dll::Download2);
        Dll::Release(Dll::SysInfo);
    }
    // Reads the journal back from disk, so it shows what was really written. A file that is absent
    // or cannot be parsed gives an empty list.
    QStringList journalTexts() const
    {
        QStringList out;
        const Xml::Document doc = Xml::Document::parseFile(log->journalPath());
        if (!doc.isNull())
            for (const Xml::Node &n : doc.root().children("Log"))
                out << n.text();
        return out;
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the journal
    // and the engine that work in it.
    ProgramFolder folder{UpdaterLayout()};
    FakeCheck check;
    std::unique_ptr<TExcepteLog> log;
    std::unique_ptr<TfrmLoadVerXML> engine;
    int ended = 0;
    QStringList notices;
};

// Gives TEST_F bodies short names for the rig's members. The references bind to rig, which
// therefore has to stay the first member.
class Engine : public ::testing::Test {
protected:
    EngineRig rig;
    ProgramFolder &folder = rig.folder;
    FakeCheck &check = rig.check;
    std::unique_ptr<TExcepteLog> &log = rig.log;
    std::unique_ptr<TfrmLoadVerXML> &engine = rig.engine;
    int &ended = rig.ended;
    QStringList &notices = rig.notices;
    QStringList journalTexts() const { return rig.journalTexts(); }
};

} // namespace

// A plain TEST, since each row breaks something different and needs a rig of its own; the fixture
// would provide one for the whole table.
TEST(EngineStart, FailuresOfTheStartAlertWithTheirTexts)
{
    struct Case {
        const char *name;
        // Runs on the finished rig but before StartEngine, so it can damage files in the folder or
        // change the fake check's answers.
        std::function<void(EngineRig &)> prepare;
        QString header, text, tray;
        QStringList calls;
    };
    const QString timeout = QStringLiteral("自动更新检测超时，建议重启客户端进行更新检测。");
    // The calls column shows how far a start got: the first two rows fail before Converse, the
    // last one after all four steps. Merge and dispatch failures share header and text but differ
    // in the tray, where a dispatch failure leaves the "checking for updates" hint standing.
    const QList<Case> cases = {
        // Nothing of the product is known yet at that point.
        {"download library missing",
         [](EngineRig &e) { QFile::remove(e.folder.lib() + Dll::Download); },
         QString(),
         QStringLiteral("更新程序启动失败"),
         QString(),
         {}},
        {"local manifest unreadable",
         [](EngineRig &e) {
             // An unclosed tag, so the XML parser has to reject the file.
             EXPECT_TRUE(e.folder.writeFile(QStringLiteral("UpdateFile/ProductVer.xml"), "<broken"));
         },
         QStringLiteral("Quavix在线更新提示："),
         QStringLiteral("程序版本升级检测出错，为了保证程序能正常运行，建议重启客户端进行更新检测。"),
         QStringLiteral("Quavix更新程序：程序版本升级检测出错"),
         {}},
        {"service conversation failed",
         [](EngineRig &e) { e.check.converse = false; },
         QStringLiteral("Quavix在线更新提示："),
         timeout,
         QStringLiteral("Quavix更新程序：") + timeout,
         {QStringLiteral("Converse")}},
        {"merge failed",
         [](EngineRig &e) { e.check.merge = false; },
         QStringLiteral("Quavix"),
         QStringLiteral("更新程序启动失败"),
         QStringLiteral("Quavix更新程序：更新程序启动失败。"),
         {QStringLiteral("Converse"), QStringLiteral("MergeManifest")}},
        {"dispatch failed",
         [](EngineRig &e) { e.check.dispatchThrows = true; },
         QStringLiteral("Quavix"),
         QStringLiteral("更新程序启动失败"),
         QStringLiteral("Quavix更新程序：正在检查更新"),
         {QStringLiteral("Converse"), QStringLiteral("MergeManifest"), QStringLiteral("Decide"),
          QStringLiteral("Dispatch")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        EXPECT_TRUE(MakeDownloadCopy(rig.folder)); // a copy left from an earlier run is replaced
        c.prepare(rig);
        // Attached before the start because the alert appears during StartEngine; a spy created
        // afterwards would count nothing.
        QSignalSpy shown(rig.engine.get(), &TfrmLoadVerXML::alertShown);
        rig.engine->StartEngine({QStringLiteral("Quavix")});
        ASSERT_EQ(shown.size(), 1);
        TDesktopAlert *alert = rig.engine->CurrentAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->header(), c.header);
        EXPECT_EQ(alert->text(), c.text);
        // The third argument of alertShown is the picture, and it is ServerError for every row.
        EXPECT_EQ(shown[0][2].toInt(), int(UpdatePictures::ServerError));
        if (!c.tray.isEmpty()) {
            EXPECT_EQ(rig.engine->TrayHint(), c.tray);
        }
        EXPECT_EQ(rig.check.calls, c.calls);
        EXPECT_EQ(rig.engine->State().AlertAction, TAlertAction::LogAndEnd);
        EXPECT_FALSE(rig.engine->isVisible());
        EXPECT_EQ(rig.ended, 0) << "ends only when the alert closes";

        // Closing runs the LogAndEnd action straight away: one call to EndProgram and exactly one
        // journal entry, the same text whatever the cause of the failure.
        alert->close();
        EXPECT_EQ(rig.ended, 1);
        EXPECT_EQ(rig.journalTexts(),
                  QStringList{QStringLiteral("系统更新失败更新过程出错自动关闭升级程序")});
    }
}

TEST_F(Engine, SuccessfulStartRegistersTheWindowAndAppliesTheStoredProxy)
{
    // WSTimeOut 700 must come back as ServiceTimeOut below. The proxy entry has type 2 and an
    // empty port, and a start with it must still raise no alert.
    EXPECT_TRUE(folder.writeFile(
        QStringLiteral("lib/UpdateConfig.xml"),
        "<?xml version=\"1.0\" encoding=\"GB2312\"?><Config><WSTimeOut>700</WSTimeOut>"
        "<ProxySet ProxyType=\"2\" ProxyHost=\"127.0.0.1\" ProxyPort=\"\" ProxyUser=\"\" ProxyPwd=\"\"/>"
        "</Config>"));
    // The non-empty first argument marks a start by the client; the second sets ShowInfo although
    // it is in lower case.
    engine->StartEngine({QStringLiteral("Quavix"), QStringLiteral("showinfo")});
    EXPECT_EQ(check.calls, (QStringList{QStringLiteral("Converse"), QStringLiteral("MergeManifest"),
                                        QStringLiteral("Decide"), QStringLiteral("Dispatch")}));
    EXPECT_EQ(engine->CurrentAlert(), nullptr);
    EXPECT_EQ(engine->windowTitle(), QStringLiteral("Quavix客户端在线更新 "));
    EXPECT_EQ(engine->State().ServiceTimeOut, 700);
    EXPECT_TRUE(engine->State().StartedByClient);
    EXPECT_TRUE(engine->State().ShowInfo);
    EXPECT_EQ(engine->State().ProductName, QStringLiteral("Quavix"));
    EXPECT_EQ(engine->State().UpdateFileVer, QStringLiteral("0"));
    EXPECT_TRUE(Dll::IsLoaded(Dll::Download2));
    // The library loaded is Download2.so, and it must be a byte-for-byte copy of Download.so.
    EXPECT_EQ(folder.readFile(QStringLiteral("lib/Download2.so")),
              folder.readFile(QStringLiteral("lib/Download.so")));
    EXPECT_TRUE(engine->btnOK->isHidden());
    // The start itself sets this code, which the journal then attaches to its entries.
    EXPECT_EQ(log->testCode(), QStringLiteral("Update"));
}

TEST_F(Engine, CommandLineFlags)
{
    struct Case {
        QStringList args;
        bool startedByClient, showInfo;
    };
    // StartedByClient needs a non-empty first argument. ShowInfo is true without such an argument,
    // or when the second one is SHOWINFO in any case. So "x SHOW" gives true and false, while an
    // empty first argument followed by "other" gives false and true.
    const QList<Case> cases = {
        {{}, false, true},
        {{QStringLiteral("Quavix")}, true, false},
        {{QStringLiteral("x"), QStringLiteral("ShowInfo")}, true, true},
        {{QStringLiteral("x"), QStringLiteral("SHOW")}, true, false},
        {{QString(), QStringLiteral("other")}, false, true},
    };
    for (const Case &c : cases) {
        TUpdateEngineState s;
        s.ReadCommandLine(c.args);
        EXPECT_EQ(s.StartedByClient, c.startedByClient) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(s.ShowInfo, c.showInfo) << c.args.join(QLatin1Char(' ')).toStdString();
    }
    // Four pieces between semicolons, one of them empty. The empty one is dropped, so three remain
    // and index 2 is the address ending in c/ws. Addresses start out unused.
    const QList<TwsUrl> urls = ParseServiceUrls(QStringLiteral("http://a/ws;http://b/ws;;http://c/ws"));
    ASSERT_EQ(urls.size(), 3);
    EXPECT_EQ(urls[2].Address, QStringLiteral("http://c/ws"));
    EXPECT_FALSE(urls[0].Used);
}

TEST_F(Engine, ReturningToTheClientOnlyWhenItStartedUs)
{
    // The state is set by hand and StartEngine is not run, so the alert's closing action is tested
    // alone.
    engine->State().AlertAction = TAlertAction::LogAndReturnToClient;
    engine->State().StartedByClient = false;
    engine->State().ClientProgram = QStringLiteral("client.sh");
    EXPECT_TRUE(folder.writeFile(QStringLiteral("client.sh"),
                                 "#!/bin/sh\ntouch \"$(dirname \"$0\")/client-started\"\n"));
    // A freshly written file is not executable by default, and without this permission the second
    // half could not start it.
    QFile::setPermissions(folder.file(QStringLiteral("client.sh")),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    engine->ShowAlert(QStringLiteral("在线更新提示："), QStringLiteral("当前版本已是最新版本"),
                      UpdatePictures::Download);
    engine->CurrentAlert()->close();
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("client-started"))))
        << "a hand start ends quietly";
    EXPECT_EQ(journalTexts(), QStringList{QStringLiteral("系统更新失败自动关闭升级程序")});

    // Same engine and same action, only the flag changes, so the marker can be put down to
    // StartedByClient. The counter carries on from 1 to 2.
    engine->State().StartedByClient = true;
    engine->ShowAlert(QStringLiteral("在线更新提示："), QStringLiteral("当前版本已是最新版本"),
                      UpdatePictures::Download);
    engine->CurrentAlert()->close();
    EXPECT_EQ(ended, 2);
    EXPECT_TRUE(engine->State().QuitAllowed);
    // The script runs as a separate process and may finish after close has returned, hence a wait
    // instead of a direct check.
    WAIT_UNTIL(QFileInfo::exists(folder.file(QStringLiteral("client-started"))), 10000);
}

TEST_F(Engine, AlertFadesOutByItself)
{
    engine->State().AlertAction = TAlertAction::Nothing;
    // Nothing here calls close; with 0 as the last argument the alert has to fade and close on its
    // own.
    engine->ShowAlert(QStringLiteral("h"), QStringLiteral("t"), UpdatePictures::Download, 0);
    // A QPointer turns null if the alert is deleted, where a plain pointer would dangle.
    QPointer<TDesktopAlert> alert = engine->CurrentAlert();
    ASSERT_TRUE(alert);
    QSignalSpy closed(alert.data(), &TDesktopAlert::closed);
    // wait runs the event loop that drives the fade and returns at the first closed signal, or
    // false after five seconds.
    EXPECT_TRUE(closed.wait(5000));
    // The signal must come after the fade, not before it; the small margin allows for rounding in
    // the opacity steps.
    EXPECT_LE(alert->windowOpacity(), 0.01);
    EXPECT_EQ(ended, 0) << "action 3 does nothing";
}

TEST_F(Engine, CloseRequests)
{
    engine->show();
    // While an installation runs, a close request is refused and the program is not ended.
    engine->State().Installing = true;
    EXPECT_FALSE(engine->close());
    EXPECT_EQ(ended, 0);

    engine->State().Installing = false;
    // Answers the closing question with "continue", which also refuses the close. The answer stays
    // in force for N2Click below, so the end that follows shows that the question was not
    // consulted.
    engine->CloseQuery = [] { return false; }; // "继续"
    EXPECT_FALSE(engine->close());
    EXPECT_EQ(ended, 0);

    // The tray's close entry needs no question.
    engine->N2Click();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(engine->State().QuitAllowed);
}

TEST_F(Engine, DownloadMessagesReachTheEngine)
{
    QSignalSpy spy(engine.get(), &TfrmLoadVerXML::downloadMessage);
    // A result of 1 means the message was taken and passed on as downloadMessage, with 104 as the
    // signal's second argument. The unknown 0x401 returns 0 and emits nothing, so the spy stays at
    // one.
    EXPECT_EQ(engine->handleMessage(UM_DOWNLOADFAILED, qint64(104), qint64(3)), 1);
    EXPECT_EQ(engine->handleMessage(0x401, {}, {}), 0);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][1].toLongLong(), 104);
}

TEST_F(Engine, ProxyDialogFollowsItsTypeAndSavesThroughTheEngine)
{
    TfrmSetProxy dialog;
    QStringList shown;
    dialog.messageBox = [&](const QString &caption, const QString &text) {
        shown << caption + QLatin1Char('|') + text;
    };
    // A new dialog starts with the host field and the test button disabled, until a proxy type is
    // set.
    EXPECT_FALSE(dialog.edtHost->isEnabled());
    EXPECT_FALSE(dialog.btnTest->isEnabled());

    // The first value is the type: "1" selects the SOCKS5 entry and enables the fields.
    dialog.setSetting({QStringLiteral("1"), QStringLiteral("127.0.0.1"), QStringLiteral("1080"),
                       QStringLiteral("u"), QStringLiteral("p")});
    EXPECT_TRUE(dialog.edtHost->isEnabled());
    EXPECT_EQ(dialog.cmbProxyType->currentText(), QStringLiteral("SOCKS5代理服务器"));
    // Host and port take only what they can hold.
    dialog.edtHost->clear();
    // Typed key by key, because QLineEdit::setText does not pass through a validator. Only digits
    // and dots survive, so 10.a0.b1 becomes 10.0.1.
    QTest::keyClicks(dialog.edtHost, QStringLiteral("10.a0.b1"));
    EXPECT_EQ(dialog.edtHost->text(), QStringLiteral("10.0.1"));
    dialog.edtPort->clear();
    // With an empty port the test stops at one error message.
    dialog.btnTestClick();
    EXPECT_EQ(shown, QStringList{QStringLiteral("错误|端口设置有误")});

    // Going back to the first entry clears the user name and disables the password field.
    dialog.cmbProxyType->setCurrentIndex(0);
    EXPECT_TRUE(dialog.edtUser->text().isEmpty());
    EXPECT_FALSE(dialog.edtPassword->isEnabled());

    // The list index becomes the stored type, so index 2 is read back as "2" below.
    dialog.cmbProxyType->setCurrentIndex(2);
    dialog.edtHost->setText(QStringLiteral("127.0.0.1"));
    dialog.edtPort->setText(QString());
    // This test never runs StartEngine, so the library copy and a configuration file have to be
    // laid out by hand before the engine saves the settings.
    EXPECT_TRUE(MakeDownloadCopy(folder));
    EXPECT_TRUE(folder.writeFile(QStringLiteral("lib/UpdateConfig.xml"),
                                 "<?xml version=\"1.0\" encoding=\"GB2312\"?><Config/>"));
    engine->ApplyProxySettings(dialog.setting());
    EXPECT_EQ(notices, QStringList{QStringLiteral("代理设置保存成功")});
    TProxySetting stored;
    // Read from disk, not from the dialog, to show that the save reached the file; the empty port
    // is kept as it is.
    ASSERT_TRUE(ReadProxy(folder.path(), stored));
    EXPECT_EQ(stored.Type, QStringLiteral("2"));
    EXPECT_EQ(stored.Port, QString());
}

TEST_F(Engine, TheTrayMenuTakesTheNewVersionQuestionOffTheTop)
{
    // The start values are the opposite of what is expected, so the test cannot pass if the timer
    // callback never ran.
    bool before = false, whileMenu = true, current = false;
    // AskNewVersionQuestion does not return until it is answered, so the probe is queued
    // beforehand and runs inside the dialog's own event loop. It stores its findings in flags,
    // which are checked after the question has returned.
    QTimer::singleShot(0, engine.get(), [&] {
        TfrmNewVersionTip *tip = TfrmNewVersionTip::Current();
        current = tip != nullptr;
        if (!tip)
            return;
        before = tip->stayOnTop();
        // Emits the signal the menu sends before opening, so no real popup has to be shown and
        // dismissed.
        Q_EMIT engine->PopupMenu1->aboutToShow();
        whileMenu = tip->stayOnTop();
        // Answers the question, which lets the waiting call return false.
        tip->btnCancel->click();
    });
    EXPECT_FALSE(AskNewVersionQuestion(engine.get())) << "取消 answers no";
    ASSERT_TRUE(current);
    EXPECT_TRUE(before);
    EXPECT_FALSE(whileMenu);
    EXPECT_EQ(TfrmNewVersionTip::Current(), nullptr);
}
