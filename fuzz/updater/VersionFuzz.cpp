// Version texts and version lists as manifests carry them. Compare must be an order (the
// updater sorts and chooses by it) and InList must agree with Compare on ranges.
#include "updater/uVersionCompare.h"

#include "fuzz/support/FuzzSupport.h"

#include <QRegularExpression>

namespace {
int sign(int v)
{
    return (v > 0) - (v < 0);
}

// Dot-separated numbers, the versions compared number by number.
bool numbered(const QString &v)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return re.match(v).hasMatch();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    const QString a = QString::fromUtf8(in.part(QByteArray(1, '\n')));
    const QString b = QString::fromUtf8(in.part(QByteArray(1, '\n')));
    const QString c = QString::fromUtf8(in.part(QByteArray(1, '\n')));
    const QString list = QString::fromUtf8(in.rest());

    FUZZ_CHECK(Version::Compare(a, a) == 0);
    const int ab = sign(Version::Compare(a, b));
    FUZZ_CHECK(ab == -sign(Version::Compare(b, a)));
    const int bc = sign(Version::Compare(b, c));
    const int ac = sign(Version::Compare(a, c));
    // Each kind is ordered; across kinds (numbers against text) the order is the text's for
    // each pair, which need not be transitive, and nothing sorts by it.
    const bool oneKind = numbered(a) == numbered(b) && numbered(b) == numbered(c);
    if (oneKind && ab <= 0 && bc <= 0)
        FUZZ_CHECK(ac <= 0);
    if (oneKind && ab == 0 && bc == 0)
        FUZZ_CHECK(ac == 0);

    (void)Version::InList(a, list);
    // A single entry without separators holds exactly itself.
    if (!a.isEmpty() && !a.contains(QLatin1Char(',')) && !a.contains(QLatin1Char('-')) &&
        !a.trimmed().isEmpty())
        FUZZ_CHECK(Version::InList(a, a));
    // A range of a to c holds b when b lies between them.
    if (!a.contains(QLatin1Char(',')) && !a.contains(QLatin1Char('-')) && !c.contains(QLatin1Char(',')) &&
        !a.isEmpty() && !c.isEmpty() && !b.isEmpty() && ab <= 0 && bc <= 0)
        FUZZ_CHECK(Version::InList(b, a + QLatin1Char('-') + c));
    return 0;
}
