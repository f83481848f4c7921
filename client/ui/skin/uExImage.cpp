#include "client/ui/skin/uExImage.h"

#include <QPainter>

TExImage::TExImage(QWidget *parent) : TSkinImage(parent) {}

void TExImage::SetPictureLeft(const QPixmap &p)
{
    m_left = p;
    update();
}

void TExImage::SetPictureMiddle(const QPixmap &p)
{
    m_middle = p;
    update();
}

void TExImage::SetPictureRight(const QPixmap &p)
{
    m_right = p;
    update();
}

void TExImage::LoadPictures(const QString &left, const QString &middle, const QString &right)
{
    m_left = SkinPicture(left);
    m_middle = SkinPicture(middle);
    m_right = SkinPicture(right);
    update();
}

void TExImage::SetProgressWidth(int width)
{
    if (m_progress == width)
        return;
    m_progress = width;
    update();
    Q_EMIT ProgressWidthChanged(width);
}

static QRect edges(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

TExImage::SliceRects TExImage::Layout(int p, int w, QSize leftSize, QSize rightSize)
{
    SliceRects r;
    if (p <= 0)
        return r;
    r.left = edges(0, 0, leftSize.width(), leftSize.height());
    if (p < w) {
        r.middle = edges(leftSize.width(), 0, p, rightSize.height());
    } else {
        r.middle = edges(leftSize.width(), 0, w - rightSize.width(), rightSize.height());
        r.right = edges(w - rightSize.width(), 0, w, rightSize.height());
    }
    return r;
}

void TExImage::paintEvent(QPaintEvent *)
{
    const SliceRects r = Layout(m_progress, width(), SkinPictureSize(m_left), SkinPictureSize(m_right));
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (r.left.isValid() && !m_left.isNull())
        painter.drawPixmap(r.left, Prepared(m_left));
    if (r.right.isValid() && !m_right.isNull())
        painter.drawPixmap(r.right, Prepared(m_right));
    if (r.middle.isValid() && !m_middle.isNull())
        painter.drawPixmap(r.middle, Prepared(m_middle));
}
