// The skinned picture controls, the hint bar and window snapping.
#include "client/app/Common_Config.h"
#include "client/ui/skin/uEffectImage.h"
#include "client/ui/skin/uExBoolImage.h"
#include "client/ui/skin/uExImage.h"
#include "client/ui/skin/uHintInfo.h"
#include "client/ui/skin/uMagnetic.h"
#include "client/ui/skin/uMyButton.h"
#include "tests/support/WaitUntil.h"

#include <QLabel>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// One flat colour per picture lets a single sampled pixel tell which slice or state was drawn.
QPixmap solid(int w, int h, QColor c)
{
    QPixmap p(w, h);
    p.fill(c);
    return p;
}

// Renders the widget together with its children into an image, so sampling a host shows what its
// child controls painted over it.
QColor pixel(QWidget &w, int x, int y)
{
    return w.grab().toImage().pixelColor(x, y);
}

// Edges of a rectangle as (left, top, right, bottom) with right and bottom exclusive.
QRect ltrb(int l, int t, int r, int b)
{
    // QRect's own right() is the last column inside, one less than the exclusive edge used here:
    // ltrb(4, 0, 206, 9) is 202 wide and its right() is 205.
    return QRect(l, t, r - l, b - t);
}

// Sets the program folder before each test, since the button and hint bar tests need real pictures
// from its images folder.
class SkinTest : public ::testing::Test {
protected:
    void SetUp() override { SetAppFolder(QStringLiteral(QUAVIX_PROGRAM_DIR)); }
};

} // namespace

// Checks the slice geometry alone, without a widget. The right end appears only at full width: at
// 209 the middle still runs up to 209, while at 210 it stops at 210 - 4 = 206 to make room.
// Progress past 210 gives the same result as 210, and zero or less draws nothing.
TEST_F(SkinTest, ProgressBarSlices)
{
    const QSize left(4, 9), right(4, 9);
    const struct {
        int progress;
        QRect l, m, r; // null = not drawn
    } cases[] = {
        {0, {}, {}, {}},
        {-3, {}, {}, {}},
        {50, ltrb(0, 0, 4, 9), ltrb(4, 0, 50, 9), {}},
        {209, ltrb(0, 0, 4, 9), ltrb(4, 0, 209, 9), {}},
        {210, ltrb(0, 0, 4, 9), ltrb(4, 0, 206, 9), ltrb(206, 0, 210, 9)},
        {400, ltrb(0, 0, 4, 9), ltrb(4, 0, 206, 9), ltrb(206, 0, 210, 9)},
    };
    for (const auto &c : cases) {
        const TExImage::SliceRects r = TExImage::Layout(c.progress, 210, left, right);
        // A slice that is not drawn may come back as some invalid rectangle with other
        // coordinates, so each invalid one is turned into the null QRect that the table holds.
        EXPECT_EQ(r.left.isValid() ? r.left : QRect(), c.l) << c.progress;
        EXPECT_EQ(r.middle.isValid() ? r.middle : QRect(), c.m) << c.progress;
        EXPECT_EQ(r.right.isValid() ? r.right : QRect(), c.r) << c.progress;
    }
}

// The host fills itself black, so a black pixel means the bar left that column alone. With a width
// of 30, red covers columns 0 to 3 and green 4 to 29, and the blue end stays away until the width
// is the full 100.
TEST_F(SkinTest, ProgressBarPaintsOnlyTheFilledPart)
{
    QWidget host;
    host.resize(300, 40);
    QPalette pal;
    pal.setColor(QPalette::Window, Qt::black);
    host.setPalette(pal);
    host.setAutoFillBackground(true);
    TExImage bar(&host);
    bar.setGeometry(0, 0, 100, 9);
    bar.SetPictureLeft(solid(4, 9, Qt::red));
    bar.SetPictureMiddle(solid(1, 9, Qt::green));
    bar.SetPictureRight(solid(4, 9, Qt::blue));
    bar.SetProgressWidth(0);
    EXPECT_EQ(pixel(host, 2, 4), QColor(Qt::black));
    bar.SetProgressWidth(30);
    EXPECT_EQ(pixel(host, 2, 4), QColor(Qt::red));
    EXPECT_EQ(pixel(host, 29, 4), QColor(Qt::green));
    EXPECT_EQ(pixel(host, 31, 4), QColor(Qt::black));
    EXPECT_EQ(pixel(host, 98, 4), QColor(Qt::black));
    bar.SetProgressWidth(100);
    // At full width the right end takes the last 4 of 100 columns, so 95 is the last green one and
    // 96 the first blue one.
    EXPECT_EQ(pixel(host, 95, 4), QColor(Qt::green));
    EXPECT_EQ(pixel(host, 96, 4), QColor(Qt::blue));
    EXPECT_EQ(pixel(host, 99, 4), QColor(Qt::blue));
}

// The bar as a shown window repaints it: only the columns a new width changes (the bar
// moves several times a second while a track plays, and each repaint draws everything
// under it again), yet always all of them.
TEST_F(SkinTest, ProgressBarRepaintsOnlyWhatTheNewWidthChanges)
{
    // Notes the region of each paint event and then paints as usual. Regions are added up because
    // one width change may arrive as several paint events.
    class Recorder : public TExImage {
    public:
        using TExImage::TExImage;
        QRegion painted;

    protected:
        void paintEvent(QPaintEvent *event) override
        {
            painted += event->region();
            TExImage::paintEvent(event);
        }
    };
    QWidget host;
    host.resize(300, 40);
    Recorder bar(&host);
    bar.setGeometry(10, 10, 100, 9);
    bar.SetPictureLeft(solid(4, 9, Qt::red));
    bar.SetPictureMiddle(solid(1, 9, Qt::green));
    bar.SetPictureRight(solid(4, 9, Qt::blue));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // changedTo is exclusive. The first five limits are the change in width plus 8, so 31 to 60
    // may cover 29 + 8 = 37 columns; the last two allow the whole bar. Going from 100 to 97
    // changes columns from 96 on, as the blue end there gives way to green at 96 and to nothing
    // after it. Going from 0 to 2 brings the whole left end, 4 columns.
    const struct {
        const char *name;
        int from, to;
        int changedFrom, changedTo; // columns that must be drawn again
        int widest;                 // the most the repaint may cover
    } cases[] = {
        {"a column on", 30, 31, 30, 31, 9},
        {"a jump on", 31, 60, 31, 60, 37},
        {"back a few", 60, 55, 55, 60, 13},
        {"the right end comes", 95, 100, 95, 100, 13},
        {"the right end goes", 100, 97, 96, 100, 11},
        {"from nothing: the left end comes", 0, 2, 0, 4, 100},
        {"to nothing", 40, 0, 0, 40, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bar.SetProgressWidth(c.from);
        // Lets the repaint for the starting width happen before the record is cleared; otherwise
        // its columns would be counted as part of the change being measured.
        QCoreApplication::processEvents();
        bar.painted = QRegion();
        bar.SetProgressWidth(c.to);
        WAIT_UNTIL(!bar.painted.isEmpty(), 5000);
        const QRect r = bar.painted.boundingRect();
        EXPECT_LE(r.left(), c.changedFrom);
        // right() is the last painted column, so one is added to compare it with the exclusive
        // changedTo.
        EXPECT_GE(r.right() + 1, c.changedTo);
        EXPECT_LE(r.width(), c.widest) << r.left() << ".." << r.right();
    }
    // A middle slice with a pattern is stretched over the filled part: every column can
    // change, so the whole bar is drawn again.
    bar.SetPictureMiddle(solid(3, 9, Qt::green));
    bar.SetProgressWidth(30);
    QCoreApplication::processEvents();
    bar.painted = QRegion();
    // The same step from 30 to 31 was held to 9 columns above; with a middle picture 3 columns
    // wide it must cover all 100.
    bar.SetProgressWidth(31);
    WAIT_UNTIL(!bar.painted.isEmpty(), 5000);
    EXPECT_EQ(bar.painted.boundingRect(), bar.rect());
}

// The tab is 60 wide with ends of 5, so x = 2, 30 and 57 fall in the left, middle and right slice.
// The normal state has a white middle between red ends to tell the slices apart; the other states
// use one colour each, as there only the state matters.
TEST_F(SkinTest, EffectImageStatesFollowTheLeftButton)
{
    TEffectImage tab;
    tab.resize(60, 20);
    tab.SetPictures(eisNormal, solid(5, 20, Qt::red), solid(1, 20, Qt::white), solid(5, 20, Qt::red));
    tab.SetPictures(eisDown, solid(5, 20, Qt::blue), solid(1, 20, Qt::blue), solid(5, 20, Qt::blue));
    tab.SetPictures(eisUnSelect, solid(5, 20, Qt::gray), solid(1, 20, Qt::gray), solid(5, 20, Qt::gray));
    EXPECT_EQ(pixel(tab, 2, 10), QColor(Qt::red));
    EXPECT_EQ(pixel(tab, 30, 10), QColor(Qt::white));
    EXPECT_EQ(pixel(tab, 57, 10), QColor(Qt::red));

    // A right press must leave the state alone, so it is tried before the left button, which does
    // change it.
    QTest::mousePress(&tab, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(tab.ImageState(), eisNormal);
    QTest::mouseRelease(&tab, Qt::RightButton, {}, QPoint(10, 10));
    QTest::mousePress(&tab, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(tab.ImageState(), eisDown);
    EXPECT_EQ(pixel(tab, 30, 10), QColor(Qt::blue));
    QTest::mouseRelease(&tab, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(tab.ImageState(), eisNormal);

    // The not-selected look changes only when the owner says so.
    tab.SetImageState(eisUnSelect);
    // In the normal state a click passes through eisDown and back to eisNormal; here neither the
    // press nor the release may replace eisUnSelect.
    QTest::mouseClick(&tab, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(tab.ImageState(), eisUnSelect);
    EXPECT_EQ(pixel(tab, 30, 10), QColor(Qt::gray));
}

// The handler reads the value during the click. The toggle starts false, so three clicks must be
// seen as true, false, true; a flip after the handler would give false, true, false. The odd
// number of clicks leaves the green picture showing.
TEST_F(SkinTest, BoolImageFlipsBeforeTheClickHandlerRuns)
{
    TBoolImage toggle;
    toggle.resize(20, 20);
    toggle.SetPictureTrue(solid(20, 20, Qt::green));
    toggle.SetPictureFalse(solid(20, 20, Qt::red));
    QList<bool> seen;
    QObject::connect(&toggle, &TSkinImage::Click, [&] { seen.append(toggle.PictureValue()); });
    EXPECT_EQ(pixel(toggle, 5, 5), QColor(Qt::red));
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(seen, (QList<bool>{true, false, true}));
    EXPECT_EQ(pixel(toggle, 5, 5), QColor(Qt::green));
}

TEST_F(SkinTest, PicturePlacement)
{
    // Proportional only shrinks: 80x40 in 40x40 is halved to 40x20, and centring then puts it at y
    // = (40 - 20) / 2 = 10. With all three flags the ratio still holds: 20x60 in 40x30 becomes
    // 10x30 at x = (40 - 10) / 2 = 15, whereas stretch alone fills the client area.
    const struct {
        QSize pic, client;
        bool center, stretch, proportional;
        QRect dest;
    } cases[] = {
        {{10, 10}, {40, 20}, false, false, false, {0, 0, 10, 10}},
        {{10, 10}, {40, 20}, true, false, false, {15, 5, 10, 10}},
        {{10, 10}, {40, 20}, false, true, false, {0, 0, 40, 20}},
        {{10, 10}, {40, 20}, false, false, true, {0, 0, 10, 10}}, // small pictures stay small
        {{80, 40}, {40, 40}, false, false, true, {0, 0, 40, 20}},
        {{80, 40}, {40, 40}, true, false, true, {0, 10, 40, 20}},
        {{20, 60}, {40, 30}, true, true, true, {15, 0, 10, 30}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TSkinImage::DestRect(c.pic, c.client, c.center, c.stretch, c.proportional), c.dest)
            << c.pic.width() << "x" << c.pic.height() << " in " << c.client.width() << "x"
            << c.client.height();
}

TEST_F(SkinTest, HoverButtonAndItsCaption)
{
    QWidget host;
    host.resize(200, 60);
    auto *image = new TSkinImage(&host);
    image->setGeometry(0, 0, 80, 26);
    auto *caption = new QLabel(QStringLiteral("登录"), &host);
    caption->setGeometry(90, 0, 60, 26);
    // The picture names go in the order down, over, normal.
    auto *button = new TMyButton(image, QStringLiteral("btn_login_down"), QStringLiteral("btn_login_over"),
                                 QStringLiteral("btn_login"), caption);
    const QImage normal = ButtonPicture(QStringLiteral("btn_login")).toImage();
    const QImage over = ButtonPicture(QStringLiteral("btn_login_over")).toImage();
    const QImage down = ButtonPicture(QStringLiteral("btn_login_down")).toImage();
    // Guards the comparisons below: null images compare equal to each other, and identical
    // pictures would hide a missed change of state.
    ASSERT_FALSE(normal.isNull());
    ASSERT_NE(normal, over);
    ASSERT_NE(over, down);
    EXPECT_EQ(button->Image()->Picture().toImage(), normal);

    // Enter and leave are sent straight to the widget, so the test does not depend on where the
    // real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(image, &enter);
    EXPECT_EQ(image->Picture().toImage(), over);
    QTest::mousePress(image, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(image->Picture().toImage(), down);
    QTest::mouseRelease(image, Qt::LeftButton, {}, QPoint(5, 5));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(image, &leave);
    EXPECT_EQ(image->Picture().toImage(), normal);

    // The caption acts as the button: hover and click reach the image's handlers.
    QSignalSpy clicks(image, &TSkinImage::Click);
    QCoreApplication::sendEvent(caption, &enter);
    EXPECT_EQ(image->Picture().toImage(), over);
    QTest::mouseClick(caption, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(caption->palette().color(QPalette::Window), QColor(251, 251, 251));
}

TEST_F(SkinTest, HintBarShowsAlongTheBottomAndHidesItself)
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    THintInfo hint;
    ASSERT_FALSE(hint.Bar()->Picture().isNull()) << "tips_bg.png from the images folder";
    hint.ShowHint(QStringLiteral("下载完成"), &window);
    EXPECT_TRUE(hint.IsShowing());
    // The bar is 20 high and sits at the window's bottom, 200 - 20 = 180.
    EXPECT_EQ(hint.Bar()->geometry(), QRect(1, 180, 300, 20));
    EXPECT_EQ(hint.Label()->geometry().top(), 184);
    EXPECT_EQ(hint.Label()->text(), QStringLiteral("下载完成"));
    EXPECT_EQ(hint.Timer().interval(), 3000);
    EXPECT_TRUE(hint.Timer().isActive());

    QTest::mouseMove(hint.Label(), QPoint(10, 5));
    // A move over the bar dismisses the hint at once. The timer must stop with it, or the old
    // countdown could cut a later hint short.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 5), QPointF(10, 5), Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(hint.Bar(), &move);
    EXPECT_FALSE(hint.IsShowing());
    EXPECT_FALSE(hint.Timer().isActive());

    // Shown again after being dismissed, the hint must start its timer anew. Nobody touches it
    // this time, so the 3000 ms timer hides it within the 5000 ms wait.
    hint.ShowHint(QStringLiteral("again"), &window);
    EXPECT_TRUE(hint.IsShowing());
    WAIT_UNTIL(!hint.IsShowing(), 5000);
    EXPECT_FALSE(hint.Label()->isVisible());
}

TEST_F(SkinTest, SnappingRules)
{
    const QRect work(0, 0, 1280, 800);
    // The distance is exclusive: with 15, an edge 14 away snaps and one 15 away does not. Right
    // and bottom edges count too: 1070 + 200 = 1270 is 10 short of 1280, so x becomes 1080.
    // Another window pulls only when near on both axes: at y = 600 the one spanning 100 to 400 has
    // no effect. In the last case the left edge is 5 from the screen and the right edge, 205, is 4
    // from 209; the later rectangle decides, giving 209 - 200 = 9.
    const struct {
        const char *name;
        QRect moving;
        QList<QRect> others;
        QPoint expectedTopLeft;
    } cases[] = {
        {"14 from the left edge snaps", QRect(14, 300, 200, 100), {work}, {0, 300}},
        {"15 from the left edge stays", QRect(15, 300, 200, 100), {work}, {15, 300}},
        {"-14 outside snaps back", QRect(-14, 300, 200, 100), {work}, {0, 300}},
        {"right edge 10 short of the screen's", QRect(1070, 300, 200, 100), {work}, {1080, 300}},
        {"top and bottom", QRect(400, 788, 200, 20), {work}, {400, 780}},
        {"beside another window", QRect(508, 130, 200, 100), {work, QRect(200, 100, 300, 300)}, {500, 130}},
        {"beside another window, tops 10 apart",
         QRect(508, 110, 200, 100),
         {work, QRect(200, 100, 300, 300)},
         {500, 100}},
        {"another window far below does not pull sideways",
         QRect(508, 600, 200, 100),
         {work, QRect(200, 100, 300, 300)},
         {508, 600}},
        {"the last matching edge wins", QRect(5, 300, 200, 100), {work, QRect(209, 0, 100, 800)}, {9, 300}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TMagnetic::SnapMove(c.moving, c.others, 15).topLeft(), c.expectedTopLeft) << c.name;

    // Resizing moves only the dragged edge.
    EXPECT_EQ(TMagnetic::SnapSize(QRect(100, 100, 1170, 300), Qt::RightEdge, {work}, 15),
              QRect(100, 100, 1180, 300));
    // The left edge is only 8 from the screen's, but it is not the dragged one, and the right edge
    // at 308 is near nothing, so the rectangle stays as it is.
    EXPECT_EQ(TMagnetic::SnapSize(QRect(8, 100, 300, 300), Qt::RightEdge, {work}, 15),
              QRect(8, 100, 300, 300));
    // Dragging the left edge from 8 to 0 must keep the right edge at 308, so the width grows from
    // 300 to 308.
    EXPECT_EQ(TMagnetic::SnapSize(QRect(8, 100, 300, 300), Qt::LeftEdge, {work}, 15),
              QRect(0, 100, 308, 300));
}

TEST_F(SkinTest, TouchingRule)
{
    // This rectangle covers x 100 to 399 and y 100 to 299, so a neighbour starting at x = 400 or y
    // = 300 touches without overlapping, and one at 401 leaves a free column. Equal tops alone are
    // not enough.
    const QRect main(100, 100, 300, 200);
    const struct {
        QRect other;
        bool touches;
    } cases[] = {
        {QRect(400, 100, 200, 300), true},  // right beside, tops equal
        {QRect(400, 150, 200, 300), true},  // right beside, shifted down
        {QRect(401, 100, 200, 300), false}, // a pixel gap
        {QRect(100, 300, 300, 50), true},   // below
        {QRect(700, 100, 50, 50), false},   // far away, tops equal
    };
    for (const auto &c : cases)
        EXPECT_EQ(TMagnetic::Touches(main, c.other), c.touches) << c.other.x() << "," << c.other.y();
}

TEST_F(SkinTest, OwnedWindowTravelsWithItsOwner)
{
    if (!TMagnetic::PlacementAllowed())
        GTEST_SKIP() << "the window system does not let programs place windows";
    // Without a frame, pos() and geometry() name the same corner, so the positions compared below
    // need no allowance for borders.
    QWidget mainWindow(nullptr, Qt::FramelessWindowHint);
    QWidget library(nullptr, Qt::FramelessWindowHint);
    mainWindow.setGeometry(200, 200, 300, 200);
    // Starts exactly at the main window's right edge, 200 + 300 = 500, so the two are glued as
    // soon as they are registered, with no move needed.
    library.setGeometry(500, 200, 250, 300);
    mainWindow.show();
    library.show();
    TMagnetic magnetic;
    magnetic.SnapDistance = 15;
    EXPECT_TRUE(magnetic.Register(&mainWindow));
    EXPECT_FALSE(magnetic.Register(&mainWindow)); // a second registration is ignored
    EXPECT_TRUE(magnetic.Register(&library, &mainWindow));
    // Two entries after three calls: the repeated registration added none.
    EXPECT_EQ(magnetic.Count(), 2);
    EXPECT_TRUE(magnetic.IsGlued(&library));

    // The owner moves by (60, 40), and the glued window must move by the same amount, from (500,
    // 200) to (560, 240).
    mainWindow.move(260, 240);
    WAIT_UNTIL_EQ(library.pos(), QPoint(560, 240), 5000);

    // Moved away by itself, the library window lets go; moved back near, it snaps on.
    library.move(700, 240);
    WAIT_UNTIL(!magnetic.IsGlued(&library), 5000);
    // The library is no longer glued, so it must stay at 700. This also brings the owner's right
    // edge back to 500 for the next step.
    mainWindow.move(200, 200);
    EXPECT_EQ(library.pos(), QPoint(700, 240));
    // x = 508 is 8 from the owner's edge and snaps to 500; y = 230 is 30 from the owner's top,
    // beyond the distance of 15, and is kept.
    library.move(508, 230);
    WAIT_UNTIL_EQ(library.pos(), QPoint(500, 230), 5000);
    EXPECT_TRUE(magnetic.IsGlued(&library));

    // The windows still touch here, so only the missing registration keeps the library in place
    // when the owner moves.
    magnetic.Unregister(&library);
    EXPECT_FALSE(magnetic.IsRegistered(&library));
    mainWindow.move(100, 100);
    EXPECT_EQ(library.pos(), QPoint(500, 230));
}
