/*
 * Draws the sign-in and play-list dialog backgrounds, the check box tick and the large caption
 * buttons, and appends them to the caller's list. The two backgrounds start from dialogFrame,
 * which returns a finished frame; a second painter then adds the banner, fields and labels on top.
 * Input fields and check boxes are part of the background picture, so their coordinates are fixed
 * here. The tick is a separate picture whose square repeats the one that emptyBox draws.
 */
#include "resources/skingen/DialogSkin.h"

#include "resources/skingen/SkinBasics.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

using namespace SkinBasics;

const QColor Frame(146, 188, 232);
const QColor Paper(246, 250, 255);
const QColor Caption(70, 96, 128);

// A small eighth note, the product's mark.
void note(QPainter &p, QPointF at, double scale, const QColor &c)
{
    // Works in the note's own units, about 15 high at scale 1, from its top left corner; restore()
    // takes back the shift, scale, pen and brush, so the caller's painter is as before.
    p.save();
    p.translate(at);
    p.scale(scale, scale);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(0, 10, 7, 5.5));
    p.drawRect(QRectF(5.6, 0, 1.4, 13));
    QPainterPath flag;
    flag.moveTo(7, 0);
    flag.cubicTo(9, 3, 12, 4, 11, 8.5);
    flag.cubicTo(10.5, 5.5, 9, 4.5, 7, 4);
    flag.closeSubpath();
    p.drawPath(flag);
    p.restore();
}

// A borderless dialog: blue title bar with its caption, a light body, a dark edge.
QImage dialogFrame(int w, int h, int titleHeight, const QString &caption)
{
    // The opaque fill covers the uninitialised pixels and leaves no transparency, which the two
    // backgrounds stored under .jpg names could not keep.
    QImage img = SkinBasics::image(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Paper);
    Painter p(&img);
    p.fillRect(QRect(0, titleHeight, w, h - titleHeight),
               vertical(titleHeight, h - titleHeight, Qt::white, Paper));
    QLinearGradient bar(0, 0, 0, titleHeight);
    bar.setColorAt(0, BlueLight);
    bar.setColorAt(1, Blue);
    p.fillRect(QRect(0, 0, w, titleHeight), bar);
    p.setPen(QColor(255, 255, 255, 90));
    p.drawLine(QPointF(0, 0.5), QPointF(w, 0.5));
    p.setPen(BlueDark);
    p.drawLine(QPointF(0, titleHeight - 0.5), QPointF(w, titleHeight - 0.5));
    note(p, QPointF(10, (titleHeight - 15) / 2.0), 1.0, Qt::white);
    p.setFont(uiFont(13, true));
    p.setPen(Qt::white);
    p.drawText(QRect(28, 0, w - 60, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, caption);
    p.setPen(BlueDark);
    p.setBrush(Qt::NoBrush);
    // Drawn last so the title bar does not cover it. A one-unit pen is centred on its path, so the
    // half-unit inset puts the edge exactly on the outermost units.
    p.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
    return img;
}

void field(QPainter &p, const QRectF &r)
{
    // The box is inset by half a unit on each side, which keeps the whole stroke inside r.
    p.setPen(QPen(Frame, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

void label(QPainter &p, const QRect &r, const QString &text, int flags = Qt::AlignRight | Qt::AlignVCenter)
{
    p.setFont(uiFont(12));
    p.setPen(Caption);
    p.drawText(r, flags, text);
}

void emptyBox(QPainter &p, QPointF at)
{
    // The square starts 2.5 in from the given point and is 13 wide, the same as in tick(). A tick
    // picture laid at that point therefore covers the empty box; change both together.
    p.setPen(QPen(Frame, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(at.x() + 2.5, at.y() + 2.5, 13, 13), 2, 2);
}

QImage loginBackground()
{
    QImage img = dialogFrame(360, 239, 28, QStringLiteral("登录"));
    Painter p(&img);
    // A banner under the title bar.
    p.fillRect(QRect(1, 28, 358, 62), vertical(28, 62, QColor(226, 240, 253), Paper));
    note(p, QPointF(26, 38), 2.6, QColor(43, 130, 217, 200));
    p.setFont(uiFont(18, true));
    p.setPen(BlueDark);
    p.drawText(QRect(70, 36, 280, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("欢迎使用 Quavix"));
    p.setFont(uiFont(12));
    p.setPen(Caption);
    p.drawText(QRect(70, 62, 280, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("登录后可收藏歌单和专辑，随时随地听"));
    p.setPen(QColor(214, 232, 250));
    p.drawLine(QPointF(1, 90.5), QPointF(359, 90.5));

    // The labels below use the same tops and heights as these two fields, 105 and 149 by 31, so
    // their centred text lines up with the boxes.
    field(p, QRectF(59, 105, 208, 31));
    field(p, QRectF(59, 149, 208, 31));
    label(p, QRect(4, 105, 50, 31), QStringLiteral("帐号"));
    label(p, QRect(4, 149, 50, 31), QStringLiteral("密码"));
    emptyBox(p, QPointF(58, 190));
    emptyBox(p, QPointF(137, 190));
    p.setPen(QColor(214, 232, 250));
    p.drawLine(QPointF(12, 186.5), QPointF(348, 186.5));
    return img;
}

QImage tick()
{
    // The canvas stays transparent around the box, so the dialog's background shows at its
    // corners.
    QImage img = canvas(18, 18);
    Painter p(&img);
    p.setPen(QPen(BlueDark, 1));
    p.setBrush(vertical(2, 14, BlueLight, Blue));
    p.drawRoundedRect(QRectF(2.5, 2.5, 13, 13), 2, 2);
    QPen pen(Qt::white, 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath mark;
    mark.moveTo(5.5, 9);
    mark.lineTo(8, 11.8);
    mark.lineTo(12.8, 6);
    p.drawPath(mark);
    return img;
}

// The large blue buttons of the dialogs; look 0 normal, 1 hovered, 2 pressed.
QImage captionButton(int look, const QString &text)
{
    const int w = 90, h = 27;
    QImage img = canvas(w, h);
    Painter p(&img);
    // Normal runs from light to dark, hovered starts paler and ends in Blue, and pressed turns the
    // direction round, dark at the top, so the button seems to sink.
    const QColor top = look == 1 ? QColor(118, 184, 246) : look == 2 ? BlueDark : BlueLight;
    const QColor bottom = look == 2 ? Blue : look == 1 ? Blue : BlueDark;
    p.setPen(QPen(BlueDeep, 1));
    p.setBrush(vertical(0, h, top, bottom));
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 4, 4);
    p.setPen(QColor(255, 255, 255, look == 2 ? 40 : 110));
    p.drawLine(QPointF(4, 1.5), QPointF(w - 4, 1.5));
    p.setFont(uiFont(13, true));
    p.setPen(QColor(14, 58, 112, 120));
    // The dark copy goes first, one unit below the white text. Pressing moves both down by one, to
    // offsets 2 and 1, so the shadow keeps its distance.
    p.drawText(QRect(0, look == 2 ? 2 : 1, w, h), Qt::AlignCenter, text);
    p.setPen(Qt::white);
    p.drawText(QRect(0, look == 2 ? 1 : 0, w, h), Qt::AlignCenter, text);
    return img;
}

QImage playListBackground(bool isNew)
{
    // Both dialogs share the layout; the flag picks just the caption and the hint line.
    QImage img = dialogFrame(311, 196, 28, isNew ? QStringLiteral("新建歌单") : QStringLiteral("歌单信息"));
    Painter p(&img);
    p.setFont(uiFont(12));
    p.setPen(Caption);
    p.drawText(QRect(16, 34, 280, 22), Qt::AlignLeft | Qt::AlignVCenter,
               isNew ? QStringLiteral("给新歌单起个名字，再写几句备注吧")
                     : QStringLiteral("修改歌单的名称和备注"));
    label(p, QRect(10, 64, 76, 21), QStringLiteral("歌单名称："));
    label(p, QRect(10, 98, 76, 21), QStringLiteral("歌单备注："));
    p.setPen(QColor(214, 232, 250));
    p.drawLine(QPointF(10, 151.5), QPointF(301, 151.5));
    return img;
}

} // namespace

// Adds to the end of out and leaves earlier entries alone. Each button needs its three looks under
// the base name, _over and _down.
void Skin::AddDialogPictures(std::vector<SkinPicture> &out)
{
    out.push_back({QStringLiteral("login_bg.png"), loginBackground()});
    out.push_back({QStringLiteral("chk_tick.png"), tick()});
    const QString login = QStringLiteral("登 录");
    out.push_back({QStringLiteral("btn_login.png"), captionButton(0, login)});
    out.push_back({QStringLiteral("btn_login_over.png"), captionButton(1, login)});
    out.push_back({QStringLiteral("btn_login_down.png"), captionButton(2, login)});
    const QString ok = QStringLiteral("确 定");
    out.push_back({QStringLiteral("btn_ok.png"), captionButton(0, ok)});
    out.push_back({QStringLiteral("btn_ok_over.png"), captionButton(1, ok)});
    out.push_back({QStringLiteral("btn_ok_down.png"), captionButton(2, ok)});
    out.push_back({QStringLiteral("newlist_bg.jpg"), playListBackground(true)});
    out.push_back({QStringLiteral("listinfo_bg.jpg"), playListBackground(false)});
}
