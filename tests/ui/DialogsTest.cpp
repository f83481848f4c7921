// The sign-in, options, play-list and delete dialogs, driven as a user drives them.
#include "client/app/Common_Config.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/uDialogCommon.h"
#include "client/ui/ufrmDelConfirm.h"
#include "client/ui/ufrmLogin.h"
#include "client/ui/ufrmPlayListInfo.h"
#include "client/ui/ufrmSetOption.h"
#include "client/webapi/uUserInfo.h"
#include "platform/Autostart.h"
#include "tests/support/CatalogueServer.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using quavix::test::CatalogueServer;

namespace {

// Gives each test its own program folder and home, and collects the dialogs' messages in
// `messages` instead of leaving the test to close boxes. GoogleTest builds a new fixture object
// for each test, so nothing collected or stored here passes from one test to the next.
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no dialog is driven
        // without its program folder.
        ASSERT_TRUE(m_program.isValid()) << m_program.errorText().toStdString();
        ResetUserInfo();
        SetDialogMessageHook([this](const QString &text) { messages << text; });
    }
    // The hook holds `this`, so it has to be taken out before the fixture is destroyed.
    void TearDown() override { SetDialogMessageHook({}); }
    QString programFolder() const { return m_program.path(); }
    QByteArray configBytes() const
    {
        // A file that cannot be opened gives an empty array, the same as an empty file. A test
        // that looks for text that must be absent has to check for emptiness first.
        QFile f(ConfigPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(3, 3)); }

    QStringList messages;
    // With the build's skin pictures and a private home.
    quavix::test::ProgramFolder m_program{quavix::test::ProgramFolderOptions().withSkinPictures()};
    // Declared after m_program because members are initialised in the order of declaration and
    // this one refers to the home m_program owns.
    const ScopedXdgHome &home = *m_program.home();
};

TEST_F(DialogsTest, LoginBoxesAreCoupled)
{
    TfrmLogin f;
    // Needed for the isVisible checks below: a child widget counts as visible only while its
    // window is shown.
    f.show();
    ASSERT_FALSE(f.RememberTicked());
    ASSERT_FALSE(f.AutoLoginTicked());
    // Ticking "自动登录" ticks "记住密码" too; unticking "记住密码" unticks both.
    click(f.lblAutoLogin);
    EXPECT_TRUE(f.AutoLoginTicked());
    EXPECT_TRUE(f.RememberTicked());
    EXPECT_TRUE(f.imgAutoLogin->isVisible());
    EXPECT_TRUE(f.imgPWDChecked->isVisible());
    click(f.labrmPWD);
    EXPECT_FALSE(f.RememberTicked());
    EXPECT_FALSE(f.AutoLoginTicked());
    EXPECT_FALSE(f.imgAutoLogin->isVisible());
    EXPECT_FALSE(f.imgPWDChecked->isVisible());
    // "记住密码" alone leaves "自动登录" as it is.
    click(f.labrmPWD);
    EXPECT_TRUE(f.RememberTicked());
    EXPECT_FALSE(f.AutoLoginTicked());
    // Each show takes the preference.
    ClientConfig().AutoLogin = true;
    // Carries the changed setting into a dialog that has already been built and shown.
    f.PrepareShow();
    EXPECT_TRUE(f.AutoLoginTicked());
}

TEST_F(DialogsTest, LoginPasswordFieldPromptsAndMasks)
{
    TfrmLogin f;
    f.show();
    // The steps below depend on focus changes, and a widget in a window that is not up yet does
    // not get them.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    // The prompt is the field's real text, not a placeholder. It therefore needs the Normal echo
    // mode to be readable, and the sign-in has to treat it as no password, which
    // LoginRefusesEmptyCredentials checks.
    EXPECT_EQ(f.edtPwd->text(), TfrmLogin::PasswordPrompt);
    EXPECT_EQ(f.edtPwd->echoMode(), QLineEdit::Normal);
    f.edtPwd->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(f.edtPwd->text().isEmpty());
    EXPECT_EQ(f.edtPwd->echoMode(), QLineEdit::Password);
    QTest::keyClicks(f.edtPwd, QStringLiteral("secret"));
    EXPECT_EQ(f.edtPwd->text(), QStringLiteral("secret"));
    // Emptied and left: the mouse over it brings the prompt back, unmasked.
    f.edtPwd->clear();
    // The focus has to leave the field first, as a focused field is meant to stay empty for
    // typing.
    f.edtUsrName->setFocus();
    // Made by hand, so the test does not depend on where the real pointer is. sendEvent delivers
    // it before returning, so the checks that follow need no wait.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(f.edtPwd, &enter);
    EXPECT_EQ(f.edtPwd->text(), TfrmLogin::PasswordPrompt);
    EXPECT_EQ(f.edtPwd->echoMode(), QLineEdit::Normal);
    // A key typed over the prompt replaces it.
    QTest::keyClick(f.edtPwd, Qt::Key_X);
    EXPECT_EQ(f.edtPwd->text(), QStringLiteral("x"));
    EXPECT_EQ(f.edtPwd->echoMode(), QLineEdit::Password);
}

TEST_F(DialogsTest, LoginRefusesEmptyCredentials)
{
    TfrmLogin f;
    f.show();
    // Besides the plainly empty fields, the prompt counts as no password and a name of blanks
    // counts as no name.
    const struct {
        QString user, password;
    } cases[] = {{QString(), QStringLiteral("x")},
                 {QStringLiteral("demo"), QString()},
                 {QStringLiteral("demo"), TfrmLogin::PasswordPrompt},
                 {QStringLiteral("   "), QStringLiteral("x")}};
    for (const auto &c : cases) {
        // Cleared for each row, so the comparison below also proves that one attempt gives exactly
        // one message.
        messages.clear();
        f.edtUsrName->setText(c.user);
        f.edtPwd->setText(c.password);
        f.imgLoginClick();
        EXPECT_EQ(messages, QStringList{QStringLiteral("用户名和密码不能为空")}) << qPrintable(c.user);
        // Rejected is also the result of a dialog that has not been finished, so this shows that
        // the attempt did not accept it, not that it was closed.
        EXPECT_EQ(f.result(), QDialog::Rejected);
    }
}

TEST_F(DialogsTest, LoginAgainstTheServiceKeepsThePasswordProtected)
{
    CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    // Both addresses lead to the local test server, and they have to be set before the sign-in is
    // tried.
    ClientConfig().System.url = QString::fromStdString(server.baseUrl());
    ClientConfig().System.userUrl = ClientConfig().System.url;

    TfrmLogin f;
    f.show();
    f.edtUsrName->setText(QStringLiteral("demo"));
    f.edtPwd->setText(QStringLiteral("wrong1"));
    // Only the automatic sign-in is set here. That rmPWD is read back as true further down shows
    // that remembering the password follows from it.
    f.SetAutoLogin(true);
    f.imgLoginClick();
    EXPECT_EQ(messages, QStringList{QStringLiteral("用户名或密码错误")});
    EXPECT_FALSE(UserInfo().LoggedIn);
    // A refused sign-in puts the focus back on the user name. Where the window manager has not
    // made the window active no widget has the focus, so the check is let off.
    EXPECT_TRUE(f.edtUsrName->hasFocus() || !f.isActiveWindow());

    // Created after the refused attempt, so it counts the second one alone.
    QSignalSpy accepted(&f, &QDialog::accepted);
    f.edtPwd->setText(QStringLiteral("demo123"));
    f.imgLoginClick();
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_TRUE(UserInfo().LoggedIn);
    // The settings were written before the sign-in; the password is not readable in them.
    const QByteArray ini = configBytes();
    // Without this, a settings file that is missing or unreadable would pass the two checks below.
    EXPECT_FALSE(ini.isEmpty());
    EXPECT_FALSE(ini.contains("demo123"));
    EXPECT_FALSE(ini.contains("wrong1"));
    // These three calls, in this order, drop the settings held in memory and read them back from
    // disk, so the values below are what was stored. The folder is given again between the reset
    // and the load. Other tests here do the same.
    ResetClientConfig();
    SetAppFolder(programFolder());
    LoadConfig();
    EXPECT_EQ(ClientConfig().userId, QStringLiteral("demo"));
    EXPECT_EQ(ClientConfig().password, QStringLiteral("demo123"));
    EXPECT_TRUE(ClientConfig().rmPWD);
    EXPECT_TRUE(ClientConfig().AutoLogin);

    // A new dialog starts from what was remembered, masked.
    TfrmLogin again;
    EXPECT_EQ(again.edtUsrName->text(), QStringLiteral("demo"));
    EXPECT_EQ(again.edtPwd->text(), QStringLiteral("demo123"));
    EXPECT_EQ(again.edtPwd->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(again.RememberTicked());

    // Without "记住密码" only the name is kept.
    again.SetRemember(false);
    // Signs in once more with the remembered password, which writes the settings again, now
    // without it. The automatic sign-in goes too, because unticking the one box unticks the other.
    again.imgLoginClick();
    ResetClientConfig();
    SetAppFolder(programFolder());
    LoadConfig();
    EXPECT_EQ(ClientConfig().userId, QStringLiteral("demo"));
    EXPECT_TRUE(ClientConfig().password.isEmpty());
    EXPECT_FALSE(ClientConfig().rmPWD);
    EXPECT_FALSE(ClientConfig().AutoLogin);
}

// Each way a sign-in can fail has its own words: a wrong password is the user's to fix,
// a service that is not there or refuses the account is not.
TEST_F(DialogsTest, LoginSaysWhySignInFailed)
{
    CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    ClientConfig().System.url = QString::fromStdString(server.baseUrl());
    ClientConfig().System.userUrl = ClientConfig().System.url;

    struct Case {
        const char *what;
        QString password;
        std::function<void()> prepare;
        QString message;
    };
    // The order matters: the last row stops the server and nothing starts it again, so a row added
    // after it would meet an unreachable service.
    const std::vector<Case> cases = {
        {"wrong password", QStringLiteral("wrong1"), [] {}, QStringLiteral("用户名或密码错误")},
        {"account disabled", QStringLiteral("demo123"),
         [&] { ASSERT_TRUE(server.setFault("Lyrano.User.Login", "error", 128, 1)); },
         QStringLiteral("用户被禁用")},
        {"service failing", QStringLiteral("demo123"),
         [&] { ASSERT_TRUE(server.setFault("Lyrano.User.Login", "error", 105, 1)); },
         QStringLiteral("服务暂时不可用")},
        {"service stopped", QStringLiteral("demo123"), [&] { server.stop(); },
         QStringLiteral("无法连接到服务器，请检查网络连接")},
    };
    // One dialog serves all the rows, so a failed attempt also has to leave it fit for the next.
    TfrmLogin f;
    f.show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        // A failed ASSERT in `prepare` returns from the lambda, not from the test: the failure is
        // recorded and the row still runs.
        c.prepare();
        f.edtUsrName->setText(QStringLiteral("demo"));
        f.edtPwd->setText(c.password);
        QElapsedTimer took;
        took.start();
        // A real click on the picture, unlike the direct call in the other tests. A disabled
        // widget ignores the mouse, so a dialog left disabled by one row would also give the next
        // row no message.
        QTest::mouseClick(f.imgLogin, Qt::LeftButton, {}, f.imgLogin->rect().center());
        EXPECT_EQ(messages, QStringList{c.message});
        // The attempt runs inside the click, so this is how long the user would be kept waiting,
        // with the stopped service as the case most likely to take time.
        EXPECT_LT(took.elapsed(), 15000);
        EXPECT_FALSE(UserInfo().LoggedIn);
        EXPECT_TRUE(f.isEnabled());
    }
}

// A short text under a long caption: the box is wide enough for the caption, sits over
// the middle of its window and its button speaks Chinese.
TEST_F(DialogsTest, InformationBoxFitsItsCaptionAndSpeaksChinese)
{
    // Checked first, because without the translation the button would keep its English text and
    // the failure below would point at the wrong cause.
    ASSERT_TRUE(LoadQtTranslations()) << "qtbase_zh_CN.qm is not installed";
    QWidget window;
    window.setGeometry(100, 100, 800, 600);
    window.show();
    const QString caption = QStringLiteral("添加歌单失败，请稍后再试一次看看");
    // What the callback measures while the box is open; the checks run after InformationBox has
    // returned.
    struct Seen {
        int width = 0;
        int captionWidth = 0;
        int titleBarHeight = 0;
        QPoint centre;
        QStringList buttons;
    };
    Seen seen;
    bool closed = false;
    // Queued before the blocking call below and run by the event loop of the box itself. It may
    // run before the box is the active modal widget, so it waits for the box instead of expecting
    // it.
    QTimer::singleShot(0, [&] {
        WAIT_UNTIL(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr, 5000);
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        WAIT_UNTIL(box->isVisible(), 5000);
        seen.width = box->width();
        seen.captionWidth = box->fontMetrics().horizontalAdvance(box->windowTitle());
        // The unit for the room beside the caption. With a bar of 24 pixels and a caption of 250,
        // the check below asks for a box at least 250 + 3 * 24 = 322 wide.
        seen.titleBarHeight = box->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, box);
        seen.centre = box->frameGeometry().center();
        for (QAbstractButton *b : box->buttons())
            seen.buttons << b->text();
        if (!box->buttons().isEmpty()) {
            // Closes the box as a user would, which lets InformationBox return.
            QAbstractButton *ok = box->buttons().first();
            QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
        }
        closed = true;
    });
    InformationBox(&window, caption, QStringLiteral("其他错误"));
    // Unless the callback got to its end, `seen` does not hold a full set of measurements.
    ASSERT_TRUE(closed);
    // The window manager puts an icon and three buttons beside the caption.
    EXPECT_GE(seen.width, seen.captionWidth + 3 * seen.titleBarHeight)
        << seen.width << " for a caption of " << seen.captionWidth;
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("确定")});
    // manhattanLength adds the two distances: 25 pixels across and 10 down give 35 and pass, 25
    // and 15 give 40 and fail.
    EXPECT_LT((seen.centre - window.frameGeometry().center()).manhattanLength(), 40);
}

TEST_F(DialogsTest, LoginDialogIsKeptForTheRun)
{
    EXPECT_EQ(LoginDialog(), nullptr);
    // Runs inside ShowLogin's own event loop, when the dialog exists; before the call there is
    // none to close.
    QTimer::singleShot(0, [] {
        ASSERT_NE(LoginDialog(), nullptr);
        static_cast<TfrmLogin *>(LoginDialog())->imgClose->Click();
    });
    EXPECT_FALSE(ShowLogin());
    QWidget *first = LoginDialog();
    ASSERT_NE(first, nullptr);
    // The second time the dialog is rejected directly rather than by its close picture. Both ways
    // have to make ShowLogin return false.
    QTimer::singleShot(0, [] { static_cast<QDialog *>(LoginDialog())->reject(); });
    EXPECT_FALSE(ShowLogin());
    // The same pointer as before: closing the dialog hides it, and the next ShowLogin uses it
    // again.
    EXPECT_EQ(LoginDialog(), first);
    // ShowLogin leaves the dialog alive, so the test has to end it.
    delete first;
}

TEST_F(DialogsTest, PlayListTitleAndDescriptionLimits)
{
    const QString chinese36 = QString(36, QChar(0x4E2D)); // 72 bytes
    // Limits are on bytes, not characters. Thirteen Chinese characters take 13 * 2 = 26 bytes and
    // fit in 30, while eight of the four-byte ones take 32 and are refused. For the description,
    // 36 Chinese characters fill the 72 bytes exactly and one more letter makes 73.
    const struct {
        const char *name;
        QString title;
        QString description;
        QString message; // empty: accepted
    } cases[] = {
        {"twelve letters", QStringLiteral("abcdefghijkl"), QString(), {}},
        {"thirteen chinese characters fit in 30 bytes", QString(13, QChar(0x4E2D)), QString(), {}},
        {"eight characters of four bytes each", QString(8, QChar(0xD55C)), QString(), // 한
         QStringLiteral("歌单名称长度不能超过6个中文或12个英文")},
        {"empty title", QString(), QString(), QStringLiteral("歌单名称不能为空")},
        {"blank title", QStringLiteral("   "), QString(), QStringLiteral("歌单名称不能为空")},
        {"description of 72 bytes", QStringLiteral("t"), chinese36, {}},
        {"description of 73 bytes", QStringLiteral("t"), chinese36 + QLatin1Char('a'),
         QStringLiteral("描述长度不能超过36个中文或72个英文")},
        {"description of 1000 characters", QStringLiteral("t"), QString(1000, QLatin1Char('x')),
         QStringLiteral("描述长度不能超过36个中文或72个英文")},
        {"quotes, ampersand, angle brackets", QStringLiteral("\"a\"&<b>'"), QStringLiteral("<&>"), {}},
    };
    for (const auto &c : cases) {
        messages.clear();
        // A new dialog for each row, so that an Accepted result from an earlier row cannot be
        // taken for this one's.
        TfrmPlayListInfo f;
        f.Setup(true, QString(), QStringLiteral("info"));
        f.show();
        f.edtTitle->setText(c.title);
        f.mmoDescript->setPlainText(c.description);
        f.btnOKClick();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(messages.isEmpty()) << c.name << ": " << qPrintable(messages.join(','));
            EXPECT_EQ(f.result(), QDialog::Accepted) << c.name;
        } else {
            EXPECT_EQ(messages, QStringList{c.message}) << c.name;
            // A refusal leaves the dialog open with what was typed, and the focus goes to the
            // title even when the description was at fault.
            EXPECT_TRUE(f.isVisible()) << c.name;
            EXPECT_TRUE(f.edtTitle->hasFocus() || !f.isActiveWindow()) << c.name;
        }
    }
    // The field itself holds at most 13 characters.
    TfrmPlayListInfo f;
    f.show();
    // Sixteen letters are typed and the last three are dropped. Typing goes through the field's
    // own length limit, which comes before the byte check made on OK.
    QTest::keyClicks(f.edtTitle, QStringLiteral("abcdefghijklmnop"));
    EXPECT_EQ(f.edtTitle->text(), QStringLiteral("abcdefghijklm"));
}

TEST_F(DialogsTest, PlayListDialogAnswers)
{
    // An empty title is how a cancelled dialog is told from an accepted one, which works because
    // OK refuses an empty title. A blank description comes back as the prompt text, not as an
    // empty string.
    const struct {
        const char *name;
        QString title, description;
        bool ok;
        QString wantTitle, wantDescription;
    } cases[] = {
        {"trimmed", QStringLiteral("  周末  "), QStringLiteral("  轻松一下 "), true, QStringLiteral("周末"),
         QStringLiteral("轻松一下")},
        {"no description", QStringLiteral("x"), QStringLiteral("  "), true, QStringLiteral("x"),
         TfrmPlayListInfo::DescriptionPrompt},
        {"cancelled", QStringLiteral("x"), QStringLiteral("y"), false, QString(), QString()},
    };
    for (const auto &c : cases) {
        // Queued before the modal call and run by its event loop. The row is captured by
        // reference, which holds because ShowPlayListInfo returns before the loop moves on.
        QTimer::singleShot(0, [&c] {
            auto *f = qobject_cast<TfrmPlayListInfo *>(QApplication::activeModalWidget());
            ASSERT_NE(f, nullptr);
            f->edtTitle->setText(c.title);
            f->mmoDescript->setPlainText(c.description);
            if (c.ok)
                f->btnOK->Click();
            else
                f->btnClose->Click();
        });
        // Set again for each row to a text that no row expects, so an argument left untouched
        // would show. Cancelling has to empty it as well.
        QString description = QStringLiteral("old");
        const QString title = ShowPlayListInfo(nullptr, false, description, QStringLiteral("info"));
        EXPECT_EQ(title, c.wantTitle) << c.name;
        EXPECT_EQ(description, c.wantDescription) << c.name;
    }

    // A long description shown for editing is cut to what fits.
    TfrmPlayListInfo f;
    // Forty Chinese characters weigh 80 bytes; cut to 72 they leave 36. Without the cut, the
    // dialog would open with a description that its own OK refuses.
    f.Setup(false, QString(40, QChar(0x4E2D)), QStringLiteral("有3首歌曲"), QStringLiteral("名字"));
    EXPECT_EQ(f.mmoDescript->toPlainText(), QString(36, QChar(0x4E2D)));
    EXPECT_EQ(f.edtTitle->text(), QStringLiteral("名字"));
    EXPECT_EQ(f.lblInfo->text(), QStringLiteral("有3首歌曲"));
    // The background comes from the skin pictures that the fixture asks its program folder for.
    EXPECT_FALSE(f.imgBG->Picture().isNull());
    // A second Setup on the same dialog has to replace the long description with the prompt,
    // leaving nothing of the first.
    f.Setup(true, QString(), QString());
    EXPECT_EQ(f.mmoDescript->toPlainText(), TfrmPlayListInfo::DescriptionPrompt);
}

TEST_F(DialogsTest, DescriptionIsCutByWeight)
{
    // Letters weigh 1 and Chinese characters 2. In the last row the letter and 35 characters weigh
    // 71; a 36th would make 73, so the cut stops one short of 72 rather than split a character.
    const struct {
        QString text;
        QString cut;
    } cases[] = {
        {QString(71, QLatin1Char('a')), QString(71, QLatin1Char('a'))},
        {QString(80, QLatin1Char('a')), QString(72, QLatin1Char('a'))},
        {QString(40, QChar(0x4E2D)), QString(36, QChar(0x4E2D))},
        {QStringLiteral("a") + QString(40, QChar(0x4E2D)), QStringLiteral("a") + QString(35, QChar(0x4E2D))},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TfrmPlayListInfo::CutToWeight(c.text, 72), c.cut) << qPrintable(c.text);
}

TEST_F(DialogsTest, OptionsFillFromTheSettings)
{
    TClientConfig &c = ClientConfig();
    // The automatic sign-in needs the remembered password: in the first row it is on in the
    // settings, yet the box is shown unticked and disabled.
    const struct {
        bool rmPWD, autoLogin;
        bool enabled, ticked;
    } cases[] = {{false, true, false, false}, {true, false, true, false}, {true, true, true, true}};
    for (const auto &k : cases) {
        c.rmPWD = k.rmPWD;
        c.AutoLogin = k.autoLogin;
        TfrmSetOption f;
        f.Fill();
        EXPECT_EQ(f.chkAutoLogin->isEnabled(), k.enabled);
        EXPECT_EQ(f.chkAutoLogin->isChecked(), k.ticked);
    }
    // Values other than the ones a plain Fill is likely to show; style 3 belongs to rbA_SName, and
    // the song number appears as its own text.
    c.NamingStyle = 3;
    c.SongNum = 2;
    c.AutoPlaying = false;
    TfrmSetOption f;
    f.Fill();
    EXPECT_TRUE(f.rbA_SName->isChecked());
    EXPECT_FALSE(f.rbS_AName->isChecked());
    EXPECT_EQ(f.cbbSongNum->currentText(), QStringLiteral("2"));
    EXPECT_FALSE(f.chkAutPlay->isChecked());
    EXPECT_FALSE(f.chkRunOnStart->isChecked());
}

TEST_F(DialogsTest, SaveFolderAsShown)
{
    QTemporaryDir scratch;
    const QString app = programFolder();
    // A plain file where a folder would be needed. No folder can be made below it, whatever rights
    // the test runs with, which gives the last row a path that has to fail.
    QFile blocker(scratch.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString creatable = scratch.filePath(QStringLiteral("new/deeper"));
    // A relative path goes below the program folder, backslashes become slashes, and a folder that
    // cannot be made gives way to Music/ in the program folder. The result ends in a slash in each
    // row.
    const struct {
        QString savePath;
        QString shown;
    } cases[] = {
        {QStringLiteral("Songs"), app + QStringLiteral("Songs/")},
        {QStringLiteral("Songs\\Mine\\"), app + QStringLiteral("Songs/Mine/")},
        {creatable, creatable + QLatin1Char('/')},
        {scratch.filePath(QStringLiteral("file/below")), app + QStringLiteral("Music/")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EffectiveSaveFolder(c.savePath, app), c.shown) << qPrintable(c.savePath);
    // Working out the folder also creates it, both missing levels at once.
    EXPECT_TRUE(QFileInfo(creatable).isDir());

    // The dialog has to show the folder worked out by the same rule, not the bare text from the
    // settings.
    ClientConfig().SavePath = QStringLiteral("Songs");
    TfrmSetOption f;
    f.Fill();
    EXPECT_EQ(f.edtFileDir->text(), QDir::toNativeSeparators(app + QStringLiteral("Songs/")));
}

TEST_F(DialogsTest, OptionsStoreWritesSettingsAndTheAutostartEntry)
{
    const QString entry = home.configHome() + QStringLiteral("/autostart/Quavix.desktop");
    // Fatal, so that nothing is written or removed unless the entry lies in the private home.
    ASSERT_EQ(Autostart::entryPath(AutoRunName), entry);
    {
        TfrmSetOption f;
        f.Fill();
        f.chkRunOnStart->setChecked(true);
        f.chkAutPlay->setChecked(false);
        // The switches are checked before they are changed. The values read back later then differ
        // from the defaults and can only come from the settings file.
        EXPECT_TRUE(f.chkNotifyTrack->isChecked());
        f.chkNotifyTrack->setChecked(false);
        EXPECT_TRUE(f.chkShare->isChecked());
        f.chkShare->setChecked(false);
        EXPECT_EQ(f.spnUploadLimit->value(), 300);
        f.spnUploadLimit->setValue(64);
        f.rbA_SName->setChecked(true);
        // The items count from one: index 1 is read back as 2 below, and index 3 further down as
        // 4.
        f.cbbSongNum->setCurrentIndex(1);
        // Given without a slash at the end; it is stored with one.
        f.edtFileDir->setText(programFolder() + QStringLiteral("Mine"));
        EXPECT_TRUE(f.Store());
    }
    EXPECT_TRUE(messages.isEmpty());
    ASSERT_TRUE(QFile::exists(entry));
    // The entry starts the running program, which here is the test itself.
    EXPECT_EQ(Autostart::program(AutoRunName), QCoreApplication::applicationFilePath());
    ResetClientConfig();
    SetAppFolder(programFolder());
    LoadConfig();
    EXPECT_FALSE(ClientConfig().AutoPlaying);
    // The notification switches travel through the settings file.
    EXPECT_FALSE(ClientConfig().NotifyTrack);
    EXPECT_TRUE(ClientConfig().NotifyDownload);
    // So does the sharing switch.
    EXPECT_FALSE(ClientConfig().Share);
    EXPECT_EQ(ClientConfig().UploadLimit, 64);
    EXPECT_EQ(ClientConfig().NamingStyle, 3);
    EXPECT_EQ(ClientConfig().SongNum, 2);
    EXPECT_EQ(ClientConfig().FileDirStyle, 0);
    EXPECT_EQ(ClientConfig().SavePath, programFolder() + QStringLiteral("Mine/"));
    {
        TfrmSetOption f;
        f.Fill();
        EXPECT_TRUE(f.chkRunOnStart->isChecked());
        EXPECT_FALSE(f.chkNotifyTrack->isChecked());
        EXPECT_TRUE(f.chkNotifyDownload->isChecked());
        EXPECT_FALSE(f.chkShare->isChecked());
        EXPECT_EQ(f.spnUploadLimit->value(), 64);
        // Storing with the box unticked has to remove the entry file, not just mark it as off.
        f.chkRunOnStart->setChecked(false);
        EXPECT_TRUE(f.Store());
    }
    EXPECT_FALSE(QFile::exists(entry));

    // An autostart folder that cannot be written: the user is told, the rest is stored.
    QFile::remove(entry);
    // rmdir removes only an empty folder, so the entry has to be gone before it.
    QDir().rmdir(home.configHome() + QStringLiteral("/autostart"));
    // A file under the folder's name keeps the folder from being made again. Taking away write
    // permission would not stop a test that runs as root.
    QFile block(home.configHome() + QStringLiteral("/autostart"));
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    TfrmSetOption f;
    f.Fill();
    f.chkRunOnStart->setChecked(true);
    f.cbbSongNum->setCurrentIndex(3);
    // Store still returns true: the autostart failure is reported by its own message and does not
    // hold back the other settings, as the song number shows.
    EXPECT_TRUE(f.Store());
    EXPECT_EQ(messages, QStringList{QStringLiteral("开机启动设置失败")});
    EXPECT_EQ(ClientConfig().SongNum, 4);
}

// The audio device: the player's devices offered after the default (libmpv's own "auto"
// is the default already), the choice kept in Config.ini, and a chosen device that is not
// there now kept as it is rather than quietly replaced by the default.
TEST_F(DialogsTest, OptionsOfferTheAudioDevicesAndKeepTheChoice)
{
    // "auto" is left out and the default put in front, so four devices give four items. The last
    // one has no description and appears under its own name.
    const QList<QPair<QString, QString>> devices = {
        {QStringLiteral("auto"), QStringLiteral("Autoselect device")},
        {QStringLiteral("pulse/speakers"), QStringLiteral("Speakers")},
        {QStringLiteral("pulse/usb"), QStringLiteral("USB Headset")},
        {QStringLiteral("alsa/hw:1"), QString()}};
    auto shown = [](const TfrmSetOption &f) {
        QStringList items;
        for (int i = 0; i < f.cbbAudioDevice->count(); ++i)
            items << f.cbbAudioDevice->itemText(i);
        return items;
    };
    const struct {
        const char *name;
        QString stored;  // in the settings when the dialog opens
        QString pick;    // the item the user picks, by its text ("" none)
        QString kept;    // in Config.ini afterwards
        QString current; // the item shown when the dialog opens
        int count;
    } cases[] = {
        {"default, a device picked", QString(), QStringLiteral("USB Headset"), QStringLiteral("pulse/usb"),
         QStringLiteral("系统默认设备"), 4},
        {"a device, back to the default", QStringLiteral("pulse/usb"), QStringLiteral("系统默认设备"),
         QString(), QStringLiteral("USB Headset"), 4},
        {"a device without a description", QString(), QStringLiteral("alsa/hw:1"),
         QStringLiteral("alsa/hw:1"), QStringLiteral("系统默认设备"), 4},
        {"a device unplugged for now", QStringLiteral("pulse/dock"), QString(), QStringLiteral("pulse/dock"),
         QStringLiteral("pulse/dock（不可用）"), 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the dialog is filled, as Fill chooses the current item by it.
        ClientConfig().AudioDevice = c.stored;
        {
            TfrmSetOption f;
            f.SetAudioDevices(devices);
            f.Fill();
            // Cut to the first four, since a device that is not there adds a fifth item at the
            // end.
            EXPECT_EQ(shown(f).mid(0, 4),
                      (QStringList{QStringLiteral("系统默认设备"), QStringLiteral("Speakers"),
                                   QStringLiteral("USB Headset"), QStringLiteral("alsa/hw:1")}));
            EXPECT_EQ(f.cbbAudioDevice->count(), c.count);
            EXPECT_EQ(f.cbbAudioDevice->currentText(), c.current);
            // The last row picks nothing: Store has to keep the device's name and not the text
            // shown for it, which has a note added.
            if (!c.pick.isEmpty()) {
                // As the user does it: the list opened, the item clicked.
                f.show();
                f.cbbAudioDevice->showPopup();
                QAbstractItemView *view = f.cbbAudioDevice->view();
                const QModelIndex item = view->model()->index(f.cbbAudioDevice->findText(c.pick), 0);
                ASSERT_TRUE(item.isValid());
                // The item's rectangle is of use only while the list is open and the item is in
                // view; otherwise the click could land outside the viewport.
                view->scrollTo(item);
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
                // The combo box may take over the choice a little after the click, so the text is
                // waited for.
                WAIT_UNTIL(f.cbbAudioDevice->currentText() == c.pick, 5000)
                    << "saw " << f.cbbAudioDevice->currentText().toStdString();
            }
            EXPECT_TRUE(f.Store());
        }
        ResetClientConfig();
        SetAppFolder(programFolder());
        LoadConfig();
        // Compared by device name, not by the text picked; the default is kept as an empty string.
        EXPECT_EQ(ClientConfig().AudioDevice, c.kept);
    }
}

// 音量均衡 is on for a new user, and the choice travels through Config.ini both ways.
TEST_F(DialogsTest, OptionsKeepTheLoudnessLevelling)
{
    {
        TfrmSetOption f;
        f.Fill();
        EXPECT_TRUE(f.chkLevelLoudness->isChecked());
        EXPECT_EQ(f.chkLevelLoudness->text(), QStringLiteral("音量均衡"));
        f.show();
        // A check box answers only over its mark and text, so the click goes near the left edge,
        // halfway down. The middle of a wide one could be empty space.
        QTest::mouseClick(f.chkLevelLoudness, Qt::LeftButton, {},
                          QPoint(6, f.chkLevelLoudness->height() / 2));
        EXPECT_FALSE(f.chkLevelLoudness->isChecked());
        EXPECT_TRUE(f.Store());
    }
    // Each pass checks what was stored before it and stores the opposite. The first finds the
    // false stored above and stores true; the second finds true and stores false.
    for (bool expected : {false, true}) {
        ResetClientConfig();
        SetAppFolder(programFolder());
        LoadConfig();
        EXPECT_EQ(ClientConfig().LevelLoudness, expected);
        TfrmSetOption f;
        f.Fill();
        EXPECT_EQ(f.chkLevelLoudness->isChecked(), expected);
        f.chkLevelLoudness->setChecked(!expected);
        EXPECT_TRUE(f.Store());
    }
}

TEST_F(DialogsTest, AutostartEntryNamesAnExistingProgram)
{
    QTemporaryDir dir;
    // Quotes, blanks, a dollar sign and a percent sign have meanings of their own in the command
    // of a desktop entry, so the path comes back unchanged only if they are escaped on writing and
    // restored on reading.
    const QString program = dir.filePath(QStringLiteral("my \"odd\" $dir 100%/Quavix"));
    QDir().mkpath(QFileInfo(program).path());
    QFile exe(program);
    // An empty file is enough, as isEnabled is tested here against the program being there, not
    // against its content.
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    exe.close();
    ASSERT_TRUE(Autostart::enable(QStringLiteral("Quavix"), program));
    EXPECT_EQ(Autostart::program(QStringLiteral("Quavix")), program);
    EXPECT_TRUE(Autostart::isEnabled(QStringLiteral("Quavix")));
    // The program goes but the entry stays, and that alone has to turn isEnabled false.
    QFile::remove(program);
    EXPECT_FALSE(Autostart::isEnabled(QStringLiteral("Quavix")));
    EXPECT_TRUE(Autostart::disable(QStringLiteral("Quavix")));
    // Disabling again, with no entry left, counts as success, so callers need not ask first
    // whether there is one.
    EXPECT_TRUE(Autostart::disable(QStringLiteral("Quavix")));
    EXPECT_TRUE(Autostart::program(QStringLiteral("Quavix")).isEmpty());
}

TEST_F(DialogsTest, DeleteConfirmation)
{
    const struct {
        int kind;
        QString text;
        bool box;
    } kinds[] = {{1, QStringLiteral("是否删除全部歌曲？"), true},
                 {3, QStringLiteral("是否删除选中条目？"), false},
                 {2, QStringLiteral("是否删除这首歌？"), true}};
    for (const auto &k : kinds) {
        TfrmDelConfirm f(k.kind);
        EXPECT_EQ(f.lbl1->text(), k.text);
        // isHidden, not isVisible: these dialogs are not shown, so isVisible would be false for
        // every kind.
        EXPECT_EQ(!f.chk1->isHidden(), k.box);
    }
    // The answer is 0 when cancelled, 1 for a plain delete and 2 for a delete with the box ticked.
    // Cancelling wins over a tick, and kind 3, which has no box to show, gives 1 even with the
    // tick set.
    const struct {
        int kind;
        bool tick;
        bool ok;
        int answer;
    } answers[] = {{0, false, true, 1}, {0, true, true, 2}, {0, true, false, 0}, {3, true, true, 1}};
    for (const auto &a : answers) {
        QTimer::singleShot(0, [&a] {
            auto *f = qobject_cast<TfrmDelConfirm *>(QApplication::activeModalWidget());
            ASSERT_NE(f, nullptr);
            // Set by code because a click could not reach the hidden box of kind 3; that row
            // checks that such a tick is ignored.
            f->chk1->setChecked(a.tick);
            if (a.ok)
                f->btnOK->click();
            else
                QTest::keyClick(f, Qt::Key_Escape);
        });
        // Blocks until the callback above has answered, so the row it captured by reference is
        // still the current one.
        EXPECT_EQ(ConfirmDelete(nullptr, a.kind), a.answer) << a.kind << a.tick << a.ok;
    }
}

} // namespace
