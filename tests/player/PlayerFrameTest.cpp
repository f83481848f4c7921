// The player frame driven like a user drives it: real MP3 files played with the audio
// output off, real mouse events on the offscreen platform, and the catalogue service for
// tracks that are not on disk.
#include "client/app/Common_Config.h"
#include "client/app/uMessages.h"
#include "client/p2p/LocalResourceService.h"
#include "client/player/uFlashCall.h"
#include "client/player/uMpvEngine.h"
#include "client/ui/player/uLyricPanel.h"
#include "client/ui/player/uPlayer.h"
#include "client/ui/skin/uExImage.h"
#include "client/ui/skin/uPngButton.h"
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uLyranoPO.h"
#include "platform/IniFile.h"
#include "tests/support/CatalogueServer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/Mp3Maker.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/WaitUntil.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using quavix::test::WriteMp3;

namespace {

// The main window's part: it hears of every started track.
class OwnerWindow : public QObject, public MessageTarget {
public:
    QList<int> started;
    QStringList texts;
    qintptr handleMessage(uint msg, const QVariant &wParam, const QVariant &lParam) override
    {
        if (msg == UM_TRACKSTARTED) {
            started.append(wParam.toInt());
            texts.append(lParam.toString());
        }
        return 0;
    }
};

TPlayerEngineSettings silent()
{
    TPlayerEngineSettings s;
    s.audioOutput = QStringLiteral("null");
    return s;
}

qint64 enginePosition(TfraPlayer &p)
{
    return TfraPlayer::ParseNumberReply(
        p.Engine()->CallFunction(FlashCall::Invoke(QStringLiteral("getPosition"))));
}

class PlayerFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString app = dir.path() + QLatin1Char('/');
        ASSERT_TRUE(
            quavix::test::LayOutProgramFolder(app, quavix::test::ProgramFolderOptions().withSkinPictures()));
        local = std::make_unique<LResourceService>(app + QStringLiteral("Data/LocalRecource.xml"));
        SetLocalResourceInstance(local.get());
        ASSERT_FALSE(ClientConfig().System.GetTrackPlayUrl.isEmpty());
        ClientConfig().System.url = QStringLiteral("http://127.0.0.1:9/closed?method=");
        frame = std::make_unique<TfraPlayer>();
        player = frame.get();
        player->InitPlayer(&owner, silent());
        player->show();
    }
    void TearDown() override
    {
        frame.reset();
        SetLocalResourceInstance(nullptr);
    }

    // A track on disk: audio, and optionally a lyric and a cover.
    void addLocal(const QString &id, double seconds, const QByteArray &lyric = {}, const QString &cover = {})
    {
        const QString audio = dir.filePath(id + QStringLiteral(".mp3"));
        ASSERT_TRUE(WriteMp3(audio, seconds, 300 + 40 * queue.Count()));
        QString lrc;
        if (!lyric.isEmpty()) {
            lrc = dir.filePath(id + QStringLiteral(".lrc"));
            QFile f(lrc);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(lyric);
        }
        ASSERT_TRUE(local->Store().AddLocal(id, id, QString(), QString(), QString(), QString(), cover, lrc,
                                            audio, QString(), 0));
        addTrack(id);
    }
    void addTrack(const QString &id, const QString &artists = QStringLiteral("A1"))
    {
        auto *t = new TTrack;
        t->TrackID = id;
        t->TrackName = QStringLiteral("Name ") + id;
        t->ArtistIDList = artists;
        t->ArtistNameList = QStringLiteral("Singer");
        queue.Add(t);
    }
    bool waitStarted(int count, int timeout = 8000)
    {
        return QTest::qWaitFor([&] { return owner.started.size() >= count; }, timeout);
    }
    bool waitPlaying(int timeout = 8000)
    {
        return QTest::qWaitFor([&] { return player->MovieStatus() == 2; }, timeout);
    }

    QTemporaryDir dir;
    std::unique_ptr<LResourceService> local;
    TObjList<TTrack> queue;
    OwnerWindow owner;
    std::unique_ptr<TfraPlayer> frame;
    TfraPlayer *player = nullptr;
};

} // namespace

TEST(PlayerFrameRules, ParseNumberReplyAndRounding)
{
    const struct {
        const char *reply;
        int value;
    } replies[] = {{"<number>1234</number>", 1234},
                   {"  <NUMBER>7</NUMBER>\n", 7},
                   {"<number>-5</number>", -5},
                   {"<number></number>", -1},
                   {"<undefined/>", -1},
                   {"<number>1.5</number>", -1},
                   {"42", 42}};
    for (const auto &r : replies)
        EXPECT_EQ(TfraPlayer::ParseNumberReply(QString::fromLatin1(r.reply)), r.value) << r.reply;
    const struct {
        double in;
        int out;
    } rounding[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {94.9, 95}, {-0.5, 0}, {104.5, 104}};
    for (const auto &r : rounding)
        EXPECT_EQ(TfraPlayer::RoundEven(r.in), r.out) << r.in;
}

TEST_F(PlayerFrameTest, ControlsSitAtTheirPlaces)
{
    EXPECT_EQ(player->ImgMusicCover->geometry(), QRect(6, 8, 60, 60));
    // The caption and the time share the line above the bar without overlapping.
    EXPECT_EQ(player->labMusicName->geometry().topLeft(), QPoint(73, 9));
    EXPECT_LT(player->labMusicName->geometry().right(), player->labTime->x());
    EXPECT_EQ(player->labTime->geometry().right(), 284);
    EXPECT_GE(player->labTime->width(),
              player->labTime->fontMetrics().horizontalAdvance(QStringLiteral("00:00 / 00:00")));
    EXPECT_EQ(player->labTime->text(), QStringLiteral("00:00 / 00:00"));
    EXPECT_EQ(player->imgPlayerProgress_Playing->geometry(), QRect(75, 29, 210, 9));
    EXPECT_EQ(player->imgPlayerProgress_BG->ProgressWidth(), 210);
    EXPECT_EQ(player->btnPlayerBtn_Play->geometry(), QRect(112, 48, 15, 16));
    EXPECT_EQ(player->imgPlayerVolum_BG->geometry(), QRect(219, 53, 40, 5));
    EXPECT_EQ(player->imgPlayerVolum->width(), 20);
    EXPECT_EQ(player->btnPlayerMode->geometry(), QRect(266, 46, 20, 20));
    EXPECT_EQ(player->btnPlayerProgress->Tag(), 1);
    EXPECT_EQ(player->imgPlayerVolumBtn->Tag(), 2);
    EXPECT_EQ(player->Volume(), 50);
    EXPECT_EQ(player->btnPlayerMode->toolTip(), QStringLiteral("顺序播放"));
    EXPECT_FALSE(player->ImgMusicCover->Picture().isNull());
}

TEST_F(PlayerFrameTest, LocalTrackPlaysWithCaptionLyricAndProgress)
{
    addLocal(QStringLiteral("T1"), 1.5);
    addLocal(QStringLiteral("T2"), 2.5, "[00:00.20]one\n[00:01.00]two\n");
    addLocal(QStringLiteral("T3"), 1.5);
    TLyricPanel panel;
    QObject::connect(player, &TfraPlayer::ShowLyric, &panel, &TLyricPanel::PlaySong);
    QObject::connect(player, &TfraPlayer::LyricPosition, &panel, &TLyricPanel::SetPosition);

    player->PlayQueue(&queue, QStringLiteral("T2"));
    ASSERT_TRUE(waitStarted(1));
    EXPECT_EQ(owner.started.first(), 1);
    EXPECT_EQ(owner.texts.first(), QStringLiteral("T2|Name T2"));
    EXPECT_EQ(player->CurrentIndex(), 1);
    EXPECT_EQ(player->PlayState(), 1);
    EXPECT_EQ(player->Caption(), QStringLiteral("Name T2 - Singer"));
    EXPECT_EQ(player->labMusicName->toolTip(), player->Caption());
    EXPECT_EQ(player->btnPlayerBtn_Play->toolTip(), QStringLiteral("暂停"));
    EXPECT_EQ(panel.TrackID(), QStringLiteral("T2"));
    EXPECT_EQ(panel.State(), TLyricPanel::LoadState::Loaded);

    ASSERT_TRUE(waitPlaying());
    EXPECT_NEAR(player->TrackLength(), 2500, 80);
    EXPECT_TRUE(player->TimerPosition()->isActive());
    // A local file is loaded whole; the played bar and the knob follow the position.
    WAIT_UNTIL_EQ(player->imgPlayerProgress_Loaded->ProgressWidth(), 210, 3000);
    WAIT_UNTIL(player->imgPlayerProgress_Playing->ProgressWidth() > 60, 5000);
    const int w = player->imgPlayerProgress_Playing->ProgressWidth();
    EXPECT_EQ(player->btnPlayerProgress->x(), w + 75 - 6);
    WAIT_UNTIL(panel.CurrentLine() == 1, 5000);

    // Its end moves on to the next entry.
    ASSERT_TRUE(waitStarted(2));
    EXPECT_EQ(owner.started[1], 2);
}

TEST(PlayerFrameRules, TimeText)
{
    const struct {
        qint64 ms;
        const char *text;
    } times[] = {{0, "00:00"},         {999, "00:00"},         {1000, "00:01"},
                 {61000, "01:01"},     {599000, "09:59"},      {3599999, "59:59"},
                 {3600000, "1:00:00"}, {36061000, "10:01:01"}, {-5000, "00:00"}};
    for (const auto &t : times)
        EXPECT_EQ(TfraPlayer::TimeText(t.ms), QString::fromLatin1(t.text)) << t.ms;
}

// The time beside the caption: the total once the engine knows it, the elapsed time as the
// track plays, where a click on the bar jumps to, and a fresh start for the next track.
TEST_F(PlayerFrameTest, ElapsedAndTotalTimeFollowTheTrack)
{
    addLocal(QStringLiteral("E1"), 4);
    addLocal(QStringLiteral("E2"), 3);
    player->PlayQueue(&queue, QStringLiteral("E1"));
    ASSERT_TRUE(waitPlaying());
    WAIT_UNTIL(player->labTime->text().endsWith(QStringLiteral(" / 00:04")), 5000)
        << "saw: " << player->labTime->text().toStdString();
    WAIT_UNTIL(player->labTime->text() == QStringLiteral("00:01 / 00:04"), 5000)
        << "saw: " << player->labTime->text().toStdString();
    // A click three quarters along the bar: the time says where it landed.
    QTest::mouseRelease(player->imgPlayerProgress_Playing, Qt::LeftButton, {}, QPoint(158, 4));
    WAIT_UNTIL(player->labTime->text() == QStringLiteral("00:03 / 00:04"), 5000)
        << "saw: " << player->labTime->text().toStdString();
    // The next entry starts at 00:00 and shows its own length.
    ASSERT_TRUE(waitStarted(2));
    WAIT_UNTIL(player->labTime->text().endsWith(QStringLiteral(" / 00:03")), 5000)
        << "saw: " << player->labTime->text().toStdString();
}

// A caption wider than its label ends in an ellipsis (never cut mid-word); a short one is
// shown whole; the tooltip always has it all.
TEST_F(PlayerFrameTest, LongCaptionsAreElided)
{
    addTrack(QStringLiteral("L1"));
    queue.Items(0)->TrackName = QStringLiteral("A Very Long Title That Goes On And On Past The Edge");
    addTrack(QStringLiteral("L2"));
    queue.Items(1)->TrackName = QStringLiteral("Short");
    player->PlayQueue(&queue, QStringLiteral("L1"));
    ASSERT_TRUE(waitStarted(1));
    QLabel *caption = player->labMusicName;
    const QString full = QStringLiteral("A Very Long Title That Goes On And On Past The Edge - Singer");
    EXPECT_EQ(player->Caption(), full);
    EXPECT_EQ(caption->toolTip(), full);
    EXPECT_TRUE(caption->text().endsWith(QChar(0x2026))) << caption->text().toStdString();
    EXPECT_LE(caption->fontMetrics().horizontalAdvance(caption->text()), caption->width());
    EXPECT_TRUE(full.startsWith(caption->text().chopped(1)));
    player->PlayQueue(&queue, QStringLiteral("L2"));
    WAIT_UNTIL(caption->toolTip() == QStringLiteral("Short - Singer"), 5000);
    EXPECT_EQ(caption->text(), QStringLiteral("Short - Singer"));
}

TEST_F(PlayerFrameTest, EndOfTrackMovesOnByPlayMode)
{
    for (int i = 0; i < 3; ++i)
        addLocal(QStringLiteral("M") + QString::number(i), 0.8);
    // In order, from the last entry, wraps round to the first.
    player->PlayQueue(&queue, QStringLiteral("M2"));
    ASSERT_TRUE(waitStarted(2));
    EXPECT_EQ(owner.started, (QList<int>{2, 0}));

    // Repeat one starts the same entry again.
    player->btnPlayerModeClick();
    player->btnPlayerModeClick();
    EXPECT_EQ(player->PlayMode(), 2);
    EXPECT_EQ(player->btnPlayerMode->toolTip(), QStringLiteral("单曲循环"));
    const int before = owner.started.size();
    ASSERT_TRUE(waitStarted(before + 2));
    EXPECT_EQ(owner.started.mid(before), (QList<int>{0, 0}));

    // Random draws an entry of the queue each time.
    player->btnPlayerModeClick();
    player->btnPlayerModeClick();
    EXPECT_EQ(player->PlayMode(), 1);
    EXPECT_EQ(player->btnPlayerMode->toolTip(), QStringLiteral("随机播放"));
    const int now = owner.started.size();
    ASSERT_TRUE(waitStarted(now + 3, 12000));
    for (int i : owner.started.mid(now))
        EXPECT_TRUE(i >= 0 && i < 3) << i;
}

TEST_F(PlayerFrameTest, NextAndPreviousInOrder)
{
    for (int i = 0; i < 3; ++i)
        addLocal(QStringLiteral("N") + QString::number(i), 3);
    player->PlayQueue(&queue, QStringLiteral("N2"));
    QTest::mouseClick(player->btnPlayerBtn_Next, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(player->CurrentIndex(), 0); // past the last: the first
    QTest::mouseClick(player->btnPlayerBtn_Pre, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(player->CurrentIndex(), 0); // before the first: the first again
    QTest::mouseClick(player->btnPlayerBtn_Next, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(player->CurrentIndex(), 1);
    EXPECT_EQ(owner.started, (QList<int>{2, 0, 0, 1}));

    // A new queue without a TrackID goes on from the index of the old one.
    TObjList<TTrack> other;
    for (const QString &id : {QStringLiteral("N0"), QStringLiteral("N1"), QStringLiteral("N2")}) {
        auto *t = new TTrack;
        t->TrackID = id;
        t->TrackName = id;
        other.Add(t);
    }
    player->PlayQueue(&other, QString());
    EXPECT_EQ(player->CurrentIndex(), 2);
    EXPECT_EQ(player->TrackQueue(), &other);
    player->ForgetQueue(&other);
    EXPECT_EQ(player->TrackQueue(), nullptr);
}

TEST_F(PlayerFrameTest, PlayButtonPausesAndResumes)
{
    // Without a queue the button does nothing.
    QTest::mouseClick(player->btnPlayerBtn_Play, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(player->PlayState(), 0);

    addLocal(QStringLiteral("P1"), 3);
    player->PlayQueue(&queue, QStringLiteral("P1"));
    ASSERT_TRUE(waitPlaying());
    auto *engine = static_cast<TMpvEngine *>(player->Engine());
    QTest::mouseClick(player->btnPlayerBtn_Play, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(player->PlayState(), 2);
    WAIT_UNTIL(engine->IsPaused(), 5000);
    EXPECT_EQ(player->btnPlayerBtn_Play->toolTip(), QStringLiteral("播放"));
    QTest::mouseClick(player->btnPlayerBtn_Play, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(player->PlayState(), 1);
    WAIT_UNTIL(!engine->IsPaused(), 5000);
    EXPECT_EQ(player->btnPlayerBtn_Play->toolTip(), QStringLiteral("暂停"));
}

TEST_F(PlayerFrameTest, VolumeBarClicksAndMute)
{
    addLocal(QStringLiteral("V1"), 4);
    player->PlayQueue(&queue, QStringLiteral("V1"));
    ASSERT_TRUE(waitPlaying());
    auto *engine = static_cast<TMpvEngine *>(player->Engine());

    QTest::mousePress(player->imgPlayerVolum_BG, Qt::LeftButton, {}, QPoint(30, 2));
    QTest::mouseRelease(player->imgPlayerVolum_BG, Qt::LeftButton, {}, QPoint(50, 2));
    EXPECT_EQ(player->imgPlayerVolum->width(), 38);
    EXPECT_EQ(player->Volume(), 95);
    EXPECT_EQ(player->imgPlayerVolumBtn->x(), 38 + 219 - 12 + 5);
    WAIT_UNTIL_EQ(engine->VolumeLevel(), 95.0, 5000);

    QTest::mouseClick(player->imgPlayerVolum, Qt::LeftButton, {}, QPoint(10, 2));
    EXPECT_EQ(player->Volume(), 25);
    WAIT_UNTIL_EQ(engine->VolumeLevel(), 25.0, 5000);

    // Below 0: the level goes to nothing and the mute button acts.
    QTest::mousePress(player->imgPlayerVolum_BG, Qt::LeftButton, {}, QPoint(3, 2));
    QTest::mouseRelease(player->imgPlayerVolum_BG, Qt::LeftButton, {}, QPoint(-4, 2));
    EXPECT_EQ(player->imgPlayerVolum->width(), 0);
    EXPECT_EQ(player->Volume(), 0);
    EXPECT_TRUE(player->Muted());
    WAIT_UNTIL_EQ(engine->VolumeLevel(), 0.0, 5000);

    // The mute button: back to the bar's level, then silent again while Volume stays.
    QTest::mouseClick(player->imgPlayerVolum_BG, Qt::LeftButton, {}, QPoint(20, 2));
    EXPECT_EQ(player->Volume(), 50);
    QTest::mouseClick(player->btnPlayerBtn_Volum, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(player->Muted());
    WAIT_UNTIL_EQ(engine->VolumeLevel(), 50.0, 5000);
    QTest::mouseClick(player->btnPlayerBtn_Volum, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(player->Muted());
    EXPECT_EQ(player->Volume(), 50);
    WAIT_UNTIL_EQ(engine->VolumeLevel(), 0.0, 5000);
}

TEST_F(PlayerFrameTest, VolumeOnlyMovesTheBarsUntilATrackPlays)
{
    QTest::mouseClick(player->imgPlayerVolum_BG, Qt::LeftButton, {}, QPoint(30, 2));
    EXPECT_EQ(player->Volume(), 75);
    auto *engine = static_cast<TMpvEngine *>(player->Engine());
    EXPECT_DOUBLE_EQ(engine->VolumeLevel(), 50); // what the bar showed at start
}

TEST_F(PlayerFrameTest, KnobDragSeeks)
{
    addLocal(QStringLiteral("K1"), 4);
    player->PlayQueue(&queue, QStringLiteral("K1"));
    ASSERT_TRUE(waitPlaying());
    TSkinImage *knob = player->btnPlayerProgress;
    QTest::mousePress(knob, Qt::LeftButton, {}, QPoint(6, 7));
    EXPECT_TRUE(player->Dragging());
    EXPECT_FALSE(player->TimerPosition()->isActive());
    const int startWidth = player->imgPlayerProgress_Playing->ProgressWidth();
    // Each move is seen from the knob's new place, as the knob follows the mouse.
    for (int i = 0; i < 5; ++i) {
        QMouseEvent move(QEvent::MouseMove, QPointF(6 + 21, 7), knob->mapToGlobal(QPointF(6 + 21, 7)),
                         Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(knob, &move);
    }
    const int width = player->imgPlayerProgress_Playing->ProgressWidth();
    EXPECT_EQ(width, startWidth + 105);
    QTest::mouseRelease(knob, Qt::LeftButton, {}, QPoint(6, 7));
    EXPECT_FALSE(player->Dragging());
    EXPECT_TRUE(player->TimerPosition()->isActive());
    const qint64 target = TfraPlayer::RoundEven(double(width) * player->TrackLength() / 210);
    WAIT_UNTIL(enginePosition(*player) >= target, 3000);
    EXPECT_LT(enginePosition(*player), target + 1000);
    EXPECT_EQ(owner.started.size(), 1);
}

TEST_F(PlayerFrameTest, KnobDraggedPastTheEndPlaysTheNextEntry)
{
    addLocal(QStringLiteral("E1"), 4);
    addLocal(QStringLiteral("E2"), 4);
    player->PlayQueue(&queue, QStringLiteral("E1"));
    ASSERT_TRUE(waitPlaying());
    TSkinImage *knob = player->btnPlayerProgress;
    QTest::mousePress(knob, Qt::LeftButton, {}, QPoint(6, 7));
    QMouseEvent move(QEvent::MouseMove, QPointF(400, 7), knob->mapToGlobal(QPointF(400, 7)), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(knob, &move);
    EXPECT_EQ(knob->x(), 75 + 210 - 12);
    EXPECT_EQ(player->imgPlayerProgress_Playing->ProgressWidth(), 210);
    QTest::mouseRelease(knob, Qt::LeftButton, {}, QPoint(6, 7));
    EXPECT_EQ(owner.started, (QList<int>{0, 1}));
    EXPECT_EQ(player->CurrentIndex(), 1);
}

TEST_F(PlayerFrameTest, ClickOnTheBarSeeksOnlyWhileATrackPlays)
{
    addLocal(QStringLiteral("C1"), 4);
    player->PlayQueue(&queue, QStringLiteral("C1"));
    // Before the engine reported the length the click does nothing.
    QTest::mouseClick(player->imgPlayerProgress_Playing, Qt::LeftButton, {}, QPoint(150, 4));
    EXPECT_EQ(player->imgPlayerProgress_Playing->ProgressWidth(), 0);
    ASSERT_TRUE(waitPlaying());
    QTest::mouseClick(player->imgPlayerProgress_Playing, Qt::LeftButton, {}, QPoint(105, 4));
    EXPECT_GE(player->imgPlayerProgress_Playing->ProgressWidth(), 105);
    WAIT_UNTIL(enginePosition(*player) >= player->TrackLength() / 2, 3000);
}

TEST_F(PlayerFrameTest, BrokenTrackHandsOverToTheNext)
{
    addLocal(QStringLiteral("B1"), 2);
    addLocal(QStringLiteral("B2"), 2);
    // B1's audio is replaced by garbage; a cover that is not a picture falls back too.
    QFile audio(dir.filePath(QStringLiteral("B1.mp3")));
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write(QByteArray(3000, 'z'));
    audio.close();
    player->PlayQueue(&queue, QStringLiteral("B1"));
    ASSERT_TRUE(waitStarted(2));
    EXPECT_EQ(owner.started, (QList<int>{0, 1}));
    ASSERT_TRUE(waitPlaying());
    EXPECT_NEAR(player->TrackLength(), 2000, 80);
}

TEST_F(PlayerFrameTest, AQueueOfBrokenTracksStopsInsteadOfCycling)
{
    for (int i = 0; i < 3; ++i) {
        const QString id = QStringLiteral("X") + QString::number(i);
        const QString bad = dir.filePath(id + QStringLiteral(".mp3"));
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2000, char('a' + i)));
        f.close();
        ASSERT_TRUE(local->Store().AddLocal(id, id, {}, {}, {}, {}, {}, {}, bad, {}, 0));
        addTrack(id);
    }
    // Repeat one must not retry a broken track either.
    player->btnPlayerModeClick();
    player->btnPlayerModeClick();
    player->PlayQueue(&queue, QStringLiteral("X0"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return owner.started.size() == 3 && player->MovieStatus() == 4; }, 10000));
    // A second engine is the clock: while it plays half a second, nothing more starts.
    const QString clockFile = dir.filePath(QStringLiteral("clock.mp3"));
    ASSERT_TRUE(WriteMp3(clockFile, 2));
    TMpvEngine clock(silent());
    clock.CallFunction(FlashCall::Invoke(QStringLiteral("playSong"), {0, clockFile}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return TfraPlayer::ParseNumberReply(
                       clock.CallFunction(FlashCall::Invoke(QStringLiteral("getPosition")))) > 500;
        },
        5000));
    EXPECT_EQ(owner.started, (QList<int>{0, 1, 2}));
}

TEST_F(PlayerFrameTest, MovieCallsThatAreNotCallsAreIgnored)
{
    addLocal(QStringLiteral("S1"), 3);
    player->PlayQueue(&queue, QStringLiteral("S1"));
    ASSERT_TRUE(waitPlaying());
    const int length = player->TrackLength();
    for (const QString &bad :
         {QStringLiteral("garbage"), QStringLiteral("<invoke><arguments>"),
          QStringLiteral("<!DOCTYPE x><invoke><arguments><number>4</number></arguments></invoke>"),
          QStringLiteral("<invoke name=\"x\"/>")})
        player->HandleMovieCall(bad);
    EXPECT_EQ(player->MovieStatus(), 2);
    EXPECT_EQ(player->TrackLength(), length);
    EXPECT_EQ(owner.started.size(), 1);

    // Status 2 again: the length is taken, the reaction is not repeated.
    player->TimerPosition()->stop();
    player->HandleMovieCall(TPlayerEngine::StatusCall(2, 123456));
    EXPECT_EQ(player->TrackLength(), 123456);
    EXPECT_FALSE(player->TimerPosition()->isActive());
}

TEST_F(PlayerFrameTest, CatalogueTrackPlaysOverHttpWithArtistPictureAndLyric)
{
    quavix::test::CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    ClientConfig().System.url = QString::fromStdString(server.baseUrl());
    // The first track of a chart of the demo catalogue, as the catalogue lists it.
    const ApiResponse answer = ApiRequest(ClientConfig().System.GetNewHotTrack10, {});
    ASSERT_TRUE(answer.isData()) << answer.result();
    const Xml::Node track = answer.root().firstChild();
    ASSERT_TRUE(track);
    ASSERT_FALSE(track.childText("TrackID").isEmpty());
    addTrack(track.childText("TrackID"), track.childText("ArtistIDList"));

    TLyricPanel panel;
    QObject::connect(player, &TfraPlayer::ShowLyric, &panel, &TLyricPanel::PlaySong);
    QSignalSpy covers(player, &TfraPlayer::CoverChanged);
    QSignalSpy lyrics(&panel, &TLyricPanel::LyricLoaded);
    player->PlayQueue(&queue, track.childText("TrackID"));
    ASSERT_TRUE(waitPlaying(15000));
    EXPECT_GT(player->TrackLength(), 1000);
    WAIT_UNTIL(player->imgPlayerProgress_Playing->ProgressWidth() > 0, 5000);
    ASSERT_TRUE(covers.count() > 0 || covers.wait(10000));
    EXPECT_TRUE(covers.first().first().toString().endsWith(QStringLiteral(".jpg")));
    ASSERT_TRUE(lyrics.count() > 0 || lyrics.wait(10000));
    EXPECT_TRUE(lyrics.first().first().toBool());
    EXPECT_EQ(panel.TrackID(), track.childText("TrackID"));
}

// The bound on a start is short here; the setting is put back for the next test.
class StartBound {
public:
    explicit StartBound(int seconds) : m_was(ClientConfig().StartTimeoutSec)
    {
        ClientConfig().StartTimeoutSec = seconds;
    }
    ~StartBound() { ClientConfig().StartTimeoutSec = m_was; }

private:
    int m_was;
};

// An answer of the play-address method that sends the player to this address.
QByteArray playAddressAnswer(const QString &address)
{
    return "<?xml version=\"1.0\" "
           "encoding=\"utf-8\"?><Lyrano><Result>0</Result><TrackUrl><TrackID>1</TrackID>"
           "<AuditionUrl>" +
           address.toUtf8() + "</AuditionUrl></TrackUrl></Lyrano>";
}

// A catalogue whose play-address answer never comes, comes empty or broken, or leads to a
// stream that never sends a byte: the track is given up with its reason, within the bound
// (or at once when nothing can come any more), and the queue goes on to a track that plays.
TEST_F(PlayerFrameTest, ATrackThatCannotStartIsGivenUpAndTheQueueMovesOn)
{
    StartBound bound(2);
    quavix::test::CatalogueServer catalogue;
    ASSERT_TRUE(catalogue.isRunning()) << catalogue.errorText().toStdString();
    quavix::test::HttpServer stalled;
    ASSERT_TRUE(stalled.isListening());
    stalled.answerBody("Lyrano.Track.GetTrackPlayUrl",
                       playAddressAnswer(stalled.url(QStringLiteral("/s.mp3"))));
    stalled.answer("/s.mp3", quavix::test::HttpAnswer::hang());
    const QString closed = QStringLiteral("http://127.0.0.1:9/closed?method=");

    const struct {
        const char *name;
        QString base;
        const char *fault; // of the catalogue's play-address method
        QString reason;
        bool atOnce; // known to fail before the bound runs out
    } cases[] = {
        {"service refuses connections", closed, nullptr, QStringLiteral("无法连接服务器，取不到播放地址"),
         true},
        {"address answer delayed", QString::fromStdString(catalogue.baseUrl()), "delay",
         QStringLiteral("播放地址迟迟没有取到"), false},
        {"answer without an address", QString::fromStdString(catalogue.baseUrl()), "malformed",
         QStringLiteral("服务器没有给出播放地址"), true},
        {"stream sends nothing", stalled.base(), nullptr, QStringLiteral("音频迟迟没有打开"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(catalogue.reset());
        if (c.fault) {
            ASSERT_TRUE(catalogue.setFault("Lyrano.Track.GetTrackPlayUrl", c.fault, 20000));
        }
        ClientConfig().System.url = c.base;
        player->ForgetQueue(&queue);
        queue.Clear();
        owner.started.clear();
        addTrack(QStringLiteral("300001"));
        addLocal(QStringLiteral("L%1").arg(&c - cases), 3);
        QSignalSpy failed(player->Queue(), &TPlayQueue::TrackFailed);
        QElapsedTimer clock;
        clock.start();
        player->PlayQueue(&queue, QStringLiteral("300001"));
        WAIT_UNTIL(failed.count() >= 1, 20000)
            << "the player still shows " << player->labMusicName->text().toStdString() << ", movie status "
            << player->MovieStatus();
        const qint64 after = clock.elapsed();
        EXPECT_EQ(failed.first().at(0).toInt(), 0);
        EXPECT_EQ(failed.first().at(1).toString(), QStringLiteral("300001"));
        EXPECT_EQ(failed.first().at(2).toString(), c.reason);
        EXPECT_EQ(player->Queue()->FailureOf(QStringLiteral("300001")), c.reason);
        if (c.atOnce) {
            EXPECT_LT(after, 1900) << "waited for the bound although nothing could come";
        } else {
            EXPECT_GE(after, 1900) << "given up before the bound";
        }
        // The next entry starts by itself and plays.
        WAIT_UNTIL(owner.started.size() >= 2, 20000) << "started: " << owner.started.size();
        EXPECT_EQ(owner.started, (QList<int>{0, 1}));
        WAIT_UNTIL(player->MovieStatus() == 2, 20000) << "status " << player->MovieStatus();
        EXPECT_EQ(player->PlayState(), 1);
        EXPECT_EQ(failed.count(), 1);
    }
    player->ForgetQueue(&queue);
}

// A queue in which no track can start: each is given up in turn, then the player stops
// and says so in its caption instead of trying the list again and again.
TEST_F(PlayerFrameTest, AQueueOfTracksThatCannotStartStopsAndSaysSo)
{
    StartBound bound(1);
    quavix::test::HttpServer stalled;
    ASSERT_TRUE(stalled.isListening());
    stalled.answerBody("Lyrano.Track.GetTrackPlayUrl",
                       playAddressAnswer(stalled.url(QStringLiteral("/s.mp3"))));
    stalled.answer("/s.mp3", quavix::test::HttpAnswer::hang());
    ClientConfig().System.url = stalled.base();
    for (int i = 0; i < 3; ++i)
        addTrack(QStringLiteral("40000") + QString::number(i));
    QSignalSpy failed(player->Queue(), &TPlayQueue::TrackFailed);
    QSignalSpy stopped(player->Queue(), &TPlayQueue::QueueFailed);
    player->PlayQueue(&queue, QStringLiteral("400001"));
    WAIT_UNTIL(stopped.count() == 1, 20000) << "failed so far: " << failed.count();
    EXPECT_EQ(failed.count(), 3);
    EXPECT_EQ(owner.started, (QList<int>{1, 2, 0}));
    EXPECT_EQ(player->PlayState(), 0);
    EXPECT_EQ(player->btnPlayerBtn_Play->toolTip(), QStringLiteral("播放"));
    EXPECT_EQ(player->Caption(), TPlayQueue::AllFailedText());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(player->Queue()->FailureOf(QStringLiteral("40000") + QString::number(i)),
                  QStringLiteral("音频迟迟没有打开"));
    // Nothing more is tried: a further bound's time brings no start and no failure.
    EXPECT_FALSE(QTest::qWaitFor([&] { return owner.started.size() > 3 || failed.count() > 3; }, 2500));
    EXPECT_EQ(stopped.count(), 1);

    // Asked to play again, the list gets its chance again (and fails again, as it must).
    player->Queue()->Play();
    WAIT_UNTIL(stopped.count() == 2, 20000) << "failed so far: " << failed.count();
    EXPECT_EQ(failed.count(), 6);
    player->ForgetQueue(&queue);
}

// A stream that opens and then arrives slowly is loading, not failing to start: the bound
// ends when the track has opened, and the track plays to its end over a transfer four
// times as long as the bound. (Before a stream has opened the engine tells nothing of the
// bytes coming in: a stream that cannot deliver the few kilobytes needed to open it within
// the bound is given up.)
TEST_F(PlayerFrameTest, ASlowStreamThatOpensIsNotCutByTheStartBound)
{
    StartBound bound(1);
    const QByteArray mp3 = quavix::test::MakeMp3(8);
    ASSERT_FALSE(mp3.isEmpty());
    quavix::test::HttpServer slow;
    ASSERT_TRUE(slow.isListening());
    slow.answerBody("Lyrano.Track.GetTrackPlayUrl", playAddressAnswer(slow.url(QStringLiteral("/slow.mp3"))));
    // A fortieth of the file every tenth of a second: about four seconds for all of it.
    slow.answer("/slow.mp3", quavix::test::HttpAnswer::trickle(mp3, int(mp3.size() / 40) + 1, 100));
    ClientConfig().System.url = slow.base();
    addTrack(QStringLiteral("500001"));
    addLocal(QStringLiteral("after"), 3);
    QSignalSpy failed(player->Queue(), &TPlayQueue::TrackFailed);
    QElapsedTimer clock;
    clock.start();
    player->PlayQueue(&queue, QStringLiteral("500001"));
    // It plays to its end and the next entry comes after it.
    WAIT_UNTIL(owner.started.size() >= 2, 30000) << "started: " << owner.started.size();
    EXPECT_GE(clock.elapsed(), 4000);
    EXPECT_EQ(failed.count(), 0) << (failed.isEmpty() ? "" : failed.first().at(2).toString().toStdString());
    EXPECT_EQ(owner.started, (QList<int>{0, 1}));
    player->ForgetQueue(&queue);
}

// Catalogue answers that hold no address fail the track at once with the reason; with
// nothing else in the queue the player stops and says so.
TEST_F(PlayerFrameTest, CatalogueFaultsFailTheTrackWithItsReason)
{
    quavix::test::CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    ClientConfig().System.url = QString::fromStdString(server.baseUrl());
    const struct {
        const char *kind;
    } faults[] = {{"malformed"}, {"empty"}, {"http500"}};
    for (const auto &f : faults) {
        ASSERT_TRUE(server.reset());
        ASSERT_TRUE(server.setFault("*", f.kind));
        queue.Clear();
        addTrack(QStringLiteral("300001"));
        QSignalSpy failed(player->Queue(), &TPlayQueue::TrackFailed);
        QSignalSpy stopped(player->Queue(), &TPlayQueue::QueueFailed);
        player->PlayQueue(&queue, QStringLiteral("300001"));
        WAIT_UNTIL(stopped.count() == 1, 15000) << f.kind;
        ASSERT_EQ(failed.count(), 1) << f.kind;
        EXPECT_EQ(failed.first().at(2).toString(), QStringLiteral("服务器没有给出播放地址")) << f.kind;
        EXPECT_NE(player->MovieStatus(), 2) << f.kind;
        EXPECT_EQ(player->Caption(), TPlayQueue::AllFailedText()) << f.kind;
        EXPECT_EQ(player->PlayState(), 0) << f.kind;
    }
}

// The equaliser's window, opened from the player: it shows the gains kept in Config.ini
// and their preset, a preset picked or a slider moved is sent to the engine at once, and
// the window's close keeps the last gains in Config.ini.
TEST_F(PlayerFrameTest, TheEqualizerWindowAppliesPresetsAndSlidersAndKeepsThem)
{
    // An engine that keeps the requests, behind the frame as the real one is.
    struct Recording : TPlayerEngine {
        QStringList requests;
        QString CallFunction(const QString &request) override
        {
            requests.append(request);
            return QStringLiteral("<undefined/>");
        }
        State CurrentState() const override { return State::Idle; }
        QString lastGains() const
        {
            for (qsizetype i = requests.size() - 1; i >= 0; --i)
                if (requests[i].contains(QLatin1String("\"setEqualizer\"")))
                    return FlashCall::Parse(requests[i]).values.value(0);
            return QString();
        }
    };
    auto *engine = new Recording;
    player->Queue()->Init(&owner, engine);
    const Equalizer::Preset *rock = Equalizer::FindPreset(QStringLiteral("摇滚"));
    ASSERT_NE(rock, nullptr);
    ClientConfig().EqualizerGains = Equalizer::GainsText(rock->gains);

    QTest::mouseClick(player->btnPlayerEqualizer, Qt::LeftButton);
    TfrmEqualizer *eq = player->Equalizer();
    ASSERT_NE(eq, nullptr);
    WAIT_UNTIL(eq->isVisible(), 5000);
    EXPECT_EQ(eq->PresetName(), QStringLiteral("摇滚"));
    EXPECT_EQ(eq->Gains(), rock->gains);
    EXPECT_EQ(eq->values[0]->text(), QStringLiteral("5.0"));
    EXPECT_TRUE(engine->lastGains().isEmpty()) << "opening changes nothing";

    // A preset from the list, as the user picks it.
    const Equalizer::Preset *voice = Equalizer::FindPreset(QStringLiteral("人声"));
    ASSERT_NE(voice, nullptr);
    eq->cbbPreset->showPopup();
    QAbstractItemView *view = eq->cbbPreset->view();
    const QModelIndex item = view->model()->index(eq->cbbPreset->findText(voice->name), 0);
    view->scrollTo(item);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
    WAIT_UNTIL(eq->PresetName() == voice->name, 5000) << "saw " << eq->PresetName().toStdString();
    EXPECT_EQ(engine->lastGains(), Equalizer::GainsText(voice->gains));
    EXPECT_EQ(eq->Gains(), voice->gains);

    // One band a step up with the keyboard: gains of the user's own.
    eq->sliders[5]->setFocus();
    QTest::keyClick(eq->sliders[5], Qt::Key_PageUp);
    auto own = voice->gains;
    own[5] += 1.0;
    EXPECT_EQ(eq->Gains(), own);
    EXPECT_EQ(eq->PresetName(), TfrmEqualizer::CustomName());
    EXPECT_EQ(engine->lastGains(), Equalizer::GainsText(own));

    QTest::mouseClick(eq->btnClose, Qt::LeftButton);
    WAIT_UNTIL(!eq->isVisible(), 5000);
    EXPECT_EQ(IniFile(ConfigPath()).readString(QStringLiteral("Player"), QStringLiteral("EqualizerGains")),
              Equalizer::GainsText(own));

    // Opened again it shows them; 关 flattens and leaves nothing in Config.ini.
    QTest::mouseClick(player->btnPlayerEqualizer, Qt::LeftButton);
    WAIT_UNTIL(eq->isVisible(), 5000);
    EXPECT_EQ(eq->Gains(), own);
    eq->cbbPreset->showPopup();
    const QModelIndex off = view->model()->index(eq->cbbPreset->findText(Equalizer::OffName()), 0);
    view->scrollTo(off);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(off).center());
    WAIT_UNTIL(eq->PresetName() == Equalizer::OffName(), 5000);
    EXPECT_TRUE(Equalizer::IsFlat(Equalizer::ParseGains(engine->lastGains())));
    eq->close();
    EXPECT_EQ(IniFile(ConfigPath()).readString(QStringLiteral("Player"), QStringLiteral("EqualizerGains")),
              QString());
}
