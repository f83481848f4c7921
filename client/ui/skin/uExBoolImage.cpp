/*
 * Keeps a boolean and paints one of two pictures for it; clicks and callers both change it through
 * the same setter, which repaints and then signals.
 */
#include "client/ui/skin/uExBoolImage.h"

#include <QPainter>

TBoolImage::TBoolImage(QWidget *parent) : TSkinImage(parent) {}

void TBoolImage::SetPictureTrue(const QPixmap &p)
{
    m_true = p;
    update();
}

void TBoolImage::SetPictureFalse(const QPixmap &p)
{
    m_false = p;
    update();
}

void TBoolImage::SetPictureValue(bool value)
{
    // Setting the same value again neither repaints nor signals, so listeners hear real changes
    // only.
    if (m_value == value)
        return;
    m_value = value;
    update();
    Q_EMIT PictureValueChanged(value);
}

void TBoolImage::BeforeClick()
{
    SetPictureValue(!m_value);
}

void TBoolImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    DrawPlaced(painter, m_value ? m_true : m_false);
}
