// Writes every skin picture into the folder given as the only argument; with --icons, the
// program's icon at every size of the hicolor theme below the folder given
// (<folder>/<size>x<size>/apps/cn.lyrano.Quavix.png).
#include "resources/skingen/AppIcon.h"
#include "resources/skingen/SkinBasics.h"
#include "resources/skingen/SkinPainter.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <cstdio>

namespace {

int writeIcons(const QString &themeFolder)
{
    int failures = 0;
    for (int size : Skin::ProgramIconSizes()) {
        const QString folder = themeFolder + QStringLiteral("/%1x%1/apps").arg(size);
        QImageWriter writer(folder + QStringLiteral("/cn.lyrano.Quavix.png"), "PNG");
        if (!QDir().mkpath(folder) || !writer.write(Skin::ProgramIcon(size))) {
            std::fprintf(stderr, "cannot write the %dx%d icon in %s\n", size, size, qPrintable(folder));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--icons") == 0)
        return writeIcons(QString::fromLocal8Bit(argv[2]));
    if (argc != 2) {
        std::fprintf(stderr, "usage: quavix_skingen <images folder> | --icons <icon theme folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    int failures = 0;
    // Every picture at 1x as "name.ext" and at 2x as "name@2x.ext", which the windows take
    // on screens of a device pixel ratio above 1.
    for (const qreal scale : {1.0, 2.0}) {
        SkinBasics::Scale() = scale;
        for (const SkinPicture &p : Skin::AllPictures()) {
            QString name = p.fileName;
            if (scale != 1.0)
                name.insert(name.lastIndexOf(QLatin1Char('.')), QStringLiteral("@%1x").arg(scale));
            const QString path = folder + QLatin1Char('/') + name;
            const QByteArray format = name.endsWith(QLatin1String(".bmp"))   ? "BMP"
                                      : name.endsWith(QLatin1String(".jpg")) ? "JPEG"
                                                                             : "PNG";
            QImageWriter writer(path, format);
            // Bitmaps and JPEG pictures carry no alpha: flatten them onto white, the list background.
            QImage out = p.image;
            if (format == "BMP" || format == "JPEG") {
                QImage flat(out.size(), QImage::Format_RGB32);
                flat.setDevicePixelRatio(out.devicePixelRatio());
                flat.fill(Qt::white);
                QPainter(&flat).drawImage(0, 0, out);
                out = flat;
            }
            if (!writer.write(out)) {
                std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path),
                             qPrintable(writer.errorString()));
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
