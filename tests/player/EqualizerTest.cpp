// The equaliser heard in the samples libmpv writes to a file (its "pcm" output): a sound of
// ten tones, one at each band's centre, comes out of every preset with each tone raised or
// lowered by its band's gain.
#include "client/player/uEqualizer.h"
#include "client/player/uFlashCall.h"
#include "client/player/uMpvEngine.h"
#include "tests/support/PcmTones.h"
#include "tests/support/WaitUntil.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>

using namespace quavix::test;

namespace {

constexpr int Rate = 44100;

QString invoke(const char *name, const QVariantList &args = {})
{
    return FlashCall::Invoke(QString::fromLatin1(name), args);
}

// The strength of one frequency over samples [from, to) (Goertzel).
double toneLevel(const std::vector<double> &x, size_t from, size_t to, double hz)
{
    const double w = 2 * M_PI * hz / Rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / double(to - from);
}

// Ten tones at once, each at the centre of its band, 3 s, mono 16-bit.
bool writeBandTones(const QString &path)
{
    const int frames = 3 * Rate;
    QByteArray data(frames * 2, '\0');
    for (int i = 0; i < frames; ++i) {
        double v = 0;
        for (int hz : Equalizer::Bands)
            v += 0.025 * std::sin(2 * M_PI * hz * i / Rate);
        qToLittleEndian<qint16>(qint16(std::lround(v * 32767)), data.data() + 2 * i);
    }
    auto u32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian<quint32>(v, b.data());
        return b;
    };
    auto u16 = [](quint16 v) {
        QByteArray b(2, '\0');
        qToLittleEndian<quint16>(v, b.data());
        return b;
    };
    const QByteArray wav = "RIFF" + u32(quint32(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
                           u32(Rate) + u32(Rate * 2) + u16(2) + u16(16) + "data" + u32(quint32(data.size())) +
                           data;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(wav) == wav.size();
}

class EqualizerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(writeBandTones(tones()));
    }
    QString tones() const { return dir.filePath(QStringLiteral("tones.wav")); }
    // The level of each band's tone in the output, in dB; `live` sets the gains by request
    // while the track is paused at its start instead of at the engine's start.
    std::array<double, Equalizer::BandCount> play(const QString &gains, bool live = false)
    {
        const QString out = dir.filePath(QStringLiteral("out.wav"));
        QFile::remove(out);
        {
            TPlayerEngineSettings s;
            s.audioOutput = QStringLiteral("pcm");
            s.mpvOptions = {{"ao-pcm-file", QFile::encodeName(out)},
                            {"audio-samplerate", "44100"},
                            {"audio-channels", "mono"}};
            if (!live)
                s.equalizerGains = gains;
            TMpvEngine engine(s);
            bool ended = false;
            QObject::connect(&engine, &TPlayerEngine::FlashCall, [&](const QString &text) {
                const int status = FlashCall::Parse(text).values.value(0).toInt();
                ended =
                    ended || status == TPlayerEngine::StatusFinished || status == TPlayerEngine::StatusFailed;
            });
            engine.CallFunction(invoke("playSong", {0, tones()}));
            if (live) {
                engine.CallFunction(invoke("pauseSong"));
                engine.CallFunction(invoke("setEqualizer", {gains}));
                engine.CallFunction(invoke("playSong", {2, QString()}));
            }
            EXPECT_TRUE(waitUntil([&] { return ended; }, 20000));
        }
        const PcmSound sound = ReadWav(out);
        std::array<double, Equalizer::BandCount> levels{};
        // Away from the start, where the filters settle.
        for (int i = 0; i < Equalizer::BandCount; ++i)
            levels[size_t(i)] = 20 * std::log10(toneLevel(sound.samples, Rate / 2, 5 * Rate / 2,
                                                          Equalizer::Bands[size_t(i)]) +
                                                1e-12);
        return levels;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(EqualizerTest, EveryPresetShapesItsBandsAsItsGainsSay)
{
    const auto flat = play(QString());
    for (const Equalizer::Preset &p : Equalizer::Presets())
        for (bool live : {false, true}) {
            if (live && p.name != QStringLiteral("摇滚"))
                continue; // one preset is enough to show the request
            SCOPED_TRACE(p.name.toStdString() + (live ? " (set live)" : ""));
            const auto shaped = play(Equalizer::GainsText(p.gains), live);
            for (int i = 0; i < Equalizer::BandCount; ++i)
                EXPECT_NEAR(shaped[size_t(i)] - flat[size_t(i)], p.gains[size_t(i)], 1.5)
                    << Equalizer::Bands[size_t(i)] << " Hz";
        }
}

// What Config.ini holds and the request carries: ten numbers within the range, anything
// else flat.
TEST(EqualizerGains, TextRoundTripsAndBadTextIsFlat)
{
    const std::array<double, Equalizer::BandCount> g = {1, -2, 3.5, 0, 12, -12, 0, 0, 0, 7};
    EXPECT_EQ(Equalizer::ParseGains(Equalizer::GainsText(g)), g);
    const struct {
        const char *text;
        bool flat;
    } cases[] = {{"", true}, {"1,2,3", true}, {"a,0,0,0,0,0,0,0,0,0", true}, {"30,0,0,0,0,0,0,0,0,0", false}};
    for (const auto &c : cases)
        EXPECT_EQ(Equalizer::IsFlat(Equalizer::ParseGains(QString::fromLatin1(c.text))), c.flat) << c.text;
    EXPECT_EQ(Equalizer::ParseGains(QStringLiteral("30,0,0,0,0,0,0,0,0,0"))[0], Equalizer::MaxGainDb);
    EXPECT_TRUE(Equalizer::FilterChain(Equalizer::FindPreset(Equalizer::OffName())->gains).isEmpty());
}
