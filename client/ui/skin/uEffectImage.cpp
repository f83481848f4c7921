/*
 * Draws a control from three pictures side by side, the outer two at their own width and the
 * middle one filling the gap. The current look picks a row of the slice table; mouse presses and
 * releases change the look, and painting reads both, so setters only store and schedule a repaint.
 */
#include "client/ui/skin/uEffectImage.h"

#include <QMouseEvent>
#include <QPainter>

TEffectImage::TEffectImage(QWidget *parent) : TSkinImage(parent) {}

void TEffectImage::SetImageState(TEffectImageState state)
{
    if (m_state == state)
        return;
    m_state = state;
    update();
}

void TEffectImage::SetPictures(TEffectImageState state, const QPixmap &left, const QPixmap &center,
                               const QPixmap &right)
{
    m_slices[state][0] = left;
    m_slices[state][1] = center;
    m_slices[state][2] = right;
    update();
}

void TEffectImage::LoadPictures(TEffectImageState state, const QString &left, const QString &center,
                                const QString &right)
{
    SetPictures(state, SkinPicture(left), SkinPicture(center), SkinPicture(right));
}

TEffectImage::SliceRects TEffectImage::Layout(int leftWidth, int rightWidth, QSize client)
{
    const int w = client.width();
    const int h = client.height();
    SliceRects r;
    // A QRect built from two corners includes the second one, so it is pulled in by one. With
    // widths 10 and 15 in a client 100 wide, left covers x 0 to 9, centre 10 to 84 and right 85 to
    // 99.
    r.left = QRect(QPoint(0, 0), QPoint(leftWidth, h)).adjusted(0, 0, -1, -1);
    r.right = QRect(QPoint(w - rightWidth, 0), QPoint(w, h)).adjusted(0, 0, -1, -1);
    r.center = QRect(QPoint(leftWidth, 0), QPoint(w - rightWidth, h)).adjusted(0, 0, -1, -1);
    return r;
}

void TEffectImage::paintEvent(QPaintEvent *)
{
    const QPixmap &l = m_slices[m_state][0];
    const QPixmap &c = m_slices[m_state][1];
    const QPixmap &r = m_slices[m_state][2];
    const SliceRects rects = Layout(SkinPictureSize(l).width(), SkinPictureSize(r).width(), size());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!l.isNull())
        painter.drawPixmap(rects.left, Prepared(l));
    if (!r.isNull())
        painter.drawPixmap(rects.right, Prepared(r));
    // Side slices that meet or overlap leave no positive centre width.
    if (!c.isNull() && rects.center.width() > 0)
        painter.drawPixmap(rects.center, Prepared(c));
}

void TEffectImage::mousePressEvent(QMouseEvent *event)
{
    // Only the normal look can become pressed, so an eisUnSelect control keeps its look.
    if (event->button() == Qt::LeftButton && m_state == eisNormal)
        SetImageState(eisDown);
    TSkinImage::mousePressEvent(event);
}

void TEffectImage::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_state == eisDown)
        SetImageState(eisNormal);
    TSkinImage::mouseReleaseEvent(event);
}
