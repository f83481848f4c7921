// ZIP unpacking with the archive as the input and a program folder as the target. An
// unpack never writes outside its folder; a refused archive leaves the folder as it was;
// an accepted one puts every file entry in place.
#include "updater/uUnpack.h"

#include "fuzz/support/FuzzSupport.h"

namespace {
struct Layout {
    QString root = Fuzz::scratch() + QStringLiteral("/unpack");
    QString target = root + QStringLiteral("/Quavix");
    QString outside = root + QStringLiteral("/outside");
    QString archive = root + QStringLiteral("/package.zip");
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Layout l;
    Fuzz::resetFolder(l.root);
    Fuzz::writeFile(l.target + QStringLiteral("/Quavix"), "program");
    Fuzz::writeFile(l.target + QStringLiteral("/lib/libver.ini"), "[Quavix]\r\nVer=0.1.0\r\n");
    Fuzz::writeFile(l.outside + QStringLiteral("/keep"), "outside");
    Fuzz::writeFile(l.archive, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));

    const auto targetBefore = Fuzz::listing(l.target);
    const auto outsideBefore = Fuzz::listing(l.outside);
    QStringList rootBefore = QDir(l.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    // Small limits keep a bomb from filling the disk while still letting real shapes through.
    UnpackLimits limits;
    limits.maxTotalSize = 8 * 1024 * 1024;
    limits.maxEntries = 1000;
    limits.ratioFloor = 64 * 1024;
    QString error;
    const bool ok = Unpack(l.archive, l.target, &error, limits);

    FUZZ_CHECK(Fuzz::listing(l.outside) == outsideBefore);
    FUZZ_CHECK(QDir(l.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) == rootBefore);
    if (!ok) {
        FUZZ_CHECK(!error.isEmpty());
        FUZZ_CHECK(Fuzz::listing(l.target) == targetBefore);
        return 0;
    }
    QStringList names;
    FUZZ_CHECK(ArchiveFileNames(l.archive, names));
    for (const QString &n : names) {
        const QFileInfo f(l.target + QLatin1Char('/') + n);
        FUZZ_CHECK(f.isFile() && !f.isSymLink());
        FUZZ_CHECK(
            f.canonicalFilePath().startsWith(QFileInfo(l.target).canonicalFilePath() + QLatin1Char('/')));
    }
    // Nothing of the private unpacking folder stays behind.
    for (const QString &entry : Fuzz::listing(l.target).keys())
        FUZZ_CHECK(targetBefore.contains(entry) || names.contains(entry) ||
                   std::any_of(names.begin(), names.end(),
                               [&](const QString &n) { return n.startsWith(entry + QLatin1Char('/')); }));
    return 0;
}
