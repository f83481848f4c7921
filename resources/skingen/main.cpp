// Writes every skin picture into the folder given as the only argument.
#include "SkinPainter.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quavix_skingen <images folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    int failures = 0;
    for (const SkinPicture &p : Skin::AllPictures()) {
        const QString path = folder + QLatin1Char('/') + p.fileName;
        const QByteArray format = p.fileName.endsWith(QLatin1String(".bmp"))   ? "BMP"
                                  : p.fileName.endsWith(QLatin1String(".jpg")) ? "JPEG"
                                                                               : "PNG";
        QImageWriter writer(path, format);
        // Bitmaps and JPEG pictures carry no alpha: flatten them onto white, the list background.
        QImage out = p.image;
        if (format == "BMP" || format == "JPEG") {
            QImage flat(out.size(), QImage::Format_RGB32);
            flat.fill(Qt::white);
            QPainter(&flat).drawImage(0, 0, out);
            out = flat;
        }
        if (!writer.write(out)) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
