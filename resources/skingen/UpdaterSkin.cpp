/*
 * Paints the updater's pictures in memory and appends them, each with its file name, to a list the
 * caller owns. The alert pictures are built in layers: the logo or the rack units go down first,
 * the badge covers their lower right, and a white sign is placed from the rectangle that the badge
 * returns. Later strokes cover earlier ones, so that order has to stay.
 */
#include "resources/skingen/UpdaterSkin.h"

#include "resources/skingen/AppIcon.h"
#include "resources/skingen/SkinBasics.h"

#include <QPainterPath>

namespace {

using namespace SkinBasics;

// The one colour outside the blues: what went wrong is marked red.
const QColor Alarm(214, 48, 49);

// The product's tile in the upper left of a 32-pixel picture.
void logo(QPainter &p)
{
    p.drawImage(QRectF(1, 1, 24, 24), Skin::ProgramIconPicture(24));
}

// A round badge in the lower right corner, with a white ring that parts it from the logo.
QRectF badge(QPainter &p, const QColor &color)
{
    // The logo reaches to 25 and the badge starts at 16, so they overlap. The 2-wide pen is
    // centred on the outline, which puts half of the ring outside this rectangle.
    const QRectF b(16, 16, 15.4, 15.4);
    p.setPen(QPen(Qt::white, 2));
    QLinearGradient g(b.topLeft(), b.bottomLeft());
    g.setColorAt(0, color.lighter(125));
    g.setColorAt(1, color);
    p.setBrush(g);
    p.drawEllipse(b);
    return b;
}

void cross(QPainter &p, const QRectF &b)
{
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
    // With the 15.4 badge the inset is 4.62, so both strokes run between 20.62 and 26.78.
    const qreal m = b.width() * 0.3;
    p.drawLine(b.topLeft() + QPointF(m, m), b.bottomRight() - QPointF(m, m));
    p.drawLine(QPointF(b.right() - m, b.top() + m), QPointF(b.left() + m, b.bottom() - m));
}

QImage download()
{
    QImage img = canvas(32, 32);
    Painter p(&img);
    logo(p);
    const QPointF c = badge(p, BlueDark).center();
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(c + QPointF(0, -4), c + QPointF(0, 4));
    // A polyline is never filled, so the gradient brush left set by the badge does not show here.
    p.drawPolyline(QPolygonF({c + QPointF(-3.5, 0.8), c + QPointF(0, 4.3), c + QPointF(3.5, 0.8)}));
    return img;
}

QImage done()
{
    QImage img = canvas(32, 32);
    Painter p(&img);
    logo(p);
    const QPointF c = badge(p, BlueDark).center();
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({c + QPointF(-4, 0), c + QPointF(-1, 3.2), c + QPointF(4.2, -3)}));
    return img;
}

QImage failed()
{
    QImage img = canvas(32, 32);
    Painter p(&img);
    logo(p);
    // The inner call runs first, so the disc is painted before the cross.
    cross(p, badge(p, Alarm));
    return img;
}

// Three rack units in the skin's light blues, and the red badge.
QImage serverError()
{
    QImage img = canvas(32, 32);
    Painter p(&img);
    for (int i = 0; i < 3; ++i) {
        // Tops fall at 3, 11.5 and 20; a step of 8.5 less the height of 7 leaves gaps of 1.5.
        const QRectF unit(3, 3 + i * 8.5, 22, 7);
        p.setPen(QPen(BlueDark, 1));
        p.setBrush(vertical(int(unit.top()), int(unit.height()), Qt::white, Ice.darker(112)));
        p.drawRoundedRect(unit, 1.5, 1.5);
        p.setPen(Qt::NoPen);
        p.setBrush(BlueLight);
        p.drawEllipse(QRectF(6, unit.center().y() - 1.2, 2.4, 2.4));
        p.setBrush(BlueDeep);
        p.drawRect(QRectF(11, unit.center().y() - 0.5, 10, 1));
    }
    cross(p, badge(p, Alarm));
    return img;
}

// The menu's " 关闭系统(&X)": a power symbol.
QImage menuClose()
{
    QImage img = canvas(16, 16);
    Painter p(&img);
    p.setPen(QPen(BlueDark, 1.8, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. From
    // 120 through 300 degrees ends at 60, leaving a gap at the top for the stroke.
    p.drawArc(QRectF(2.5, 3, 11, 11), 120 * 16, 300 * 16);
    p.drawLine(QPointF(8, 1.5), QPointF(8, 7.5));
    return img;
}

// The menu's " 设置代理(&S)": a globe for the network settings.
QImage menuProxy()
{
    QImage img = canvas(16, 16);
    Painter p(&img);
    p.setPen(QPen(BlueDark, 1.2));
    p.setBrush(Ice);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(5, 1.5, 6, 13));
    p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
    // At 3.5 from the centre a circle of radius 6.5 is about 5.48 wide to each side, so 3 to 13
    // stays inside the rim.
    p.drawLine(QPointF(3, 4.5), QPointF(13, 4.5));
    p.drawLine(QPointF(3, 11.5), QPointF(13, 11.5));
    return img;
}

} // namespace

// Entries already in the list are kept.
void Skin::AddUpdaterPictures(std::vector<SkinPicture> &out)
{
    out.push_back({QStringLiteral("Update_Download.png"), download()});
    out.push_back({QStringLiteral("Update_Done.png"), done()});
    out.push_back({QStringLiteral("Update_Failed.png"), failed()});
    out.push_back({QStringLiteral("Update_ServerError.png"), serverError()});
    out.push_back({QStringLiteral("Update_MenuClose.png"), menuClose()});
    out.push_back({QStringLiteral("Update_MenuProxy.png"), menuProxy()});
    out.push_back({QStringLiteral("Update_Icon.png"), Skin::ProgramIconPicture(64)});
}
