// Loudness levelling heard in the samples libmpv writes to a file (its "pcm" output): two
// tones 10 LU apart at the source, one after the other without a gap, come out at one
// loudness. A file with ReplayGain tags is turned by its tag; one without by the loudness
// the engine measured once and kept in its cache file.
#include "client/player/uFlashCall.h"
#include "client/player/uLoudness.h"
#include "client/player/uMpvEngine.h"
#include "platform/IniFile.h"
#include "tests/support/PcmTones.h"
#include "tests/support/WaitUntil.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace quavix::test;

namespace {

QString invoke(const char *name, const QVariantList &args = {})
{
    return FlashCall::Invoke(QString::fromLatin1(name), args);
}

// The level of samples [from, to) seconds in dB of full scale. Both tones are 1 kHz sines,
// so the difference of these levels is the difference of their integrated loudness (the
// K-weighting and the gating of EBU R128 treat both alike), and at 1 kHz the level is
// within a few tenths of the loudness in LUFS.
double levelDb(const PcmSound &s, double from, double to)
{
    double sum = 0;
    qint64 n = 0;
    for (qint64 i = qint64(from * s.rate); i < qint64(to * s.rate) && i < qint64(s.samples.size()); ++i, ++n)
        sum += s.samples[size_t(i)] * s.samples[size_t(i)];
    return n > 0 ? 10 * std::log10(sum / double(n)) : -200;
}

class LoudnessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A 1 kHz tone `dbfs` loud (RMS), 2 s; with a ReplayGain track gain tag when given
    // (sox writes it as a FLAC comment).
    QString tone(const QString &name, double dbfs, const QString &tagGain = QString())
    {
        const QString path = dir.filePath(name);
        const double peak = std::pow(10.0, dbfs / 20.0) * std::sqrt(2.0);
        if (tagGain.isEmpty()) {
            EXPECT_TRUE(WriteToneWav(path, 2.0, 1000, 44100, peak));
            return path;
        }
        QProcess sox;
        sox.start(QStringLiteral("sox"),
                  {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                   QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                   QStringLiteral("--comment"),
                   QStringLiteral("REPLAYGAIN_TRACK_GAIN=") + tagGain + QStringLiteral(" dB"),
                   QStringLiteral("--add-comment"),
                   QStringLiteral("REPLAYGAIN_TRACK_PEAK=") + QString::number(peak, 'f', 6), path,
                   QStringLiteral("synth"), QStringLiteral("2.0"), QStringLiteral("sine"),
                   QStringLiteral("1000"), QStringLiteral("vol"), QString::number(peak, 'f', 6)});
        EXPECT_TRUE(sox.waitForFinished(20000) && sox.exitCode() == 0)
            << sox.readAllStandardError().toStdString();
        return path;
    }
    TPlayerEngineSettings settings(bool level, const QString &out)
    {
        TPlayerEngineSettings s;
        s.audioOutput = QStringLiteral("pcm");
        s.levelLoudness = level;
        s.loudnessCacheFile = cacheFile();
        s.mpvOptions = {{"ao-pcm-file", QFile::encodeName(out)},
                        {"audio-samplerate", "44100"},
                        {"audio-channels", "mono"}};
        return s;
    }
    QString cacheFile() const { return dir.filePath(QStringLiteral("Loudness.ini")); }
    // Plays a, then b joined on without a gap; the samples written.
    PcmSound playPair(bool level, const QString &a, const QString &b)
    {
        const QString out = dir.filePath(QStringLiteral("out.wav"));
        QFile::remove(out);
        {
            TMpvEngine engine(settings(level, out));
            bool ended = false;
            QObject::connect(&engine, &TPlayerEngine::FlashCall, [&](const QString &text) {
                const int status = FlashCall::Parse(text).values.value(0).toInt();
                ended =
                    ended || status == TPlayerEngine::StatusFinished || status == TPlayerEngine::StatusFailed;
            });
            engine.CallFunction(invoke("playSong", {0, a, QStringLiteral("A")}));
            engine.CallFunction(invoke("prepareNext", {b, QStringLiteral("B")}));
            EXPECT_TRUE(waitUntil([&] { return ended; }, 20000));
        }
        return ReadWav(out);
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(LoudnessTest, TracksTenLuApartComeOutAtOneLoudness)
{
    const QString quiet = tone(QStringLiteral("quiet.wav"), -25);
    const QString loud = tone(QStringLiteral("loud.wav"), -15);
    // Tagged 3 dB short of what levelling would give: the tag is what counts.
    const QString tagged = tone(QStringLiteral("tagged.flac"), -15, QStringLiteral("-6.00"));
    struct Case {
        const char *name;
        bool level;
        QString b;
        double a, bLevel; // the expected levels at the output, in dBFS
    };
    const double target = TLoudnessCache::TargetLufs;
    const Case cases[] = {
        {"levelling off", false, loud, -25, -15},
        {"no tags: both measured", true, loud, target, target},
        {"a tag wins over the measure", true, tagged, target, -21},
    };
    // The first time through, the untagged tracks are measured (their sound may come before
    // the figure); the engine keeps the figures by track.
    {
        TMpvEngine engine(settings(true, dir.filePath(QStringLiteral("first.wav"))));
        engine.CallFunction(invoke("playSong", {0, quiet, QStringLiteral("A")}));
        engine.CallFunction(invoke("prepareNext", {loud, QStringLiteral("B")}));
        WAIT_UNTIL(IniFile(cacheFile()).contains(QStringLiteral("Loudness"), QStringLiteral("A")) &&
                       IniFile(cacheFile()).contains(QStringLiteral("Loudness"), QStringLiteral("B")),
                   30000)
            << IniFile(cacheFile()).text().toStdString();
    }
    const double measuredQuiet =
        IniFile(cacheFile()).readString(QStringLiteral("Loudness"), QStringLiteral("A")).toDouble();
    const double measuredLoud =
        IniFile(cacheFile()).readString(QStringLiteral("Loudness"), QStringLiteral("B")).toDouble();
    EXPECT_NEAR(measuredLoud - measuredQuiet, 10.0, 0.2);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The tagged track is another track: its key's figure is the loud tone's.
        const PcmSound out = playPair(c.level, quiet, c.b);
        ASSERT_EQ(out.rate, 44100);
        const double a = levelDb(out, 0.5, 1.5), b = levelDb(out, 2.5, 3.5);
        EXPECT_NEAR(a, c.a, 0.7);
        EXPECT_NEAR(b, c.bLevel, 0.7);
        if (c.level && c.b == loud) {
            EXPECT_LE(std::fabs(b - a), 1.0) << "loudness difference in LU";
        }
    }
}
