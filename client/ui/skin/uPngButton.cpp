#include "client/ui/skin/uPngButton.h"

#include <QMouseEvent>
#include <QPainter>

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

void TPngButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    DrawPlaced(painter, m_isDown && !m_down.isNull() ? m_down : m_normal);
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
