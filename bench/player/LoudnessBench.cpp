// Loudness levelling: two 1 kHz tones 10 LU apart at the source, untagged, played one after
// the other by the player's engine with levelling on, into a WAV file (libmpv's "pcm"
// output); the figure is how far apart they come out, once the engine has measured them.
// Both are the same sine, so the difference of their levels is the difference of their
// integrated loudness. Goal: at most 1 LU (the source difference is printed beside it).
#include "client/player/uFlashCall.h"
#include "client/player/uMpvEngine.h"
#include "platform/IniFile.h"
#include "tests/support/PcmTones.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

using namespace quavix::test;

namespace {

double levelDb(const PcmSound &s, double from, double to)
{
    double sum = 0;
    qint64 n = 0;
    for (qint64 i = qint64(from * s.rate); i < qint64(to * s.rate) && i < qint64(s.samples.size()); ++i, ++n)
        sum += s.samples[size_t(i)] * s.samples[size_t(i)];
    return n > 0 ? 10 * std::log10(sum / double(n)) : -200;
}

bool playPair(const QTemporaryDir &dir, const QString &a, const QString &b, const QString &out)
{
    TPlayerEngineSettings s;
    s.audioOutput = QStringLiteral("pcm");
    s.levelLoudness = true;
    s.loudnessCacheFile = dir.filePath(QStringLiteral("Loudness.ini"));
    s.mpvOptions = {
        {"ao-pcm-file", QFile::encodeName(out)}, {"audio-samplerate", "44100"}, {"audio-channels", "mono"}};
    TMpvEngine engine(s);
    bool ended = false;
    QObject::connect(&engine, &TPlayerEngine::FlashCall, [&](const QString &text) {
        const int status = FlashCall::Parse(text).values.value(0).toInt();
        ended = ended || status == TPlayerEngine::StatusFinished || status == TPlayerEngine::StatusFailed;
    });
    engine.CallFunction(FlashCall::Invoke(QStringLiteral("playSong"), {0, a, QStringLiteral("A")}));
    engine.CallFunction(FlashCall::Invoke(QStringLiteral("prepareNext"), {b, QStringLiteral("B")}));
    // The figures are in once both are in the cache file.
    return waitUntil(
        [&] {
            const IniFile ini(s.loudnessCacheFile);
            return ended && ini.contains(QStringLiteral("Loudness"), QStringLiteral("A")) &&
                   ini.contains(QStringLiteral("Loudness"), QStringLiteral("B"));
        },
        60000);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString quiet = dir.filePath(QStringLiteral("quiet.wav")),
                  loud = dir.filePath(QStringLiteral("loud.wav"));
    if (!WriteToneWav(quiet, 4.0, 1000, 44100, std::pow(10.0, -25 / 20.0) * std::sqrt(2.0)) ||
        !WriteToneWav(loud, 4.0, 1000, 44100, std::pow(10.0, -15 / 20.0) * std::sqrt(2.0))) {
        std::fprintf(stderr, "cannot write the tones\n");
        return 1;
    }
    const QString out = dir.filePath(QStringLiteral("out.wav"));
    // The first time through measures; the second is what a listener hears from then on.
    if (!playPair(dir, quiet, loud, dir.filePath(QStringLiteral("first.wav"))) ||
        !playPair(dir, quiet, loud, out)) {
        std::fprintf(stderr, "the engine did not measure and play the tones\n");
        return 1;
    }
    const PcmSound s = ReadWav(out);
    const double difference = std::fabs(levelDb(s, 4.5, 7.5) - levelDb(s, 0.5, 3.5));
    std::printf("loudness_difference_lu: %.2f (goal <= 1; at the source 10.00) %s\n", difference,
                difference <= 1 ? "met" : "MISSED");
    return difference <= 1 ? 0 : 1;
}
