#pragma once
// The close question while an update is being downloaded: "退出" answers yes (end the
// program), "继续" (focused first) answers no.
#include <QDialog>

class QLabel;
class QPushButton;

class TfrmCloseQuery : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCloseQuery(QWidget *owner);

    QLabel *Image1;
    QLabel *Label1;
    QLabel *Label2;
    QPushButton *btnQuit;
    QPushButton *btnContinue;
};
