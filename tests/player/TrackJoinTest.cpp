// One track following another without a gap: the libmpv engine writes what it plays to a
// WAV file (mpv's "pcm" output, faster than real time, no sound device involved) and the
// samples are examined. The tones have no silence of their own, so every quiet stretch in
// the file was added by the player, and the file's length shows any sound lost at a join.
#include "client/player/uFlashCall.h"
#include "client/player/uMpvEngine.h"
#include "tests/support/PcmTones.h"
#include "tests/support/WaitUntil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quavix::test;

namespace {

// The most silence a join may add.
constexpr double MaxJoinMs = 5.0;

QString invoke(const char *name, const QVariantList &args = {})
{
    return FlashCall::Invoke(QString::fromLatin1(name), args);
}

struct Statuses {
    QList<int> seen;
    explicit Statuses(TPlayerEngine &e)
    {
        QObject::connect(&e, &TPlayerEngine::FlashCall, &e, [this](const QString &text) {
            seen.append(FlashCall::Parse(text).values.value(0).toInt());
        });
    }
    bool ended() const
    {
        return seen.contains(TPlayerEngine::StatusFinished) || seen.contains(TPlayerEngine::StatusFailed);
    }
    std::string text() const
    {
        QStringList s;
        for (int v : seen)
            s << QString::number(v);
        return s.join(QLatin1Char(',')).toStdString();
    }
};

class TrackJoinTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString tone(const char *name, double seconds, double hz, int rate = 44100)
    {
        const QString path = dir.filePath(QLatin1String(name));
        EXPECT_TRUE(WriteToneWav(path, seconds, hz, rate)) << name;
        return path;
    }
    // An engine that writes its sound to out.wav, at 44.1 kHz mono whatever it plays.
    std::unique_ptr<TMpvEngine> engine()
    {
        TPlayerEngineSettings s;
        s.audioOutput = QStringLiteral("pcm");
        s.mpvOptions = {{"ao-pcm-file", QFile::encodeName(output())},
                        {"audio-samplerate", "44100"},
                        {"audio-channels", "mono"}};
        return std::make_unique<TMpvEngine>(s);
    }
    QString output() const { return dir.filePath(QStringLiteral("out.wav")); }

    QTemporaryDir dir;
};

} // namespace

// Two, then three tracks in a row, of one sample rate and of two (the second is converted
// to the rate the output opened with): the statuses say each start, and the sound runs on
// with no silence added and nothing lost.
TEST_F(TrackJoinTest, ConsecutiveTracksJoinWithoutAddedSilence)
{
    struct Case {
        const char *name;
        QList<int> rates; // one tone per rate, 2 s each
    };
    const Case cases[] = {{"same rate", {44100, 44100}},
                          {"other rate", {44100, 48000}},
                          {"three in a row", {44100, 44100, 44100}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList tracks;
        for (int i = 0; i < c.rates.size(); ++i)
            tracks << tone(QByteArray("t" + QByteArray::number(i) + ".wav").constData(), 2.0, 330 + 110 * i,
                           c.rates[i]);
        QFile::remove(output());
        {
            auto e = engine();
            Statuses st(*e);
            ASSERT_EQ(e->CallFunction(invoke("playSong", {0, tracks[0]})), QStringLiteral("<undefined/>"));
            ASSERT_EQ(e->CallFunction(invoke("prepareNext", {tracks[1]})), QStringLiteral("<undefined/>"));
            // Each further track is prepared once the one before it has taken over, as the
            // queue does.
            for (int i = 2; i < tracks.size(); ++i) {
                const int starts = i - 1;
                WAIT_UNTIL(st.seen.count(TPlayerEngine::StatusNextStarted) == starts || st.ended(), 20000)
                    << "saw: " << st.text();
                ASSERT_FALSE(st.ended()) << st.text();
                e->CallFunction(invoke("prepareNext", {tracks[i]}));
            }
            WAIT_UNTIL(st.ended(), 20000) << "saw: " << st.text();
            QList<int> expected{1, 2};
            for (int i = 1; i < tracks.size(); ++i)
                expected << TPlayerEngine::StatusNextStarted << 1 << 2;
            expected << TPlayerEngine::StatusFinished;
            EXPECT_EQ(st.seen, expected) << st.text();
            EXPECT_EQ(e->CurrentSource(), tracks.last());
        } // the output closes with the engine and writes its header
        const PcmSound out = ReadWav(output());
        ASSERT_EQ(out.rate, 44100);
        const QuietRun quiet = LongestQuietRun(out);
        EXPECT_LE(out.Ms(quiet.frames), MaxJoinMs) << "silence at " << out.Ms(quiet.start) << " ms";
        EXPECT_NEAR(out.Ms(qint64(out.samples.size())), 2000.0 * tracks.size(), MaxJoinMs);
    }
}

// What is prepared can be undone, or can fail: the track that was asked for plays, the end
// is reported as an end, and a prepared track that cannot load still reports its failure,
// so the queue moves on.
TEST_F(TrackJoinTest, APreparedTrackIsDroppedReplacedOrFailsCleanly)
{
    // The first track is long enough for mpv's answers about it (its length) to come
    // before it ends, however busy the machine.
    const QString a = tone("a.wav", 3.0, 440);
    const QString b = tone("b.wav", 1.0, 660);
    const QString c = tone("c.wav", 1.0, 550);
    struct Case {
        const char *name;
        std::function<void(TPlayerEngine &)> after; // after playSong(a) and prepareNext(b)
        QList<int> statuses;
        QString lastSource;
        double outputMs; // -1: not checked (a replace cuts a short at an unknown place)
    };
    const Case cases[] = {
        {"dropped", [](TPlayerEngine &e) { e.CallFunction(invoke("dropNext")); }, {1, 2, 3}, a, 3000},
        {"prepared again",
         [&](TPlayerEngine &e) { e.CallFunction(invoke("prepareNext", {c})); },
         {1, 2, 5, 1, 2, 3},
         c,
         4000},
        {"replaced",
         [&](TPlayerEngine &e) {
             e.CallFunction(invoke("playSong", {0, c}));
         },
         {1, 2, 3},
         c,
         -1},
        {"missing",
         [&](TPlayerEngine &e) { e.CallFunction(invoke("prepareNext", {dir.filePath("gone.wav")})); },
         {1, 2, 5, 4},
         dir.filePath("gone.wav"),
         3000},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        QFile::remove(output());
        {
            auto e = engine();
            Statuses st(*e);
            // Paused at once, so the changes land before the first track has played out.
            e->CallFunction(invoke("playSong", {0, a}));
            e->CallFunction(invoke("pauseSong"));
            e->CallFunction(invoke("prepareNext", {b}));
            k.after(*e);
            e->CallFunction(invoke("playSong", {2, QString()}));
            WAIT_UNTIL(st.ended(), 20000) << "saw: " << st.text();
            // A late status would come within a moment: none may follow the end.
            waitUntil([] { return false; }, 300);
            EXPECT_EQ(st.seen, k.statuses) << st.text();
            EXPECT_EQ(e->CurrentSource(), k.lastSource);
        }
        if (k.outputMs > 0) {
            const PcmSound out = ReadWav(output());
            EXPECT_NEAR(out.Ms(qint64(out.samples.size())), k.outputMs, MaxJoinMs);
        }
    }
}

// A seek in the current track, back or near its end, leaves the prepared track in place:
// the rest of the current one plays and the next follows without a gap.
TEST_F(TrackJoinTest, ASeekKeepsThePreparedTrack)
{
    const QString a = tone("a.wav", 3.0, 440);
    const QString b = tone("b.wav", 1.0, 660);
    for (const qint64 to : {qint64(2500), qint64(500)}) {
        SCOPED_TRACE(to);
        QFile::remove(output());
        {
            auto e = engine();
            Statuses st(*e);
            e->CallFunction(invoke("playSong", {0, a}));
            e->CallFunction(invoke("pauseSong"));
            WAIT_UNTIL(st.seen.contains(2), 20000) << "saw: " << st.text();
            e->CallFunction(invoke("prepareNext", {b}));
            e->CallFunction(invoke("setPosition", {to}));
            e->CallFunction(invoke("playSong", {2, QString()}));
            WAIT_UNTIL(st.ended(), 20000) << "saw: " << st.text();
            EXPECT_EQ(st.seen, (QList<int>{1, 2, 5, 1, 2, 3})) << st.text();
            EXPECT_EQ(e->CurrentSource(), b);
        }
        const PcmSound out = ReadWav(output());
        const QuietRun quiet = LongestQuietRun(out);
        EXPECT_LE(out.Ms(quiet.frames), MaxJoinMs) << "silence at " << out.Ms(quiet.start) << " ms";
        // The output may open with a little of the first track from before the pause took
        // hold; what ends it is the rest of the first track from the seek, then the second.
        const qint64 end = qint64(out.samples.size()), second = 44100, rest = (3000 - to) * 441 / 10;
        ASSERT_GE(end, second + rest - 882);
        auto dominant = [&out](qint64 from, qint64 to, double hz, double other) {
            return ToneLevel(out, from, to, hz) > 10 * ToneLevel(out, from, to, other);
        };
        EXPECT_TRUE(dominant(end - second + 441, end - 441, 660, 440)) << "the second track ends the output";
        EXPECT_TRUE(dominant(end - second - rest + 441, end - second - 441, 440, 660))
            << "the rest of the first track comes before it";
    }
}
