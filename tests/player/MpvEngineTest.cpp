// The libmpv engine behind the player's request texts, playing real MP3 files with the
// audio output off (SoundOutputTest.cpp is about the sound itself).
#include "client/player/uFlashCall.h"
#include "client/player/uMpvEngine.h"
#include "tests/support/HttpServer.h"
#include "tests/support/Mp3Maker.h"
#include "tests/support/WaitUntil.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using quavix::test::WriteMp3;

namespace {

TPlayerEngineSettings silent()
{
    TPlayerEngineSettings s;
    s.audioOutput = QStringLiteral("null");
    return s;
}

QString play(const QString &source, int mode = 0)
{
    return FlashCall::Invoke(QStringLiteral("playSong"), {mode, source});
}

qint64 number(const QString &reply)
{
    QString s = reply;
    s.remove(QStringLiteral("<number>")).remove(QStringLiteral("</number>"));
    bool ok = false;
    const qint64 v = s.toLongLong(&ok);
    return ok ? v : -1;
}

qint64 position(TPlayerEngine &e)
{
    return number(e.CallFunction(FlashCall::Invoke(QStringLiteral("getPosition"))));
}

// The status numbers the engine has called back with, in order, and the lengths.
struct Calls {
    QList<int> statuses;
    QList<qint64> lengths;
    explicit Calls(TPlayerEngine &e)
    {
        QObject::connect(&e, &TPlayerEngine::FlashCall, &e, [this](const QString &text) {
            const FlashCall::Call c = FlashCall::Parse(text);
            ASSERT_TRUE(c.valid) << text.toStdString();
            statuses.append(c.values.value(0).toInt());
            if (statuses.last() == 2)
                lengths.append(c.values.last().toLongLong());
        });
    }
    bool has(int status) const { return statuses.contains(status); }
};

class MpvEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        track = dir.filePath(QStringLiteral("tone.mp3"));
        ASSERT_TRUE(WriteMp3(track, 2.0));
    }
    QTemporaryDir dir;
    QString track;
};

} // namespace

TEST_F(MpvEngineTest, LocalFileReportsPlayingThenLengthThenFinished)
{
    TMpvEngine engine(silent());
    ASSERT_TRUE(engine.Start());
    Calls calls(engine);
    EXPECT_EQ(engine.CallFunction(play(track)), QStringLiteral("<undefined/>"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.has(2); }, 5000));
    EXPECT_EQ(calls.statuses.mid(0, 2), (QList<int>{1, 2}));
    ASSERT_EQ(calls.lengths.size(), 1);
    EXPECT_NEAR(calls.lengths[0], 2000, 80);
    // The whole of a local file counts as loaded.
    EXPECT_EQ(number(engine.CallFunction(FlashCall::Invoke(QStringLiteral("getLoadingPosition")))),
              calls.lengths[0]);

    ASSERT_TRUE(QTest::qWaitFor([&] { return position(engine) > 300; }, 5000));
    const qint64 p1 = position(engine);
    ASSERT_TRUE(QTest::qWaitFor([&] { return position(engine) > p1 + 200; }, 5000));

    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.has(3); }, 6000));
    EXPECT_EQ(calls.statuses.last(), 3);
    EXPECT_FALSE(calls.has(4));
    EXPECT_EQ(engine.CurrentState(), TPlayerEngine::State::Ended);
}

TEST_F(MpvEngineTest, SeekMovesThePosition)
{
    TMpvEngine engine(silent());
    Calls calls(engine);
    engine.CallFunction(play(track));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.has(2); }, 5000));
    EXPECT_EQ(engine.CallFunction(FlashCall::Invoke(QStringLiteral("setPosition"), {1500})),
              QStringLiteral("<undefined/>"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return position(engine) >= 1500; }, 3000));
    EXPECT_LT(position(engine), 2100);
}

TEST_F(MpvEngineTest, PauseHoldsThePositionAndResumeGoesOn)
{
    // A second engine playing a longer tone is the clock: while it advances, the paused
    // one must stand still.
    const QString longer = dir.filePath(QStringLiteral("clock.mp3"));
    ASSERT_TRUE(WriteMp3(longer, 4.0, 330));
    TMpvEngine engine(silent());
    TMpvEngine clock(silent());
    Calls calls(engine);
    Calls clockCalls(clock);
    engine.CallFunction(play(track));
    ASSERT_TRUE(QTest::qWaitFor([&] { return position(engine) > 200; }, 5000));

    engine.CallFunction(FlashCall::Invoke(QStringLiteral("pauseSong")));
    // mpv's own view of the pause comes to the engine as mpv carries the request out.
    WAIT_UNTIL(engine.IsPaused(), 5000);
    EXPECT_EQ(engine.CurrentState(), TPlayerEngine::State::Paused);
    // mpv settles its position once the output has taken the pause (a few tens of ms on a
    // busy machine); from then on it must not move.
    qint64 held = position(engine);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const qint64 before = held;
            QTest::qWait(50);
            held = position(engine);
            return held == before;
        },
        2000));
    clock.CallFunction(play(longer));
    ASSERT_TRUE(QTest::qWaitFor([&] { return position(clock) > 600; }, 5000));
    EXPECT_NEAR(position(engine), held, 30);

    engine.CallFunction(play(QString(), 2));
    WAIT_UNTIL(!engine.IsPaused(), 5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return position(engine) > held + 200; }, 5000));
    EXPECT_FALSE(calls.has(4));
}

TEST_F(MpvEngineTest, VolumeIsClampedAndApplied)
{
    // A level asked for before mpv runs is the level it starts with.
    TMpvEngine engine(silent());
    engine.CallFunction(FlashCall::Invoke(QStringLiteral("setVolume"), {30}));
    ASSERT_TRUE(engine.Start());
    WAIT_UNTIL_EQ(engine.VolumeLevel(), 30.0, 5000);
    // Each level differs from the one before, so each wait sees mpv take the new one.
    const struct {
        int level;
        double expected;
    } cases[] = {{95, 95}, {250, 100}, {0, 0}, {100, 100}, {-5, 0}};
    for (const auto &c : cases) {
        engine.CallFunction(FlashCall::Invoke(QStringLiteral("setVolume"), {c.level}));
        SCOPED_TRACE(c.level);
        WAIT_UNTIL_EQ(engine.VolumeLevel(), c.expected, 5000);
    }
}

TEST_F(MpvEngineTest, BrokenOrMissingSourcesReportFailure)
{
    const QString garbage = dir.filePath(QStringLiteral("garbage.mp3"));
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    const QString sources[] = {garbage, dir.filePath(QStringLiteral("missing.mp3")),
                               QStringLiteral("http://127.0.0.1:9/none.mp3"), QString()};
    for (const QString &source : sources) {
        TMpvEngine engine(silent());
        Calls calls(engine);
        engine.CallFunction(play(source));
        ASSERT_TRUE(QTest::qWaitFor([&] { return calls.has(4); }, 20000)) << source.toStdString();
        EXPECT_FALSE(calls.has(3)) << source.toStdString();
        EXPECT_EQ(position(engine), 0);
    }
}

TEST_F(MpvEngineTest, ANewTrackReplacesTheOldWithoutEndingIt)
{
    const QString second = dir.filePath(QStringLiteral("second.mp3"));
    ASSERT_TRUE(WriteMp3(second, 3.0, 550));
    TMpvEngine engine(silent());
    Calls calls(engine);
    engine.CallFunction(play(track));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.has(2); }, 5000));
    engine.CallFunction(play(second));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.lengths.size() == 2; }, 5000));
    EXPECT_NEAR(calls.lengths[1], 3000, 80);
    // Replacing the first track is not its end: no 3 or 4 between the two starts.
    EXPECT_EQ(calls.statuses, (QList<int>{1, 2, 1, 2}));
    EXPECT_EQ(engine.CurrentSource(), second);
}

TEST_F(MpvEngineTest, RequestsThatAreNotCallsFail)
{
    TMpvEngine engine(silent());
    const QString bad[] = {
        QString(),
        QStringLiteral("not xml at all"),
        QStringLiteral("<invoke name=\"getPosition\" returntype=\"xml\"><arguments>"),
        QStringLiteral("<invoke name=\"explode\" returntype=\"xml\"><arguments></arguments></invoke>"),
        QStringLiteral("<invoke name=\"setPosition\" returntype=\"xml\"><arguments><number>abc</number>"
                       "</arguments></invoke>"),
        QStringLiteral("<invoke name=\"playSong\" returntype=\"xml\"><arguments></arguments></invoke>"),
    };
    for (const QString &request : bad)
        EXPECT_TRUE(engine.CallFunction(request).isEmpty()) << request.toStdString();
    // Nothing loaded: the number replies read 0.
    EXPECT_EQ(position(engine), 0);
}

TEST_F(MpvEngineTest, StreamOverHttpReportsLengthAndLoadsToTheEnd)
{
    quavix::test::HttpServer http;
    ASSERT_TRUE(http.isListening());
    http.answer("/tone.mp3", quavix::test::HttpAnswer::ok(quavix::test::MakeMp3(2.0), "audio/mpeg"));
    TMpvEngine engine(silent());
    Calls calls(engine);
    engine.CallFunction(play(http.url(QStringLiteral("/tone.mp3"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.has(2); }, 8000));
    ASSERT_EQ(calls.lengths.size(), 1);
    EXPECT_NEAR(calls.lengths[0], 2000, 80);
    // A short file over loopback is cached to its end well before it has been played.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return number(engine.CallFunction(FlashCall::Invoke(QStringLiteral("getLoadingPosition")))) >=
                   calls.lengths[0] - 50;
        },
        5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return position(engine) > 300; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.has(3); }, 6000));
    EXPECT_FALSE(calls.has(4));
}
