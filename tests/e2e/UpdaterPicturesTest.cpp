// The updater's pictures as the program folder holds them: every one drawn at build time and
// loaded at its size; one that is missing or damaged gives way to a plain picture, and the
// windows that show it still come up.
#include "tests/support/ProgramFolder.h"
#include "updater/uDesktopAlert.h"
#include "updater/uLoadVerXML.h"
#include "updater/uUpdatePictures.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <functional>
#include <gtest/gtest.h>

using quavix::test::ProgramFolder;
using quavix::test::ProgramFolderOptions;

namespace {

// Compares the pixmaps the updater loads, pixel for pixel, with the image files of a program
// folder made for each test, then removes or spoils those files and checks what is loaded instead.
// pictures() builds one table of file name, edge length and loader, and both tests walk it, so a
// row added there is covered by both. The loader is a callable because the pixmap must be read
// only after the folder exists, and again after each change to the file.
struct Picture {
    QString file;
    int size;
    std::function<QPixmap()> load;
};

QList<Picture> pictures()
{
    using namespace UpdatePictures;
    QList<Picture> all;
    for (int i : {Download, Done, Failed, ServerError})
        all << Picture{alertFileName(i), 32, [i] { return alertPicture(i); }};
    for (int i : {MenuClose, MenuProxy})
        all << Picture{menuFileName(i), 16, [i] { return menuPicture(i); }};
    return all;
}

// QImage's == is false when the formats differ, so both sides of a comparison are brought to this
// one format first.
QImage pixels(const QPixmap &pm)
{
    return pm.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

TEST(UpdaterPictures, EveryPictureComesFromTheProgramFolder)
{
    ProgramFolder folder(ProgramFolderOptions().withSkinPictures());
    ASSERT_TRUE(folder.isValid()) << folder.errorText().toStdString();
    QList<QImage> seen;
    for (const Picture &p : pictures()) {
        SCOPED_TRACE(p.file.toStdString());
        const QImage file(folder.file(QStringLiteral("images/") + p.file));
        ASSERT_FALSE(file.isNull()) << "the build drew no such picture";
        EXPECT_EQ(file.size(), QSize(p.size, p.size));
        const QImage shown = pixels(p.load());
        EXPECT_EQ(shown, file.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        // Catches two picture numbers that lead to the same drawing, which the comparison with
        // each one's own file would let pass.
        EXPECT_FALSE(seen.contains(shown)) << "two pictures are the same";
        seen << shown;
    }
    const QImage icon(folder.file(QStringLiteral("images/") + UpdatePictures::iconFileName()));
    ASSERT_FALSE(icon.isNull());
    // Asking for the file's own size keeps the icon from being scaled, which would change its
    // pixels.
    EXPECT_EQ(pixels(UpdatePictures::programIcon().pixmap(icon.size())),
              icon.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

TEST(UpdaterPictures, AMissingOrDamagedFileGivesAPlainPictureOfItsSize)
{
    ProgramFolder folder(ProgramFolderOptions().withSkinPictures());
    ASSERT_TRUE(folder.isValid()) << folder.errorText().toStdString();
    for (const Picture &p : pictures()) {
        SCOPED_TRACE(p.file.toStdString());
        const QString path = folder.file(QStringLiteral("images/") + p.file);
        // Read before the loop below removes the file; it is the reference that the plain picture
        // must differ from.
        const QImage drawn(path);
        for (const char *how : {"missing", "damaged"}) {
            SCOPED_TRACE(how);
            // In the second round the file is already gone and this does nothing. The damaged file
            // then written starts with a PNG signature but holds no image, so it exists and still
            // fails to decode.
            QFile::remove(path);
            if (QByteArray(how) == "damaged") {
                ASSERT_TRUE(folder.writeFile(QStringLiteral("images/") + p.file, "\x89PNG\r\n\x1a\n broken"));
            }
            // A pixmap kept from an earlier load of the intact file would equal the drawn one and
            // fail the check below.
            const QPixmap shown = p.load();
            EXPECT_EQ(shown.size(), QSize(p.size, p.size));
            EXPECT_NE(pixels(shown), drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
    }
    // The loop leaves the pictures of the table damaged; with the icon file gone as well, the
    // windows below get none of them intact.
    QFile::remove(folder.file(QStringLiteral("images/") + UpdatePictures::iconFileName()));
    EXPECT_FALSE(UpdatePictures::programIcon().isNull());

    // The windows that show them come up all the same.
    TfrmLoadVerXML engine(nullptr, folder.path(), {});
    EXPECT_FALSE(engine.N1->icon().isNull());
    // An empty function, so that the engine cannot end the test process through it.
    engine.EndProgram = [] {};
    engine.ShowAlert(QStringLiteral("Quavix在线更新提示："),
                     QStringLiteral("下载后的更新文件不存在,更新失败。"), UpdatePictures::Failed, 0);
    ASSERT_NE(engine.CurrentAlert(), nullptr);
    EXPECT_EQ(engine.CurrentAlert()->text(), QStringLiteral("下载后的更新文件不存在,更新失败。"));
    engine.CurrentAlert()->hide();
}
