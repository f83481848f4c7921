/*
 * Loads skin pictures and implements the control that shows one of them and reports the mouse.
 * SkinPicture picks the file that suits the screen's pixel ratio, and DestRect turns the placement
 * flags into a rectangle. Painting joins the two through DrawPlaced, which subclasses can also use
 * for their own pictures. A click, by mouse or through PerformClick, runs BeforeClick and then
 * emits Click, so handlers see the state after a toggle.
 */
#include "client/ui/skin/uSkinImage.h"

#include "client/app/tool.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>

namespace {

QImage readPicture(const QString &path)
{
    QImageReader reader(path);
    // The format is judged by the file's content, so a picture with the wrong suffix still loads.
    // A failed read gives a null image, which SkinPicture relies on.
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

} // namespace

QPixmap SkinPicture(const QString &fileName)
{
    // On a screen of more than one device pixel per point the picture drawn at twice the
    // size is taken, so the skin stays sharp; its pixel ratio keeps its place and size.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (ratio > 1.0 && dot > 0) {
        QImage sharp =
            readPicture(ImagesFolder() + fileName.left(dot) + QStringLiteral("@2x") + fileName.mid(dot));
        if (!sharp.isNull()) {
            sharp.setDevicePixelRatio(2.0);
            return QPixmap::fromImage(sharp);
        }
    }
    const QImage image = readPicture(ImagesFolder() + fileName);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

QSize SkinPictureSize(const QPixmap &picture)
{
    // A picture 64 pixels wide with a pixel ratio of 2 counts as 32, so both versions of a picture
    // are laid out alike.
    return picture.deviceIndependentSize().toSize();
}

TSkinImage::TSkinImage(QWidget *parent) : QWidget(parent)
{
    // Qt fills in no background, so what the picture leaves bare shows what lies beneath.
    setAttribute(Qt::WA_NoSystemBackground);
}

void TSkinImage::SetPicture(const QPixmap &picture)
{
    m_picture = picture;
    update();
}

bool TSkinImage::LoadPicture(const QString &fileName)
{
    SetPicture(SkinPicture(fileName));
    return !m_picture.isNull();
}

void TSkinImage::SetCenter(bool on)
{
    m_center = on;
    update();
}

void TSkinImage::SetStretch(bool on)
{
    m_stretch = on;
    update();
}

void TSkinImage::SetProportional(bool on)
{
    m_proportional = on;
    update();
}

void TSkinImage::SetTransparent(bool on)
{
    m_transparent = on;
    update();
}

// Proportional alone only shrinks; it takes Stretch as well to enlarge. A 200x100 picture in a
// 100x100 client becomes 100x50, and Center moves it down by 25. In a 300x100 client with both
// flags, the width gives 300x150, which is too high, so the height decides: 200x100. A picture
// with a zero side skips the aspect division and takes the client's size.
QRect TSkinImage::DestRect(QSize picture, QSize client, bool center, bool stretch, bool proportional)
{
    int w = picture.width();
    int h = picture.height();
    const int cw = client.width();
    const int ch = client.height();
    if (stretch || (proportional && (w > cw || h > ch))) {
        if (proportional && w > 0 && h > 0) {
            const double xyAspect = double(w) / h;
            if (w > h) {
                w = cw;
                h = int(cw / xyAspect);
                if (h > ch) {
                    h = ch;
                    w = int(ch * xyAspect);
                }
            } else {
                h = ch;
                w = int(ch * xyAspect);
                if (w > cw) {
                    w = cw;
                    h = int(cw / xyAspect);
                }
            }
        } else {
            w = cw;
            h = ch;
        }
    }
    QRect r(0, 0, w, h);
    if (center)
        r.moveTo((cw - w) / 2, (ch - h) / 2);
    return r;
}

QPixmap TSkinImage::Prepared(const QPixmap &picture) const
{
    if (!m_transparent || picture.isNull() || picture.hasAlphaChannel())
        return picture;
    QPixmap masked = picture;
    // toImage and the mask are worked out on each call, thus on each paint of such a picture. The
    // mask goes on a copy, and m_picture stays as it was loaded.
    const QColor key = picture.toImage().pixelColor(0, picture.height() - 1);
    masked.setMask(picture.createMaskFromColor(key, Qt::MaskInColor));
    return masked;
}

void TSkinImage::DrawPlaced(QPainter &painter, const QPixmap &picture) const
{
    if (picture.isNull())
        return;
    painter.drawPixmap(DestRect(SkinPictureSize(picture), size(), m_center, m_stretch, m_proportional),
                       Prepared(picture));
}

void TSkinImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    DrawPlaced(painter, m_picture);
}

void TSkinImage::PerformClick()
{
    BeforeClick();
    Q_EMIT Click();
}

void TSkinImage::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    Q_EMIT MouseDown(event->button(), event->position().toPoint());
}

void TSkinImage::mouseMoveEvent(QMouseEvent *event)
{
    Q_EMIT MouseMove(event->buttons(), event->position().toPoint());
}

void TSkinImage::mouseReleaseEvent(QMouseEvent *event)
{
    const bool wasPressed = m_pressed && event->button() == Qt::LeftButton;
    // Cleared before the signals go out, so a handler that runs its own event loop does not find
    // the press still pending. Qt sends the release to the pressed control even when the pointer
    // has left it, hence the test of the position.
    m_pressed = false;
    // A click is a left press and release inside the control, as with any button.
    if (wasPressed && rect().contains(event->position().toPoint())) {
        BeforeClick();
        Q_EMIT Click();
    }
    Q_EMIT MouseUp(event->button(), event->position().toPoint());
}

void TSkinImage::enterEvent(QEnterEvent *)
{
    Q_EMIT MouseEnter();
}

void TSkinImage::leaveEvent(QEvent *)
{
    Q_EMIT MouseLeave();
}
