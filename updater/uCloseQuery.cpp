/*
 * Lays out a fixed-size question with two buttons whose clicks end the dialog as accepted (quit)
 * or rejected (go on downloading), so the caller reads the answer from the dialog's result.
 */
#include "updater/uCloseQuery.h"

#include "updater/uUpdatePictures.h"

#include <QLabel>
#include <QPushButton>

TfrmCloseQuery::TfrmCloseQuery(QWidget *owner)
    : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::CustomizeWindowHint)
{
    setObjectName(QStringLiteral("frmCloseQuery"));
    setWindowTitle(QStringLiteral("提示"));
    setFixedSize(386, 136);
    Image1 = new QLabel(this);
    Image1->setPixmap(UpdatePictures::alertPicture(UpdatePictures::Download));
    Image1->setGeometry(14, 14, 32, 32);
    Label1 = new QLabel(QStringLiteral("您的更新尚未下载完成。"), this);
    Label1->setGeometry(60, 14, 310, 18);
    Label2 = new QLabel(
        QStringLiteral("请点击“继续”按钮继续下载，如果您想终止下载更新，\n请点击“退出”按钮。"), this);
    QFont song(QStringLiteral("SimSun"));
    song.setPointSize(9);
    Label1->setFont(song);
    Label2->setFont(song);
    Label2->setGeometry(60, 40, 320, 40);
    btnQuit = new QPushButton(QStringLiteral("退出"), this);
    btnQuit->setGeometry(214, 96, 75, 25);
    btnContinue = new QPushButton(QStringLiteral("继续"), this);
    btnContinue->setGeometry(297, 96, 75, 25);
    connect(btnQuit, &QPushButton::clicked, this, &QDialog::accept);
    // Escape and the title bar's close button also end a QDialog as rejected, so dismissing the
    // question without choosing counts as "继续".
    connect(btnContinue, &QPushButton::clicked, this, &QDialog::reject);
    // As the default button it also takes Enter, so a stray key press does not quit.
    btnContinue->setDefault(true);
    btnContinue->setFocus();
}
