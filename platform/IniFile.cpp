/*
 * Holds an INI file in memory as a list of lines, each keeping its raw text beside the section,
 * key and value parsed from it. The constructor reads and decodes the file and parse() fills the
 * list; value lookups go through findKey(). Writes touch only the line concerned and stay in
 * memory until save(), which encodes what text() joins from the raw lines. Lines that were not
 * written to therefore keep their comments, spacing and quotes.
 */
#include "platform/IniFile.h"

#include "platform/AtomicFile.h"
#include "platform/Encoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

IniFile::IniFile(const QString &path) : m_path(path)
{
    // With no path m_result stays Missing, so the object is readable() and simply empty.
    if (path.isEmpty())
        return;
    QByteArray bytes;
    m_result = AtomicFile::readFile(path, bytes, MaxFileSize);
    // The list stays empty after a failed read, so check readable() before save(), or the file's
    // content is replaced by just the new keys.
    if (m_result != AtomicFile::ReadResult::Read)
        return;
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        text = QString::fromUtf8(bytes.mid(3));
    else if (Encoding::looksLikeUtf8(bytes))
        // Hand-edited files are often saved as UTF-8; reading them as code page 936
        // would turn every Chinese path into garbage.
        text = QString::fromUtf8(bytes);
    else
        text = Encoding::fromGb18030(bytes);
    parse(text);
}

void IniFile::parse(const QString &text)
{
    // Null until the first section header, which leaves keys above it as raw text that lookups
    // cannot find.
    QString current;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString raw = lines[i];
        if (raw.endsWith(QLatin1Char('\r')))
            raw.chop(1);
        // A final line break yields one empty piece in the split; keeping it would add a blank
        // line on each save.
        if (i == lines.size() - 1 && raw.isEmpty())
            break;
        Line line;
        line.raw = raw;
        const QString t = raw.trimmed();
        if (t.startsWith(QLatin1Char('['))) {
            const qsizetype close = t.indexOf(QLatin1Char(']'));
            if (close > 0) {
                current = t.mid(1, close - 1).trimmed();
                line.section = current;
            }
        } else if (!t.startsWith(QLatin1Char(';')) && !current.isNull()) {
            // Only the first '=' splits, so Path = "a=b" gives the key Path and the value a=b. A
            // line with nothing before the '=' is kept as raw text only.
            const qsizetype eq = t.indexOf(QLatin1Char('='));
            if (eq > 0) {
                line.key = t.left(eq).trimmed();
                QString v = t.mid(eq + 1).trimmed();
                // The size test stops a lone quote from counting as both the opening and the
                // closing one.
                if (v.size() >= 2 && ((v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) ||
                                      (v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))))
                    v = v.mid(1, v.size() - 2);
                line.value = v;
                line.section = current;
            }
        }
        m_lines.push_back(std::move(line));
    }
}

// The first match wins when a key is repeated, and sections of the same name are searched as one.
// The index holds only until a line is inserted.
int IniFile::findKey(const QString &section, const QString &key) const
{
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const Line &l = m_lines[i];
        if (!l.key.isEmpty() && l.section.compare(section, Qt::CaseInsensitive) == 0 &&
            l.key.compare(key, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

bool IniFile::contains(const QString &section, const QString &key) const
{
    return findKey(section, key) >= 0;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    const int i = findKey(section, key);
    // An overlong value gives the default here although contains() still reports the key.
    if (i < 0 || m_lines[size_t(i)].value.size() > MaxValueLength)
        return def;
    return m_lines[size_t(i)].value;
}

int IniFile::readInteger(const QString &section, const QString &key, int def) const
{
    const QString s = readString(section, key);
    bool ok = false;
    int v = 0;
    // "0x1F" gives 31; an empty, malformed or out-of-range number gives the default.
    if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = s.mid(2).toInt(&ok, 16);
    else
        v = s.toInt(&ok, 10);
    return ok ? v : def;
}

bool IniFile::readBool(const QString &section, const QString &key, bool def) const
{
    // Goes through the integer reader, so "2" is true, while the word "true" is no number and
    // gives the default.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

QStringList IniFile::sections() const
{
    QStringList out;
    // A header is a line with a section but no key; a section opened twice is listed twice.
    for (const Line &l : m_lines)
        if (l.key.isEmpty() && !l.section.isEmpty())
            out << l.section;
    return out;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    // Values are single-line: a line break would start a new key in the file.
    QString v = value;
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const int i = findKey(section, key);
    if (i >= 0) {
        Line &l = m_lines[size_t(i)];
        l.value = v;
        // The key keeps its spelling from the file, but spaces around '=' and quotes in the old
        // line are dropped.
        l.raw = l.key + QLatin1Char('=') + v;
        return;
    }
    Line nl;
    nl.section = section;
    nl.key = key;
    nl.value = v;
    nl.raw = key + QLatin1Char('=') + v;
    // Append after the last line that belongs to the section, or start the section.
    int header = -1;
    int last = -1;
    // For the lines [A], x=1, blank, [B], a new key of A finds last = 1 and goes in at index 2,
    // before the blank line. The scan stops at the next header, so a repeated section grows at its
    // first occurrence.
    for (size_t j = 0; j < m_lines.size(); ++j) {
        const Line &l = m_lines[j];
        if (l.key.isEmpty() && !l.section.isEmpty()) {
            if (header >= 0 && last >= 0)
                break;
            if (l.section.compare(section, Qt::CaseInsensitive) == 0) {
                header = int(j);
                last = int(j);
            }
        } else if (header >= 0 && !l.key.isEmpty() && l.section.compare(section, Qt::CaseInsensitive) == 0) {
            last = int(j);
        }
    }
    if (header >= 0) {
        m_lines.insert(m_lines.begin() + last + 1, nl);
        return;
    }
    Line h;
    h.section = section;
    h.raw = QLatin1Char('[') + section + QLatin1Char(']');
    // The header must precede its key, or a reload would put the key in the section above.
    m_lines.push_back(h);
    m_lines.push_back(nl);
}

void IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QString IniFile::text() const
{
    QString out;
    for (const Line &l : m_lines)
        out += l.raw + QLatin1String("\r\n");
    return out;
}

bool IniFile::save(QString *error) const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    return AtomicFile::write(m_path, Encoding::toGb18030(text()), error, m_mode);
}

QString IniFile::read(const QString &path, const QString &section, const QString &key, const QString &def)
{
    return IniFile(path).readString(section, key, def);
}

bool IniFile::write(const QString &path, const QString &section, const QString &key, const QString &value,
                    int mode)
{
    IniFile f(path);
    f.setFileMode(mode);
    // Without this test a file that is too large or cannot be read would be replaced by one
    // holding a single key.
    if (!f.readable())
        return false;
    f.writeString(section, key, value);
    return f.save();
}
