/*
 * Turns an image control into a button by swapping its picture as its mouse signals arrive. An
 * optional caption widget is watched through an event filter, which emits the image's own signals,
 * so the picture changes and any click listeners run as if the image itself had been used.
 */
#include "client/ui/skin/uMyButton.h"

#include "client/ui/skin/uSkinImage.h"

#include <QEvent>
#include <QFile>
#include <QMouseEvent>
#include <QWidget>

QPixmap ButtonPicture(const QString &name)
{
    // The resource is looked up without an extension; only the file fallback adds ".png".
    const QString resource = QStringLiteral(":/pngfile/") + name;
    if (QFile::exists(resource))
        return QPixmap(resource);
    return SkinPicture(name + QStringLiteral(".png"));
}

// The image becomes the parent, so this object is deleted along with it.
TMyButton::TMyButton(TSkinImage *image, const QString &pressedName, const QString &hoverName,
                     const QString &normalName, QWidget *companion)
    : QObject(image), m_image(image), m_companion(companion), m_companionObject(companion),
      m_pressed(ButtonPicture(pressedName)), m_hover(ButtonPicture(hoverName)),
      m_normal(ButtonPicture(normalName))
{
    Show(m_normal);
    connect(image, &TSkinImage::MouseDown, this, [this](Qt::MouseButton, QPoint) { Show(m_pressed); });
    connect(image, &TSkinImage::MouseEnter, this, [this] { Show(m_hover); });
    connect(image, &TSkinImage::MouseLeave, this, [this] { Show(m_normal); });
    if (m_companion) {
        QPalette pal = m_companion->palette();
        pal.setColor(QPalette::Window, QColor(251, 251, 251));
        m_companion->setPalette(pal);
        // A plain widget paints its palette's window colour only when automatic filling is on.
        m_companion->setAutoFillBackground(true);
        m_companion->setCursor(Qt::PointingHandCursor);
        m_companion->installEventFilter(this);
    }
}

void TMyButton::Show(const QPixmap &picture)
{
    if (m_image)
        m_image->SetPicture(picture);
}

bool TMyButton::eventFilter(QObject *watched, QEvent *event)
{
    // The caption runs the image's own click, enter and leave handling.
    if (watched == m_companionObject && event->type() != QEvent::Destroy && m_image) {
        switch (event->type()) {
        case QEvent::Enter:
            Q_EMIT m_image->MouseEnter();
            break;
        case QEvent::Leave:
            Q_EMIT m_image->MouseLeave();
            break;
        case QEvent::MouseButtonRelease: {
            auto *me = static_cast<QMouseEvent *>(event);
            // A release counts as a click only inside the caption, so dragging off it before
            // letting go cancels the click.
            if (me->button() == Qt::LeftButton && m_companion->rect().contains(me->position().toPoint()))
                Q_EMIT m_image->Click();
            break;
        }
        default:
            break;
        }
    }
    // The base filter returns false, so the caption still handles the event itself.
    return QObject::eventFilter(watched, event);
}
