/*
 * Turns the bytes of an LRC file into a time-sorted list of lines and finds the line for a playing
 * position. Parse clears the old content, decodes the bytes, then takes each row as timed text or
 * as an information tag. IndexAt relies on the sorting done at the end of Parse, and adds the
 * file's offset at lookup, so the stored times stay as written.
 */
#include "client/player/uLyric.h"

#include "platform/Encoding.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QtNumeric>
#include <algorithm>
#include <limits>

QString TLyric::DecodeText(const QByteArray &bytes)
{
    // Byte-order marks are tested first because they settle the encoding; the mark is cut off so
    // it does not end up in the first row.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE
                                                            : QStringDecoder::Utf16BE);
        return decoder.decode(bytes.mid(2));
    }
    // Plain ASCII reads the same either way; strictly valid UTF-8 with other characters is
    // UTF-8; anything else is the older code page.
    bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
    if (ascii || Encoding::looksLikeUtf8(bytes))
        return QString::fromUtf8(bytes);
    return Encoding::fromCp936(bytes);
}

void TLyric::Clear()
{
    m_lines.clear();
    m_title.clear();
    m_artist.clear();
    m_album.clear();
    m_offset = 0;
}

bool TLyric::Parse(const QByteArray &bytes)
{
    static const QRegularExpression timeTag(QStringLiteral(R"(\[(\d{1,3}):(\d{1,2})(?:[.:](\d{1,3}))?\])"));
    static const QRegularExpression infoTag(QStringLiteral(R"(^\[([A-Za-z]+):(.*)\]\s*$)"));
    Clear();
    const QString text = DecodeText(bytes);
    const QList<QStringView> rows = QStringView(text).split(QLatin1Char('\n'));
    for (QStringView raw : rows) {
        QString row = raw.trimmed().toString();
        if (row.isEmpty())
            continue;
        QList<qint64> times;
        qsizetype pos = 0;
        for (;;) {
            // The match must begin exactly at pos, so a time in brackets further into the text
            // stays part of the text.
            const QRegularExpressionMatch m = timeTag.match(row, pos, QRegularExpression::NormalMatch,
                                                            QRegularExpression::AnchorAtOffsetMatchOption);
            if (!m.hasMatch())
                break;
            const qint64 minutes = m.captured(1).toLongLong();
            const qint64 seconds = m.captured(2).toLongLong();
            const QString frac = m.captured(3);
            qint64 ms = 0;
            if (!frac.isEmpty()) // ".5" is half a second, ".05" five hundredths, ".005" five ms
                ms = frac.toLongLong() * (frac.size() == 1 ? 100 : frac.size() == 2 ? 10 : 1);
            // A tag such as "[00:75.00]" gives no time but is still stepped over. A row with only
            // such tags is left out.
            if (seconds < 60)
                times.append((minutes * 60 + seconds) * 1000 + ms);
            pos += m.capturedLength();
            // Tags may stand apart: "[00:01.00] [00:30.00]text" is one line at two times.
            while (pos < row.size() && row.at(pos).isSpace())
                ++pos;
        }
        // "[01:02.50]la" gives (1 * 60 + 2) * 1000 + 50 * 10 = 62500 ms. A row with tags and no
        // text is kept as an empty line, which ends the display of the one before it.
        if (!times.isEmpty()) {
            const QString line = row.mid(pos).trimmed();
            for (qint64 t : times)
                m_lines.append({t, line});
            continue;
        }
        const QRegularExpressionMatch info = infoTag.match(row);
        if (!info.hasMatch())
            continue; // not a lyric line: skipped
        // Tag names are matched without regard to case; when a tag is repeated, its last value
        // stands. An offset that is not a number reads as 0.
        const QString key = info.captured(1).toLower();
        const QString value = info.captured(2).trimmed();
        if (key == QLatin1String("ti"))
            m_title = value;
        else if (key == QLatin1String("ar"))
            m_artist = value;
        else if (key == QLatin1String("al"))
            m_album = value;
        else if (key == QLatin1String("offset"))
            m_offset = value.toLongLong();
    }
    // Rows with several tags are appended out of time order, and IndexAt's binary search needs
    // them sorted. The stable sort keeps lines of equal time in file order.
    std::stable_sort(m_lines.begin(), m_lines.end(),
                     [](const TLyricLine &a, const TLyricLine &b) { return a.timeMs < b.timeMs; });
    return !m_lines.isEmpty();
}

int TLyric::IndexAt(qint64 positionMs) const
{
    // A positive offset shows the lines earlier.
    // The offset comes from the file and may be any number: the sum saturates.
    qint64 at = 0;
    // A sum can only overflow when both numbers have the same sign, so the offset's sign tells
    // which end to stop at.
    if (qAddOverflow(positionMs, m_offset, &at))
        at = m_offset > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    // Finds the first line later than the position and steps one back. With lines at 1000 and
    // 5000, 5000 gives index 1, 4999 gives 0 and 999 gives -1; with an offset of 500, position
    // 4600 already gives 1. Among lines of equal time the last is chosen.
    auto it = std::upper_bound(m_lines.begin(), m_lines.end(), at,
                               [](qint64 t, const TLyricLine &l) { return t < l.timeMs; });
    return int(it - m_lines.begin()) - 1;
}
