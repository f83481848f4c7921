#include "platform/Encoding.h"

#include <QList>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

// iconv handles are not thread-safe, so each call opens its own; opening is cheap
// next to the conversions this program does.
struct IconvHandle {
    iconv_t cd;
    IconvHandle(const char *to, const char *from) : cd(iconv_open(to, from)) {}
    ~IconvHandle()
    {
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
    bool valid() const { return cd != reinterpret_cast<iconv_t>(-1); }
    IconvHandle(const IconvHandle &) = delete;
    IconvHandle &operator=(const IconvHandle &) = delete;
};

// Converts byte by byte runs; an input position that cannot be converted is replaced
// by `replacement` (in the target encoding) and skipped by `skip` bytes.
QByteArray convert(const char *to, const char *from, const QByteArray &in, const QByteArray &replacement,
                   int skip)
{
    QByteArray out;
    if (in.isEmpty())
        return out;
    IconvHandle h(to, from);
    if (!h.valid())
        return out;
    out.resize(in.size() * 4 + 16);
    char *inPtr = const_cast<char *>(in.constData());
    size_t inLeft = static_cast<size_t>(in.size());
    char *outPtr = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    while (inLeft > 0) {
        size_t r = iconv(h.cd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (r != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = static_cast<size_t>(out.size() - used);
            continue;
        }
        // EILSEQ or EINVAL: replace and move on.
        if (outLeft < static_cast<size_t>(replacement.size())) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2 + replacement.size());
            outPtr = out.data() + used;
            outLeft = static_cast<size_t>(out.size() - used);
        }
        memcpy(outPtr, replacement.constData(), static_cast<size_t>(replacement.size()));
        outPtr += replacement.size();
        outLeft -= static_cast<size_t>(replacement.size());
        const size_t step = qMin(static_cast<size_t>(skip), inLeft);
        inPtr += step;
        inLeft -= step;
        iconv(h.cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(outPtr - out.data());
    return out;
}

QByteArray toUtf32(const QString &text)
{
    QByteArray utf32;
    utf32.reserve(text.size() * 4);
    for (char32_t c : text.toUcs4()) {
        const char b[4] = {char(c & 0xff), char((c >> 8) & 0xff), char((c >> 16) & 0xff), char(c >> 24)};
        utf32.append(b, 4);
    }
    return utf32;
}

// The four-byte codes of GB18030: byte 2 is a digit, which no two-byte code of code
// page 936 has as its second byte.
bool isFourByteCode(const char *p, qsizetype left)
{
    auto lead = [](char c) {
        return static_cast<unsigned char>(c) >= 0x81 && static_cast<unsigned char>(c) <= 0xFE;
    };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return left >= 4 && lead(p[0]) && digit(p[1]) && lead(p[2]) && digit(p[3]);
}

} // namespace

namespace Encoding {

QByteArray toGb18030(const QString &text)
{
    QByteArray out;
    const QList<uint> chars = text.toUcs4();
    QString run; // characters code page 936 holds, converted together
    auto flush = [&] {
        out += convert("CP936", "UTF-32LE", toUtf32(run), QByteArrayLiteral("?"), 4);
        run.clear();
    };
    for (const uint c : chars) {
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
        if (c < 0x80 || convert("CP936", "UTF-32LE", toUtf32(one), QByteArray(), 4).size() > 0) {
            run += one;
            continue;
        }
        flush();
        const QByteArray code = convert("GB18030", "UTF-32LE", toUtf32(one), QByteArray(), 4);
        // Only a four-byte code reads back the same through fromGb18030().
        out +=
            isFourByteCode(code.constData(), code.size()) && code.size() == 4 ? code : QByteArrayLiteral("?");
    }
    flush();
    return out;
}

QString fromGb18030(const QByteArray &bytes)
{
    QString out;
    qsizetype runStart = 0;
    qsizetype i = 0;
    auto flush = [&](qsizetype end) {
        if (end > runStart)
            out += fromCp936(bytes.mid(runStart, end - runStart));
    };
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
        } else if (isFourByteCode(bytes.constData() + i, bytes.size() - i)) {
            flush(i);
            out += QString::fromUtf8(
                convert("UTF-8", "GB18030", bytes.mid(i, 4), QByteArrayLiteral("\xEF\xBF\xBD"), 4));
            i += 4;
            runStart = i;
        } else {
            // A two-byte code of code page 936 (or a single byte it replaces).
            i += (b >= 0x81 && b <= 0xFE && i + 1 < bytes.size()) ? 2 : 1;
        }
    }
    flush(i);
    return out;
}

QByteArray toCp936(const QString &text)
{
    // UTF-32 input lets a failed character be skipped exactly (4 bytes per character).
    return convert("CP936", "UTF-32LE", toUtf32(text), QByteArrayLiteral("?"), 4);
}

QString fromCp936(const QByteArray &bytes)
{
    const QByteArray utf8 = convert("UTF-8", "CP936", bytes, QByteArrayLiteral("\xEF\xBF\xBD"), 1);
    return QString::fromUtf8(utf8);
}

bool looksLikeUtf8(const QByteArray &bytes)
{
    bool nonAscii = false;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            nonAscii = true;
            break;
        }
    }
    if (!nonAscii)
        return false;
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = dec.decode(bytes);
    return !dec.hasError();
}

} // namespace Encoding
