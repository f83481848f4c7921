// Lyric files as peers and the catalogue hand them over: the text decoding (UTF-8 with or
// without a mark, UTF-16 with a mark, code page 936) and the time tags. What was parsed,
// written back as a lyric file, parses to the same lines; the line shown at a position is
// the last one not after it.
#include "client/player/uLyric.h"

#include "fuzz/support/FuzzSupport.h"

#include <QStringConverter>
#include <limits>

namespace {

QByteArray asLyricFile(const TLyric &l)
{
    QString text;
    for (const TLyricLine &line : l.Lines()) {
        const qint64 t = line.timeMs;
        text += QStringLiteral("[%1:%2.%3]")
                    .arg(t / 60000, 2, 10, QLatin1Char('0'))
                    .arg(t / 1000 % 60, 2, 10, QLatin1Char('0'))
                    .arg(t % 1000, 3, 10, QLatin1Char('0')) +
                line.text + QLatin1Char('\n');
    }
    // UTF-16 with its mark holds any text exactly, unpaired surrogates included.
    QByteArray out("\xff\xfe", 2);
    out.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    const qint64 position = in.number<qint64>();
    const QByteArray bytes = in.rest();
    (void)TLyric::DecodeText(bytes);
    TLyric l;
    const bool any = l.Parse(bytes);
    FUZZ_CHECK(any == !l.Lines().isEmpty());
    for (qsizetype i = 1; i < l.Lines().size(); ++i)
        FUZZ_CHECK(l.Lines()[i - 1].timeMs <= l.Lines()[i].timeMs);

    const int at = l.IndexAt(position);
    FUZZ_CHECK(at >= -1 && at < l.Lines().size());
    (void)l.IndexAt(std::numeric_limits<qint64>::max());
    (void)l.IndexAt(std::numeric_limits<qint64>::min());
    for (qsizetype i = 0; i < l.Lines().size() && l.OffsetMs() == 0; ++i)
        FUZZ_CHECK(l.IndexAt(l.Lines()[i].timeMs) >= i);

    if (any) {
        TLyric again;
        FUZZ_CHECK(again.Parse(asLyricFile(l)));
        FUZZ_CHECK(again.Lines() == l.Lines());
    }
    return 0;
}
