// Downloaded pictures: album and topic covers the picture loader puts in temp/ and the album
// tiles show (format from the content, a picture that does not decode gives the default),
// and the artist portraits, read as JPEG only. Decoding is Qt's; what is ours is that no
// picture from outside takes the client down or past its memory.
#include "client/app/tool.h"
#include "client/ui/uAlbumPanel.h"
#include "platform/AppFolder.h"

#include "fuzz/support/FuzzSupport.h"

#include <QApplication>
#include <QImageReader>
#include <QPixmapCache>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    // A picture that claims to be huge is refused before its pixels are allocated.
    QImageReader::setAllocationLimit(256);
    SetAppFolder(Fuzz::scratch() + QStringLiteral("/prog/"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static unsigned n = 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString name = QStringLiteral("cover%1.jpg").arg(++n % 8);
    const QString file = TempFolder() + name;
    Fuzz::writeFile(file, bytes);
    QPixmapCache::clear();

    static TAlbumPanel *panel = new TAlbumPanel;
    panel->DefaultPicture = QString();
    panel->SetPicture(QStringLiteral("http://pictures.example/album/") + name);
    FUZZ_CHECK(panel->PictureLocation == file);

    QImageReader portrait(file, "jpeg");
    const QImage img = portrait.read();
    if (!img.isNull())
        FUZZ_CHECK(img.width() > 0 && img.height() > 0);
    return 0;
}
