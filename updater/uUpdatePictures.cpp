#include "uUpdatePictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace UpdatePictures {

namespace {

const QColor Blue(43, 130, 217);
const QColor DarkBlue(22, 82, 160);
const QColor Red(214, 48, 49);
const QColor Green(46, 160, 67);

QPixmap canvas(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

// The product logo: a blue rounded tile with a white note.
void drawLogo(QPainter &p, const QRectF &r)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, Blue.lighter(130));
    g.setColorAt(1, DarkBlue);
    p.setPen(QPen(DarkBlue.darker(120), r.width() / 32.0));
    p.setBrush(g);
    p.drawRoundedRect(r, r.width() * 0.22, r.height() * 0.22);
    const qreal u = r.width() / 16.0;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const QPointF o = r.topLeft();
    p.drawEllipse(QRectF(o.x() + 3.5 * u, o.y() + 9.5 * u, 4 * u, 3.2 * u));
    p.drawRect(QRectF(o.x() + 6.6 * u, o.y() + 3.5 * u, 1.1 * u, 7.8 * u));
    QPainterPath flag;
    flag.moveTo(o.x() + 7.2 * u, o.y() + 3.5 * u);
    flag.cubicTo(o.x() + 10 * u, o.y() + 4.2 * u, o.x() + 11.5 * u, o.y() + 5.5 * u, o.x() + 11 * u,
                 o.y() + 8 * u);
    flag.cubicTo(o.x() + 10.5 * u, o.y() + 6.5 * u, o.x() + 9 * u, o.y() + 6 * u, o.x() + 7.2 * u, o.y() + 6 * u);
    flag.closeSubpath();
    p.drawPath(flag);
}

// A round badge in the lower right corner.
void drawBadge(QPainter &p, int size, const QColor &color)
{
    const QRectF b(size * 0.5, size * 0.5, size * 0.48, size * 0.48);
    p.setPen(QPen(Qt::white, size / 16.0));
    p.setBrush(color);
    p.drawEllipse(b);
}

void drawCross(QPainter &p, const QRectF &b, qreal width)
{
    p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap));
    const qreal m = b.width() * 0.3;
    p.drawLine(b.topLeft() + QPointF(m, m), b.bottomRight() - QPointF(m, m));
    p.drawLine(QPointF(b.right() - m, b.top() + m), QPointF(b.left() + m, b.bottom() - m));
}

void drawServer(QPainter &p, int size)
{
    const qreal u = size / 32.0;
    for (int i = 0; i < 3; ++i) {
        const QRectF unit(3 * u, (3 + i * 8.5) * u, 22 * u, 7 * u);
        QLinearGradient g(unit.topLeft(), unit.bottomLeft());
        g.setColorAt(0, QColor(236, 240, 246));
        g.setColorAt(1, QColor(170, 182, 200));
        p.setPen(QPen(QColor(90, 104, 128), u));
        p.setBrush(g);
        p.drawRoundedRect(unit, 1.5 * u, 1.5 * u);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 200, 90));
        p.drawEllipse(QRectF(6 * u, unit.center().y() - 1.2 * u, 2.4 * u, 2.4 * u));
        p.setBrush(QColor(90, 104, 128));
        p.drawRect(QRectF(11 * u, unit.center().y() - 0.5 * u, 10 * u, u));
    }
}

} // namespace

QPixmap alertPicture(int index)
{
    const int s = 32;
    QPixmap pm = canvas(s);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF badge(s * 0.5, s * 0.5, s * 0.48, s * 0.48);
    switch (index) {
    case Download: {
        drawLogo(p, QRectF(1, 1, 24, 24));
        drawBadge(p, s, Green);
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = badge.center();
        p.drawLine(c + QPointF(0, -4), c + QPointF(0, 4));
        p.drawPolyline(QPolygonF({c + QPointF(-3.5, 0.8), c + QPointF(0, 4.3), c + QPointF(3.5, 0.8)}));
        break;
    }
    case Done: {
        drawLogo(p, QRectF(1, 1, 24, 24));
        drawBadge(p, s, Green);
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = badge.center();
        p.drawPolyline(QPolygonF({c + QPointF(-4, 0), c + QPointF(-1, 3.2), c + QPointF(4.2, -3)}));
        break;
    }
    case Failed:
        drawLogo(p, QRectF(1, 1, 24, 24));
        drawBadge(p, s, Red);
        drawCross(p, badge, 2.4);
        break;
    default:
        drawServer(p, s);
        drawBadge(p, s, Red);
        drawCross(p, badge, 2.4);
        break;
    }
    return pm;
}

QPixmap menuPicture(int index)
{
    const int s = 16;
    QPixmap pm = canvas(s);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == MenuClose) {
        // A power symbol.
        p.setPen(QPen(Red, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(2.5, 3, 11, 11), 120 * 16, 300 * 16);
        p.drawLine(QPointF(8, 1.5), QPointF(8, 7.5));
    } else {
        // A globe for the network settings.
        p.setPen(QPen(DarkBlue, 1.2));
        p.setBrush(Blue.lighter(160));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(5, 1.5, 6, 13));
        p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        p.drawLine(QPointF(3, 4.5), QPointF(13, 4.5));
        p.drawLine(QPointF(3, 11.5), QPointF(13, 11.5));
    }
    return pm;
}

QIcon programIcon()
{
    QIcon icon;
    for (int s : {16, 24, 32, 48, 64}) {
        QPixmap pm = canvas(s);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        drawLogo(p, QRectF(0.5, 0.5, s - 1, s - 1));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

} // namespace UpdatePictures
