/*
 * Asks in a small modal dialog whether a new version should be downloaded. AskNewVersionQuestion
 * builds the dialog on the stack, runs it and turns its result into yes or no. While it is open,
 * Current gives other code access to it, and a timer keeps it in front.
 */
#include "updater/uNewVersionTip.h"

#include "updater/uUpdatePictures.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

TfrmNewVersionTip::TfrmNewVersionTip(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::CustomizeWindowHint)
{
    setObjectName(QStringLiteral("frmNewVersionTip"));
    setWindowTitle(QStringLiteral("是否安装新版本"));
    setFixedSize(292, 105);
    Image1 = new QLabel(this);
    Image1->setPixmap(UpdatePictures::alertPicture(UpdatePictures::Download));
    Image1->setGeometry(12, 12, 32, 32);
    Label1 = new QLabel(QStringLiteral("在线更新程序检查到有新的版本可供\r升级，是否下载安装新版本？")
                            .replace(QLatin1Char('\r'), QLatin1Char('\n')),
                        this);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setGeometry(54, 10, 232, 40);
    CheckBox1 = new QCheckBox(QStringLiteral("以后不再检测新版本"), this);
    CheckBox1->setGeometry(54, 52, 200, 18);
    CheckBox1->hide();
    btnDownload = new QPushButton(QStringLiteral("下载"), this);
    btnDownload->setGeometry(124, 72, 75, 25);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setGeometry(207, 72, 75, 25);
    connect(btnDownload, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Enter declines: a download needs a deliberate choice.
    btnCancel->setDefault(true);
    btnCancel->setFocus();
    m_timer.setInterval(100);
    // The timer already starts in the constructor, before the dialog is shown, hence the
    // visibility test.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (isVisible())
            raise();
    });
    setStayOnTop(true);
}

// Not an owner: it points to a stack object and is null except while exec runs.
TfrmNewVersionTip *TfrmNewVersionTip::s_current = nullptr;

TfrmNewVersionTip *TfrmNewVersionTip::Current()
{
    return s_current;
}

void TfrmNewVersionTip::setStayOnTop(bool on)
{
    if (on)
        m_timer.start();
    else
        m_timer.stop();
}

bool AskNewVersionQuestion(QWidget *owner)
{
    TfrmNewVersionTip tip(owner);
    // An owner at (100,100) sized 400x300 has its centre at (299,249); the tip's is (145,52), so
    // it moves to (154,197).
    if (owner)
        tip.move(owner->geometry().center() - tip.rect().center());
    tip.raise();
    TfrmNewVersionTip::s_current = &tip;
    // Closing the window counts as a refusal, like "取消".
    const bool yes = tip.exec() == QDialog::Accepted;
    TfrmNewVersionTip::s_current = nullptr;
    tip.setStayOnTop(false);
    return yes;
}
