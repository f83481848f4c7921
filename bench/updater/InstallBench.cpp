// Installing a 100 MB component archive (verify its signature, back up the folder it
// replaces, unpack, record the version) against `unzip` of the same archive plus a copy of the
// replaced folder with `cp -r`, side by side in one run.
#include "platform/IniFile.h"
#include "services/update/PackageSigning.h"
#include "updater/uInstall.h"
#include "updater/uManifest.h"
#include "updater/uPackageSignature.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <zip.h>

namespace {

// The same count serves the archive and the old Media folder, and both use the names track0.bin to
// track49.bin, so the installation replaces the old files one for one.
constexpr int Files = 50;
constexpr int FileSize = 2 * 1024 * 1024; // 50 x 2 MB = 100 MB

// Fills a buffer from a linear congruential sequence: the same seed gives the same bytes on every
// run, and the result hardly compresses, so the archive stays close to its 100 MB.
QByteArray bytes(int size, quint32 seed)
{
    QByteArray b(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a sequence repeat after a few steps.
        // The multiplication is unsigned, so it may wrap.
        b[i] = char(x >> 24);
    }
    return b;
}

// Writes a whole file, creating its folder first. The path must contain a slash, since the part
// before the last one is the folder. A short write counts as failure.
bool put(const QString &path, const QByteArray &content)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

bool writeArchive(const QString &path)
{
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    // The zip source below is given these buffers without copying them (last argument 0), and
    // libzip reads them only in zip_close. The list must stay alive and unchanged until then.
    QList<QByteArray> contents;
    for (int i = 0; i < Files; ++i)
        contents << bytes(FileSize, quint32(1000 + i));
    for (int i = 0; i < Files; ++i) {
        zip_source_t *src =
            zip_source_buffer(zip, contents[i].constData(), zip_uint64_t(contents[i].size()), 0);
        const QByteArray name = "track" + QByteArray::number(i) + ".bin";
        if (zip_file_add(zip, name.constData(), src, ZIP_FL_ENC_UTF_8) < 0)
            return false;
    }
    // Compressing and writing happen here, so a full disk shows up in this result and not in the
    // calls that add entries.
    return zip_close(zip) == 0;
}

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main()
{
    QTemporaryDir keys, work;
    QString error;
    const QByteArray publicKey = update::generateKeys(keys.filePath(QStringLiteral("k")), error);
    const QByteArray secret = update::readSecretKey(keys.filePath(QStringLiteral("k")), error);
    const QString folder = work.path() + QStringLiteral("/Quavix/");
    const QString archive = work.path() + QStringLiteral("/Media.zip");
    // The order matters: the archive must be complete before it is signed, and the && chain stops
    // at the first step that fails. Install.ini holds the public half of the key pair used for
    // signing.
    bool ok = !publicKey.isEmpty() && writeArchive(archive) && update::signFile(archive, secret, error) &&
              put(folder + QStringLiteral("Install.ini"), "[update]\r\nPublicKey=" + publicKey + "\r\n") &&
              put(folder + QStringLiteral("lib/libver.ini"),
                  "[Product]\r\nProductName=Quavix\r\nApplication=Quavix\r\nProductVer=0.1.0\r\n[Media]"
                  "\r\nver=0.1.0\r\n");
    // Seeds 0 to 49 here and 1000 to 1049 in the archive, so the old and new files have equal
    // names and sizes but different content.
    for (int i = 0; ok && i < Files; ++i)
        ok = put(folder + QStringLiteral("Media/track%1.bin").arg(i), bytes(FileSize, quint32(i)));
    // The package as the signed release names it.
    qint64 size = 0;
    // Taken from the finished archive and written into the manifest below, so the archive must not
    // be rebuilt after this point.
    QByteArray digest;
    ok = ok && PackageSignature::Describe(archive, size, digest);
    ok = ok && QDir().mkpath(folder + QStringLiteral("UpdateFile")) &&
         QFile::copy(archive, folder + QStringLiteral("UpdateFile/Media.zip")) &&
         QFile::copy(archive + QStringLiteral(".sig"), folder + QStringLiteral("UpdateFile/Media.zip.sig")) &&
         put(Manifest::LocalPath(folder),
             "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<ProductUpdate><Product Name=\"Setup.run\">"
             "<libVer Name=\"Media.zip\" Ver=\"0.2.0\" Type=\"4\" Priority=\"0\" "
             "Path=\"UpdateFile/Media.zip\" "
             "FileSize=\"102400\" DestFolder=\"Media\" DownState=\"1\" "
             "InstallState=\"0\" Size=\"" +
                 QByteArray::number(size) + "\" SHA256=\"" + digest + "\"/></Product></ProductUpdate>\n");
    if (!ok) {
        std::fprintf(stderr, "cannot prepare the benchmark: %s\n", qPrintable(error));
        return 1;
    }

    // The baseline first, on a copy of the same folder, so both find the page cache alike.
    const QString baseline = work.path() + QStringLiteral("/baseline");
    // Only the parent is created. If backup already existed, cp -r would put the folder inside it
    // as backup/Media.
    QDir().mkpath(baseline);
    QElapsedTimer t;
    t.start();
    const int cp =
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), folder + QStringLiteral("Media"),
                                                 baseline + QStringLiteral("/backup")});
    // With -o unzip never stops to ask about overwriting, and -q keeps printing one line per file
    // out of the timing.
    const int unzip = QProcess::execute(QStringLiteral("unzip"),
                                        {QStringLiteral("-o"), QStringLiteral("-q"), archive,
                                         QStringLiteral("-d"), baseline + QStringLiteral("/Media")});
    const double baselineSeconds = seconds(t);
    if (cp != 0 || unzip != 0) {
        std::fprintf(stderr, "cp or unzip failed (%d, %d)\n", cp, unzip);
        return 1;
    }

    TUpdateEngineState state;
    state.ProductName = QStringLiteral("Quavix");
    if (!Decide(folder, state)) {
        std::fprintf(stderr, "the local manifest cannot be read\n");
        return 1;
    }
    TInstallHooks hooks;
    // The lambda holds folder by reference, so folder must outlive the call to InstallPackages.
    hooks.authentic = [&folder](const QString &file) {
        return PackageSignature::VerifyInstalled(file, folder);
    };
    // Restarted only now, so reading the manifest and setting up the hook are not counted.
    t.restart();
    const TInstallOutcome outcome = InstallPackages(folder, state, hooks);
    const double installSeconds = seconds(t);
    // Success is also read back from disk: libver.ini started with Media at 0.1.0, and only a
    // recorded 0.2.0 counts.
    if (outcome != TInstallOutcome::Installed ||
        IniFile(Manifest::LibVerPath(folder)).readString(QStringLiteral("Media"), QStringLiteral("ver")) !=
            QStringLiteral("0.2.0")) {
        std::fprintf(stderr, "the installation failed\n");
        return 1;
    }
    std::printf("install 100 MB component: %.2f s; unzip + cp -r of the replaced folder: %.2f s\n",
                installSeconds, baselineSeconds);
    // For example, 1.8 s against 1.2 s prints 1.50. The goal is only printed; missing it does not
    // change the exit code.
    std::printf("updater_install_100mb_vs_unzip_cp: %.2f (goal <= 2)\n", installSeconds / baselineSeconds);
    return 0;
}
