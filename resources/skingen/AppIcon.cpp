/*
 * Paints a rounded blue tile with a white note at a requested pixel size. ProgramIcon works in
 * real pixels and takes no notice of the skin scale; ProgramIconPicture turns its points into
 * pixels first and marks the ratio on the result. The note is placed in sixteenths of the tile, so
 * it keeps its proportions.
 */
#include "resources/skingen/AppIcon.h"

#include "resources/skingen/SkinBasics.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace Skin {

QList<int> ProgramIconSizes()
{
    return {16, 22, 24, 32, 48, 64, 128, 256};
}

QImage ProgramIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor blue(43, 130, 217);
    const QColor darkBlue(22, 82, 160);
    // Small sizes keep a whole-pixel margin so the tile's edge stays sharp.
    const qreal margin = size <= 24 ? 0.5 : size / 32.0;
    const QRectF r(margin, margin, size - 2 * margin, size - 2 * margin);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, blue.lighter(130));
    g.setColorAt(1, darkBlue);
    // The edge is a thirty-second of the tile but at least one pixel: 7.5 at size 256, 1 at size
    // 16.
    p.setPen(QPen(darkBlue.darker(120), std::max<qreal>(1.0, r.width() / 32.0)));
    p.setBrush(g);
    p.drawRoundedRect(r, r.width() * 0.22, r.height() * 0.22);

    const qreal u = r.width() / 16.0;
    const QPointF o = r.topLeft();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(o.x() + 3.5 * u, o.y() + 9.5 * u, 4 * u, 3.2 * u));
    p.drawRect(QRectF(o.x() + 6.6 * u, o.y() + 3.5 * u, 1.1 * u, 7.8 * u));
    QPainterPath flag;
    flag.moveTo(o.x() + 7.2 * u, o.y() + 3.5 * u);
    flag.cubicTo(o.x() + 10 * u, o.y() + 4.2 * u, o.x() + 11.5 * u, o.y() + 5.5 * u, o.x() + 11 * u,
                 o.y() + 8 * u);
    flag.cubicTo(o.x() + 10.5 * u, o.y() + 6.5 * u, o.x() + 9 * u, o.y() + 6 * u, o.x() + 7.2 * u,
                 o.y() + 6 * u);
    flag.closeSubpath();
    p.drawPath(flag);
    return image;
}

QImage ProgramIconPicture(int size)
{
    // At scale 2, 20 points become 40 pixels with ratio 2, which again lay out as 20.
    QImage image = ProgramIcon(qRound(size * SkinBasics::Scale()));
    image.setDevicePixelRatio(SkinBasics::Scale());
    return image;
}

} // namespace Skin
