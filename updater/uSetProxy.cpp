/*
 * Builds the proxy dialog in code and moves its values between widgets and a TProxySetting. The
 * list index is the proxy type itself: 0 means no proxy, 1 SOCKS5 and 2 HTTP, so the order of the
 * list items must not change. Every change of type passes through cmbProxyTypeChange, which
 * decides whether the four fields and the test button are usable. OK and Cancel only close the
 * dialog with a result; nothing is stored here.
 */
#include "updater/uSetProxy.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {

// The text is right-aligned in a box 56 wide, so a label at x 4 ends at 60, just short of the
// fields at 66.
QLabel *label(const QString &text, QWidget *parent, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->setGeometry(x, y, 56, 22);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

QLineEdit *edit(QWidget *parent, int x, int y, int w)
{
    auto *e = new QLineEdit(parent);
    e->setGeometry(x, y, w, 22);
    return e;
}

} // namespace

TfrmSetProxy::TfrmSetProxy(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSetProxy"));
    setWindowTitle(QStringLiteral("设置"));
    setFixedSize(316, 206);

    auto *group = new QGroupBox(QStringLiteral("代理服务器"), this);
    group->setGeometry(10, 8, 296, 152);

    label(QStringLiteral("类型"), group, 4, 22);
    cmbProxyType = new QComboBox(group);
    cmbProxyType->setGeometry(66, 22, 218, 22);
    cmbProxyType->addItems({QStringLiteral("不使用服务器代理"), QStringLiteral("SOCKS5代理服务器"),
                            QStringLiteral("HTTP代理服务器")});

    label(QStringLiteral("服务器"), group, 4, 54);
    edtHost = edit(group, 66, 54, 130);
    // Only digits and dots can be typed, so a host name is not accepted from the keyboard.
    edtHost->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), edtHost));
    // The usual width of 56 would reach 246 and overlap the port field at 234; with 40 the label
    // ends at 230.
    label(QStringLiteral("端口"), group, 190, 54)->setFixedWidth(40);
    edtPort = edit(group, 234, 54, 50);
    edtPort->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edtPort));

    label(QStringLiteral("用户名"), group, 4, 86);
    edtUser = edit(group, 66, 86, 218);
    label(QStringLiteral("密码"), group, 4, 118);
    edtPassword = edit(group, 66, 118, 218);
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));

    btnTest = new QPushButton(QStringLiteral("测试"), this);
    btnTest->setGeometry(10, 170, 75, 25);
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setGeometry(150, 170, 75, 25);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setGeometry(231, 170, 75, 25);

    // Set before any button can be clicked; a caller may replace it afterwards.
    messageBox = [this](const QString &caption, const QString &text) {
        QMessageBox::information(this, caption, text);
    };

    connect(cmbProxyType, &QComboBox::currentIndexChanged, this, &TfrmSetProxy::cmbProxyTypeChange);
    connect(btnTest, &QPushButton::clicked, this, &TfrmSetProxy::btnTestClick);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The list took index 0 before the signal was connected, so the initial disabled state has to
    // be applied by hand.
    cmbProxyTypeChange();
}

void TfrmSetProxy::setSetting(const TProxySetting &s)
{
    bool ok = false;
    const int type = s.Type.toInt(&ok);
    // Text that is no number or lies outside 0 to 2, such as "7", selects no proxy.
    cmbProxyType->setCurrentIndex(ok && type >= 0 && type <= 2 ? type : 0);
    // Called directly because the signal stays silent when the index does not change.
    cmbProxyTypeChange();
    if (cmbProxyType->currentIndex() == 0)
        return;
    edtHost->setText(s.Host);
    edtPort->setText(s.Port);
    edtUser->setText(s.User);
    edtPassword->setText(s.Password);
}

TProxySetting TfrmSetProxy::setting() const
{
    return TProxySetting{QString::number(cmbProxyType->currentIndex()), edtHost->text(), edtPort->text(),
                         edtUser->text(), edtPassword->text()};
}

void TfrmSetProxy::cmbProxyTypeChange()
{
    const bool use = cmbProxyType->currentIndex() > 0;
    for (QLineEdit *e : {edtHost, edtPort, edtUser, edtPassword}) {
        // Choosing no proxy discards what was typed, while switching between types 1 and 2 keeps
        // it.
        if (!use)
            e->clear();
        e->setEnabled(use);
    }
    btnTest->setEnabled(use);
}

void TfrmSetProxy::btnTestClick()
{
    const int type = cmbProxyType->currentIndex();
    if (type <= 0)
        return;
    bool ok = false;
    // Fails on an empty field and on a number too large for an int.
    const int port = edtPort->text().toInt(&ok);
    if (!ok) {
        messageBox(QStringLiteral("错误"), QStringLiteral("端口设置有误"));
        return;
    }
    setCursor(Qt::WaitCursor);
    const bool works = TestProxy(type, edtHost->text(), port, edtUser->text(), edtPassword->text(),
                                 m_testAddress, m_fallbackAddress);
    // The cursor is restored before the result is reported, as the message box waits for the user.
    unsetCursor();
    messageBox(QStringLiteral("提示"),
               works ? QStringLiteral("测试代理设置成功") : QStringLiteral("测试代理设置不成功"));
}
