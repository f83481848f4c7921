#include "tests/support/Mp3Maker.h"

#include <QFile>
#include <cmath>
#include <lame/lame.h>
#include <memory>
#include <vector>

namespace quavix::test {

QByteArray MakeMp3(double seconds, int sampleRate, double frequency)
{
    std::unique_ptr<lame_global_flags, int (*)(lame_global_flags *)> lame(lame_init(), lame_close);
    if (!lame)
        return {};
    lame_set_num_channels(lame.get(), 1);
    lame_set_in_samplerate(lame.get(), sampleRate);
    lame_set_out_samplerate(lame.get(), sampleRate);
    lame_set_mode(lame.get(), MONO);
    lame_set_brate(lame.get(), 64);
    lame_set_write_id3tag_automatic(lame.get(), 0);
    if (lame_init_params(lame.get()) < 0)
        return {};
    const int count = int(seconds * sampleRate);
    std::vector<short> pcm(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) // a tone that swells and fades, so it is not silence
        pcm[size_t(i)] = short(9000 * std::sin(2 * M_PI * frequency * i / sampleRate) *
                               (0.6 + 0.4 * std::sin(2 * M_PI * i / double(sampleRate))));
    std::vector<unsigned char> out(static_cast<size_t>(1.25 * count + 7200));
    int n = lame_encode_buffer(lame.get(), pcm.data(), pcm.data(), count, out.data(), int(out.size()));
    if (n < 0)
        return {};
    const int tail = lame_encode_flush(lame.get(), out.data() + n, int(out.size()) - n);
    if (tail < 0)
        return {};
    n += tail;
    // The Xing header tells players the exact length.
    QByteArray mp3(reinterpret_cast<const char *>(out.data()), n);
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
    return !mp3.isEmpty() && f.open(QIODevice::WriteOnly) && f.write(mp3) == mp3.size();
}

} // namespace quavix::test
