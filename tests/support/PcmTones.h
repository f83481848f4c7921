#pragma once
// Header only: tones written as WAV files, and a look at the samples an audio output wrote
// to a file (mpv's "pcm" output): how much silence lies between two tones that have none of
// their own. A steady tone never has two quiet samples in a row, so every run of quiet
// samples in the output is silence the player added.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <cmath>
#include <vector>

namespace quavix::test {

// A mono 16-bit tone of `seconds`, full cycles or not, starting and ending at full level
// (no fade, no silence at either end). False when the file cannot be written.
inline bool WriteToneWav(const QString &path, double seconds, double hz, int rate = 44100, double level = 0.5)
{
    const qint64 frames = qint64(std::llround(seconds * rate));
    QByteArray data;
    data.resize(frames * 2);
    for (qint64 i = 0; i < frames; ++i) {
        // A cosine-like phase offset keeps the first and last samples away from zero.
        const double v = level * std::sin(2 * M_PI * hz * double(i) / rate + M_PI / 2);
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
    QByteArray wav = "RIFF" + u32(quint32(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
                     u32(quint32(rate)) + u32(quint32(rate * 2)) + u16(2) + u16(16) + "data" +
                     u32(quint32(data.size())) + data;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(wav) == wav.size();
}

struct PcmSound {
    int rate = 0;
    int channels = 0;
    // The first channel, as numbers in -1..1.
    std::vector<double> samples;
    double Ms(qint64 frames) const { return rate > 0 ? 1000.0 * double(frames) / rate : 0; }
};

// The samples of a 16-bit PCM or 32-bit float WAV file. The length fields are not trusted:
// an output that was not closed has not written them yet, so the data runs to the end.
inline PcmSound ReadWav(const QString &path)
{
    PcmSound out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray b = f.readAll();
    if (b.size() < 12 || !b.startsWith("RIFF") || b.mid(8, 4) != "WAVE")
        return out;
    int format = 0, bits = 0;
    qsizetype at = 12;
    while (at + 8 <= b.size()) {
        const QByteArray id = b.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(b.constData() + at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && body + 16 <= b.size()) {
            format = qFromLittleEndian<quint16>(b.constData() + body);
            out.channels = qFromLittleEndian<quint16>(b.constData() + body + 2);
            out.rate = int(qFromLittleEndian<quint32>(b.constData() + body + 4));
            bits = qFromLittleEndian<quint16>(b.constData() + body + 14);
            // WAVE_FORMAT_EXTENSIBLE: the real format is the first word of the sub-format.
            if (format == 0xFFFE && size >= 40 && body + 26 <= b.size())
                format = qFromLittleEndian<quint16>(b.constData() + body + 24);
        } else if (id == "data") {
            if (out.channels <= 0)
                return out;
            const int width = bits / 8;
            const qsizetype frameBytes = qsizetype(width) * out.channels;
            for (qsizetype p = body; p + frameBytes <= b.size(); p += frameBytes) {
                if (format == 1 && bits == 16)
                    out.samples.push_back(qFromLittleEndian<qint16>(b.constData() + p) / 32768.0);
                else if (format == 3 && bits == 32)
                    out.samples.push_back(qFromLittleEndian<float>(b.constData() + p));
                else
                    return PcmSound{};
            }
            return out;
        }
        at = body + size + (size & 1);
    }
    return out;
}

// The longest run of quiet samples (below about -50 dBFS), in frames, and where it starts.
struct QuietRun {
    qint64 start = 0;
    qint64 frames = 0;
};

inline QuietRun LongestQuietRun(const PcmSound &sound, double below = 0.003)
{
    QuietRun best, current;
    for (qint64 i = 0; i < qint64(sound.samples.size()); ++i) {
        if (std::fabs(sound.samples[size_t(i)]) < below) {
            if (current.frames++ == 0)
                current.start = i;
            if (current.frames > best.frames)
                best = current;
        } else {
            current.frames = 0;
        }
    }
    return best;
}

// The strength of one frequency over frames [from, to) of the first channel (Goertzel), as
// an amplitude 0..1.
inline double ToneLevel(const PcmSound &sound, qint64 from, qint64 to, double hz)
{
    from = std::max<qint64>(from, 0);
    to = std::min<qint64>(to, qint64(sound.samples.size()));
    if (to <= from || sound.rate <= 0)
        return 0;
    const double w = 2 * M_PI * hz / sound.rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (qint64 i = from; i < to; ++i) {
        const double s0 = sound.samples[size_t(i)] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / double(to - from);
}

} // namespace quavix::test
