/*
 * Orders two version texts and tests a version against a list. Compare picks one of two methods,
 * by number only when both sides are purely numeric, otherwise by bytes. InList rests on Compare
 * alone, so its entries and range limits follow the same rules.
 */
#include "updater/uVersionCompare.h"

#include "platform/Encoding.h"

#include <QStringList>
#include <QStringView>

namespace Version {

namespace {

// Each dot needs a digit before it and the text must end in a digit: "1.10" passes, while "",
// ".1", "1..2" and "1." do not.
bool isNumbered(const QString &v)
{
    if (v.isEmpty())
        return false;
    bool digitSeen = false;
    for (const QChar c : v) {
        if (c == QLatin1Char('.')) {
            if (!digitSeen)
                return false;
            digitSeen = false;
        } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digitSeen = true;
        } else {
            return false;
        }
    }
    return digitSeen;
}

// Two runs of digits as numbers of any length.
int compareNumber(QStringView a, QStringView b)
{
    // With leading zeros gone, the longer run is the larger number, and runs of equal length sort
    // as text. "007" against "10" becomes "7" against "10" and is smaller. Nothing is converted to
    // an integer, so long runs cannot overflow.
    while (a.size() > 1 && a.front() == QLatin1Char('0'))
        a = a.mid(1);
    while (b.size() > 1 && b.front() == QLatin1Char('0'))
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool allZero(const QStringList &parts, qsizetype from)
{
    for (qsizetype i = from; i < parts.size(); ++i)
        if (compareNumber(parts[i], u"0") != 0)
            return false;
    return true;
}

int compareNumbered(const QString &a, const QString &b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    const qsizetype common = qMin(pa.size(), pb.size());
    for (qsizetype i = 0; i < common; ++i)
        if (const int c = compareNumber(pa[i], pb[i]))
            return c;
    // Reached only when the shared parts are equal: "1.0.0" against "1.0" gives 0, "1.0.1" against
    // "1.0" gives 1.
    if (pa.size() > common)
        return allZero(pa, common) ? 0 : 1;
    if (pb.size() > common)
        return allZero(pb, common) ? 0 : -1;
    return 0;
}

int compareText(const QString &a, const QString &b)
{
    const QByteArray ba = Encoding::toCp936(a);
    const QByteArray bb = Encoding::toCp936(b);
    // QByteArray compares its bytes as unsigned values, and a beginning as the smaller.
    return ba < bb ? -1 : (ba == bb ? 0 : 1);
}

} // namespace

// One side that is not numeric makes both compare as text: "1.10" is then older than "1.9b",
// because "1" sorts before "9".
int Compare(const QString &a, const QString &b)
{
    if (isNumbered(a) && isNumbered(b))
        return compareNumbered(a, b);
    return compareText(a, b);
}

bool InList(const QString &version, const QString &list)
{
    if (list.trimmed().isEmpty())
        return false;
    const QStringList entries = list.split(QLatin1Char(','));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString &entry = entries[i];
        // Only the last entry may be the empty one a trailing comma leaves.
        if (entry.isEmpty() && i == entries.size() - 1)
            break;
        const qsizetype dash = entry.indexOf(QLatin1Char('-'));
        if (dash < 0) {
            if (Compare(version, entry) == 0)
                return true;
            continue;
        }
        const QString low = entry.left(dash);
        const QString high = entry.mid(dash + 1);
        // Both limits belong to the range: "1.5.0" lies in "1.0-1.5" because it equals the upper
        // one.
        if (Compare(low, version) <= 0 && Compare(version, high) <= 0)
            return true;
    }
    return false;
}

} // namespace Version
