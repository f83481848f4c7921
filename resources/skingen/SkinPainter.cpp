#include "SkinPainter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

namespace {

// The palette. Everything is a shade of the product's blue, with white glyphs on it.
const QColor Blue(43, 130, 217);
const QColor BlueLight(92, 168, 240);
const QColor BlueDark(22, 86, 158);
const QColor BlueDeep(14, 58, 112);
const QColor Ice(214, 234, 252);
const QColor GlyphDown(190, 224, 255);

QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

struct Painter : QPainter {
    explicit Painter(QImage *img) : QPainter(img) { setRenderHint(QPainter::Antialiasing); }
};

// A glyph is drawn twice: a soft dark copy one pixel lower, then the glyph itself, so it
// stands out on the blue panel. Pressed glyphs are a lighter tint and sit a pixel lower.
using Glyph = std::function<void(QPainter &, const QColor &)>;

QImage glyphButton(int w, int h, bool down, const Glyph &glyph)
{
    QImage img = canvas(w, h);
    Painter p(&img);
    if (down) {
        QRadialGradient halo(w / 2.0, h / 2.0, std::max(w, h) / 2.0);
        halo.setColorAt(0, QColor(255, 255, 255, 70));
        halo.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(img.rect(), halo);
    }
    p.save();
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

void triangle(QPainter &p, QPointF a, QPointF b, QPointF c, const QColor &col)
{
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    p.fillPath(path, col);
}

Glyph playGlyph()
{
    return [](QPainter &p, const QColor &c) { triangle(p, {3.5, 2}, {13, 7.5}, {3.5, 13}, c); };
}

Glyph pauseGlyph()
{
    return [](QPainter &p, const QColor &c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(3, 2, 3.5, 11), 1, 1);
        p.drawRoundedRect(QRectF(8.5, 2, 3.5, 11), 1, 1);
    };
}

Glyph stepGlyph(bool forward)
{
    return [forward](QPainter &p, const QColor &c) {
        p.save();
        if (!forward) {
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
            p.drawArc(QRectF(6, 5, 5, 6), -60 * 16, 120 * 16);
            p.drawArc(QRectF(5.5, 2.5, 8, 11), -60 * 16, 120 * 16);
        }
    };
}

// Play-mode glyphs sit on a faint round-cornered plate.
Glyph modeGlyph(int mode)
{
    return [mode](QPainter &p, const QColor &c) {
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
            p.drawArc(QRectF(3, 4, 14, 12), 30 * 16, 300 * 16);
            triangle(p, {13.5, 2.5}, {17.5, 5}, {13.5, 8}, c);
            p.drawLine(QPointF(10, 7.5), QPointF(10, 12.5));
            p.drawLine(QPointF(8.5, 8.8), QPointF(10, 7.5));
        }
    };
}

QImage modeButton(int mode, bool down)
{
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
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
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
    QImage img = canvas(62, 62);
    Painter p(&img);
    p.setPen(QPen(QColor(255, 255, 255, 200), 1));
    p.setBrush(QColor(BlueDeep.red(), BlueDeep.green(), BlueDeep.blue(), 120));
    p.drawRoundedRect(QRectF(0.5, 0.5, 61, 61), 3, 3);
    return img;
}

QImage defaultCd()
{
    const int s = 60;
    QImage img(s, s, QImage::Format_ARGB32_Premultiplied);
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

enum class TEffectLook { Normal, Down, UnSelect };

// One slice of a rounded bar, 9 pixels high with the bar in rows 2..6.
enum class Slice { Left, Middle, Right };

QImage barSlice(Slice slice, int height, int barTop, int barHeight, const QBrush &fill, const QColor &edge)
{
    const int w = slice == Slice::Middle ? 1 : 4;
    QImage img = canvas(w, height);
    Painter p(&img);
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    const double r = barHeight / 2.0;
    QRectF bar(0.5, barTop + 0.5, 40, barHeight - 1);
    if (slice == Slice::Right)
        bar.moveRight(w - 0.5);
    else if (slice == Slice::Middle)
        bar = QRectF(-5, barTop + 0.5, 20, barHeight - 1);
    p.drawRoundedRect(bar, r, r);
    return img;
}

QBrush vertical(int top, int height, const QColor &a, const QColor &b)
{
    QLinearGradient g(0, top, 0, top + height);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    return g;
}

void addBar(std::vector<SkinPicture> &out, const QString &name, int height, int top, int barHeight,
            const QBrush &fill, const QColor &edge)
{
    out.push_back({name + QStringLiteral("_L.png"), barSlice(Slice::Left, height, top, barHeight, fill, edge)});
    out.push_back({name + QStringLiteral("_M.png"), barSlice(Slice::Middle, height, top, barHeight, fill, edge)});
    out.push_back({name + QStringLiteral("_R.png"), barSlice(Slice::Right, height, top, barHeight, fill, edge)});
}

QImage knob(int w, int h, double radius)
{
    QImage img = canvas(w, h);
    Painter p(&img);
    const QPointF c(w / 2.0, h / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(BlueDeep.red(), BlueDeep.green(), BlueDeep.blue(), 90));
    p.drawEllipse(c + QPointF(0, 0.8), radius, radius);
    QRadialGradient g(c - QPointF(radius / 3, radius / 3), radius * 1.6);
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, Ice);
    p.setPen(QPen(QColor(255, 255, 255), 0.8));
    p.setBrush(g);
    p.drawEllipse(c, radius - 0.4, radius - 0.4);
    p.setPen(Qt::NoPen);
    p.setBrush(Blue);
    p.drawEllipse(c, radius / 3, radius / 3);
    return img;
}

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
    p.fillRect(img.rect(), vertical(0, 20, QColor(247, 251, 255), Ice));
    p.setPen(QColor(156, 195, 235));
    p.drawLine(QPointF(0, 0.5), QPointF(300, 0.5));
    return img;
}

// Tabs: the selected tab is white and joins the page below; pressed is a shade darker;
// the not-selected tabs are blue glass.
QImage tabSlice(Slice slice, TEffectLook look)
{
    const int w = slice == Slice::Middle ? 2 : 6;
    const int h = 26;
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

QImage statusIcon(int kind)
{
    QImage img = canvas(16, 16);
    Painter p(&img);
    const QPointF c(8, 8);
    const QColor ring = kind == 1 ? QColor(46, 160, 90) : kind == 2 ? QColor(236, 128, 28) : Blue;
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

QImage loginButton(int look)
{
    QImage img = canvas(80, 26);
    Painter p(&img);
    const QColor top = look == 1 ? QColor(118, 184, 246) : look == 2 ? BlueDark : BlueLight;
    const QColor bottom = look == 1 ? Blue : look == 2 ? Blue : BlueDark;
    p.setPen(QPen(BlueDeep, 1));
    p.setBrush(vertical(0, 26, top, bottom));
    p.drawRoundedRect(QRectF(0.5, 0.5, 79, 25), 4, 4);
    p.setPen(QColor(255, 255, 255, look == 2 ? 40 : 110));
    p.drawLine(QPointF(4, 1.5), QPointF(76, 1.5));
    return img;
}

} // namespace

std::vector<SkinPicture> Skin::AllPictures()
{
    std::vector<SkinPicture> out;
    auto pair = [&out](const QString &normal, const QString &down, int w, int h, const Glyph &g) {
        out.push_back({normal, glyphButton(w, h, false, g)});
        out.push_back({down, glyphButton(w, h, true, g)});
    };
    pair(QStringLiteral("PlayerBtn_Play.png"), QStringLiteral("PlayerBtn_Play_Down.png"), 15, 16, playGlyph());
    pair(QStringLiteral("PlayerBtn_Pause.png"), QStringLiteral("PlayerBtn_Pause_Down.png"), 15, 16, pauseGlyph());
    pair(QStringLiteral("PlayerBtn_Pre.png"), QStringLiteral("PlayerBtn_Pre_Down.png"), 15, 16, stepGlyph(false));
    pair(QStringLiteral("PlayerBtn_Next.png"), QStringLiteral("PlayerBtn_Next_Down.png"), 15, 16, stepGlyph(true));
    pair(QStringLiteral("PlayerBtn_Volum.png"), QStringLiteral("PlayerBtn_Volum_Down.png"), 14, 17,
         speakerGlyph(false));
    pair(QStringLiteral("PlayerBtn_NoVolum.png"), QStringLiteral("PlayerBtn_NoVolum_Down.png"), 14, 17,
         speakerGlyph(true));

    out.push_back({QStringLiteral("PlayerBtn_ListLoop.png"), modeButton(0, false)});
    out.push_back({QStringLiteral("PlayerBtn_ListLoop_Down.png"), modeButton(0, true)});
    out.push_back({QStringLiteral("PlayerBtn_Random.png"), modeButton(1, false)});
    out.push_back({QStringLiteral("PlayerBtn_Random_Down.png"), modeButton(1, true)});
    out.push_back({QStringLiteral("PlayerBtn_Loop.png"), modeButton(2, false)});
    out.push_back({QStringLiteral("PlayerBtn_Loop_down.png"), modeButton(2, true)});

    out.push_back({QStringLiteral("Player_BG.png"), panelBackground(298, 75)});
    out.push_back({QStringLiteral("Player_CoverBG.png"), coverFrame()});
    out.push_back({QStringLiteral("Player_DefaultCD.png"), defaultCd()});

    const QColor deep(BlueDeep.red(), BlueDeep.green(), BlueDeep.blue(), 150);
    addBar(out, QStringLiteral("PlayerProgress_BG"), 9, 2, 5, QColor(14, 58, 112, 120), deep);
    addBar(out, QStringLiteral("PlayerProgress_Loaded"), 9, 2, 5, QColor(150, 198, 243, 150),
           QColor(0, 0, 0, 0));
    addBar(out, QStringLiteral("PlayerProgress_Playing"), 9, 2, 5, vertical(2, 5, Qt::white, Ice),
           QColor(255, 255, 255, 230));
    out.push_back({QStringLiteral("PlayerProgress_Btn.png"), knob(12, 14, 5.5)});
    out.push_back({QStringLiteral("PlayerVolum_BG.png"), volumeBar(false)});
    out.push_back({QStringLiteral("PlayerVolum.png"), volumeBar(true)});
    out.push_back({QStringLiteral("PlayerVolum_Btn.png"), knob(12, 11, 4.5)});

    out.push_back({QStringLiteral("tips_bg.png"), tipsBar()});

    const struct {
        TEffectLook look;
        const char *name;
    } tabs[] = {{TEffectLook::Normal, "Tab"}, {TEffectLook::Down, "Tab_Down"}, {TEffectLook::UnSelect, "Tab_UnSelect"}};
    for (const auto &t : tabs) {
        const QString base = QLatin1String(t.name);
        out.push_back({base + QStringLiteral("_L.png"), tabSlice(Slice::Left, t.look)});
        out.push_back({base + QStringLiteral("_C.png"), tabSlice(Slice::Middle, t.look)});
        out.push_back({base + QStringLiteral("_R.png"), tabSlice(Slice::Right, t.look)});
    }

    out.push_back({QStringLiteral("status_online.bmp"), statusIcon(0)});
    out.push_back({QStringLiteral("status_downloaded.bmp"), statusIcon(1)});
    out.push_back({QStringLiteral("status_playing.bmp"), statusIcon(2)});

    out.push_back({QStringLiteral("btn_login.png"), loginButton(0)});
    out.push_back({QStringLiteral("btn_login_over.png"), loginButton(1)});
    out.push_back({QStringLiteral("btn_login_down.png"), loginButton(2)});
    return out;
}
