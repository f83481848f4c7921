/*
 * Runs the sign-in: a reused dialog takes a name and password, stores the choices, calls the
 * service on a worker thread and closes with OK when the result is 0. ShowLogin creates the dialog
 * if needed, has PrepareShow refresh the automatic sign-in tick, then blocks in exec(). Each box
 * keeps its state in its label's "Tag" property, and the password field's echo mode tells the
 * readable prompt from a masked password. The constructor and eventFilter both change these, so
 * both labels and ticks must exist before SetRemember or SetAutoLogin runs.
 */
#include "client/ui/ufrmLogin.h"

#include "client/app/Common_Config.h"
#include "client/app/uTraceM.h"
#include "client/ui/skin/uMyButton.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/uDialogCommon.h"
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uUserInfo.h"
#include "platform/Shell.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QThread>

// Doubles as the marker for "no password": the constructor ignores a stored password equal to it
// and imgLoginClick refuses it, so this exact text cannot serve as a real password.
const QString TfrmLogin::PasswordPrompt = QStringLiteral("请输入密码");

namespace {

constexpr unsigned LinkHover = 14583040;
constexpr unsigned LinkNormal = 12349696;
constexpr unsigned LinkPressed = 10247680;

// The QPointer does not own the dialog. It turns null when the dialog is destroyed, for instance
// along with its parent, and ShowLogin then builds a new one.
QPointer<TfrmLogin> &instance()
{
    static QPointer<TfrmLogin> dialog;
    return dialog;
}

void setColour(QLabel *l, unsigned colour)
{
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, WinColor(colour));
    l->setPalette(pal);
}

QLineEdit *field(QWidget *parent, int x, int y, int w, int h)
{
    auto *e = new QLineEdit(parent);
    e->setGeometry(x, y, w, h);
    e->setFrame(false);
    e->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: #333333; }"));
    return e;
}

// A check box drawn as a picture: the label carries the state, the tick shows it.
QLabel *boxLabel(QWidget *parent, const QString &text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->setGeometry(x, y, 80, 13);
    // Leaves room for the tick: with the label at x 57 the text starts at 79, clear of the picture
    // that spans 58 to 76.
    l->setIndent(22);
    l->setProperty("Tag", 0);
    l->setCursor(Qt::PointingHandCursor);
    setColour(l, 0x555555);
    return l;
}

} // namespace

TfrmLogin::TfrmLogin(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("登录"));
    setFixedSize(360, 239);

    imgBG = new TSkinImage(this);
    imgBG->setGeometry(0, 0, 360, 239);
    imgBG->LoadPicture(QStringLiteral("login_bg.png"));
    DragMovesWindow(imgBG);

    edtUsrName = field(this, 65, 112, 196, 17);
    edtUsrName->setObjectName(QStringLiteral("edtUsrName"));
    edtUsrName->setMaxLength(64);
    edtPwd = field(this, 65, 158, 196, 14);
    edtPwd->setObjectName(QStringLiteral("edtPwd"));
    edtPwd->setMaxLength(64);
    edtPwd->setText(PasswordPrompt);
    edtPwd->installEventFilter(this);

    imgPWDChecked = new TSkinImage(this);
    imgPWDChecked->setGeometry(58, 190, 18, 18);
    imgPWDChecked->LoadPicture(QStringLiteral("chk_tick.png"));
    labrmPWD = boxLabel(this, QStringLiteral("记住密码"), 57, 192);
    labrmPWD->setToolTip(QStringLiteral("记住密码"));
    imgAutoLogin = new TSkinImage(this);
    imgAutoLogin->setGeometry(137, 190, 18, 18);
    imgAutoLogin->LoadPicture(QStringLiteral("chk_tick.png"));
    lblAutoLogin = boxLabel(this, QStringLiteral("自动登录"), 136, 192);
    lblAutoLogin->setToolTip(QStringLiteral("自动登录"));
    // The labels lie under the ticks' rows but take the clicks for both.
    imgPWDChecked->setAttribute(Qt::WA_TransparentForMouseEvents);
    imgAutoLogin->setAttribute(Qt::WA_TransparentForMouseEvents);
    imgPWDChecked->raise();
    imgAutoLogin->raise();
    labrmPWD->installEventFilter(this);
    lblAutoLogin->installEventFilter(this);

    labNoAccount = new QLabel(QStringLiteral("没有帐号？"), this);
    labNoAccount->move(274, 118);
    labForgetPassword = new QLabel(QStringLiteral("忘记密码？"), this);
    labForgetPassword->move(274, 159);
    for (QLabel *l : {labNoAccount, labForgetPassword}) {
        l->adjustSize();
        l->setCursor(Qt::PointingHandCursor);
        setColour(l, LinkNormal);
        l->installEventFilter(this);
    }

    imgLogin = new TSkinImage(this);
    imgLogin->setObjectName(QStringLiteral("imgLogin"));
    imgLogin->setGeometry(251, 194, 90, 27);
    imgLogin->setCursor(Qt::PointingHandCursor);
    m_loginButton = new TMyButton(imgLogin, QStringLiteral("btn_login_down"),
                                  QStringLiteral("btn_login_over"), QStringLiteral("btn_login"));
    imgClose = new TSkinImage(this);
    imgClose->setObjectName(QStringLiteral("imgClose"));
    imgClose->setGeometry(336, 3, 20, 20);
    imgClose->setToolTip(QStringLiteral("关闭"));
    m_closeButton = new TMyButton(imgClose, QStringLiteral("btn_close_down"),
                                  QStringLiteral("btn_close_over"), QStringLiteral("btn_close"));
    // For a screen reader: the fields have no labels of their own on the picture.
    edtUsrName->setAccessibleName(QStringLiteral("用户名"));
    edtPwd->setAccessibleName(QStringLiteral("密码"));
    imgLogin->setAccessibleName(QStringLiteral("登录"));
    imgPWDChecked->setAccessibleName(labrmPWD->text());
    imgAutoLogin->setAccessibleName(lblAutoLogin->text());
    connect(imgLogin, &TSkinImage::Click, this, &TfrmLogin::imgLoginClick);
    connect(imgClose, &TSkinImage::Click, this, &QDialog::reject);

    connect(edtUsrName, &QLineEdit::returnPressed, this, [this] { edtPwd->setFocus(); });
    connect(edtPwd, &QLineEdit::returnPressed, this, &TfrmLogin::imgLoginClick);
    setTabOrder(edtUsrName, edtPwd);

    const TClientConfig &c = ClientConfig();
    if (!c.userId.isEmpty())
        edtUsrName->setText(c.userId);
    if (!c.password.isEmpty() && c.password != PasswordPrompt) {
        SetRemember(true);
        edtPwd->setText(c.password);
        // This does more than hide the text: eventFilter empties a field in Normal echo mode on
        // focus, which would wipe the stored password.
        MaskPassword();
    } else {
        // Needed even though the Tag is already 0, because it also hides the tick picture.
        SetRemember(false);
    }
}

bool TfrmLogin::RememberTicked() const
{
    return labrmPWD->property("Tag").toInt() == 1;
}

bool TfrmLogin::AutoLoginTicked() const
{
    return lblAutoLogin->property("Tag").toInt() == 1;
}

// The Tag is written before the other box is touched, so the mutual calls stop after one step.
// With both ticked, SetRemember(false) sets its Tag to 0 and calls SetAutoLogin(false), which
// makes no call back.
void TfrmLogin::SetRemember(bool on)
{
    labrmPWD->setProperty("Tag", on ? 1 : 0);
    imgPWDChecked->setVisible(on);
    if (!on && AutoLoginTicked())
        SetAutoLogin(false);
}

void TfrmLogin::SetAutoLogin(bool on)
{
    lblAutoLogin->setProperty("Tag", on ? 1 : 0);
    imgAutoLogin->setVisible(on);
    if (on && !RememberTicked())
        SetRemember(true);
}

// A reused dialog keeps its field texts and remember tick from the last time. A stored true also
// ticks the remember box, even if no password was loaded.
void TfrmLogin::PrepareShow()
{
    SetAutoLogin(ClientConfig().AutoLogin);
}

void TfrmLogin::MaskPassword()
{
    edtPwd->setEchoMode(QLineEdit::Password);
}

void TfrmLogin::Refuse(const QString &text)
{
    DialogMessage(this, text);
    edtUsrName->setFocus();
}

void TfrmLogin::imgLoginClick()
{
    // The name is trimmed but the password is not, since spaces may belong to it.
    const QString user = edtUsrName->text().trimmed();
    const QString password = edtPwd->text();
    if (user.isEmpty() || password.isEmpty() || password == PasswordPrompt) {
        Refuse(QStringLiteral("用户名和密码不能为空"));
        return;
    }
    TClientConfig &c = ClientConfig();
    // c is a reference, so the choices enter the live configuration before the sign-in is tried.
    // With the box unticked, SaveUser gets an empty string instead of the password.
    c.rmPWD = RememberTicked();
    c.AutoLogin = AutoLoginTicked();
    // The sign-in goes ahead all the same; only the choices are not remembered.
    if (!SaveUser(user, c.rmPWD ? password : QString()) || !SaveSettings())
        Trace(QStringLiteral("登录设置未能保存"));

    // The sign-in goes out off the window's thread; the dialog waits without freezing.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setEnabled(false);
    int result = -1;
    // The lambda writes to result on this stack frame, so this function must not return or read it
    // before the thread has ended. The name and password are copied.
    QThread *worker =
        QThread::create([&result, user, password] { result = UserInfo().Login(user, password); });
    QEventLoop loop;
    // The loop belongs to this thread and finished is emitted in the worker, so quit is queued. It
    // still ends the loop if the worker is done before exec() starts.
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // finished is emitted shortly before the thread really ends, and deleting a QThread that is
    // still running aborts the program.
    worker->wait();
    delete worker;
    // Must come before the result is handled: Refuse sets the focus, which a disabled field cannot
    // take.
    setEnabled(true);
    QApplication::restoreOverrideCursor();

    if (result == 0)
        accept();
    else if (result == 20)
        Refuse(QStringLiteral("用户名和密码不能为空"));
    else if (result == 1)
        // The service answers "not found" for an unknown name and a wrong password alike.
        Refuse(QStringLiteral("用户名或密码错误"));
    else if (result == -1)
        Refuse(QStringLiteral("无法连接到服务器，请检查网络连接"));
    else
        // A disabled account or a failing service is not the user's typing error.
        Refuse(ApiError(result));
}

bool TfrmLogin::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == edtPwd) {
        // Normal echo mode means the prompt is showing, so focus empties the field; a masked
        // password stays when focus returns.
        if (type == QEvent::FocusIn && edtPwd->echoMode() == QLineEdit::Normal) {
            edtPwd->clear();
            MaskPassword();
        } else if (type == QEvent::KeyPress && edtPwd->text() == PasswordPrompt &&
                   edtPwd->echoMode() == QLineEdit::Normal) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // The filter runs before the field sees the key, so the first character lands in an
            // empty field. Enter leaves the prompt, and imgLoginClick then refuses it as empty.
            if (key != Qt::Key_Return && key != Qt::Key_Enter) {
                edtPwd->clear();
                MaskPassword();
            }
        } else if (type == QEvent::Enter && edtPwd->text().isEmpty() && !edtPwd->hasFocus()) {
            // Going back to Normal mode along with the prompt lets the next focus clear it again.
            edtPwd->setEchoMode(QLineEdit::Normal);
            edtPwd->setText(PasswordPrompt);
        }
        return false;
    }
    auto *label = qobject_cast<QLabel *>(watched);
    if (!label)
        return QDialog::eventFilter(watched, event);
    if (label == labrmPWD || label == lblAutoLogin) {
        if (type == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            if (label == labrmPWD)
                SetRemember(!RememberTicked());
            else
                SetAutoLogin(!AutoLoginTicked());
            return true;
        }
        return false;
    }
    if (type == QEvent::Enter)
        setColour(label, LinkHover);
    else if (type == QEvent::Leave)
        setColour(label, LinkNormal);
    else if (type == QEvent::MouseButtonPress && label == labForgetPassword)
        setColour(label, LinkPressed);
    else if (type == QEvent::MouseButtonRelease &&
             static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
        Shell::openAddress(label == labNoAccount ? ClientConfig().System.userRegister
                                                 : ClientConfig().System.forgetPassword);
    return false;
}

bool ShowLogin(QWidget *parent)
{
    CentreDialogsOnTheirWindows();
    QPointer<TfrmLogin> &dialog = instance();
    if (!dialog) {
        // The parent of the creating call stays; a later call's parent is ignored while the dialog
        // exists.
        dialog = new TfrmLogin(parent);
        // Kept for the run; it goes with the application.
        if (!parent)
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, dialog.data(), &QObject::deleteLater);
    }
    dialog->PrepareShow();
    return dialog->exec() == QDialog::Accepted;
}

// A non-null result does not mean the dialog is on screen, as it stays hidden between uses.
QWidget *LoginDialog()
{
    return instance().data();
}
