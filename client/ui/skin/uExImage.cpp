#include "client/ui/skin/uExImage.h"

#include <QPainter>

#include <algorithm>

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
    const int before = m_progress;
    m_progress = width;
    update(ChangedRect(before, width));
    Q_EMIT ProgressWidthChanged(width);
}

QRect TExImage::ChangedRect(int before, int after) const
{
    // The bar moves several times a second while a short track plays, and everything under
    // it (the frame's background, the other bars) is drawn again with it: only the columns
    // between the old and the new end change, and the right end's slice where it comes or
    // goes. A middle slice wider than a column is stretched, and then every column may change.
    const int w = width();
    if (before <= 0 || after <= 0 || SkinPictureSize(m_middle).width() > 1)
        return rect();
    const int reach = std::max(SkinPictureSize(m_right).width(), 1);
    const int from = std::clamp(std::min(before, after) - reach, 0, w);
    const int to = std::clamp(std::max(before, after) + reach, 0, w);
    return QRect(from, 0, to - from, height());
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
