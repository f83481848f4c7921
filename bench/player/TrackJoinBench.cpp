// The silence added where one track joins the next: the player's engine and the `mpv`
// program (--gapless-audio=yes) each play the same two generated tones into a WAV file
// (libmpv's "pcm" output), and the samples are examined. The tones have no silence of
// their own, so the longest quiet stretch is what the player added; sound lost at the join
// counts too (the file is shorter than the two tones). Goal: at most 5 ms.
#include "client/player/uFlashCall.h"
#include "client/player/uMpvEngine.h"
#include "tests/support/PcmTones.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace quavix::test;

namespace {

constexpr double ToneSeconds = 3.0;

// The silence added at the joins of the file, in ms: the longest quiet stretch plus the
// sound missing from its length; -1 when there is no file.
double addedMs(const QString &file, int tracks)
{
    const PcmSound out = ReadWav(file);
    if (out.samples.empty())
        return -1;
    const double missing = std::max(0.0, 1000.0 * ToneSeconds * tracks - out.Ms(qint64(out.samples.size())));
    return out.Ms(LongestQuietRun(out).frames) + missing;
}

double engineMs(const QStringList &tracks, const QString &file)
{
    TPlayerEngineSettings s;
    s.audioOutput = QStringLiteral("pcm");
    s.mpvOptions = {
        {"ao-pcm-file", QFile::encodeName(file)}, {"audio-samplerate", "44100"}, {"audio-channels", "mono"}};
    int ended = 0, joins = 0;
    {
        TMpvEngine engine(s);
        QObject::connect(&engine, &TPlayerEngine::FlashCall, [&](const QString &text) {
            const int status = FlashCall::Parse(text).values.value(0).toInt();
            if (status == TPlayerEngine::StatusNextStarted && ++joins < tracks.size() - 1)
                engine.CallFunction(FlashCall::Invoke(QStringLiteral("prepareNext"), {tracks[joins + 1]}));
            if (status == TPlayerEngine::StatusFinished || status == TPlayerEngine::StatusFailed)
                ended = status;
        });
        engine.CallFunction(FlashCall::Invoke(QStringLiteral("playSong"), {0, tracks[0]}));
        engine.CallFunction(FlashCall::Invoke(QStringLiteral("prepareNext"), {tracks[1]}));
        if (!waitUntil([&] { return ended != 0; }, 30000) || ended != TPlayerEngine::StatusFinished)
            return -1;
    }
    return addedMs(file, int(tracks.size()));
}

double mpvMs(const QStringList &tracks, const QString &file)
{
    QProcess mpv;
    QStringList args{QStringLiteral("--no-config"),
                     QStringLiteral("--really-quiet"),
                     QStringLiteral("--ao=pcm"),
                     QStringLiteral("--ao-pcm-file=") + file,
                     QStringLiteral("--gapless-audio=yes"),
                     QStringLiteral("--audio-samplerate=44100"),
                     QStringLiteral("--audio-channels=mono")};
    args += tracks;
    mpv.start(QStringLiteral("mpv"), args);
    if (!mpv.waitForFinished(30000) || mpv.exitCode() != 0)
        return -1;
    return addedMs(file, int(tracks.size()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QStringList tracks;
    // Three tones, the last at another sample rate: two joins, one of them converting.
    const int rates[] = {44100, 44100, 48000};
    for (int i = 0; i < 3; ++i) {
        tracks << dir.filePath(QStringLiteral("tone%1.wav").arg(i));
        if (!WriteToneWav(tracks.last(), ToneSeconds, 330 + 110 * i, rates[i])) {
            std::fprintf(stderr, "cannot write the tones\n");
            return 1;
        }
    }
    const double player = engineMs(tracks, dir.filePath(QStringLiteral("player.wav")));
    const double mpv = mpvMs(tracks, dir.filePath(QStringLiteral("mpv.wav")));
    if (player < 0) {
        std::fprintf(stderr, "the engine did not play the tones through\n");
        return 1;
    }
    std::printf("gapless_join_ms: %.2f (goal <= 5; mpv --gapless-audio=yes: %.2f) %s\n", player, mpv,
                player <= 5 ? "met" : "MISSED");
    return player <= 5 ? 0 : 1;
}
