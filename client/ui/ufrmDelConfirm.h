#pragma once
// The delete confirmation.
#include <QDialog>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

class TfrmDelConfirm : public QDialog {
    Q_OBJECT
public:
    // kind 1: every track; kind 3: the selected entries, files never touched; else one track.
    explicit TfrmDelConfirm(int kind, QWidget *parent = nullptr);

    QLabel *lbl1;
    QCheckBox *chk1;
    QPushButton *btnOK;
    QPushButton *btnCancel;

    // 0 cancelled, 1 confirmed, 2 confirmed with the files.
    int Answer() const;
};

// 0 cancelled, 1 confirmed, 2 confirmed with "同时删除文件" ticked.
int ConfirmDelete(QWidget *parent, int kind);
