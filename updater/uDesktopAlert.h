#pragma once
// A desktop alert: a small window in the corner of the screen with a picture, a header and a
// text, shown for a while and then faded out. Closing it (by itself or by the user) emits
// closed() once.
#include <QPixmap>
#include <QTimer>
#include <QWidget>

class QLabel;
class QToolButton;

class TDesktopAlert : public QWidget {
    Q_OBJECT
public:
    static constexpr int FadeSteps = 10;
    static constexpr int FadeMs = 500;

    TDesktopAlert(const QString &header, const QString &text, const QPixmap &picture, int seconds,
                  QWidget *parent = nullptr);

    QString header() const;
    QString text() const;
    // Places the alert above the lower right corner of the screen and starts its clock.
    void popUp();
    // Starts fading out now, as when the shown time is over.
    void fadeOut();

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void closeEvent(QCloseEvent *) override;

private:
    void fadeStep();

    QLabel *m_picture;
    QLabel *m_header;
    QLabel *m_text;
    QToolButton *m_close;
    QTimer m_showTimer;
    QTimer m_fadeTimer;
    int m_fadeLeft = FadeSteps;
    bool m_closedSent = false;
};
