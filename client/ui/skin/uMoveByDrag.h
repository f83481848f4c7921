#pragma once
// Moving a borderless window by one of its pictures: the window manager's move starts only
// once the pointer moves with the left button still held. Started on the press itself, a
// tap (press and release with no delay) would hand the window manager a move whose button
// is already up, and the window would follow the pointer until the next click.
#include <QGuiApplication>
#include <QMouseEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

class TMoveByDrag : public QObject {
public:
    // Watches `handle` (owned by it); presses on it no longer reach the handle itself.
    static void Install(QWidget *handle) { handle->installEventFilter(new TMoveByDrag(handle)); }

protected:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
                return false;
            m_pressed = true;
            return true;
        case QEvent::MouseMove: {
            if (!m_pressed)
                return false;
            const auto *me = static_cast<QMouseEvent *>(event);
            // The button state as the window system last reported it, not only the event's.
            if (!(me->buttons() & Qt::LeftButton) || !(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
                m_pressed = false;
                return false;
            }
            m_pressed = false;
            auto *w = qobject_cast<QWidget *>(watched);
            if (QWindow *window = w ? w->window()->windowHandle() : nullptr)
                window->startSystemMove();
            return true;
        }
        case QEvent::MouseButtonRelease:
        case QEvent::Hide:
            if (!m_pressed)
                return false;
            m_pressed = false;
            return event->type() == QEvent::MouseButtonRelease;
        default:
            return false;
        }
    }

private:
    bool m_pressed = false;
};
