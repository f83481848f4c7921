#include "client/download/uResumePart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

// A decimal number of at most 18 digits, so that it fits a qint64; -1 otherwise.
qint64 ToSize(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 18)
        return -1;
    for (char c : text)
        if (c < '0' || c > '9')
            return -1;
    return text.toLongLong();
}

struct ContentRange {
    qint64 first = -1, last = -1, total = -1; // first and last -1 for "*/total"
    bool valid = false;
};

// "bytes 10-99/100" or "bytes */100"; an unknown total ("/*") is no use for a part file.
ContentRange ParseContentRange(const QByteArray &value)
{
    ContentRange r;
    const QByteArray v = value.trimmed();
    if (!v.toLower().startsWith("bytes "))
        return r;
    const QByteArray spec = v.mid(6).trimmed();
    const qsizetype slash = spec.indexOf('/');
    if (slash < 0)
        return r;
    r.total = ToSize(spec.mid(slash + 1).trimmed());
    const QByteArray range = spec.left(slash).trimmed();
    if (r.total < 0)
        return r;
    if (range == "*") {
        r.valid = true;
        return r;
    }
    const qsizetype dash = range.indexOf('-');
    if (dash < 0)
        return r;
    r.first = ToSize(range.left(dash));
    r.last = ToSize(range.mid(dash + 1));
    r.valid = r.first >= 0 && r.last >= r.first && r.last < r.total;
    return r;
}

// Targets whose part a transfer writes now, and whether it was asked to go meanwhile.
struct Claims {
    QMutex lock;
    QHash<QString, bool> discard;
};

Claims &TheClaims()
{
    static Claims c;
    return c;
}

const QRegularExpression &PartPattern()
{
    // A track's name may hold any character a file name can, line breaks included.
    static const QRegularExpression p(QStringLiteral("^(.+)\\.(\\d{1,18})\\.http\\.part$"),
                                      QRegularExpression::DotMatchesEverythingOption);
    return p;
}

// The parts of a target with the totals their names give.
QList<TResumePart> PartsOf(const QString &target)
{
    QList<TResumePart> parts;
    const QFileInfo t(target);
    const QDir folder = t.absoluteDir();
    // The name filter is a wildcard pattern: the target's own name ("[Live]" in it) has no
    // place there, the exact comparison below picks the target's parts.
    for (const QFileInfo &f :
         folder.entryInfoList({QStringLiteral("*.http.part")}, QDir::Files | QDir::Hidden)) {
        QString name;
        if (!IsResumePartName(f.fileName(), &name) || name != t.fileName())
            continue;
        const QRegularExpressionMatch m = PartPattern().match(f.fileName());
        parts.append({f.filePath(), m.captured(2).toLongLong(), f.size()});
    }
    return parts;
}

// Removes the unclaimed parts of a target; the caller holds the claims' lock.
void RemovePartsLocked(const QString &target, const QString &except = QString())
{
    for (const TResumePart &p : PartsOf(target))
        if (p.path != except)
            QFile::remove(p.path);
}

} // namespace

QByteArray HeaderValue(const QByteArray &headers, const QByteArray &name)
{
    const QByteArray wanted = name.toLower() + ':';
    for (const QByteArray &line : headers.split('\n'))
        if (line.toLower().startsWith(wanted))
            return line.mid(wanted.size()).trimmed();
    return {};
}

TRangeAnswer JudgeRangeAnswer(qint64 from, qint64 expectedTotal, long status, const QByteArray &headers)
{
    TRangeAnswer a;
    if (status == 200) {
        a.verdict = TRangeVerdict::StartOver;
        a.total = ToSize(HeaderValue(headers, "Content-Length"));
        return a;
    }
    const ContentRange r = ParseContentRange(HeaderValue(headers, "Content-Range"));
    if (status == 206) {
        if (from <= 0) {
            a.verdict = TRangeVerdict::Unusable; // a piece of a file nobody asked for
            return a;
        }
        a.total = r.valid ? r.total : -1;
        const bool fits = r.valid && r.first == from && r.last == r.total - 1 && r.total == expectedTotal;
        a.verdict = fits ? TRangeVerdict::Continue : TRangeVerdict::AskAgain;
        return a;
    }
    if (status == 416 && from > 0) {
        a.total = r.valid ? r.total : -1;
        const bool whole = r.valid && r.first < 0 && r.total == expectedTotal && from == expectedTotal;
        a.verdict = whole ? TRangeVerdict::Complete : TRangeVerdict::AskAgain;
        return a;
    }
    return a;
}

QString ResumePartName(const QString &target, qint64 total)
{
    return target + QLatin1Char('.') + QString::number(total) + QStringLiteral(".http.part");
}

bool IsResumePartName(const QString &fileName, QString *targetName)
{
    const QRegularExpressionMatch m = PartPattern().match(fileName);
    if (!m.hasMatch())
        return false;
    if (targetName)
        *targetName = m.captured(1);
    return true;
}

TResumePart FindResumePart(const QString &target)
{
    TResumePart best;
    const QList<TResumePart> parts = PartsOf(target);
    for (const TResumePart &p : parts)
        if (p.size <= p.total && p.size > best.size)
            best = p;
    for (const TResumePart &p : parts)
        if (p.path != best.path)
            QFile::remove(p.path);
    return best;
}

void DiscardResumeParts(const QString &target)
{
    if (target.isEmpty())
        return;
    Claims &c = TheClaims();
    QMutexLocker g(&c.lock);
    auto it = c.discard.find(target);
    if (it != c.discard.end()) {
        it.value() = true; // the transfer drops it when it lets go
        return;
    }
    RemovePartsLocked(target);
}

TPartClaim::TPartClaim(const QString &target)
{
    Take(target);
}

bool TPartClaim::Take(const QString &target)
{
    if (Owned())
        return m_target == target;
    Claims &c = TheClaims();
    QMutexLocker g(&c.lock);
    if (target.isEmpty() || c.discard.contains(target))
        return false;
    c.discard.insert(target, false);
    m_target = target;
    return true;
}

TPartClaim::~TPartClaim()
{
    if (Owned())
        Release(QString(), true);
}

void TPartClaim::Release(const QString &partPath, bool keep)
{
    if (!Owned())
        return;
    Claims &c = TheClaims();
    QMutexLocker g(&c.lock);
    const bool discard = c.discard.take(m_target);
    if (!keep || discard || QFileInfo::exists(m_target)) {
        if (!partPath.isEmpty())
            QFile::remove(partPath);
        // Once the target is there, no part of it is worth keeping.
        if (discard || QFileInfo::exists(m_target))
            RemovePartsLocked(m_target);
    }
    m_target.clear();
}
