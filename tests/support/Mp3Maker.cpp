/*
 * Computes sine tones as 16-bit mono samples, encodes them with LAME at 64 kbit/s and returns the
 * finished MP3 in memory. MakeMp3 is the one-tone case of MakeToneSequenceMp3, and WriteMp3 stores
 * its result at 22050 Hz. Encoder failures travel as an empty array, which WriteMp3 turns into
 * false.
 */
#include "tests/support/Mp3Maker.h"

#include <QFile>
#include <cmath>
#include <lame/lame.h>
#include <memory>
#include <vector>

namespace quavix::test {

QByteArray MakeMp3(double seconds, int sampleRate, double frequency)
{
    return MakeToneSequenceMp3({{seconds, frequency}}, sampleRate);
}

QByteArray MakeToneSequenceMp3(const std::vector<Tone> &tones, int sampleRate)
{
    // The deleter closes the encoder on each early return.
    std::unique_ptr<lame_global_flags, int (*)(lame_global_flags *)> lame(lame_init(), lame_close);
    if (!lame)
        return {};
    lame_set_num_channels(lame.get(), 1);
    lame_set_in_samplerate(lame.get(), sampleRate);
    lame_set_out_samplerate(lame.get(), sampleRate);
    lame_set_mode(lame.get(), MONO);
    lame_set_brate(lame.get(), 64);
    // Without an ID3 tag in front, the output begins with the frame that is replaced at the end.
    lame_set_write_id3tag_automatic(lame.get(), 0);
    if (lame_init_params(lame.get()) < 0)
        return {};
    std::vector<short> pcm;
    double phase = 0; // carried on, so one tone runs into the next without a click
    for (const Tone &tone : tones) {
        // Fractions of a sample are dropped: 0.5 s at 22050 Hz gives 11025 samples.
        const int length = int(tone.seconds * sampleRate);
        for (int i = 0; i < length; ++i) { // a tone that swells and fades, so it is not silence
            // Counted from the start of the whole sequence, so the swell also runs on across
            // tones. The factor moves between 0.2 and 1.0, which keeps peaks between 1800 and
            // 9000.
            const double t = double(pcm.size()) / sampleRate;
            pcm.push_back(short(9000 * std::sin(phase) * (0.6 + 0.4 * std::sin(2 * M_PI * t))));
            phase = std::fmod(phase + 2 * M_PI * tone.frequency / sampleRate, 2 * M_PI);
        }
    }
    const int count = int(pcm.size());
    // Room for the worst case: 22050 samples give 34762 bytes.
    std::vector<unsigned char> out(static_cast<size_t>(1.25 * count + 7200));
    int n = lame_encode_buffer(lame.get(), pcm.data(), pcm.data(), count, out.data(), int(out.size()));
    if (n < 0)
        return {};
    // The encoder holds back its last samples until the flush, which appends them after the first
    // n bytes.
    const int tail = lame_encode_flush(lame.get(), out.data() + n, int(out.size()) - n);
    if (tail < 0)
        return {};
    n += tail;
    // The Xing header tells players the exact length.
    QByteArray mp3(reinterpret_cast<const char *>(out.data()), n);
    // Asked with no buffer, LAME returns the size needed. This must follow the flush, when the
    // totals are known; the frame then overwrites its placeholder at the start.
    std::vector<unsigned char> frame(static_cast<size_t>(lame_get_lametag_frame(lame.get(), nullptr, 0)));
    if (!frame.empty() && lame_get_lametag_frame(lame.get(), frame.data(), frame.size()) == frame.size())
        mp3.replace(qsizetype(0), qsizetype(frame.size()),
                    QByteArrayView(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size())));
    return mp3;
}

bool WriteMp3(const QString &path, double seconds, double frequency)
{
    const QByteArray mp3 = MakeMp3(seconds, 22050, frequency);
    QFile f(path);
    // A failed encoding stops before the open, so an existing file is not truncated.
    return !mp3.isEmpty() && f.open(QIODevice::WriteOnly) && f.write(mp3) == mp3.size();
}

} // namespace quavix::test
