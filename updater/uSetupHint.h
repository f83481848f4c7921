#pragma once
// The setup question once the update is downloaded: Button1 ("退出客户端立即更新" while the
// client runs, "立即更新" otherwise) answers yes, Button2 ("下次启动时再更新") answers no.
#include <QDialog>

class QLabel;
class QPushButton;

class TfrmSetupHint : public QDialog {
    Q_OBJECT
public:
    TfrmSetupHint(QWidget *owner, const QString &productName, bool clientRunning);

    QLabel *Image1;
    QLabel *Label1;
    QPushButton *Button1;
    QPushButton *Button2;
};
