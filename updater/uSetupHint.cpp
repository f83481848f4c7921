/*
 * Asks whether to install a downloaded update now, and gives the answer as the dialog result:
 * accepted for now, rejected for the next start. Nothing is installed here; the caller acts on the
 * result.
 */
#include "updater/uSetupHint.h"

#include "updater/uUpdatePictures.h"

#include <QLabel>
#include <QPushButton>

TfrmSetupHint::TfrmSetupHint(QWidget *owner, const QString &productName, bool clientRunning)
    // Not kept above other windows: the user decides when to look at it.
    : QDialog(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)
{
    setObjectName(QStringLiteral("frmSetupHint"));
    setWindowTitle(productName + QStringLiteral(" 更新提示"));
    setFixedSize(364, 99);
    Image1 = new QLabel(this);
    Image1->setPixmap(UpdatePictures::alertPicture(UpdatePictures::Done));
    Image1->setGeometry(14, 14, 32, 32);
    Label1 = new QLabel(QStringLiteral("下载成功，是否立即进行更新？"), this);
    // The label's font is copied and set again so that only the weight differs.
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setGeometry(60, 20, 290, 18);
    Button1 = new QPushButton(
        clientRunning ? QStringLiteral("退出客户端立即更新") : QStringLiteral("立即更新"), this);
    Button1->setGeometry(92, 62, 130, 25);
    Button2 = new QPushButton(QStringLiteral("下次启动时再更新"), this);
    Button2->setGeometry(230, 62, 121, 25);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    // Closing the window also ends in reject, so dismissing the question counts as postponing.
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}
