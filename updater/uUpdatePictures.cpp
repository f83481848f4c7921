#include "updater/uUpdatePictures.h"

#include "platform/AppFolder.h"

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

QPixmap load(const QString &fileName, int size, bool tile)
{
    QPixmap pm;
    if (fileName.isEmpty() || !pm.load(AppFolder() + QStringLiteral("images/") + fileName))
        return plain(size, tile);
    if (pm.width() != size || pm.height() != size)
        pm = pm.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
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
    if (!pm.load(AppFolder() + QStringLiteral("images/") + iconFileName()))
        pm = plain(64, true);
    return QIcon(pm);
}

} // namespace UpdatePictures
