#include "updater/uUpdatePictures.h"

#include "platform/AppFolder.h"

#include <QGuiApplication>
#include <QPainter>

namespace UpdatePictures {

namespace {

constexpr int AlertSize = 32;
constexpr int MenuSize = 16;

// Stands in for a picture that could not be read: a tile in the product's blue, or nothing
// at all for a menu entry.
QPixmap plain(int size, bool tile)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    if (tile) {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(43, 130, 217));
        p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), size * 0.2, size * 0.2);
    }
    return pm;
}

// A picture of the images folder; on a screen of more than one device pixel per point the
// one drawn at twice the size ("name@2x.png"), so it stays sharp.
bool loadPicture(QPixmap &pm, const QString &fileName)
{
    const QString folder = AppFolder() + QStringLiteral("images/");
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (qGuiApp && qGuiApp->devicePixelRatio() > 1.0 && dot > 0 &&
        pm.load(folder + fileName.left(dot) + QStringLiteral("@2x") + fileName.mid(dot))) {
        pm.setDevicePixelRatio(2.0);
        return true;
    }
    return pm.load(folder + fileName);
}

QPixmap load(const QString &fileName, int size, bool tile)
{
    QPixmap pm;
    if (fileName.isEmpty() || !loadPicture(pm, fileName))
        return plain(size, tile);
    if (pm.deviceIndependentSize().toSize() != QSize(size, size)) {
        const qreal ratio = pm.devicePixelRatio();
        pm = pm.scaled(qRound(size * ratio), qRound(size * ratio), Qt::KeepAspectRatio,
                       Qt::SmoothTransformation);
        pm.setDevicePixelRatio(ratio);
    }
    return pm;
}

} // namespace

QString alertFileName(int index)
{
    switch (index) {
    case Download:
        return QStringLiteral("Update_Download.png");
    case Done:
        return QStringLiteral("Update_Done.png");
    case Failed:
        return QStringLiteral("Update_Failed.png");
    default:
        return QStringLiteral("Update_ServerError.png");
    }
}

QString menuFileName(int index)
{
    return index == MenuClose ? QStringLiteral("Update_MenuClose.png")
                              : QStringLiteral("Update_MenuProxy.png");
}

QString iconFileName()
{
    return QStringLiteral("Update_Icon.png");
}

QPixmap alertPicture(int index)
{
    return load(alertFileName(index), AlertSize, true);
}

QPixmap menuPicture(int index)
{
    return load(menuFileName(index), MenuSize, false);
}

QIcon programIcon()
{
    QPixmap pm;
    if (!loadPicture(pm, iconFileName()))
        pm = plain(64, true);
    return QIcon(pm);
}

} // namespace UpdatePictures
