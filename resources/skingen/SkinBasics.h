#pragma once
// What every skin picture is drawn with: the palette, built on the product's blue,
// RGB(43,130,217), an empty canvas, an antialiasing painter, the font and the gradient.
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace SkinBasics {

// Everything is a shade of the product's blue, with white glyphs on it.
inline const QColor Blue(43, 130, 217);
inline const QColor BlueLight(92, 168, 240);
inline const QColor BlueDark(22, 86, 158);
inline const QColor BlueDeep(14, 58, 112);
inline const QColor Ice(214, 234, 252);
inline const QColor GlyphDown(190, 224, 255);

// The scale the pictures are drawn at: 1 for "name.png", 2 for "name@2x.png". Everything
// is drawn in the 1x coordinates; a picture holds scale times the pixels and says so by its
// device pixel ratio, so painters on it draw sharp at any scale.
inline qreal &Scale()
{
    static qreal scale = 1;
    return scale;
}

// An uninitialised picture of w x h at the current scale.
inline QImage image(int w, int h, QImage::Format format)
{
    QImage img(qRound(w * Scale()), qRound(h * Scale()), format);
    img.setDevicePixelRatio(Scale());
    return img;
}

inline QImage canvas(int w, int h)
{
    QImage img = image(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

struct Painter : QPainter {
    explicit Painter(QImage *img) : QPainter(img) { setRenderHint(QPainter::Antialiasing); }
};

inline QFont uiFont(int pixelSize, bool bold = false)
{
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// A top-to-bottom gradient over `height` pixels from `top`.
inline QBrush vertical(int top, int height, const QColor &a, const QColor &b)
{
    QLinearGradient g(0, top, 0, top + height);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    return g;
}

} // namespace SkinBasics
