/*
 * Keeps one desktop entry per name in the session's autostart folder and answers from that file
 * each time, with no state of its own. Writing passes the program path through two layers of
 * escaping, first as an Exec argument and then as a string value; reading takes them off in the
 * opposite order. The two directions must be changed together, or a path with special characters
 * will not come back as it went in.
 */
#include "platform/Autostart.h"

#include "platform/AtomicFile.h"
#include "platform/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Autostart {

namespace {

// Entries are a few hundred bytes; anything far larger is not ours.
constexpr qint64 MaxEntryBytes = 64 * 1024;

// A program path as one argument of an Exec line: quoted, with the characters the
// desktop entry format reserves inside quotes escaped, and "%" doubled (field codes).
QString execArgument(const QString &path)
{
    // For example, /opt/a$b/50% becomes "/opt/a\$b/50%%", quotes included; escapeValue() then
    // doubles the backslash.
    QString out;
    for (QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// The value of a string key is itself escaped: "\\" stands for a backslash.
QString escapeValue(const QString &value)
{
    QString out = value;
    // Backslashes go first; otherwise the one added for a newline would be doubled as well.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return out;
}

QString unescapeValue(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar n = value[++i];
            out += n == QLatin1Char('n')   ? QChar(QLatin1Char('\n'))
                   : n == QLatin1Char('s') ? QChar(QLatin1Char(' '))
                                           : n;
        } else {
            out += value[i];
        }
    }
    return out;
}

// The first argument of an Exec line, quotes and escapes removed.
QString firstArgument(const QString &exec)
{
    QString out;
    qsizetype i = 0;
    while (i < exec.size() && exec[i].isSpace())
        ++i;
    if (i < exec.size() && exec[i] == QLatin1Char('"')) {
        // Inside quotes a backslash makes the next character literal, so an escaped quote does not
        // end the argument. A missing closing quote lets it run to the end of the line.
        for (++i; i < exec.size() && exec[i] != QLatin1Char('"'); ++i) {
            if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size())
                ++i;
            out += exec[i];
        }
    } else {
        for (; i < exec.size() && !exec[i].isSpace(); ++i)
            out += exec[i];
    }
    // Undone last, mirroring the doubling in execArgument().
    out.replace(QLatin1String("%%"), QLatin1String("%"));
    return out;
}

struct Entry {
    QString exec;
    bool hidden = false;
};

// False means the file could not be read, was not a regular file or was over the limit. A readable
// file without an Exec line still gives true, with `exec` empty.
bool readEntry(const QString &name, Entry &entry)
{
    QByteArray bytes;
    if (!AtomicFile::read(entryPath(name), bytes, MaxEntryBytes))
        return false;
    // Keys count only within the main group, since other groups of the same file may carry an Exec
    // of their own.
    bool inGroup = false;
    for (const QByteArray &raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inGroup || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = unescapeValue(line.mid(eq + 1).trimmed());
        // A repeated Exec replaces the earlier one, while `hidden`, once set by either key, stays
        // set.
        if (key == QLatin1String("Exec"))
            entry.exec = value;
        else if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            entry.hidden = true;
        else if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false"))
            entry.hidden = true;
    }
    return true;
}

} // namespace

QString entryPath(const QString &name)
{
    return SpecialFolders::path(SpecialFolders::CSIDL_STARTUP) + QLatin1Char('/') + name +
           QStringLiteral(".desktop");
}

QString program(const QString &name)
{
    Entry e;
    // A hidden entry is treated like a missing one, so isEnabled() reports it as off too.
    if (!readEntry(name, e) || e.hidden)
        return {};
    return firstArgument(e.exec);
}

bool isEnabled(const QString &name)
{
    const QString p = program(name);
    return !p.isEmpty() && QFileInfo(p).isFile();
}

bool enable(const QString &name, const QString &programPath, QString *error)
{
    const QString folder = SpecialFolders::path(SpecialFolders::CSIDL_STARTUP);
    // mkpath() also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    // The two-argument arg() fills both places in one pass, so a "%2" inside the name is not taken
    // for a placeholder.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(escapeValue(name), escapeValue(execArgument(programPath)));
    return AtomicFile::write(entryPath(name), text.toUtf8(), error);
}

bool disable(const QString &name, QString *error)
{
    const QString path = entryPath(name);
    QFileInfo info(path);
    // exists() follows links and is false for a dangling one; the second test makes sure such a
    // link is still removed.
    if (!info.exists() && !info.isSymLink())
        return true;
    QFile f(path);
    if (f.remove())
        return true;
    if (error)
        *error = f.errorString();
    return false;
}

} // namespace Autostart
