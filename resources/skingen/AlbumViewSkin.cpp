/*
 * Draws three banner pictures, each a round badge beside a bold line and a smaller grey one.
 * AlbumViewPictures pairs each file name with the result of statePicture, which lays out the
 * canvas and has badge() paint the disc and its glyph. Positions are 1x coordinates; the shared
 * SkinBasics scale decides the real pixel count, so it must be set before the call.
 */
#include "resources/skingen/AlbumViewSkin.h"

#include "resources/skingen/SkinBasics.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// These shades repeat numbers of the SkinBasics palette but are separate constants, so a change
// made there does not reach this file.
const QColor Blue(43, 130, 217);
const QColor BlueLight(92, 168, 240);
const QColor BlueDark(22, 86, 158);
const QColor Ice(214, 234, 252);
const QColor Grey(102, 102, 102);

QFont font(int pixelSize, bool bold = false)
{
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

enum class Icon { List, Disc, Empty };

// A round badge with a glyph, on the left of the two text lines.
void badge(QPainter &p, Icon icon, QRectF r)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, BlueLight);
    g.setColorAt(1, Blue);
    p.setPen(Qt::NoPen);
    p.setBrush(Ice);
    p.drawEllipse(r.adjusted(-3, -3, 3, 3));
    p.setBrush(g);
    p.drawEllipse(r);
    const QPointF c = r.center();
    // The glyphs are measured in tenths of the badge's width: a badge 40 wide gives u = 4, which
    // puts the list rows 8.8 apart.
    const double u = r.width() / 10.0;
    p.setBrush(Qt::white);
    switch (icon) {
    case Icon::List:
        for (int i = 0; i < 3; ++i) {
            p.drawEllipse(QPointF(c.x() - 2.6 * u, c.y() + (i - 1) * 2.2 * u), 0.55 * u, 0.55 * u);
            p.drawRoundedRect(QRectF(c.x() - 1.6 * u, c.y() + (i - 1) * 2.2 * u - 0.45 * u, 4.4 * u, 0.9 * u),
                              0.4 * u, 0.4 * u);
        }
        break;
    case Icon::Disc: {
        // Odd-even filling, the path's default, turns the inner circle into a hole through which
        // the blue badge shows.
        QPainterPath disc;
        disc.addEllipse(c, 3.3 * u, 3.3 * u);
        disc.addEllipse(c, 0.9 * u, 0.9 * u);
        p.drawPath(disc);
        p.setPen(QPen(QColor(43, 130, 217, 120), 0.5 * u));
        p.setBrush(Qt::NoBrush);
        // Arc angles count sixteenths of a degree, anticlockwise from three o'clock, so this one
        // runs from 30 to 90 degrees.
        p.drawArc(QRectF(c.x() - 2.2 * u, c.y() - 2.2 * u, 4.4 * u, 4.4 * u), 30 * 16, 60 * 16);
        break;
    }
    case Icon::Empty: {
        // An open box.
        QPainterPath box;
        box.moveTo(c.x() - 3 * u, c.y() - 0.6 * u);
        box.lineTo(c.x() + 3 * u, c.y() - 0.6 * u);
        box.lineTo(c.x() + 2.5 * u, c.y() + 2.8 * u);
        box.lineTo(c.x() - 2.5 * u, c.y() + 2.8 * u);
        box.closeSubpath();
        p.drawPath(box);
        p.setPen(QPen(Qt::white, 0.7 * u, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(c.x() - 3 * u, c.y() - 0.6 * u), QPointF(c.x() - 3.8 * u, c.y() - 2.4 * u));
        p.drawLine(QPointF(c.x() + 3 * u, c.y() - 0.6 * u), QPointF(c.x() + 3.8 * u, c.y() - 2.4 * u));
        p.setPen(QPen(Blue, 0.6 * u, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(c.x() - 1.2 * u, c.y() + 0.9 * u), QPointF(c.x() + 1.2 * u, c.y() + 0.9 * u));
        break;
    }
    }
}

QImage statePicture(Icon icon, const QString &line1, const QString &line2)
{
    QImage img = SkinBasics::image(220, 64, QImage::Format_ARGB32_Premultiplied);
    // image() hands out uninitialised pixels; without this fill, leftover memory would show around
    // the badge and the text.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    badge(p, icon, QRectF(6, 12, 40, 40));
    p.setFont(font(14, true));
    p.setPen(BlueDark);
    p.drawText(QRect(58, 10, 162, 22), Qt::AlignLeft | Qt::AlignVCenter, line1);
    p.setFont(font(12));
    p.setPen(Grey);
    p.drawText(QRect(58, 34, 162, 20), Qt::AlignLeft | Qt::AlignVCenter, line2);
    return img;
}

} // namespace

namespace Skin {

std::vector<SkinPicture> AlbumViewPictures()
{
    return {
        {QStringLiteral("text_listLogin.png"), statePicture(Icon::List, QStringLiteral("登录后查看你的歌单"),
                                                            QStringLiteral("歌单存在服务器上，随处可听"))},
        {QStringLiteral("text_albumLogin.png"),
         statePicture(Icon::Disc, QStringLiteral("登录后查看收藏的专辑"),
                      QStringLiteral("喜欢的专辑，一键收藏"))},
        {QStringLiteral("text_nocollection.png"), statePicture(Icon::Empty, QStringLiteral("这里还没有内容"),
                                                               QStringLiteral("去乐库挑选喜欢的音乐吧"))},
    };
}

} // namespace Skin
