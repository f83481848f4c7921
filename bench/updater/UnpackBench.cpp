// Installing a component archive of 70,000 small entries (check every package, back up the
// folder it replaces, unpack, record the version) against `unzip -q` of the same archive,
// side by side in one run; the unpacking alone at a quarter and at the full count, to show
// that its time grows with the entries and no faster; and the refusal of an archive over the
// entry limit.
#include "services/update/PackageSigning.h"
#include "updater/uInstall.h"
#include "updater/uManifest.h"
#include "updater/uPackageSignature.h"
#include "updater/uUnpack.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <zip.h>

namespace {

// Creates the missing folders of the path, then replaces the file. True only if every byte was
// accepted, so the calls can be chained with &&.
bool put(const QString &path, const QByteArray &content)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// `entries` small files, 500 to a folder, as a package of many skin or help pages would be.
bool writeArchive(const QString &path, int entries)
{
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    // Integer division picks the folder: entry 499 is part0/page499.html, entry 500 is
    // part1/page500.html. 70,000 entries therefore fill 140 folders, part0 to part139.
    for (int i = 0; i < entries; ++i) {
        // A short line that differs for each entry: entry 27 is "page 27 " followed by 64 times
        // the letter b, since 27 % 26 is 1.
        const QByteArray content = "page " + QByteArray::number(i) + " " + QByteArray(64, char('a' + i % 26));
        const QByteArray name =
            "part" + QByteArray::number(i / 500) + "/page" + QByteArray::number(i) + ".html";
        // A copy libzip frees: the content must outlive zip_close.
        void *copy = std::malloc(size_t(content.size()));
        std::memcpy(copy, content.constData(), size_t(content.size()));
        // The last argument 1 hands the buffer to libzip, which releases it with free(); that is
        // why it comes from malloc and not from new or a QByteArray.
        zip_source_t *src = zip_source_buffer(zip, copy, zip_uint64_t(content.size()), 1);
        if (zip_file_add(zip, name.constData(), src, ZIP_FL_ENC_UTF_8) < 0)
            return false;
    }
    // The entries are compressed and written only at this point, and libzip releases the copies as
    // it finishes with them.
    return zip_close(zip) == 0;
}

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// Times one call of Unpack, without signature, backup or version record. A failure is printed and
// returned as -1, which no measured time can be, so the caller tests for a value below zero.
double unpackSeconds(const QString &archive, const QString &target, UnpackLimits limits = {})
{
    QElapsedTimer t;
    t.start();
    QString error;
    if (!Unpack(archive, target, &error, limits)) {
        std::fprintf(stderr, "unpacking failed: %s\n", qPrintable(error));
        return -1;
    }
    return seconds(t);
}

} // namespace

int main()
{
    // Divides by 4 without remainder: the quarter archive has 17,500 entries, so the full one has
    // exactly four times as many.
    constexpr int Entries = 70000;
    QTemporaryDir keys, work;
    QString error;
    const QByteArray publicKey = update::generateKeys(keys.filePath(QStringLiteral("k")), error);
    const QByteArray secret = update::readSecretKey(keys.filePath(QStringLiteral("k")), error);
    const QString folder = work.path() + QStringLiteral("/Quavix/");
    const QString archive = work.path() + QStringLiteral("/Pages.zip");
    const QString quarter = work.path() + QStringLiteral("/Quarter.zip");
    const QString over = work.path() + QStringLiteral("/Over.zip");
    // Only the full archive is signed, because it alone goes through InstallPackages; the other
    // two are passed straight to Unpack. The old Pages folder holds a single small file, so
    // backing it up adds little to the installation time.
    bool ok = !publicKey.isEmpty() && writeArchive(archive, Entries) && writeArchive(quarter, Entries / 4) &&
              writeArchive(over, 100001) && update::signFile(archive, secret, error) &&
              put(folder + QStringLiteral("Install.ini"), "[update]\r\nPublicKey=" + publicKey + "\r\n") &&
              put(folder + QStringLiteral("lib/libver.ini"),
                  "[Product]\r\nProductName=Quavix\r\nApplication=Quavix\r\nProductVer=0.1.0\r\n[Pages]"
                  "\r\nver=0.1.0\r\n") &&
              put(folder + QStringLiteral("Pages/index.html"), "old index");
    qint64 size = 0;
    QByteArray digest;
    // Describe must come first: the manifest text further down the chain is built from the size
    // and digest it fills in.
    ok = ok && PackageSignature::Describe(archive, size, digest) &&
         QDir().mkpath(folder + QStringLiteral("UpdateFile")) &&
         QFile::copy(archive, folder + QStringLiteral("UpdateFile/Pages.zip")) &&
         QFile::copy(archive + QStringLiteral(".sig"), folder + QStringLiteral("UpdateFile/Pages.zip.sig")) &&
         put(Manifest::LocalPath(folder),
             "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<ProductUpdate><Product Name=\"Setup.run\">"
             "<libVer Name=\"Pages.zip\" Ver=\"0.2.0\" Type=\"4\" Priority=\"0\" "
             "Path=\"UpdateFile/Pages.zip\" "
             "FileSize=\"1\" DestFolder=\"Pages\" DownState=\"1\" InstallState=\"0\" Size=\"" +
                 QByteArray::number(size) + "\" SHA256=\"" + digest + "\"/></Product></ProductUpdate>\n");
    if (!ok) {
        std::fprintf(stderr, "cannot prepare the benchmark: %s\n", qPrintable(error));
        return 1;
    }

    // The yardstick first, so both find the archive in the page cache alike.
    QElapsedTimer t;
    t.start();
    const int unzip =
        QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-o"), QStringLiteral("-q"), archive,
                                                    QStringLiteral("-d"), work.path() + "/unzipped"});
    const double unzipSeconds = seconds(t);
    // Any result but zero ends the run, as the goal printed later is derived from this time.
    if (unzip != 0) {
        std::fprintf(stderr, "unzip failed (%d)\n", unzip);
        return 1;
    }

    TUpdateEngineState state;
    state.ProductName = QStringLiteral("Quavix");
    // Fills state from the manifest written above and must succeed before InstallPackages is given
    // that state.
    if (!Decide(folder, state)) {
        std::fprintf(stderr, "the local manifest cannot be read\n");
        return 1;
    }
    TInstallHooks hooks;
    // folder is captured by reference and is still alive when InstallPackages calls the hook.
    hooks.authentic = [&folder](const QString &file) {
        return PackageSignature::VerifyInstalled(file, folder);
    };
    t.restart();
    const TInstallOutcome outcome = InstallPackages(folder, state, hooks);
    const double installSeconds = seconds(t);
    // The last entry, 69999, belongs in folder 69999 / 500 = 139. Finding it there shows that the
    // unpacking reached the end of the archive.
    if (outcome != TInstallOutcome::Installed ||
        !QFile::exists(folder + QStringLiteral("Pages/part139/page69999.html"))) {
        std::fprintf(stderr, "the installation failed\n");
        return 1;
    }

    // Each run unpacks into a folder of its own, so neither spends time replacing files of an
    // earlier one.
    const double quarterSeconds = unpackSeconds(quarter, work.path() + QStringLiteral("/quarter"));
    const double fullSeconds = unpackSeconds(archive, work.path() + QStringLiteral("/full"));
    t.restart();
    // Here failure is the wanted result, so Unpack is called directly: unpackSeconds would print
    // an error and return -1 in place of the time.
    const bool refused = !Unpack(over, work.path() + QStringLiteral("/over"), &error);
    const double refuseSeconds = seconds(t);
    if (quarterSeconds < 0 || fullSeconds < 0 || !refused)
        return 1;

    std::printf("unzip -q of the %d-entry archive: %.2f s\n", Entries, unzipSeconds);
    // With 0.50 s for the quarter and 2.00 s for the full count the factor is 4.0, which is growth
    // in step with the entries; a clearly larger factor means that the cost per entry rises.
    std::printf("unpack alone: %d entries %.2f s, %d entries %.2f s (%.1f x the time for 4 x the entries)\n",
                Entries / 4, quarterSeconds, Entries, fullSeconds, fullSeconds / quarterSeconds);
    // The figure is the whole installation, not the unpacking alone, and its goal depends on the
    // machine: an unzip time of 1.20 s gives a goal of 2.40 s.
    std::printf("updater_unpack_70000_entries_s: %.2f (goal <= %.2f, 2 x unzip -q)\n", installSeconds,
                2 * unzipSeconds);
    std::printf("updater_refuse_100001_entries_s: %.3f (goal <= 0.1)\n", refuseSeconds);
    return 0;
}
