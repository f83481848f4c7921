/*
 * Offers the client small independent helpers for folders, text lists, URL encoding and host
 * identity. The functions keep no state between calls, and several only pass the call on to the
 * platform layer. Folder results end with "/", so callers can add a file name directly.
 */
#include "client/app/tool.h"

#include <QRegularExpression>

#include "platform/AppFolder.h"
#include "platform/NetInfo.h"
#include "platform/Shell.h"
#include "platform/SpecialFolders.h"

#include <QDir>
#include <QFile>

namespace {
// Gives the same result whether or not root ends with a slash. mkpath also succeeds when the
// folder already exists, so this can be called each time the path is needed.
QString subFolder(const QString &root, const char *name)
{
    QString base = root.trimmed();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString dir = base + QLatin1String(name) + QLatin1Char('/');
    QDir().mkpath(dir);
    return dir;
}
} // namespace

QString TempFolder()
{
    // Written at run time: per user when the program folder is shared.
    return subFolder(UserFolder(), "temp");
}

QString ImagesFolder()
{
    return subFolder(AppFolder(), "images");
}

QString SpecialFolder(int csidl, const QString &fallback)
{
    const QString p = SpecialFolders::path(csidl);
    return p.isEmpty() ? fallback : p;
}

qint64 FileSizeOf(const QString &path)
{
    // Looked at, not opened: opening a named pipe would wait for a writer.
    const QFileInfo info(path);
    // An existing but empty file gives 0, so callers must test for a negative value and not for
    // zero to find a missing one. A folder gives -1 as well.
    return info.isFile() && info.isReadable() ? info.size() : -1;
}

bool OpenAddress(QObject *, const QString &address)
{
    Shell::openAddress(address);
    return true;
}

void SplitByChar(const QString &text, QChar separator, QStringList &list)
{
    // Replaces whatever the list held before; it does not append.
    list = text.split(separator, Qt::KeepEmptyParts);
}

QString ArtistsText(const QString &list)
{
    QStringList names;
    // Splits at the ordinary and at the full-width comma, and the trimming then evens out the
    // blanks: "A ,, B" becomes "A, B".
    for (const QString &name : list.split(QRegularExpression(QStringLiteral("[,\uFF0C]"))))
        if (!name.trimmed().isEmpty())
            names << name.trimmed();
    return names.join(QStringLiteral(", "));
}

QStringList SplitByString(const QString &text, const QString &separator)
{
    QStringList out;
    if (text.isEmpty())
        return out;
    // An empty separator would be found at start without moving it forward, and the loop below
    // would never end.
    if (separator.isEmpty())
        return {text};
    qsizetype start = 0;
    // For "a;;b;" and ";" this gives "a", "" and "b". After the last separator start equals the
    // size, 5, and the loop ends without adding an empty entry.
    while (start < text.size()) {
        const qsizetype at = text.indexOf(separator, start);
        if (at < 0) {
            out << text.mid(start);
            return out;
        }
        out << text.mid(start, at - start);
        start = at + separator.size();
    }
    return out;
}

int LastPos(const QString &needle, const QString &text)
{
    if (needle.isEmpty())
        return 0;
    // lastIndexOf counts from 0 and gives -1 for no match, so adding 1 yields both the 1-based
    // position and the 0: "/" in "a/b/c" gives 4.
    return int(text.lastIndexOf(needle) + 1);
}

QString LastPathSegment(const QString &text)
{
    const qsizetype at = text.lastIndexOf(QLatin1Char('/'));
    return at < 0 ? text : text.mid(at + 1);
}

QByteArray PercentEncode(const QByteArray &bytes, bool blankAsPlus)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        // As a signed char, a byte above 127 would be negative, and the shift below would give an
        // index outside the hex table. Unsigned, 0xE9 gives 14 and 9, hence "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_') {
            out += char(c);
        } else if (c == ' ') {
            out += blankAsPlus ? QByteArrayLiteral("+") : QByteArrayLiteral("%20");
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

QString UrlEncode(const QString &text)
{
    // Lowering comes after the encoding and affects the letters of the text as well as the hex
    // digits: "Ab é" becomes "ab+%c3%a9".
    return QString::fromLatin1(PercentEncode(text.toUtf8(), true).toLower());
}

QString NewGuidText()
{
    return Shell::newGuidText();
}

QString LocalIpAddress()
{
    return NetInfo::hostAddress();
}

QString MacAddress(int index)
{
    return NetInfo::adapterAddress(index);
}

QString NativeFolder(const QString &folderText)
{
    QString p = folderText.trimmed();
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // An empty text stays empty and does not turn into UserFolder, so a caller can still tell that
    // no folder was given.
    if (p.isEmpty())
        return p;
    // The backslashes are already replaced here, so the test sees the final form. "Music\Rock" is
    // relative and becomes "Music/Rock/" below UserFolder.
    if (!QDir::isAbsolutePath(p))
        p = UserFolder() + p;
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    return p;
}
