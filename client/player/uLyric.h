#pragma once
// Time-tagged lyrics (LRC): one or more "[mm:ss.xx]" tags before each line's text, plus
// the "[ti:]", "[ar:]", "[al:]" and "[offset:]" tags. Lines without a valid time are left
// out; the file may be UTF-8 (with or without a byte-order mark), UTF-16 with a mark, or
// the code page 936 the catalogue's older lyrics are written in.
#include <QByteArray>
#include <QList>
#include <QString>

struct TLyricLine {
    qint64 timeMs = 0;
    QString text;
    bool operator==(const TLyricLine &) const = default;
};

class TLyric {
public:
    // Replaces the content with the parsed bytes; false when no timed line was found.
    bool Parse(const QByteArray &bytes);
    void Clear();

    const QList<TLyricLine> &Lines() const { return m_lines; }
    bool IsEmpty() const { return m_lines.isEmpty(); }
    QString Title() const { return m_title; }
    QString Artist() const { return m_artist; }
    QString Album() const { return m_album; }
    qint64 OffsetMs() const { return m_offset; }

    // The line being sung at the position: the last line whose time is not after it (the
    // offset applied); -1 before the first line.
    int IndexAt(qint64 positionMs) const;

    // Bytes to text by the rules above.
    static QString DecodeText(const QByteArray &bytes);

private:
    QList<TLyricLine> m_lines;
    QString m_title;
    QString m_artist;
    QString m_album;
    qint64 m_offset = 0;
};
