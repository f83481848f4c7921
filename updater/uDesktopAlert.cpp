/*
 * Shows a small framed notice that leaves by itself. The constructor builds the labels and
 * prepares two timers, and popUp places the window and starts the first. When that one runs out,
 * fadeOut starts the second, whose ticks lower the opacity in fadeStep until it closes the window.
 * The timeout, the close button and a mouse click all end in closeEvent, which stops both timers
 * and emits closed().
 */
#include "updater/uDesktopAlert.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QToolButton>

namespace {
constexpr int AlertWidth = 330;
constexpr int AlertHeight = 96;
} // namespace

TDesktopAlert::TDesktopAlert(const QString &header, const QString &text, const QPixmap &picture, int seconds,
                             QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // Qt deletes the alert once it is closed, so it must be created with new, and a pointer to it
    // must not be used after closed().
    setAttribute(Qt::WA_DeleteOnClose);
    // The alert appears without taking the keyboard focus from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("DesktopAlert"));
    setFixedSize(AlertWidth, AlertHeight);

    m_picture = new QLabel(this);
    m_picture->setPixmap(picture);
    m_picture->setGeometry(12, 43, 32, 32);

    m_header = new QLabel(header, this);
    m_header->setObjectName(QStringLiteral("AlertHeader"));
    QFont bold = font();
    bold.setBold(true);
    m_header->setFont(bold);
    m_header->setGeometry(12, 6, AlertWidth - 40, 18);
    m_header->setStyleSheet(QStringLiteral("color: white;"));

    m_text = new QLabel(text, this);
    m_text->setObjectName(QStringLiteral("AlertText"));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_text->setGeometry(54, 28, AlertWidth - 64, AlertHeight - 34);
    m_text->setStyleSheet(QStringLiteral("color: #1b2b40;"));

    m_close = new QToolButton(this);
    m_close->setText(QStringLiteral("×"));
    m_close->setAutoRaise(true);
    m_close->setGeometry(AlertWidth - 24, 3, 20, 20);
    m_close->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; font-weight: bold; }"
                                          "QToolButton:hover { background: rgba(255,255,255,60); }"));
    connect(m_close, &QToolButton::clicked, this, &QWidget::close);

    m_showTimer.setSingleShot(true);
    m_showTimer.setInterval(seconds * 1000);
    connect(&m_showTimer, &QTimer::timeout, this, &TDesktopAlert::fadeOut);
    // 500 ms over 10 steps gives a tick every 50 ms.
    m_fadeTimer.setInterval(FadeMs / FadeSteps);
    connect(&m_fadeTimer, &QTimer::timeout, this, &TDesktopAlert::fadeStep);
}

QString TDesktopAlert::header() const
{
    return m_header->text();
}

QString TDesktopAlert::text() const
{
    return m_text->text();
}

void TDesktopAlert::popUp()
{
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        // The window ends 8 pixels short of the usable area. With an area of 1920 x 1040 at the
        // origin, right() is 1919 and bottom() 1039, so the alert goes to 1581, 935.
        const QRect area = screen->availableGeometry();
        move(area.right() - width() - 8, area.bottom() - height() - 8);
    }
    setWindowOpacity(1.0);
    show();
    raise();
    m_showTimer.start();
}

void TDesktopAlert::fadeOut()
{
    m_showTimer.stop();
    // A second call during the fade must not restart the running tick.
    if (!m_fadeTimer.isActive())
        m_fadeTimer.start();
}

void TDesktopAlert::fadeStep()
{
    // The opacity goes 0.9, 0.8 and so on; the tenth tick reaches 0 and closes the window.
    --m_fadeLeft;
    setWindowOpacity(qreal(m_fadeLeft) / FadeSteps);
    if (m_fadeLeft <= 0) {
        m_fadeTimer.stop();
        close();
    }
}

void TDesktopAlert::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moving the edges in by half a pixel centres the one-pixel pen on whole pixels, so the
    // antialiased border stays sharp.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0, QColor(250, 252, 255));
    body.setColorAt(1, QColor(218, 232, 248));
    p.setPen(QPen(QColor(22, 82, 160), 1));
    p.setBrush(body);
    p.drawRect(r);
    QLinearGradient title(0, 0, 0, 26);
    title.setColorAt(0, QColor(76, 154, 232));
    title.setColorAt(1, QColor(30, 104, 190));
    // Drawn after the body, which would otherwise cover it. The strip begins inside the border and
    // ends at y = 26, behind the white header text.
    p.fillRect(QRectF(1, 1, width() - 2, 25), title);
}

void TDesktopAlert::mouseReleaseEvent(QMouseEvent *)
{
    close();
}

void TDesktopAlert::closeEvent(QCloseEvent *e)
{
    m_showTimer.stop();
    m_fadeTimer.stop();
    // A further close event can arrive before the deferred deletion; the flag keeps closed() to
    // one emission.
    if (!m_closedSent) {
        m_closedSent = true;
        Q_EMIT closed();
    }
    e->accept();
}
