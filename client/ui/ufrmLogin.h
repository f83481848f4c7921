#pragma once
// The sign-in dialog: user name, password, "记住密码" and "自动登录", the register and
// forgotten-password links. One instance lives from its first use to the end of the run.
#include <QDialog>
#include <QWidget>

class QLabel;
class QLineEdit;
class TMyButton;
class TSkinImage;

class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    static const QString PasswordPrompt; // "请输入密码"

    explicit TfrmLogin(QWidget *parent = nullptr);

    TSkinImage *imgBG;
    QLineEdit *edtUsrName;
    QLineEdit *edtPwd;
    QLabel *labrmPWD;
    TSkinImage *imgPWDChecked;
    QLabel *lblAutoLogin;
    TSkinImage *imgAutoLogin;
    QLabel *labNoAccount;
    QLabel *labForgetPassword;
    TSkinImage *imgLogin;
    TSkinImage *imgClose;

    bool RememberTicked() const;
    bool AutoLoginTicked() const;
    // The two boxes are coupled: no automatic sign-in without a remembered password.
    void SetRemember(bool on);
    void SetAutoLogin(bool on);
    // Signs in with what the fields hold; closes with OK on success.
    void imgLoginClick();
    // Takes the "自动登录" preference; runs each time the dialog is shown.
    void PrepareShow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void MaskPassword();
    void Refuse(const QString &text);

    TMyButton *m_loginButton;
    TMyButton *m_closeButton;
};

// Creates the sign-in dialog on first use (kept for the run) and shows it modally.
// True when the user signed in (dialog closed with OK).
bool ShowLogin(QWidget *parent = nullptr);
// The sign-in dialog when it exists (the tray icon raises it), else nullptr.
QWidget *LoginDialog();
