// The skin on a screen of two device pixels per point (run with QT_SCALE_FACTOR=2): every
// picture has its twin drawn at twice the size, and the skinned controls draw that twin,
// pixel for pixel, at the place and size the 1x picture takes.
#include "client/app/tool.h"
#include "client/ui/skin/uEffectImage.h"
#include "client/ui/skin/uSkinImage.h"

#include "tests/support/ProgramFolder.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

QString twinOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return name.left(dot) + QStringLiteral("@2x") + name.mid(dot);
}

// How many opaque pixels of `picture` differ from `drawn` at `at` (both in device pixels);
// -1 when the picture does not fit.
int differingPixels(const QImage &drawn, const QImage &picture, QPoint at = {})
{
    const QImage d = drawn.convertToFormat(QImage::Format_ARGB32);
    const QImage p = picture.convertToFormat(QImage::Format_ARGB32);
    if (at.x() + p.width() > d.width() || at.y() + p.height() > d.height())
        return -1;
    int differing = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) {
            const QRgb a = p.pixel(x, y);
            const QRgb b = d.pixel(at.x() + x, at.y() + y);
            if (qAlpha(a) == 255 && (qAbs(qRed(a) - qRed(b)) > 2 || qAbs(qGreen(a) - qGreen(b)) > 2 ||
                                     qAbs(qBlue(a) - qBlue(b)) > 2))
                ++differing;
        }
    return differing;
}

TEST(HiDpi, EveryPictureHasItsTwinAtTwiceTheSize)
{
    const QDir images(quavix::test::BuiltProgramFolder() + QStringLiteral("images"));
    QStringList pictures = images.entryList(QDir::Files);
    pictures.erase(std::remove_if(pictures.begin(), pictures.end(),
                                  [](const QString &n) { return n.contains(QStringLiteral("@2x")); }),
                   pictures.end());
    ASSERT_GT(pictures.size(), 100);
    for (const QString &name : pictures) {
        const QImage one(images.filePath(name));
        const QImage two(images.filePath(twinOf(name)));
        ASSERT_FALSE(one.isNull()) << name.toStdString();
        ASSERT_FALSE(two.isNull()) << "no twin for " << name.toStdString();
        EXPECT_EQ(two.size(), one.size() * 2) << name.toStdString();
    }
}

TEST(HiDpi, SkinnedControlsDrawTheSharpTwinInThePlaceOfThePicture)
{
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0) << "run with QT_SCALE_FACTOR=2";
    const quavix::test::ProgramFolder folder(quavix::test::ProgramFolderOptions().withSkinPictures());
    ASSERT_TRUE(folder.isValid()) << folder.errorText().toStdString();
    const QString images = ImagesFolder();

    // A button picture, drawn at its own size.
    for (const QString &name : {QStringLiteral("PlayerBtn_Next.png"), QStringLiteral("btn_musicbox_open.png"),
                                QStringLiteral("Main_SearchBox.png")}) {
        SCOPED_TRACE(name.toStdString());
        const QImage one(images + name);
        const QImage two(images + twinOf(name));
        TSkinImage control;
        ASSERT_TRUE(control.LoadPicture(name));
        EXPECT_EQ(SkinPictureSize(control.Picture()), one.size()) << "the picture keeps its place and size";
        control.resize(one.size());
        const QImage drawn = control.grab().toImage();
        ASSERT_EQ(drawn.size(), one.size() * 2);
        EXPECT_EQ(differingPixels(drawn, two), 0) << "not the sharp twin";
    }

    // A tab of three slices, the ends at their own size and the middle stretched between.
    const QImage left(images + QStringLiteral("Tab_L@2x.png"));
    const QImage right(images + QStringLiteral("Tab_R@2x.png"));
    TEffectImage tab;
    tab.LoadPictures(eisNormal, QStringLiteral("Tab_L.png"), QStringLiteral("Tab_C.png"),
                     QStringLiteral("Tab_R.png"));
    tab.SetImageState(eisNormal);
    tab.resize(120, left.height() / 2);
    const QImage drawn = tab.grab().toImage();
    ASSERT_EQ(drawn.size(), QSize(240, left.height()));
    EXPECT_EQ(differingPixels(drawn, left), 0);
    EXPECT_EQ(differingPixels(drawn, right, {240 - right.width(), 0}), 0);
}

} // namespace
