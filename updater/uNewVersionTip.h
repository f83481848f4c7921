#pragma once
// The new-version question: "下载" answers yes, "取消" (focused first) answers no. While its
// stay-on-top switch is on, a timer keeps bringing it to the front.
#include <QDialog>
#include <QTimer>

class QCheckBox;
class QLabel;
class QPushButton;

class TfrmNewVersionTip : public QDialog {
    Q_OBJECT
public:
    explicit TfrmNewVersionTip(QWidget *owner);

    // The stay-on-top repeat (on at creation); the tray menu takes it off while it is open.
    void setStayOnTop(bool on);
    bool stayOnTop() const { return m_timer.isActive(); }
    // The question while it is shown, for the tray menu; null otherwise.
    static TfrmNewVersionTip *Current();

    QLabel *Image1;
    QLabel *Label1;
    QCheckBox *CheckBox1; // never shown
    QPushButton *btnDownload;
    QPushButton *btnCancel;

private:
    friend bool AskNewVersionQuestion(QWidget *owner);
    QTimer m_timer;
    static TfrmNewVersionTip *s_current;
};

// Shows the question modally, centred on its owner; true for "下载".
bool AskNewVersionQuestion(QWidget *owner);
