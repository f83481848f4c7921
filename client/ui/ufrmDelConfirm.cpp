/*
 * Asks in a small modal dialog whether to delete and reduces the outcome to 0, 1 or 2;
 * ConfirmDelete runs it and reads the answer while the local dialog still exists.
 */
#include "client/ui/ufrmDelConfirm.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

TfrmDelConfirm::TfrmDelConfirm(int kind, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmDelConfirm"));
    setWindowTitle(QStringLiteral("提示"));
    setFixedSize(228, 76);
    lbl1 = new QLabel(QStringLiteral("是否删除这首歌？"), this);
    lbl1->setGeometry(48, 16, 153, 16);
    chk1 = new QCheckBox(QStringLiteral("同时删除文件"), this);
    chk1->setObjectName(QStringLiteral("chkDeleteFiles"));
    chk1->move(16, 47);
    chk1->adjustSize();
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setGeometry(120, 45, 47, 20);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setGeometry(170, 45, 47, 20);
    if (kind == 1) {
        lbl1->setText(QStringLiteral("是否删除全部歌曲？"));
    } else if (kind == 3) {
        lbl1->setText(QStringLiteral("是否删除选中条目？"));
        chk1->hide();
    }
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

int TfrmDelConfirm::Answer() const
{
    if (result() != QDialog::Accepted)
        return 0;
    // The dialog is closed by now, so isVisible() would be false whatever the kind. isHidden()
    // reports just the explicit hide() made for kind 3, which therefore cannot give 2.
    return !chk1->isHidden() && chk1->isChecked() ? 2 : 1;
}

int ConfirmDelete(QWidget *parent, int kind)
{
    TfrmDelConfirm dialog(kind, parent);
    dialog.exec();
    return dialog.Answer();
}
