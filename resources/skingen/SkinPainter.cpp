/*
 * Builds the list of skin pictures in memory: each entry is a file name with a freshly drawn
 * image, and nothing is written to disk here. AllPictures calls small drawing functions for the
 * looks of each control and adds the dialog, updater and album view pictures through their own
 * functions. Drawing uses 1x coordinates on images from SkinBasics, whose shared Scale() sets the
 * pixel count, so the scale has to be chosen before AllPictures runs and left alone until it
 * returns. Buttons take their symbols as Glyph functions, which lets one outline be painted in
 * several colours.
 */
#include "resources/skingen/SkinPainter.h"

#include "resources/skingen/AlbumViewSkin.h"
#include "resources/skingen/AppIcon.h"
#include "resources/skingen/DialogSkin.h"
#include "resources/skingen/SkinBasics.h"
#include "resources/skingen/UpdaterSkin.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

namespace {

using namespace SkinBasics;

// A glyph is drawn twice: a soft dark copy one pixel lower, then the glyph itself, so it
// stands out on the blue panel. Pressed glyphs are a lighter tint and sit a pixel lower.
using Glyph = std::function<void(QPainter &, const QColor &)>;

QImage glyphButton(int w, int h, bool down, const Glyph &glyph)
{
    QImage img = canvas(w, h);
    Painter p(&img);
    if (down) {
        // A pressed button gets a white glow that fades to nothing at half the longer side: 8
        // units for a 15 x 16 button.
        QRadialGradient halo(w / 2.0, h / 2.0, std::max(w, h) / 2.0);
        halo.setColorAt(0, QColor(255, 255, 255, 70));
        halo.setColorAt(1, QColor(255, 255, 255, 0));
        // img.rect() counts real pixels, so at scale 2 it reaches past the 1x area and is clipped
        // there; the picture is covered either way.
        p.fillRect(img.rect(), halo);
    }
    // Each copy is drawn between save() and restore(), so the shadow's shift, pen and brush do not
    // carry over to the glyph itself.
    p.save();
    // The shadow sits at 2 when pressed and at 1 otherwise, the glyph at 1 and 0, so they stay one
    // unit apart in both looks.
    p.translate(0, down ? 2 : 1);
    glyph(p, QColor(BlueDeep.red(), BlueDeep.green(), BlueDeep.blue(), 110));
    p.restore();
    p.save();
    if (down)
        p.translate(0, 1);
    glyph(p, down ? GlyphDown : QColor(Qt::white));
    p.restore();
    return img;
}

// fillPath paints with the given colour and leaves the painter's pen and brush as they are, so
// glyphs can mix filled triangles with stroked lines without setting the pen again.
void triangle(QPainter &p, QPointF a, QPointF b, QPointF c, const QColor &col)
{
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    p.fillPath(path, col);
}

// Returns a function rather than a picture because glyphButton draws it twice in different
// colours. The points are laid out for a 15 x 16 button.
Glyph playGlyph()
{
    return [](QPainter &p, const QColor &c) { triangle(p, {3.5, 2}, {13, 7.5}, {3.5, 13}, c); };
}

Glyph pauseGlyph()
{
    return [](QPainter &p, const QColor &c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // The bars span 3 to 6.5 and 8.5 to 12, the same distance either side of 7.5, the middle
        // of a 15-wide button.
        p.drawRoundedRect(QRectF(3, 2, 3.5, 11), 1, 1);
        p.drawRoundedRect(QRectF(8.5, 2, 3.5, 11), 1, 1);
    };
}

Glyph stepGlyph(bool forward)
{
    return [forward](QPainter &p, const QColor &c) {
        p.save();
        if (!forward) {
            // Mirrors the forward shape: x becomes 15 - x, so the bar at 12 to 14 lands at 1 to 3.
            // The 15 is the width AllPictures asks for; another button width needs another number
            // here.
            p.translate(15, 0);
            p.scale(-1, 1);
        }
        triangle(p, {1.5, 3}, {7.5, 7.5}, {1.5, 12}, c);
        triangle(p, {6.5, 3}, {12.5, 7.5}, {6.5, 12}, c);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRect(QRectF(12, 3, 2, 9));
        p.restore();
    };
}

Glyph speakerGlyph(bool muted)
{
    return [muted](QPainter &p, const QColor &c) {
        // The body ends at x = 8, which leaves the right side for either the cross or the sound
        // waves.
        QPainterPath body;
        body.moveTo(1, 6);
        body.lineTo(4, 6);
        body.lineTo(8, 2.5);
        body.lineTo(8, 13.5);
        body.lineTo(4, 10);
        body.lineTo(1, 10);
        body.closeSubpath();
        p.fillPath(body, c);
        QPen pen(c, 1.3);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (muted) {
            p.drawLine(QPointF(9.8, 5.8), QPointF(13.2, 10.2));
            p.drawLine(QPointF(13.2, 5.8), QPointF(9.8, 10.2));
        } else {
            // Angles are sixteenths of a degree from three o'clock. Starting at -60 and sweeping
            // 120 gives two arcs that bulge to the right, reaching x = 11 and 13.5 and so staying
            // within the 14-wide button.
            p.drawArc(QRectF(6, 5, 5, 6), -60 * 16, 120 * 16);
            p.drawArc(QRectF(5.5, 2.5, 8, 11), -60 * 16, 120 * 16);
        }
    };
}

// Play-mode glyphs sit on a faint round-cornered plate.
Glyph modeGlyph(int mode)
{
    return [mode](QPainter &p, const QColor &c) {
        // Pen and brush are set on each call since the caller's painter may carry others. The
        // brush is empty so that the curves below are stroked and not filled.
        QPen pen(c, 1.5);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (mode == 0) { // in order: three list lines and an arrow
            p.drawLine(QPointF(4, 5), QPointF(12, 5));
            p.drawLine(QPointF(4, 9), QPointF(12, 9));
            p.drawLine(QPointF(4, 13), QPointF(9, 13));
            triangle(p, {12, 11}, {16.5, 13.5}, {12, 16}, c);
        } else if (mode == 1) { // random: two crossing arrows
            QPainterPath a;
            a.moveTo(3, 6);
            a.cubicTo(9, 6, 10, 14, 15, 14);
            QPainterPath b;
            b.moveTo(3, 14);
            b.cubicTo(9, 14, 10, 6, 15, 6);
            p.drawPath(a);
            p.drawPath(b);
            triangle(p, {14.5, 3.5}, {17.5, 6}, {14.5, 8.5}, c);
            triangle(p, {14.5, 11.5}, {17.5, 14}, {14.5, 16.5}, c);
        } else { // repeat one: a loop with a one inside
            // The loop starts at 30 degrees and sweeps 300, leaving a 60 degree gap on the right;
            // the arrow head sits at the gap's upper end.
            p.drawArc(QRectF(3, 4, 14, 12), 30 * 16, 300 * 16);
            triangle(p, {13.5, 2.5}, {17.5, 5}, {13.5, 8}, c);
            p.drawLine(QPointF(10, 7.5), QPointF(10, 12.5));
            p.drawLine(QPointF(8.5, 8.8), QPointF(10, 7.5));
        }
    };
}

QImage modeButton(int mode, bool down)
{
    // The glyph is rendered on a picture of its own, because the plate must lie beneath both the
    // shadow and the glyph. Both pictures carry the same pixel ratio, so the glyph lands on the
    // plate unit for unit.
    QImage glyph = glyphButton(20, 20, down, modeGlyph(mode));
    QImage img = canvas(20, 20);
    Painter p(&img);
    p.setPen(QPen(QColor(255, 255, 255, down ? 90 : 50), 1));
    p.setBrush(QColor(255, 255, 255, down ? 45 : 18));
    p.drawRoundedRect(QRectF(0.5, 0.5, 19, 19), 4, 4);
    p.drawImage(0, 0, glyph);
    return img;
}

QImage panelBackground(int w, int h)
{
    // The picture starts uninitialised, so the full gradient fill must come first. The sheen and
    // edge lines are translucent or thin and could not hide leftover pixels.
    QImage img = SkinBasics::image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A plain QPainter, without antialiasing: the lines at integer coordinates then fill the first
    // and last rows at 1x and are not blurred over two.
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, BlueLight);
    g.setColorAt(0.5, Blue);
    g.setColorAt(1, BlueDark);
    p.fillRect(img.rect(), g);
    // A soft sheen over the upper half.
    QLinearGradient sheen(0, 0, 0, h / 2.0);
    sheen.setColorAt(0, QColor(255, 255, 255, 60));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRect(0, 0, w, h / 2), sheen);
    p.setPen(QColor(255, 255, 255, 110));
    p.drawLine(0, 0, w, 0);
    p.setPen(BlueDeep);
    p.drawLine(0, h - 1, w, h - 1);
    return img;
}

QImage coverFrame()
{
    // One unit of edge on each side leaves 60 x 60 inside, the size of the picture defaultCd
    // draws.
    QImage img = canvas(62, 62);
    Painter p(&img);
    p.setPen(QPen(QColor(255, 255, 255, 200), 1));
    p.setBrush(QColor(BlueDeep.red(), BlueDeep.green(), BlueDeep.blue(), 120));
    p.drawRoundedRect(QRectF(0.5, 0.5, 61, 61), 3, 3);
    return img;
}

QImage defaultCd()
{
    // The disc is built from the back to the front: square ground, silver disc, shine, grooves,
    // blue label, hole, note. Later shapes cover the middle of earlier ones, so the order matters.
    const int s = 60;
    QImage img = SkinBasics::image(s, s, QImage::Format_ARGB32_Premultiplied);
    Painter p(&img);
    QLinearGradient bg(0, 0, s, s);
    bg.setColorAt(0, QColor(30, 98, 172));
    bg.setColorAt(1, BlueDeep);
    p.fillRect(img.rect(), bg);
    const QPointF c(s / 2.0, s / 2.0);
    QRadialGradient disc(c, 25);
    disc.setColorAt(0, QColor(236, 244, 252));
    disc.setColorAt(0.55, QColor(180, 208, 236));
    disc.setColorAt(1, QColor(122, 164, 210));
    p.setPen(QPen(QColor(255, 255, 255, 160), 1));
    p.setBrush(disc);
    p.drawEllipse(c, 24.5, 24.5);
    // Light catches the grooves in two arcs.
    QConicalGradient shine(c, 45);
    // Stops are fractions of a turn, counted from 45 degrees. The peaks at 0.1 and 0.6 are half a
    // turn apart, at 81 and 261 degrees, so the light falls on opposite sides; both ends are
    // clear, so no seam shows where the turn closes.
    shine.setColorAt(0, QColor(255, 255, 255, 0));
    shine.setColorAt(0.1, QColor(255, 255, 255, 150));
    shine.setColorAt(0.2, QColor(255, 255, 255, 0));
    shine.setColorAt(0.5, QColor(255, 255, 255, 0));
    shine.setColorAt(0.6, QColor(255, 255, 255, 150));
    shine.setColorAt(0.7, QColor(255, 255, 255, 0));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawEllipse(c, 23, 23);
    p.setPen(QPen(QColor(255, 255, 255, 90), 0.6));
    p.setBrush(Qt::NoBrush);
    // Gives four grooves, at radii 12, 15, 18 and 21, between the label's edge at 9 and the rim of
    // the shine at 23.
    for (double r = 12; r < 23; r += 3)
        p.drawEllipse(c, r, r);
    p.setPen(QPen(BlueDark, 1));
    p.setBrush(Blue);
    p.drawEllipse(c, 9, 9);
    p.setBrush(QColor(250, 252, 255));
    p.drawEllipse(c, 3, 3);
    // A small note on the label.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(c.x() - 2.5, c.y() + 5.2), 1.6, 1.2);
    p.drawRect(QRectF(c.x() - 1.2, c.y() - 6.5, 0.9, 11.5));
    return img;
}

// The three looks of a tab; tabSlice and subTabSlice turn them into colours, and the name tables
// in AllPictures tie each one to its file name.
enum class TEffectLook { Normal, Down, UnSelect };

// One slice of a rounded bar, 9 pixels high with the bar in rows 2..6.
enum class Slice { Left, Middle, Right };

QImage barSlice(Slice slice, int height, int barTop, int barHeight, const QBrush &fill, const QColor &edge)
{
    // The end pieces are 4 wide to hold the rounded cap; one unit is enough for the middle, which
    // looks the same in every column.
    const int w = slice == Slice::Middle ? 1 : 4;
    QImage img = canvas(w, height);
    Painter p(&img);
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    const double r = barHeight / 2.0;
    // The bar is drawn much wider than the picture, and clipping does the cutting. Left shows the
    // start of a 40-wide bar, Right is moved so the bar ends half a unit before the edge, and
    // Middle runs from -5 to 15, which keeps both caps outside.
    QRectF bar(0.5, barTop + 0.5, 40, barHeight - 1);
    if (slice == Slice::Right)
        bar.moveRight(w - 0.5);
    else if (slice == Slice::Middle)
        bar = QRectF(-5, barTop + 0.5, 20, barHeight - 1);
    p.drawRoundedRect(bar, r, r);
    return img;
}

// Makes the three pieces from the same measures, fill and edge, so they join without a step. With
// height 9, top 2 and barHeight 5, two rows stay clear above and below.
void addBar(std::vector<SkinPicture> &out, const QString &name, int height, int top, int barHeight,
            const QBrush &fill, const QColor &edge)
{
    out.push_back(
        {name + QStringLiteral("_L.png"), barSlice(Slice::Left, height, top, barHeight, fill, edge)});
    out.push_back(
        {name + QStringLiteral("_M.png"), barSlice(Slice::Middle, height, top, barHeight, fill, edge)});
    out.push_back(
        {name + QStringLiteral("_R.png"), barSlice(Slice::Right, height, top, barHeight, fill, edge)});
}

QImage knob(int w, int h, double radius)
{
    QImage img = canvas(w, h);
    Painter p(&img);
    const QPointF c(w / 2.0, h / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(BlueDeep.red(), BlueDeep.green(), BlueDeep.blue(), 90));
    // The shadow lies 0.8 lower, so just a thin crescent shows below the knob. For the 12 x 14
    // knob of radius 5.5 it reaches 13.3, still inside the picture.
    p.drawEllipse(c + QPointF(0, 0.8), radius, radius);
    // The highlight's centre is moved up and to the left by a third of the radius. The rim is at
    // most about 1.47 radii from there, so with a reach of 1.6 the shade stays a little lighter
    // than Ice.
    QRadialGradient g(c - QPointF(radius / 3, radius / 3), radius * 1.6);
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, Ice);
    p.setPen(QPen(QColor(255, 255, 255), 0.8));
    p.setBrush(g);
    // Half of the 0.8 pen falls outside the path; taking 0.4 off the radius keeps the outer edge
    // at the radius asked for.
    p.drawEllipse(c, radius - 0.4, radius - 0.4);
    p.setPen(Qt::NoPen);
    p.setBrush(Blue);
    p.drawEllipse(c, radius / 3, radius / 3);
    return img;
}

// Level and track have the same outline and size, so the level can lie over the track and be cut
// off at the current volume without its edges moving.
QImage volumeBar(bool level)
{
    QImage img = canvas(40, 5);
    Painter p(&img);
    if (level) {
        p.setPen(Qt::NoPen);
        p.setBrush(vertical(0, 5, Qt::white, Ice));
    } else {
        p.setPen(QPen(QColor(BlueDeep.red(), BlueDeep.green(), BlueDeep.blue(), 160), 1));
        p.setBrush(QColor(BlueDeep.red(), BlueDeep.green(), BlueDeep.blue(), 110));
    }
    p.drawRoundedRect(QRectF(0.5, 0.5, 39, 4), 2, 2);
    return img;
}

QImage tipsBar()
{
    QImage img = canvas(300, 20);
    Painter p(&img);
    // Paints the whole strip before the line. The line is at 0.5 because an antialiasing painter
    // centres a one-unit stroke on its path, which here is the top row.
    p.fillRect(img.rect(), vertical(0, 20, QColor(247, 251, 255), Ice));
    p.setPen(QColor(156, 195, 235));
    p.drawLine(QPointF(0, 0.5), QPointF(300, 0.5));
    return img;
}

// Tabs: the selected tab is white and joins the page below; pressed is a shade darker;
// the not-selected tabs are blue glass.
QImage tabSlice(Slice slice, TEffectLook look, int h = 26)
{
    const int w = slice == Slice::Middle ? 2 : 6;
    QImage img = canvas(w, h);
    Painter p(&img);
    QBrush fill;
    QColor edge;
    switch (look) {
    case TEffectLook::Normal:
        fill = vertical(0, h, Qt::white, QColor(236, 245, 253));
        edge = QColor(120, 174, 228);
        break;
    case TEffectLook::Down:
        fill = vertical(0, h, Ice, QColor(196, 222, 248));
        edge = QColor(90, 150, 214);
        break;
    case TEffectLook::UnSelect:
        fill = vertical(0, h, BlueLight, Blue);
        edge = BlueDark;
        break;
    }
    // The shape is 6 units taller than the picture, so its lower corners are cut off and the tab
    // is open at the bottom: at h = 26 it ends at 32.5 and the 5-unit corners start at 27.5, below
    // the edge.
    QRectF tab(0.5, 0.5, 40, h + 6);
    if (slice == Slice::Right)
        tab.moveRight(w - 0.5);
    else if (slice == Slice::Middle)
        tab = QRectF(-10, 0.5, 30, h + 6);
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(tab, 5, 5);
    return img;
}

// Kind 1 is green with a tick and kind 2 orange with a triangle; 0 is blue with a globe. The ring
// colour and the glyph are chosen in two separate places, so a new kind needs a branch in both.
QImage statusIcon(int kind)
{
    QImage img = canvas(16, 16);
    Painter p(&img);
    const QPointF c(8, 8);
    const QColor ring = kind == 1 ? QColor(46, 160, 90) : kind == 2 ? QColor(236, 128, 28) : Blue;
    // Moving the gradient's centre up and to the left makes the disc look domed and lit from that
    // side.
    QRadialGradient g(c - QPointF(2, 2), 9);
    g.setColorAt(0, ring.lighter(140));
    g.setColorAt(1, ring);
    p.setPen(QPen(ring.darker(130), 1));
    p.setBrush(g);
    p.drawEllipse(c, 6.5, 6.5);
    // Glyph interiors stay just off white so a white colour key never eats them.
    const QColor ink(254, 254, 254);
    if (kind == 0) { // on line: a small globe
        p.setPen(QPen(ink, 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 3.5, 3.5);
        p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
        p.drawEllipse(c, 1.5, 3.5);
    } else if (kind == 1) { // downloaded: a tick
        QPen pen(ink, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.drawPolyline(QPolygonF({{4.8, 8.2}, {7.2, 10.6}, {11.4, 5.6}}));
    } else { // playing
        triangle(p, {6.2, 4.6}, {11.4, 8}, {6.2, 11.4}, ink);
    }
    return img;
}

// ---- the music library window ----

QImage horizontalStrip(int w, int h, const QColor &top, const QColor &bottom, const QColor &line)
{
    // The fill covers every pixel of the uninitialised picture, then the last row is overdrawn as
    // a border. Passing the bottom colour as line as well makes that border vanish into the strip,
    // as for ShowMore_BG.png.
    QImage img = SkinBasics::image(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.fillRect(img.rect(), vertical(0, h, top, bottom));
    p.setPen(line);
    p.drawLine(0, h - 1, w, h - 1);
    return img;
}

QImage titleStrip()
{
    QImage img = panelBackground(495, 26);
    Painter p(&img);
    // A small note beside the caption.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    // The ellipse is centred 20 above the strip, so just its lower part shows: a pale patch
    // reaching down to y = 20 and cut off by the right edge.
    p.drawEllipse(QPointF(470, -20), 60, 40);
    return img;
}

// The close button: a cross on a faint plate; red when pressed or hovered.
QImage closeButton(int look)
{
    QImage img = canvas(20, 20);
    Painter p(&img);
    // Look 0 draws the cross alone on a transparent picture; 1 puts a bright red plate beneath it
    // and 2 a darker one.
    if (look > 0) {
        p.setPen(QPen(QColor(255, 255, 255, 140), 1));
        p.setBrush(look == 1 ? QColor(226, 78, 66) : QColor(180, 48, 40));
        p.drawRoundedRect(QRectF(1.5, 1.5, 17, 17), 4, 4);
    }
    QPen pen(Qt::white, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
    p.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
    return img;
}

// Sub-tabs: the chosen one is a blue pill, the others lie flat on the bar.
QImage subTabSlice(Slice slice, TEffectLook look)
{
    const int w = slice == Slice::Middle ? 2 : 8;
    const int h = 24;
    QImage img = canvas(w, h);
    // A tab that is not chosen gives a fully transparent piece of the same size, so callers can
    // place all three looks in the same way.
    if (look == TEffectLook::UnSelect)
        return img;
    Painter p(&img);
    // The pill covers units 2 to 23 of the 24, stroke included, so unlike the tabs above it has a
    // rounded lower edge inside the picture. The side pieces cut it from a longer shape, as
    // barSlice does.
    QRectF pill(0.5, 2.5, 40, h - 4);
    if (slice == Slice::Right)
        pill.moveRight(w - 0.5);
    else if (slice == Slice::Middle)
        pill = QRectF(-10, 2.5, 30, h - 4);
    p.setPen(QPen(BlueDark, 1));
    p.setBrush(look == TEffectLook::Normal ? vertical(2, h - 4, BlueLight, Blue)
                                           : vertical(2, h - 4, Blue, BlueDark));
    p.drawRoundedRect(pill, 9, 9);
    return img;
}

// Selects the drawing in tabIcon. That switch has no default, so a new value needs a case there or
// its tab shows text without an icon.
enum class TabIcon { Playing, Library, Download, List, User };

// Draws in the coordinates of the whole tab title, around x = 16, and stays left of x = 27, where
// tabTitle starts the text. The colour is a parameter because the icon is also used as its own
// shadow.
void tabIcon(QPainter &p, TabIcon icon, const QColor &c)
{
    QPen pen(c, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case TabIcon::Playing: // a note
        // The note head must be filled, so the empty brush set above is replaced here; Library and
        // List do the same once their outlines are drawn.
        p.setBrush(c);
        p.drawEllipse(QPointF(14, 18), 2.6, 2.1);
        p.drawLine(QPointF(16.4, 18), QPointF(16.4, 8));
        p.drawLine(QPointF(16.4, 8), QPointF(20.5, 10));
        break;
    case TabIcon::Library: // a disc
        p.drawEllipse(QPointF(16, 13.5), 6, 6);
        p.setBrush(c);
        p.drawEllipse(QPointF(16, 13.5), 1.6, 1.6);
        break;
    case TabIcon::List: // three lines with a note head
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(10, 8.5 + i * 4.5), QPointF(18, 8.5 + i * 4.5));
        p.setBrush(c);
        p.drawEllipse(QPointF(20.5, 17.5), 2.2, 1.8);
        p.drawLine(QPointF(22.5, 17.5), QPointF(22.5, 9));
        break;
    case TabIcon::User: // a head and shoulders
        p.drawEllipse(QPointF(16, 10), 3.2, 3.2);
        // Takes the upper half of the ellipse, from 0 to 180 degrees, as the shoulders.
        p.drawArc(QRectF(9.5, 14.5, 13, 10), 0, 180 * 16);
        break;
    case TabIcon::Download: // an arrow into a tray
        p.drawLine(QPointF(16, 7.5), QPointF(16, 16));
        p.drawPolyline(QPolygonF({{12.5, 12.8}, {16, 16.3}, {19.5, 12.8}}));
        // An open polyline: the two sides and the floor of the tray, with the top left free for
        // the arrow.
        p.drawPolyline(QPolygonF({{10.5, 16.5}, {10.5, 19.5}, {21.5, 19.5}, {21.5, 16.5}}));
        break;
    }
}

QImage tabTitle(TabIcon icon, const QString &text, bool selected)
{
    QImage img = canvas(90, 27);
    Painter p(&img);
    // A selected title is dark and bold for the white tab. The others are white on blue and get a
    // dark copy one unit lower, drawn first so the white lies on top.
    const QColor ink = selected ? BlueDark : QColor(Qt::white);
    if (!selected) {
        p.save();
        p.translate(0, 1);
        tabIcon(p, icon, QColor(BlueDeep.red(), BlueDeep.green(), BlueDeep.blue(), 110));
        p.restore();
    }
    tabIcon(p, icon, ink);
    p.setFont(uiFont(13, selected));
    if (!selected) {
        p.setPen(QColor(BlueDeep.red(), BlueDeep.green(), BlueDeep.blue(), 120));
        p.drawText(QRect(27, 1, 62, 27), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    // The shadow changed the pen, so it has to be set again before the visible text.
    p.setPen(ink);
    p.drawText(QRect(27, 0, 62, 27), Qt::AlignVCenter | Qt::AlignLeft, text);
    return img;
}

QImage textButton(int w, int h, const QString &text, bool arrowLeft)
{
    QImage img = canvas(w, h);
    Painter p(&img);
    p.setPen(QPen(QColor(120, 174, 228), 1));
    p.setBrush(vertical(0, h, Qt::white, QColor(222, 237, 252)));
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 4, 4);
    // With an arrow, the text is centred in what remains to the right of x = 10: on a 56-wide
    // button its middle moves from 28 to 33, which balances the arrow at 8 to 14.
    int textLeft = 0;
    if (arrowLeft) {
        triangle(p, {8, h / 2.0}, {14, h / 2.0 - 4.5}, {14, h / 2.0 + 4.5}, Blue);
        textLeft = 10;
    }
    p.setFont(uiFont(12, true));
    p.setPen(BlueDark);
    p.drawText(QRect(textLeft, 0, w - textLeft, h), Qt::AlignCenter, text);
    return img;
}

QImage inputBox(int w, int h)
{
    QImage img = canvas(w, h);
    Painter p(&img);
    p.setPen(QPen(QColor(146, 188, 232), 1));
    p.setBrush(Qt::white);
    // The corner radius follows the height: 12 for a box 30 high, 10 for one of 25.
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), h / 2.5, h / 2.5);
    p.setPen(QColor(226, 238, 250));
    // The inner shade leaves out both corners: for 210 x 30 it runs from 12 to 198, so it does not
    // cross the rounded edge.
    p.drawLine(QPointF(h / 2.5, 2), QPointF(w - h / 2.5, 2));
    return img;
}

void magnifier(QPainter &p, QPointF centre, double r, const QColor &c)
{
    QPen pen(c, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, r, r);
    // The handle starts at 0.72 of the radius along both axes, which is about on the ring, since
    // cos 45 is 0.707, and runs on to 1.6. With r = 4.5 that is from 3.24 to 7.2 off the centre.
    p.drawLine(centre + QPointF(r * 0.72, r * 0.72), centre + QPointF(r * 1.6, r * 1.6));
}

QImage searchButton()
{
    QImage img = canvas(28, 28);
    Painter p(&img);
    p.setPen(QPen(BlueDark, 1));
    p.setBrush(vertical(0, 28, BlueLight, Blue));
    p.drawEllipse(QRectF(2.5, 2.5, 23, 23));
    // The lens is centred at 12.5 and not at 14, because the handle sticks out to the lower right:
    // the glyph spans about 8 to 19.7, whose middle is close to the button's.
    magnifier(p, {12.5, 12.5}, 4.5, Qt::white);
    return img;
}

QImage searchInput()
{
    // inputBox has ended its own painter by the time it returns, so a new one may be opened on the
    // finished box to add the search pill at its right end.
    QImage img = inputBox(282, 36);
    Painter p(&img);
    p.setPen(QPen(BlueDark, 1));
    p.setBrush(vertical(3, 30, BlueLight, Blue));
    p.drawRoundedRect(QRectF(222.5, 3.5, 55, 29), 12, 12);
    // Lens and word share the pill, which spans 222.5 to 277.5: the lens lies around 242 and the
    // word is centred in 250 to 276.
    magnifier(p, {242, 16}, 4.5, Qt::white);
    p.setFont(uiFont(12, true));
    p.setPen(Qt::white);
    p.drawText(QRect(250, 3, 26, 30), Qt::AlignCenter, QStringLiteral("搜"));
    return img;
}

QImage searchTitle()
{
    // RGB32 has no transparency, so the ground is filled with the colour that searchBackground
    // also starts from. Keep the two equal, or the title shows as a box where they meet.
    QImage img = SkinBasics::image(196, 49, QImage::Format_RGB32);
    img.fill(QColor(245, 249, 254));
    Painter p(&img);
    QFont f = uiFont(30, true);
    p.setFont(f);
    QLinearGradient g(0, 6, 0, 44);
    g.setColorAt(0, BlueLight);
    g.setColorAt(1, BlueDark);
    QPainterPath path;
    // The words are turned into an outline, placed by their baseline at y = 37, so the same shape
    // can be filled twice: a faint copy shifted by (1, 2), then the gradient.
    path.addText(QPointF(40, 37), f, QStringLiteral("音乐搜索"));
    p.fillPath(path.translated(1, 2), QColor(14, 58, 112, 50));
    p.fillPath(path, g);
    // A note before the words.
    p.setPen(Qt::NoPen);
    p.setBrush(Blue);
    p.drawEllipse(QPointF(18, 34), 6, 4.6);
    p.drawRect(QRectF(22.5, 11, 2.4, 23));
    p.drawRect(QRectF(22.5, 11, 11, 3));
    return img;
}

QImage searchBackground()
{
    QImage img = SkinBasics::image(495, 143, QImage::Format_RGB32);
    img.fill(QColor(245, 249, 254));
    Painter p(&img);
    // Soft waves in the palette, like a sound wave running along the bottom.
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath wave;
        // The three layers start at 70, 92 and 114, each drawn over the last. Their waves swing by
        // 14, 11 and 8 units and are shifted by 60 against each other, so the crests do not line
        // up.
        const double base = 70 + layer * 22;
        wave.moveTo(0, base);
        // Steps of 5 reach 495 exactly, so the last point lies on the right edge and the closing
        // line falls straight down to the bottom corner.
        for (int x = 0; x <= 495; x += 5)
            wave.lineTo(x, base + std::sin((x + layer * 60) / 48.0) * (14 - layer * 3));
        wave.lineTo(495, 143);
        wave.lineTo(0, 143);
        wave.closeSubpath();
        // Each layer is darker and denser than the one before: opacity goes 40, 70, 100 and red
        // 92, 72, 52. More layers would have to stay within a colour's range of 0 to 255.
        p.fillPath(wave, QColor(92 - layer * 20, 168 - layer * 20, 240 - layer * 12, 40 + layer * 30));
    }
    return img;
}

QImage coverDefault()
{
    // scaled() takes real pixels, so the size is multiplied by hand: at scale 2 the 120-pixel disc
    // becomes 92 pixels. The ratio set afterwards makes those count as 46 units again.
    QImage small = defaultCd().scaled(qRound(46 * Scale()), qRound(46 * Scale()), Qt::IgnoreAspectRatio,
                                      Qt::SmoothTransformation);
    small.setDevicePixelRatio(Scale());
    return small;
}

QImage panelPlayButton()
{
    QImage img = canvas(24, 24);
    Painter p(&img);
    p.setPen(QPen(QColor(255, 255, 255, 220), 1.2));
    p.setBrush(QColor(22, 86, 158, 200));
    p.drawEllipse(QRectF(1, 1, 22, 22));
    // The triangle reaches further right of the middle than left of it, but its centre of mass is
    // at x = 12.2, so it looks centred in the circle.
    triangle(p, {9.5, 7}, {17.5, 12}, {9.5, 17}, Qt::white);
    return img;
}

QImage loadingPicture()
{
    QImage img = canvas(120, 32);
    Painter p(&img);
    for (int i = 0; i < 8; ++i) {
        // Eight dots, 45 degrees apart on a circle of radius 8. They go clockwise since y grows
        // downwards, and their opacity rises from 40 to 222, which reads as a turning trail.
        const double a = i * M_PI / 4;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(43, 130, 217, 40 + i * 26));
        p.drawEllipse(QPointF(16 + std::cos(a) * 8, 16 + std::sin(a) * 8), 2.2, 2.2);
    }
    p.setFont(uiFont(13));
    p.setPen(BlueDark);
    p.drawText(QRect(32, 0, 88, 32), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("正在加载..."));
    return img;
}

QImage playingMark()
{
    QImage img = canvas(16, 16);
    Painter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(Blue);
    // Bar heights; each bar starts at 14 minus its height, so all four stand on the same line at y
    // = 14.
    const double bars[] = {7, 11, 5, 9};
    for (int i = 0; i < 4; ++i)
        p.drawRoundedRect(QRectF(2 + i * 3.2, 14 - bars[i], 2.2, bars[i]), 1, 1);
    return img;
}

// Download states: a ring filled by a quarter per step, a pause, an error and a wait mark.
QImage downloadState(int step)
{
    QImage img = canvas(16, 16);
    Painter p(&img);
    const QPointF c(8, 8);
    p.setPen(QPen(QColor(120, 174, 228), 1.2));
    p.setBrush(QColor(236, 245, 253));
    p.drawEllipse(c, 6.5, 6.5);
    p.setPen(Qt::NoPen);
    p.setBrush(Blue);
    // The negative span fills clockwise from twelve o'clock: step 1 is a quarter and step 3 three
    // quarters. At step 0 nothing is filled and the ring stays pale.
    if (step > 0)
        p.drawPie(QRectF(1.5, 1.5, 13, 13), 90 * 16, -step * 90 * 16);
    // A downward arrow over the ring.
    QPen pen(step >= 2 ? QColor(254, 254, 254) : BlueDark, 1.5);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(8, 4.5), QPointF(8, 10.5));
    p.drawPolyline(QPolygonF({{5.5, 8.5}, {8, 11}, {10.5, 8.5}}));
    return img;
}

QImage markIcon(int kind)
{
    QImage img = canvas(16, 16);
    Painter p(&img);
    const QPointF c(8, 8);
    // Kind 0 is orange with two bars, 1 is red with an exclamation mark, and any other value is
    // grey with clock hands. The glyph branches below follow the same order.
    const QColor ring = kind == 0   ? QColor(236, 128, 28)
                        : kind == 1 ? QColor(214, 64, 52)
                                    : QColor(150, 170, 190);
    p.setPen(QPen(ring.darker(125), 1));
    p.setBrush(ring);
    p.drawEllipse(c, 6.5, 6.5);
    const QColor ink(254, 254, 254);
    if (kind == 0) { // paused
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRect(QRectF(5.2, 4.8, 2, 6.4));
        p.drawRect(QRectF(8.8, 4.8, 2, 6.4));
    } else if (kind == 1) { // failed
        QPen pen(ink, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(8, 4.5), QPointF(8, 9));
        // With a round cap, a single point becomes a dot as wide as the pen, 1.8 units.
        p.drawPoint(QPointF(8, 11.6));
    } else { // waiting: a clock
        QPen pen(ink, 1.4);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(8, 8), QPointF(8, 4.8));
        p.drawLine(QPointF(8, 8), QPointF(10.6, 9.4));
    }
    return img;
}

// ---- the main window ----

// The small title bar buttons: a white glyph; a light plate under it when hovered or pressed.
QImage titleButton(int look, const Glyph &glyph)
{
    QImage img = canvas(20, 20);
    Painter p(&img);
    // Plate first, glyph last. The glyph is called once in plain white, without the shadow or the
    // pressed shift that glyphButton adds.
    if (look > 0) {
        p.setPen(QPen(QColor(255, 255, 255, 140), 1));
        p.setBrush(look == 1 ? QColor(255, 255, 255, 60) : QColor(14, 58, 112, 90));
        p.drawRoundedRect(QRectF(1.5, 1.5, 17, 17), 4, 4);
    }
    glyph(p, Qt::white);
    return img;
}

Glyph miniGlyph()
{
    // The title bar glyphs are laid out for the 20 x 20 picture of titleButton, not for the
    // smaller player buttons.
    return [](QPainter &p, const QColor &c) {
        QPen pen(c, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(6, 13), QPointF(14, 13));
    };
}

Glyph menuGlyph()
{
    return [](QPainter &p, const QColor &c) { triangle(p, {5.5, 8}, {14.5, 8}, {10, 13}, c); };
}

Glyph questionGlyph()
{
    return [](QPainter &p, const QColor &c) {
        p.setPen(QPen(c, 1.4));
        p.setBrush(Qt::NoBrush);
        // The ring is stroked with an empty brush so that the plate of a hovered or pressed button
        // stays visible inside it.
        p.drawEllipse(QPointF(10, 10), 6, 6);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(10);
        f.setBold(true);
        p.setFont(f);
        p.setPen(c);
        // The text box is half a unit taller than the ring, which lowers the centred mark by a
        // quarter of a unit.
        p.drawText(QRectF(4, 4, 12, 12.5), Qt::AlignCenter, QStringLiteral("?"));
    };
}

// The sign-in button of the title bar: a small pill with its caption.
QImage signInButton(int look)
{
    QImage img = canvas(40, 20);
    Painter p(&img);
    // The outline is fainter at rest, 150 against 220. The fill is a light tint at rest, a
    // stronger one when hovered and dark blue when pressed.
    p.setPen(QPen(QColor(255, 255, 255, look == 0 ? 150 : 220), 1));
    p.setBrush(look == 0   ? QColor(255, 255, 255, 30)
               : look == 1 ? QColor(255, 255, 255, 70)
                           : QColor(14, 58, 112, 90));
    p.drawRoundedRect(QRectF(0.5, 1.5, 39, 17), 8.5, 8.5);
    p.setFont(uiFont(12, true));
    p.setPen(Qt::white);
    p.drawText(QRect(0, 1, 40, 18), Qt::AlignCenter, QStringLiteral("登录"));
    return img;
}

// The music box button: a disc and its caption; the closing look is pressed in.
QImage musicBoxButton(bool open)
{
    QImage img = canvas(62, 26);
    Painter p(&img);
    p.setPen(QPen(BlueDark, 1));
    // The open look takes the darker half of the palette, so the button appears pressed in while
    // the box is showing.
    p.setBrush(open ? vertical(0, 26, Blue, BlueDark) : vertical(0, 26, BlueLight, Blue));
    p.drawRoundedRect(QRectF(0.5, 0.5, 61, 25), 5, 5);
    p.setPen(QPen(Qt::white, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 13), 5.5, 5.5);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(12, 13), 1.4, 1.4);
    p.setFont(uiFont(12, true));
    p.setPen(Qt::white);
    p.drawText(QRect(19, 0, 43, 26), Qt::AlignCenter, QStringLiteral("音乐盒"));
    return img;
}

// The mark over a tab whose list is playing: amber bars, seen on blue and on white.
QImage tabPlayingMark()
{
    QImage img = canvas(12, 12);
    Painter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 168, 36));
    // Built like playingMark on a smaller picture: the bars start every 2.7 units and stand on y =
    // 11.
    const double bars[] = {6, 10, 4, 8};
    for (int i = 0; i < 4; ++i)
        p.drawRoundedRect(QRectF(1 + i * 2.7, 11 - bars[i], 1.9, bars[i]), 0.8, 0.8);
    return img;
}

} // namespace

// Everything is drawn anew on each call at the scale in force at that moment, so a set for another
// scale needs another call after changing Scale(). The file names, with their exact spelling and
// capitals, are what identifies the pictures.
std::vector<SkinPicture> Skin::AllPictures()
{
    std::vector<SkinPicture> out;
    // Adds the normal and the pressed picture of one player button from a single glyph, so the two
    // looks cannot drift apart.
    auto pair = [&out](const QString &normal, const QString &down, int w, int h, const Glyph &g) {
        out.push_back({normal, glyphButton(w, h, false, g)});
        out.push_back({down, glyphButton(w, h, true, g)});
    };
    pair(QStringLiteral("PlayerBtn_Play.png"), QStringLiteral("PlayerBtn_Play_Down.png"), 15, 16,
         playGlyph());
    pair(QStringLiteral("PlayerBtn_Pause.png"), QStringLiteral("PlayerBtn_Pause_Down.png"), 15, 16,
         pauseGlyph());
    pair(QStringLiteral("PlayerBtn_Pre.png"), QStringLiteral("PlayerBtn_Pre_Down.png"), 15, 16,
         stepGlyph(false));
    pair(QStringLiteral("PlayerBtn_Next.png"), QStringLiteral("PlayerBtn_Next_Down.png"), 15, 16,
         stepGlyph(true));
    // The speaker is laid out for 14 x 17, not for the 15 x 16 of the buttons above.
    pair(QStringLiteral("PlayerBtn_Volum.png"), QStringLiteral("PlayerBtn_Volum_Down.png"), 14, 17,
         speakerGlyph(false));
    pair(QStringLiteral("PlayerBtn_NoVolum.png"), QStringLiteral("PlayerBtn_NoVolum_Down.png"), 14, 17,
         speakerGlyph(true));

    // The number is the mode that modeGlyph knows: 0 the list with an arrow, 1 the crossing
    // arrows, 2 the loop with a one. Use it and not the file name when looking for the drawing.
    out.push_back({QStringLiteral("PlayerBtn_ListLoop.png"), modeButton(0, false)});
    out.push_back({QStringLiteral("PlayerBtn_ListLoop_Down.png"), modeButton(0, true)});
    out.push_back({QStringLiteral("PlayerBtn_Random.png"), modeButton(1, false)});
    out.push_back({QStringLiteral("PlayerBtn_Random_Down.png"), modeButton(1, true)});
    out.push_back({QStringLiteral("PlayerBtn_Loop.png"), modeButton(2, false)});
    // This name ends in _down where its neighbours have _Down; on a case-sensitive file system the
    // difference counts.
    out.push_back({QStringLiteral("PlayerBtn_Loop_down.png"), modeButton(2, true)});

    out.push_back({QStringLiteral("Player_BG.png"), panelBackground(298, 75)});
    out.push_back({QStringLiteral("Player_CoverBG.png"), coverFrame()});
    out.push_back({QStringLiteral("Player_DefaultCD.png"), defaultCd()});

    const QColor deep(BlueDeep.red(), BlueDeep.green(), BlueDeep.blue(), 150);
    // The three progress bars share height, top and thickness, so they can lie on top of one
    // another: track, loaded part, played part.
    addBar(out, QStringLiteral("PlayerProgress_BG"), 9, 2, 5, QColor(14, 58, 112, 120), deep);
    addBar(out, QStringLiteral("PlayerProgress_Loaded"), 9, 2, 5, QColor(150, 198, 243, 150),
           QColor(0, 0, 0, 0));
    // The gradient covers rows 2 to 6, the bar itself, and not all nine; otherwise the visible
    // part would show just the middle shades.
    addBar(out, QStringLiteral("PlayerProgress_Playing"), 9, 2, 5, vertical(2, 5, Qt::white, Ice),
           QColor(255, 255, 255, 230));
    out.push_back({QStringLiteral("PlayerProgress_Btn.png"), knob(12, 14, 5.5)});
    out.push_back({QStringLiteral("PlayerVolum_BG.png"), volumeBar(false)});
    out.push_back({QStringLiteral("PlayerVolum.png"), volumeBar(true)});
    out.push_back({QStringLiteral("PlayerVolum_Btn.png"), knob(12, 11, 4.5)});

    out.push_back({QStringLiteral("tips_bg.png"), tipsBar()});

    // Pairs each look with the base of its file names. The middle piece of a tab ends in _C,
    // whereas addBar calls its middle piece _M.
    const struct {
        TEffectLook look;
        const char *name;
    } tabs[] = {{TEffectLook::Normal, "Tab"},
                {TEffectLook::Down, "Tab_Down"},
                {TEffectLook::UnSelect, "Tab_UnSelect"}};
    for (const auto &t : tabs) {
        const QString base = QLatin1String(t.name);
        out.push_back({base + QStringLiteral("_L.png"), tabSlice(Slice::Left, t.look)});
        out.push_back({base + QStringLiteral("_C.png"), tabSlice(Slice::Middle, t.look)});
        out.push_back({base + QStringLiteral("_R.png"), tabSlice(Slice::Right, t.look)});
    }

    out.push_back({QStringLiteral("status_online.bmp"), statusIcon(0)});
    out.push_back({QStringLiteral("status_downloaded.bmp"), statusIcon(1)});
    out.push_back({QStringLiteral("status_playing.bmp"), statusIcon(2)});

    // Both functions append to the same list, so the pictures collected so far stay in place and
    // keep their order.
    Skin::AddDialogPictures(out);
    Skin::AddUpdaterPictures(out);

    // The music library window.
    out.push_back({QStringLiteral("MusicBox_Title.png"), titleStrip()});
    out.push_back(
        {QStringLiteral("MusicBox_Footer.png"),
         horizontalStrip(495, 25, QColor(236, 245, 253), QColor(214, 232, 250), QColor(190, 214, 240))});
    out.push_back({QStringLiteral("MusicBox_TabBar.png"),
                   horizontalStrip(495, 27, QColor(70, 150, 228), Blue, BlueDark)});
    out.push_back(
        {QStringLiteral("MenuBar_BG.png"),
         horizontalStrip(496, 24, QColor(246, 250, 255), QColor(226, 238, 251), QColor(190, 214, 240))});
    out.push_back({QStringLiteral("btn_close.png"), closeButton(0)});
    out.push_back({QStringLiteral("btn_close_over.png"), closeButton(1)});
    out.push_back({QStringLiteral("btn_close_down.png"), closeButton(2)});
    const struct {
        TEffectLook look;
        const char *name;
    } subTabs[] = {{TEffectLook::Normal, "SubTab"},
                   {TEffectLook::Down, "SubTab_Down"},
                   {TEffectLook::UnSelect, "SubTab_UnSelect"}};
    // The UnSelect pieces are transparent but still added, so each look has its full set of three
    // files.
    for (const auto &t : subTabs) {
        const QString base = QLatin1String(t.name);
        out.push_back({base + QStringLiteral("_L.png"), subTabSlice(Slice::Left, t.look)});
        out.push_back({base + QStringLiteral("_C.png"), subTabSlice(Slice::Middle, t.look)});
        out.push_back({base + QStringLiteral("_R.png"), subTabSlice(Slice::Right, t.look)});
    }
    const QString playing = QStringLiteral("正在播放");
    const QString library = QStringLiteral("音乐库");
    const QString download = QStringLiteral("下载管理");
    // The title names do not follow one pattern of capitals, Select beside select and UnSelect
    // beside Unselect, so copy them as they are and do not build them from parts.
    out.push_back(
        {QStringLiteral("MenuBtn_SelectTitle_Playing.png"), tabTitle(TabIcon::Playing, playing, true)});
    out.push_back(
        {QStringLiteral("MenuBtn_UnSelectTitle_Playing.png"), tabTitle(TabIcon::Playing, playing, false)});
    out.push_back(
        {QStringLiteral("MenuBtn_selectTitle_MusicLibrary.png"), tabTitle(TabIcon::Library, library, true)});
    out.push_back({QStringLiteral("MenuBtn_UnselectTitle_MusicLibrary.png"),
                   tabTitle(TabIcon::Library, library, false)});
    out.push_back(
        {QStringLiteral("MenuBtn_selectTitle_Download.png"), tabTitle(TabIcon::Download, download, true)});
    out.push_back(
        {QStringLiteral("MenuBtn_UnselectTitle_Download.png"), tabTitle(TabIcon::Download, download, false)});
    out.push_back({QStringLiteral("btn_back.png"), textButton(56, 23, QStringLiteral("返回"), true)});
    out.push_back(
        {QStringLiteral("btn_showmore.png"), textButton(120, 30, QStringLiteral("显示更多"), false)});
    out.push_back({QStringLiteral("ShowMore_BG.png"),
                   horizontalStrip(495, 45, Qt::white, QColor(240, 246, 253), QColor(240, 246, 253))});
    out.push_back({QStringLiteral("input_name_down.png"), inputBox(210, 30)});
    out.push_back({QStringLiteral("btn_search_up.png"), searchButton()});
    out.push_back({QStringLiteral("search_input.png"), searchInput()});
    out.push_back({QStringLiteral("Search_title.jpg"), searchTitle()});
    out.push_back({QStringLiteral("Search_BG.jpg"), searchBackground()});
    // Despite its name this is no tab piece but a plain sheet of 495 x 400: the three equal
    // colours leave neither gradient nor border. The main tab table further down leaves its own
    // entry of this name empty.
    out.push_back(
        {QStringLiteral("MenuBtn_SelectDown_Left.png"),
         horizontalStrip(495, 400, QColor(245, 249, 254), QColor(245, 249, 254), QColor(245, 249, 254))});
    out.push_back({QStringLiteral("cover_nomal.png"), coverDefault()});
    // A flat tint of the same 46 x 46 size as coverDefault. fill() replaces the pixels and does
    // not blend, so the mask keeps exactly this opacity of 90.
    QImage mask = canvas(46, 46);
    mask.fill(QColor(14, 58, 112, 90));
    out.push_back({QStringLiteral("cover_mask.png"), mask});
    out.push_back({QStringLiteral("btn_panel_play.png"), panelPlayButton()});
    out.push_back({QStringLiteral("loading.png"), loadingPicture()});
    out.push_back({QStringLiteral("Icon_list_playing.png"), playingMark()});
    // Steps 0 to 3 become status_downloading_0.bmp to status_downloading_3.bmp, from an empty ring
    // to three quarters.
    for (int step = 0; step < 4; ++step)
        out.push_back({QStringLiteral("status_downloading_%1.bmp").arg(step), downloadState(step)});
    out.push_back({QStringLiteral("status_stop.bmp"), markIcon(0)});
    out.push_back({QStringLiteral("status_error.bmp"), markIcon(1)});
    out.push_back({QStringLiteral("status_waitting.bmp"), markIcon(2)});

    // The main window.
    const struct {
        TEffectLook look;
        const char *left, *middle, *right;
    } mainTabs[] = {
        {TEffectLook::Normal, "MenuBtn_Select_Left.png", "MenuBtn_Select_Middle.png",
         "MenuBtn_Select_Right.png"},
        {TEffectLook::Down, nullptr, "MenuBtn_SelectDown_Middle.png", "MenuBtn_SelectDown_Right.png"},
        {TEffectLook::UnSelect, "MenuBtn_UnselectDown_Left.png", "MenuBtn_UnselectDown_Middle.png",
         "MenuBtn_UnselectDown_Right.png"},
    };
    // The Down row has no left name, because MenuBtn_SelectDown_Left.png is already in the list as
    // the plain sheet; without the check for null a tab piece would have to be added with no name.
    for (const auto &t : mainTabs) {
        if (t.left)
            out.push_back({QLatin1String(t.left), tabSlice(Slice::Left, t.look, 27)});
        // These tabs are 27 high and not the default 26, which matches the height of the pictures
        // tabTitle makes.
        out.push_back({QLatin1String(t.middle), tabSlice(Slice::Middle, t.look, 27)});
        out.push_back({QLatin1String(t.right), tabSlice(Slice::Right, t.look, 27)});
    }
    const QString defaultList = QStringLiteral("默认列表");
    const QString myMusic = QStringLiteral("我的音乐");
    out.push_back(
        {QStringLiteral("MenuBtn_SelectTitle_DefaultList.png"), tabTitle(TabIcon::List, defaultList, true)});
    out.push_back({QStringLiteral("MenuBtn_UnSelectTitle_DefaultList.png"),
                   tabTitle(TabIcon::List, defaultList, false)});
    out.push_back(
        {QStringLiteral("MenuBtn_SelectTitle_MyMusic.png"), tabTitle(TabIcon::User, myMusic, true)});
    out.push_back(
        {QStringLiteral("MenuBtn_UnselectTitle_MyMusic.png"), tabTitle(TabIcon::User, myMusic, false)});
    // ProgramIconPicture applies the current scale itself, so 20 is given in points like the other
    // sizes here.
    out.push_back({QStringLiteral("Main_Icon.png"), ProgramIconPicture(20)});
    const struct {
        const char *name;
        Glyph glyph;
    } titleButtons[] = {
        {"btn_question", questionGlyph()}, {"btn_menu", menuGlyph()}, {"btn_mini", miniGlyph()}};
    // Each glyph is drawn in three looks, which gives nine pictures named after the base, with
    // _over and _down for hovered and pressed.
    for (const auto &b : titleButtons) {
        const QString base = QLatin1String(b.name);
        out.push_back({base + QStringLiteral(".png"), titleButton(0, b.glyph)});
        out.push_back({base + QStringLiteral("_over.png"), titleButton(1, b.glyph)});
        out.push_back({base + QStringLiteral("_down.png"), titleButton(2, b.glyph)});
    }
    out.push_back({QStringLiteral("btn_signin.png"), signInButton(0)});
    out.push_back({QStringLiteral("btn_signin_over.png"), signInButton(1)});
    out.push_back({QStringLiteral("btn_signin_down.png"), signInButton(2)});
    out.push_back({QStringLiteral("btn_return.png"), textButton(56, 23, QString(), true)});
    out.push_back({QStringLiteral("Main_SearchBox.png"), inputBox(223, 25)});
    // The flag tells whether the box is open, the file name what a click does: a closed box gets
    // the button that opens it, and the other way round.
    out.push_back({QStringLiteral("btn_musicbox_open.png"), musicBoxButton(false)});
    out.push_back({QStringLiteral("btn_musicbox_close.png"), musicBoxButton(true)});
    out.push_back({QStringLiteral("Icon_tab_playing.png"), tabPlayingMark()});
    // The temporary list lives until the loop ends, and its entries are moved out since nobody
    // else uses them.
    for (SkinPicture &p : AlbumViewPictures())
        out.push_back(std::move(p));
    return out;
}
