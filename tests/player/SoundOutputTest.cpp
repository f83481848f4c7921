// The engine's sound as the desktop hears it: a private PulseAudio server with a null sink
// stands in for the desktop's, and the checks are made from outside the client, with pactl
// (which streams the server has) and parec (what reached the sink).
#include "client/player/uFlashCall.h"
#include "client/player/uMpvEngine.h"
#include "tests/support/CatalogueServer.h"
#include "tests/support/Mp3Maker.h"
#include "tests/support/PulseServer.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using quavix::test::PulseServer;

namespace {

QString play(const QString &source)
{
    return FlashCall::Invoke(QStringLiteral("playSong"), {0, source});
}

qint64 position(TPlayerEngine &e)
{
    QString s = e.CallFunction(FlashCall::Invoke(QStringLiteral("getPosition")));
    s.remove(QStringLiteral("<number>")).remove(QStringLiteral("</number>"));
    return s.toLongLong();
}

// What the engine told its host: status numbers and hints, in order.
struct Heard {
    QList<int> statuses;
    QStringList hints;
    explicit Heard(TPlayerEngine &e)
    {
        QObject::connect(&e, &TPlayerEngine::FlashCall, &e, [this](const QString &text) {
            statuses.append(FlashCall::Parse(text).values.value(0).toInt());
        });
        QObject::connect(&e, &TPlayerEngine::UserHint, &e,
                         [this](const QString &text) { hints.append(text); });
    }
    bool ended() const { return statuses.contains(3) || statuses.contains(4); }
};

bool streamOfThisProcess(const PulseServer &pulse)
{
    const std::vector<qint64> ids = pulse.streamProcessIds();
    return std::find(ids.begin(), ids.end(), qint64(::getpid())) != ids.end();
}

// The seconds of the recording that carry sound: 50 ms windows louder than a whisper.
struct Loudness {
    size_t first = 0; // the first loud sample
    double seconds = 0;
};
Loudness loudPart(const std::vector<float> &samples)
{
    const size_t window = PulseServer::SampleRate / 20;
    Loudness l;
    bool found = false;
    size_t loudWindows = 0;
    for (size_t at = 0; at + window <= samples.size(); at += window)
        if (quavix::test::Rms(samples, at, at + window) > 0.02) {
            if (!found)
                l.first = at;
            found = true;
            ++loudWindows;
        }
    l.seconds = double(loudWindows * window) / PulseServer::SampleRate;
    return l;
}

class SoundOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The private server is the only way out: no PipeWire, no ALSA card, no JACK, so
        // the test hears the same on a desktop, in a container and on CI.
        const QString alsaConf = dir.filePath(QStringLiteral("asound.conf"));
        QFile(alsaConf).open(QIODevice::WriteOnly);
        setEnv("ALSA_CONFIG_PATH", QFile::encodeName(alsaConf));
        setEnv("PIPEWIRE_REMOTE", QFile::encodeName(dir.filePath(QStringLiteral("no-pipewire"))));
        setEnv("JACK_NO_START_SERVER", "1");
        noServer();
    }
    void TearDown() override
    {
        for (const auto &[name, value] : saved)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    void setEnv(const char *name, const QByteArray &value)
    {
        if (std::none_of(saved.begin(), saved.end(),
                         [name](const auto &s) { return qstrcmp(s.first, name) == 0; }))
            saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        qputenv(name, value);
    }
    void useServer(const PulseServer &pulse) { setEnv("PULSE_SERVER", pulse.serverAddress()); }
    void noServer()
    {
        setEnv("PULSE_SERVER", "unix:" + QFile::encodeName(dir.filePath(QStringLiteral("no-pulse"))));
    }
    QString writeTrack(const QString &name, const std::vector<quavix::test::Tone> &tones)
    {
        const QString path = dir.filePath(name);
        const QByteArray mp3 = quavix::test::MakeToneSequenceMp3(tones);
        QFile f(path);
        if (mp3.isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(mp3) != mp3.size())
            return QString();
        return path;
    }

    QTemporaryDir dir;
    std::vector<std::pair<const char *, QByteArray>> saved;
};

} // namespace

TEST_F(SoundOutputTest, TheDefaultOutputPlaysTheTrackIntoTheDesktopsServer)
{
    PulseServer pulse;
    ASSERT_TRUE(pulse.isRunning()) << pulse.errorText().toStdString();
    useServer(pulse);
    // 440 Hz, then 660 Hz: what the sink receives must be this track, in this order. The
    // silence after them lets the end of the sound reach the sink before the track ends.
    const QString track = writeTrack(QStringLiteral("two-tones.mp3"), {{1.5, 440}, {1.5, 660}, {1.0, 0}});
    ASSERT_FALSE(track.isEmpty());

    PulseServer::Recorder recorder(pulse);
    ASSERT_TRUE(recorder.isRunning());
    WAIT_UNTIL(
        !pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
             .trimmed()
             .isEmpty(),
        5000);

    TMpvEngine engine; // the settings a new user has
    Heard heard(engine);
    engine.CallFunction(play(track));
    WAIT_UNTIL(streamOfThisProcess(pulse), 8000);
    WAIT_UNTIL_EQ(engine.CurrentOutput(), QStringLiteral("pulse"), 5000);
    WAIT_UNTIL(heard.ended(), 10000);
    EXPECT_EQ(heard.statuses, (QList<int>{1, 2, 3}));
    EXPECT_TRUE(heard.hints.isEmpty()) << heard.hints.join(QLatin1Char(',')).toStdString();

    const std::vector<float> samples = recorder.finish();
    const Loudness loud = loudPart(samples);
    EXPECT_NEAR(loud.seconds, 3.0, 0.35);
    // Away from the change of tone, each half is its own tone and not the other.
    const size_t rate = PulseServer::SampleRate;
    const struct {
        double from, to, tone, other;
    } halves[] = {{0.2, 1.2, 440, 660}, {1.8, 2.8, 660, 440}};
    for (const auto &h : halves) {
        const size_t from = loud.first + size_t(h.from * rate), to = loud.first + size_t(h.to * rate);
        const double tone = quavix::test::ToneLevel(samples, from, to, h.tone);
        const double other = quavix::test::ToneLevel(samples, from, to, h.other);
        EXPECT_GT(tone, 0.05) << h.tone;
        EXPECT_GT(tone, 10 * other) << h.tone;
    }
}

TEST_F(SoundOutputTest, OneStreamCarriesTrackAfterTrack)
{
    PulseServer pulse;
    ASSERT_TRUE(pulse.isRunning()) << pulse.errorText().toStdString();
    useServer(pulse);
    const QString first = writeTrack(QStringLiteral("first.mp3"), {{1.2, 440}});
    const QString second = writeTrack(QStringLiteral("second.mp3"), {{1.2, 660}});
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    auto streams = [&pulse] {
        return QString::fromUtf8(pulse.pactl({QStringLiteral("list"), QStringLiteral("short"),
                                              QStringLiteral("sink-inputs")}))
            .trimmed();
    };

    TMpvEngine engine;
    Heard heard(engine);
    engine.CallFunction(play(first));
    WAIT_UNTIL(streamOfThisProcess(pulse), 8000);
    const QString stream = streams().section(QLatin1Char('\t'), 0, 0);
    ASSERT_FALSE(stream.isEmpty());
    WAIT_UNTIL(heard.ended(), 10000);
    ASSERT_EQ(heard.statuses, (QList<int>{1, 2, 3}));

    // The next track goes out on the stream the first one had (a stream per track costs
    // the client and the sound server a connection each time), and its position starts
    // from its own beginning, not from where the first one ended.
    heard.statuses.clear();
    engine.CallFunction(play(second));
    EXPECT_LT(position(engine), 300);
    WAIT_UNTIL(heard.statuses.contains(1), 8000);
    EXPECT_LT(position(engine), 600);
    WAIT_UNTIL(position(engine) > 300, 8000);
    const QStringList now = streams().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(now.size(), 1) << streams().toStdString();
    EXPECT_EQ(now.first().section(QLatin1Char('\t'), 0, 0), stream);
    WAIT_UNTIL(heard.ended(), 10000);
    EXPECT_EQ(heard.statuses, (QList<int>{1, 2, 3}));
}

TEST_F(SoundOutputTest, ATrackOfTheCatalogueIsHeardWhileItStreams)
{
    PulseServer pulse;
    ASSERT_TRUE(pulse.isRunning()) << pulse.errorText().toStdString();
    useServer(pulse);
    quavix::test::CatalogueServer catalogue;
    ASSERT_TRUE(catalogue.isRunning()) << catalogue.errorText().toStdString();
    const QStringList tracks = QDir(catalogue.dataDir() + QStringLiteral("/files/audio"))
                                   .entryList({QStringLiteral("*.mp3")}, QDir::Files);
    ASSERT_FALSE(tracks.isEmpty());
    const QString url =
        QString::fromStdString(catalogue.hostUrl()) + QStringLiteral("/files/audio/") + tracks.first();

    PulseServer::Recorder recorder(pulse);
    ASSERT_TRUE(recorder.isRunning());
    WAIT_UNTIL(
        !pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
             .trimmed()
             .isEmpty(),
        5000);
    TMpvEngine engine;
    Heard heard(engine);
    engine.CallFunction(play(url));
    WAIT_UNTIL(streamOfThisProcess(pulse), 8000);
    WAIT_UNTIL(position(engine) > 2500, 8000);
    const std::vector<float> samples = recorder.finish();
    EXPECT_FALSE(heard.statuses.contains(4));
    // The demo melody has rests between its notes: most of two and a half seconds, not all.
    EXPECT_GT(loudPart(samples).seconds, 1.0);
    EXPECT_GT(quavix::test::Rms(samples, 0, samples.size()), 0.01);
}

TEST_F(SoundOutputTest, WithoutAServerTracksRunSilentlyAndEachNewTrackTriesAgain)
{
    const QString track = writeTrack(QStringLiteral("tone.mp3"), {{2.0, 440}});
    ASSERT_FALSE(track.isEmpty());
    TMpvEngine engine;
    Heard heard(engine);

    // Two tracks with no sound server anywhere: each plays in real time on the silent
    // output (a list would otherwise skip through every track), and the user is told once.
    for (int round = 0; round < 2; ++round) {
        heard.statuses.clear();
        QElapsedTimer since;
        since.start();
        engine.CallFunction(play(track));
        WAIT_UNTIL(position(engine) > 300, 8000);
        EXPECT_EQ(engine.CurrentOutput(), QStringLiteral("null")) << round;
        WAIT_UNTIL(heard.ended(), 10000);
        EXPECT_EQ(heard.statuses, (QList<int>{1, 2, 3})) << round;
        // Not skipped through: most of the two seconds (the silent output's buffer is
        // let go of early).
        EXPECT_GE(since.elapsed(), 1500) << round;
        EXPECT_EQ(heard.hints, QStringList{TMpvEngine::NoDeviceHint()}) << round;
    }

    // A sound server has come up since: the next track is heard on it, and nothing is said.
    {
        PulseServer pulse;
        ASSERT_TRUE(pulse.isRunning()) << pulse.errorText().toStdString();
        useServer(pulse);
        heard.statuses.clear();
        engine.CallFunction(play(track));
        WAIT_UNTIL(streamOfThisProcess(pulse), 8000);
        WAIT_UNTIL_EQ(engine.CurrentOutput(), QStringLiteral("pulse"), 5000);
        WAIT_UNTIL(heard.ended(), 10000);
        EXPECT_EQ(heard.statuses, (QList<int>{1, 2, 3}));
        EXPECT_EQ(heard.hints.size(), 1);
    }

    // Gone again after it had worked: that is news, and the user hears of it once more.
    noServer();
    heard.statuses.clear();
    engine.CallFunction(play(track));
    WAIT_UNTIL(heard.ended(), 10000);
    EXPECT_EQ(heard.statuses, (QList<int>{1, 2, 3}));
    EXPECT_EQ(heard.hints, (QStringList{TMpvEngine::NoDeviceHint(), TMpvEngine::NoDeviceHint()}));
}

namespace {

// A sound server that takes the connection and never says a word: opening an output on it
// keeps mpv's core busy until the sound library gives up on it (half a minute). It never
// accepts; closing it resets every connection still waiting, and that ends the wait.
class MuteServer {
public:
    explicit MuteServer(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0 || size_t(name.size()) >= sizeof address.sun_path) {
            close();
            return;
        }
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0 ||
            ::listen(m_fd, 16) < 0)
            close();
    }
    ~MuteServer() { close(); }
    bool isListening() const { return m_fd >= 0; }
    // Someone has connected and waits for an answer.
    bool hasCaller() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return m_fd >= 0 && ::poll(&p, 1, 0) == 1;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

} // namespace

TEST_F(SoundOutputTest, AServerThatNeverAnswersHoldsUpNeitherTheThreadNorItsRequests)
{
    const QString track = writeTrack(QStringLiteral("tone.mp3"), {{2.0, 440}});
    ASSERT_FALSE(track.isEmpty());
    // Made before the server, so that the server goes first at the end and mpv, no longer
    // held up, can be shut down at once however the test ends.
    TMpvEngine engine;
    Heard heard(engine);
    const QString socket = dir.filePath(QStringLiteral("mute-pulse"));
    MuteServer mute(socket);
    ASSERT_TRUE(mute.isListening());
    setEnv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));

    // The thread's heartbeat: a timer every 20 ms, and the longest time between two ticks.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGap = 0;
    QTimer heartbeat;
    heartbeat.setInterval(20);
    QObject::connect(&heartbeat, &QTimer::timeout, &heartbeat,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    heartbeat.start();
    qint64 slowestCall = 0;
    QString slowestRequest;
    auto call = [&](const QString &request) {
        QElapsedTimer t;
        t.start();
        const QString reply = engine.CallFunction(request);
        if (t.elapsed() > slowestCall) {
            slowestCall = t.elapsed();
            slowestRequest = request;
        }
        return reply;
    };

    call(play(track));
    WAIT_UNTIL(mute.hasCaller(), 20000);
    // mpv is now stuck opening the output: two seconds of what the player frame does
    // meanwhile (the position ten times a second, a pause, a resume, the volume), each
    // answered at once, and the thread goes on.
    sinceTick.restart();
    longestGap = 0;
    QElapsedTimer window;
    window.start();
    for (int i = 0; window.elapsed() < 2000; ++i) {
        EXPECT_EQ(call(FlashCall::Invoke(QStringLiteral("getPosition"))),
                  QStringLiteral("<number>0</number>"));
        EXPECT_FALSE(call(FlashCall::Invoke(QStringLiteral("getLoadingPosition"))).isEmpty());
        if (i == 5) {
            EXPECT_EQ(call(FlashCall::Invoke(QStringLiteral("pauseSong"))), QStringLiteral("<undefined/>"));
        } else if (i == 10) {
            EXPECT_EQ(call(FlashCall::Invoke(QStringLiteral("playSong"), {2, QString()})),
                      QStringLiteral("<undefined/>"));
        } else if (i == 15) {
            EXPECT_EQ(call(FlashCall::Invoke(QStringLiteral("setVolume"), {70})),
                      QStringLiteral("<undefined/>"));
        }
        quavix::test::waitUntil([] { return false; }, 100);
    }
    EXPECT_LT(longestGap, 500) << "the thread stood still that long";
    EXPECT_LT(slowestCall, 250) << slowestRequest.toStdString();
    // All of it while mpv was still held up: no output, no fallback yet.
    EXPECT_TRUE(mute.hasCaller());
    EXPECT_TRUE(heard.hints.isEmpty()) << heard.hints.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(engine.CurrentOutput().isEmpty()) << engine.CurrentOutput().toStdString();

    // The server goes away: no output opens, the track goes on on the silent one with the
    // hint, and what was asked meanwhile has been carried out.
    mute.close();
    WAIT_UNTIL(heard.hints == QStringList{TMpvEngine::NoDeviceHint()}, 30000)
        << "saw: " << heard.hints.join(QLatin1Char(',')).toStdString();
    WAIT_UNTIL(position(engine) > 300, 10000) << "saw: " << position(engine);
    EXPECT_EQ(engine.CurrentOutput(), QStringLiteral("null"));
    WAIT_UNTIL_EQ(engine.VolumeLevel(), 70.0, 5000);
    EXPECT_FALSE(engine.IsPaused());
    EXPECT_FALSE(heard.statuses.contains(4));
}

// The device of the user's choice: the engine lists the server's sinks, plays on the chosen
// one, and plays on the default with a word to the user when the chosen one is missing at
// the start or goes away while a track plays.
TEST_F(SoundOutputTest, TheChosenDeviceGetsTheSoundAndAMissingOneGivesWayToTheDefault)
{
    PulseServer pulse;
    ASSERT_TRUE(pulse.isRunning()) << pulse.errorText().toStdString();
    useServer(pulse);
    const QByteArray module = pulse
                                  .pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                          QStringLiteral("sink_name=quavix_second"),
                                          QStringLiteral("sink_properties=device.description=Second")})
                                  .trimmed();
    ASSERT_FALSE(module.isEmpty());
    const QString track = writeTrack(QStringLiteral("long.mp3"), {{6.0, 440}});
    ASSERT_FALSE(track.isEmpty());
    // The sink our stream plays into, by name ("" while there is none).
    auto sinkOfStream = [&pulse] {
        QMap<QString, QString> sinks;
        for (const QString &line :
             QString::fromUtf8(
                 pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}))
                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            sinks[line.section(QLatin1Char('\t'), 0, 0)] = line.section(QLatin1Char('\t'), 1, 1);
        const QString inputs = QString::fromUtf8(
            pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}));
        return sinks.value(inputs.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('\t'), 1, 1));
    };
    const QString second = QStringLiteral("pulse/quavix_second");
    {
        TMpvEngine engine;
        const QList<TAudioDevice> devices = TPlayerEngine::ParseDeviceList(
            engine.CallFunction(FlashCall::Invoke(QStringLiteral("getAudioDevices"))));
        EXPECT_TRUE(devices.contains(TAudioDevice{second, QStringLiteral("Second")}))
            << TPlayerEngine::DeviceListReply(devices).toStdString();
    }
    const struct {
        const char *name;
        QString device;
        QString sink;
        bool told;
    } cases[] = {
        {"chosen and there", second, QStringLiteral("quavix_second"), false},
        {"chosen and missing", QStringLiteral("pulse/not_there"), QStringLiteral("quavix_test"), true},
        {"none chosen", QString(), QStringLiteral("quavix_test"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TPlayerEngineSettings s;
        s.audioDevice = c.device;
        TMpvEngine engine(s);
        Heard heard(engine);
        engine.CallFunction(play(track));
        WAIT_UNTIL(heard.statuses.contains(2) || heard.ended(), 10000) << "saw " << heard.statuses.size();
        WAIT_UNTIL(!sinkOfStream().isEmpty(), 8000);
        EXPECT_EQ(sinkOfStream(), c.sink);
        EXPECT_EQ(heard.hints, c.told ? QStringList{TMpvEngine::DeviceGoneHint()} : QStringList());
        EXPECT_FALSE(heard.ended()) << "the track plays on";
    }

    // Gone while it plays: the sound goes on, on the default, and the user hears why.
    TPlayerEngineSettings s;
    s.audioDevice = second;
    TMpvEngine engine(s);
    Heard heard(engine);
    engine.CallFunction(play(track));
    WAIT_UNTIL(sinkOfStream() == QStringLiteral("quavix_second"), 10000)
        << "saw " << sinkOfStream().toStdString();
    pulse.pactl({QStringLiteral("unload-module"), QString::fromUtf8(module)});
    WAIT_UNTIL(!heard.hints.isEmpty(), 10000);
    EXPECT_EQ(heard.hints, QStringList{TMpvEngine::DeviceGoneHint()});
    EXPECT_EQ(engine.CurrentDevice(), QString());
    WAIT_UNTIL(sinkOfStream() == QStringLiteral("quavix_test"), 10000)
        << "saw " << sinkOfStream().toStdString();
    const qint64 at = position(engine);
    WAIT_UNTIL(position(engine) > at + 300, 5000);
    EXPECT_FALSE(heard.ended());
}
