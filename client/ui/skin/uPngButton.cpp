/*
 * Paints a two-picture push button and lets it be used from the keyboard when focus is enabled.
 * Mouse events only switch the pressed look here and then go on to the base class, while a click
 * key emits the click signal directly.
 */
#include "client/ui/skin/uPngButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

bool clickKey(const QKeyEvent *ke)
{
    // A key held with Shift, Ctrl or Alt is not a click and stays available to shortcuts.
    const int k = ke->key();
    return ke->modifiers() == Qt::NoModifier &&
           (k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter);
}

} // namespace

TPngButton::TPngButton(QWidget *parent) : TSkinImage(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void TPngButton::SetPictures(const QPixmap &normal, const QPixmap &down)
{
    m_normal = normal;
    m_down = down;
    update();
}

void TPngButton::LoadPictures(const QString &normalFile, const QString &downFile)
{
    SetPictures(SkinPicture(normalFile), SkinPicture(downFile));
}

void TPngButton::SetKeyboardFocusable(bool on)
{
    // Tab focus lets the keyboard reach the button, while a mouse click does not take the focus.
    setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus);
}

void TPngButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Without a pressed picture the normal one stays in view.
    DrawPlaced(painter, m_isDown && !m_down.isNull() ? m_down : m_normal);
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        // The skin has no focused picture: a thin frame says where the keyboard is.
        painter.setPen(QPen(QColor(255, 255, 255, 200), 1, Qt::DotLine));
        // A one pixel outline reaches one pixel beyond the rectangle's size, so a 40 by 20 button
        // needs 39 by 19 to keep its right and bottom lines visible.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

bool TPngButton::event(QEvent *event)
{
    // A focused button keeps Space and Enter for itself, before the window's shortcuts
    // (Space plays or pauses) see them.
    if (event->type() == QEvent::ShortcutOverride && focusPolicy() != Qt::NoFocus &&
        clickKey(static_cast<QKeyEvent *>(event))) {
        // Accepting the override makes Qt deliver the key as an ordinary press, which then reaches
        // keyPressEvent.
        event->accept();
        return true;
    }
    // The focus frame is part of the painting, so gaining or losing focus needs a repaint.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        update();
    return TSkinImage::event(event);
}

void TPngButton::keyPressEvent(QKeyEvent *event)
{
    // Holding the key down gives one click; its repeats go to the base class.
    if (focusPolicy() != Qt::NoFocus && clickKey(event) && !event->isAutoRepeat()) {
        Q_EMIT Click();
        return;
    }
    TSkinImage::keyPressEvent(event);
}

void TPngButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_isDown = true;
        update();
    }
    TSkinImage::mousePressEvent(event);
}

void TPngButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_isDown = false;
        update();
    }
    TSkinImage::mouseReleaseEvent(event);
}
