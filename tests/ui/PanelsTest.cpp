// The album panel, the artist page and the download rows' state pictures and texts.
#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/download/DownloadManagerService.h"
#include "client/download/uDownLoadItem.h"
#include "client/p2p/LocalResourceService.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uActorMusic.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/uListModels.h"

#include "tests/support/ProgramFolder.h"
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(AlbumPanel, CoverIsFittedIntoItsSquareAndCentred)
{
    // The square is 46 pixels a side with its corner at (6, 6). A larger picture is shrunk to fit
    // with its proportions kept, a smaller one is not enlarged, and the result is centred. A 30x30
    // picture starts at 6 + (46 - 30) / 2 = 14 both ways; 23x46 leaves 23 pixels over, so its left
    // edge is 6 + 11.5 = 17.5, expected as 18.
    const struct {
        QSize picture;
        QRect cover;
    } cases[] = {
        {{92, 46}, {6, 18, 46, 23}},  // wide: 46 wide, 17.5 rounded to even for the top
        {{30, 30}, {14, 14, 30, 30}}, // small square: its own size
        {{100, 100}, {6, 6, 46, 46}}, // big square: the whole square
        {{23, 46}, {18, 6, 23, 46}},  // tall
        {{40, 0}, {6, 6, 46, 46}},    // no height: the whole square
    };
    for (const auto &c : cases)
        EXPECT_EQ(TAlbumPanel::CoverRect(c.picture), c.cover)
            << c.picture.width() << "x" << c.picture.height();
}

TEST(AlbumPanel, LongTitlesEndInDotsAndNeverOverflow)
{
    // Stands in for the font measurement: a text fits when it has at most n characters, so the
    // expected cuts do not depend on the fonts installed.
    const auto fitsIn = [](int n) { return [n](const QString &s) { return s.size() <= n; }; };
    EXPECT_EQ(TAlbumPanel::ShortTitle(QStringLiteral("short"), fitsIn(10)), QStringLiteral("short"));
    // Narrow characters make room for the dots by three, wide ones by four.
    EXPECT_EQ(TAlbumPanel::ShortTitle(QStringLiteral("abcdefghijkl"), fitsIn(10)),
              QStringLiteral("abcdefg..."));
    // With a limit of 10, the 12 wide characters are cut to 10 - 4 = 6 before the dots, where the
    // narrow ones kept 10 - 3 = 7.
    EXPECT_EQ(TAlbumPanel::ShortTitle(QStringLiteral("一二三四五六七八九十十一"), fitsIn(10)),
              QStringLiteral("一二三四五六..."));

    TAlbumPanel panel;
    panel.resize(280, 58);
    const QString title = QString(200, QChar(0x97F3));
    panel.SetTitle(title);
    // The uncut title is kept beside the label's text, so shortening loses nothing.
    EXPECT_EQ(panel.FullTitle, title);
    EXPECT_TRUE(panel.TitleLabel()->text().endsWith(QStringLiteral("...")));
    // Here the real font decides, so only a bound can be checked: the shown text may pass the
    // label's width by no more than the width of the three dots.
    const QFontMetrics fm(panel.TitleLabel()->font());
    EXPECT_LE(fm.horizontalAdvance(panel.TitleLabel()->text()),
              panel.TitleLabel()->width() + fm.horizontalAdvance(QStringLiteral("...")));
}

// The folder is a member of the fixture, so it exists before the test body runs and outlives the
// panels and pages made there.
class PanelFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()) << dir.errorText().toStdString(); }
    // A failed assertion in here returns from this helper only; the calling test is marked as
    // failed but carries on.
    void writeJpeg(const QString &path, QSize size = {60, 60})
    {
        QImage img(size, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        ASSERT_TRUE(img.save(path, "JPEG"));
    }
    quavix::test::ProgramFolder dir{quavix::test::ProgramFolderOptions().withSkinPictures()};
};

TEST_F(PanelFolder, ACoverThatIsNotAPictureShowsTheDefaultOne)
{
    TAlbumPanel panel;
    // The fallback has to be set before the first SetPicture, because both failing cases below
    // rely on it.
    panel.DefaultPicture = ImagesFolder() + QStringLiteral("cover_nomal.png");
    // Not downloaded yet: the default cover.
    panel.SetPicture(QStringLiteral("http://127.0.0.1:9/covers/a.jpg"));
    EXPECT_EQ(panel.Cover()->geometry(), QRect(6, 6, 46, 46));
    EXPECT_FALSE(panel.Cover()->Picture().isNull());
    // Downloaded, but not a picture.
    QFile bad(TempFolder() + QStringLiteral("b.jpg"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("<html>not found</html>");
    // Closed before the panel is given the address, so that the bytes are on disk when it reads
    // the file.
    bad.close();
    panel.SetPicture(QStringLiteral("http://127.0.0.1:9/covers/b.jpg"));
    EXPECT_FALSE(panel.Cover()->Picture().isNull());
    // A real one, wide.
    writeJpeg(TempFolder() + QStringLiteral("c.jpg"), {92, 46});
    panel.SetPicture(QStringLiteral("http://127.0.0.1:9/covers/c.jpg"));
    // The last part of the address names the file looked for in the temp folder, which is why
    // c.jpg was written there first.
    EXPECT_EQ(panel.PictureLocation, TempFolder() + QStringLiteral("c.jpg"));
    EXPECT_EQ(panel.Cover()->geometry(), QRect(6, 18, 46, 23));
    // The frame lies 2 pixels outside the cover on each side: 6 - 2 = 4, 18 - 2 = 16, 46 + 4 = 50,
    // 23 + 4 = 27. It follows the fitted cover, not the full square.
    EXPECT_EQ(panel.CoverFrameRect(), QRect(4, 16, 50, 27));

    panel.SetPlaying(true);
    ASSERT_NE(panel.PlayingMark(), nullptr);
    // The panel itself is never shown in this test, so isVisible() would be false either way;
    // isVisibleTo() asks only about the mark's own state within the panel.
    EXPECT_TRUE(panel.PlayingMark()->isVisibleTo(&panel));
    panel.SetPlaying(false);
    EXPECT_FALSE(panel.PlayingMark()->isVisibleTo(&panel));
}

TEST_F(PanelFolder, HoverAndSelectionColours)
{
    TAlbumPanel panel;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QTest::mouseMove(&panel, QPoint(100, 20));
    EXPECT_EQ(panel.Colour(), WinColor(TAlbumPanel::HoverColor));
    // A tag of 1 marks the tile as selected, and that colour wins over the hover colour although
    // the mouse is still on the tile.
    panel.SetTag(1);
    QTest::mouseMove(&panel, QPoint(110, 20));
    EXPECT_EQ(panel.Colour(), WinColor(TAlbumPanel::SelectedColor));
    int clicks = 0, doubles = 0;
    panel.SetClickHandler([&](TAlbumPanel *) { ++clicks; });
    panel.SetDoubleClickHandler([&](TAlbumPanel *) { ++doubles; });
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(30, 30)); // on the cover: the tile's click
    QTest::mouseDClick(&panel, Qt::LeftButton, {}, QPoint(150, 40));
    // Only a lower bound, since a simulated double click also contains an ordinary press and
    // release that may count as a click.
    EXPECT_GE(clicks, 1);
    EXPECT_EQ(doubles, 1);
}

// Each row of the table builds its own Actor folder. Forty files give only 31 portraits, 27 small
// and 4 large, and only the large ones carry a name label. An unreadable picture ends the loading:
// the three before it stay, but PortraitsLoaded is false. A missing or empty folder still counts
// as loaded.
TEST_F(PanelFolder, ArtistPortraitsFromTheActorFolder)
{
    const struct {
        const char *what;
        int good;      // JPEG files named after artists
        bool broken;   // a file that is not a JPEG picture, sorted after the good ones
        bool missing;  // no Actor folder at all
        int portraits; // shown
        int labels;    // name labels under the large ones
        bool loaded;
    } cases[] = {
        {"missing", 0, false, true, 0, 0, true},
        {"empty", 0, false, false, 0, 0, true},
        {"five", 5, false, false, 5, 0, true},
        {"forty", 40, false, false, 31, 4, true},
        {"broken after three", 3, true, false, 3, 0, false},
    };
    for (const auto &c : cases) {
        const quavix::test::ProgramFolder app;
        ASSERT_TRUE(app.isValid()) << app.errorText().toStdString();
        const QString actor = app.path() + QStringLiteral("Actor/");
        if (!c.missing) {
            QDir().mkpath(actor);
            // The two-digit padding makes the order by name the order by number; without it 10
            // would sort before 2.
            for (int i = 0; i < c.good; ++i)
                writeJpeg(actor + QStringLiteral("歌手%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
            // Present in every folder that is created, so the "empty" case also proves that a file
            // of another kind is passed over without counting as a broken picture.
            QFile thumbs(actor + QStringLiteral("Thumbs.db"));
            ASSERT_TRUE(thumbs.open(QIODevice::WriteOnly));
            thumbs.write("x");
            if (c.broken) {
                QFile b(actor + QStringLiteral("歌手zz.not an artist.jpg"));
                ASSERT_TRUE(b.open(QIODevice::WriteOnly));
                b.write("not a picture");
            }
        }
        TActorMusic page;
        page.LoadPortraits();
        EXPECT_EQ(page.Portraits().size(), c.portraits) << c.what;
        EXPECT_EQ(page.NameLabels().size(), c.labels) << c.what;
        EXPECT_EQ(page.PortraitsLoaded, c.loaded) << c.what;
        // Holds for the "missing" case too: the folder is there afterwards although the test did
        // not create it.
        EXPECT_TRUE(QDir(actor).exists()) << c.what;
        if (c.portraits > 0) {
            // The tooltip is the file name without its extension.
            EXPECT_EQ(page.Portraits().first()->toolTip(), QStringLiteral("歌手00")) << c.what;
        }
        if (c.portraits == 31) {
            // Small portraits stand nine to a row, 53 pixels apart, with rows 55 apart (7, 62,
            // 117). Three rows take indexes 0 to 26, so 27 is the first large one, 60 below the
            // third row at 177. Large ones are 120 apart, which puts index 30 at 6 + 3 * 120.
            EXPECT_EQ(page.Portraits().at(8)->geometry(), QRect(7 + 53 * 8, 7, 52, 53));
            EXPECT_EQ(page.Portraits().at(9)->geometry(), QRect(7, 62, 52, 53)); // the tenth starts a row
            EXPECT_EQ(page.Portraits().at(27)->geometry(), QRect(6, 117 + 60, 119, 119));
            EXPECT_EQ(page.Portraits().at(30)->geometry(), QRect(6 + 360, 177, 119, 120));
            EXPECT_EQ(page.NameLabels().at(3)->geometry().topLeft(), QPoint(7 + 360, 300));
        }
        // The search line: an empty field asks for a keyword instead of searching.
        QStringList searched, messages;
        page.SetSearchHandler([&](const QString &k, int, bool, bool, int, int) { searched << k; });
        QObject::connect(&page, &TActorMusic::Message, &page, [&](const QString &t) { messages << t; });
        // Blanks alone count as an empty field.
        page.SearchEdit()->setText(QStringLiteral("   "));
        QTest::keyClick(page.SearchEdit(), Qt::Key_Return);
        EXPECT_TRUE(searched.isEmpty());
        EXPECT_EQ(messages, QStringList{QStringLiteral("请输入关键字进行搜索")});
    }
}

TEST(SpeedTexts, BytesUpToEightKilobitsThenKilobytes)
{
    // The rate is in bits per second and the text in bytes: 8192 / 8 = 1024 still prints as plain
    // bytes, while 8193 / 8 is just over 1024 and switches to kilobytes. 49152 / 8 / 1024 gives
    // 6.00. Half a bit comes out as 0.
    const struct {
        double rate;
        const char *text;
    } cases[] = {{0, "0b/s"},       {0.5, "0b/s"},      {8, "1b/s"},
                 {8192, "1024b/s"}, {8193, "1.00Kb/s"}, {16384 * 3, "6.00Kb/s"}};
    for (const auto &c : cases)
        EXPECT_EQ(SpeedText(c.rate), QString::fromUtf8(c.text)) << c.rate;
}

TEST_F(PanelFolder, DownloadRowsShowTheStateOfTheirItem)
{
    LResourceService local(AppFolder() + QStringLiteral("Data/LocalRecource.xml"));
    TMusicTopics topics(&local);
    // Run state 1 is shown as paused and 2 as an error; with 0 the finished flag decides between
    // done and waiting. Rows appear in the order of these calls, which the expected table follows.
    auto add = [&](const QString &rid, int runState, bool finished) {
        auto *item = new TDLItem;
        item->RID = rid;
        item->MName = QStringLiteral("歌") + rid;
        item->Artist = QStringLiteral("人");
        item->SetRunState(runState);
        item->DLFinished = finished;
        item->UsedTime = QStringLiteral("00:42");
        topics.Manager()->Items.Add(item);
        return item;
    };
    add(QStringLiteral("1"), 1, false);
    add(QStringLiteral("2"), 2, false);
    add(QStringLiteral("3"), 0, true);
    add(QStringLiteral("4"), 0, false);
    TDLItem *empty = add(QStringLiteral("5"), 0, false);
    // An item without a name must still give a readable row; its name part becomes 未知 below.
    empty->MName.clear();
    topics.ShowDownloadList();
    const struct {
        const char *picture;
        const char *state;
    } expected[] = {{"status_stop.bmp", "暂停下载"},
                    {"status_error.bmp", "下载错误"},
                    {"status_downloaded.bmp", "下载完成"},
                    {"status_waitting.bmp", "等待下载"},
                    {"status_waitting.bmp", "等待下载"}};
    TDownloadListModel *m = topics.DownloadModel();
    ASSERT_EQ(m->rowCount(), 5);
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(m->index(r, cxc_SPar).data(StatusPictureRole).toString(),
                  QString::fromUtf8(expected[r].picture))
            << r;
        EXPECT_EQ(m->index(r, cxc_DLState).data().toString(), QString::fromUtf8(expected[r].state)) << r;
        EXPECT_EQ(m->index(r, cxc_NeedTime).data().toString(), QStringLiteral("---")) << r;
    }
    EXPECT_EQ(m->index(0, cxc_FileName).data().toString(), QStringLiteral("歌1 - 人"));
    EXPECT_EQ(m->index(4, cxc_FileName).data().toString(), QStringLiteral("未知 - 人"));
    EXPECT_EQ(m->index(2, cxc_zj).data().toString(), QStringLiteral("00:42"));

    // An unchanged state leaves the texts alone; a changed one redraws the row.
    int changes = 0;
    // Connected after the list has been shown, so the first fill is not counted.
    QObject::connect(m, &QAbstractItemModel::dataChanged, m, [&] { ++changes; });
    topics.RefreshAllRows();
    EXPECT_EQ(changes, 0);
    // Row 3 was waiting, so this is a real change of state and costs exactly one dataChanged.
    topics.Manager()->Items[3]->SetRunState(1);
    topics.RefreshAllRows();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(m->index(3, cxc_DLState).data().toString(), QStringLiteral("暂停下载"));
    // Away from the download list nothing is refreshed.
    topics.View = 3;
    // The state changes once more, so a count that stays at 1 shows that the refresh was skipped,
    // not that there was nothing to redraw.
    topics.Manager()->Items[3]->SetRunState(2);
    topics.RefreshAllRows();
    EXPECT_EQ(changes, 1);
}

} // namespace
