#pragma once
// An installed product and a signed release of newer components, for the tests of the
// updater's downloads and installation (header only: the test links quavix_package_signing
// and PkgConfig::LIBZIP). The release holds a type "3" skin archive, a type "4" help archive,
// a type "9" removal, a type "2" library and a fifth archive row ("Fonts.zip", a folder the
// installation creates) that failure tests break in various ways.
//
//   release::PublisherKeys keys;
//   ProgramFolder folder(ProgramFolderOptions().withFiles(release::InstalledFiles(keys.publicKey)));
//   release::WritePackages(releaseDir.path(), keys.secretKey, error);
//   release::WriteDownloaded(folder.path(), releaseDir.path()); // as if downloaded
//   release::WriteSignedRelease(releaseDir.path(), keys.secretKey, release::Components("0"), 1, error);
#include "services/update/PackageSigning.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/UpdateServiceProcess.h"
#include "tests/support/ZipWriter.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

namespace quavix::test::release {

// The publisher's key pair, made afresh; `publicKey` is empty with `error` when that failed.
struct PublisherKeys {
    PublisherKeys()
    {
        publicKey = update::generateKeys(dir.filePath(QStringLiteral("k")), error);
        if (!publicKey.isEmpty())
            secretKey = update::readSecretKey(dir.filePath(QStringLiteral("k")), error);
    }
    QTemporaryDir dir;
    QByteArray publicKey, secretKey;
    QString error;
};

struct Row {
    const char *name, *ver, *type, *dest;
};
// In the order of the release and of the local manifest.
inline const QList<Row> &Rows()
{
    static const QList<Row> r = {{"Skin.zip", "0.2.0", "3", "Skin"},
                                 {"Help.zip", "0.2.0", "4", "Help"},
                                 {"Old.so", "0.2.0", "9", "lib"},
                                 {"Codec.so", "0.2.0", "2", "lib"},
                                 {"Fonts.zip", "0.2.0", "3", "Fonts"}};
    return r;
}

// `size` bytes that do not compress, the same for the same seed.
inline QByteArray Bytes(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 7;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = char(x >> 24);
    }
    return b;
}

inline bool Put(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        return false;
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup |
                         QFile::ExeOther);
    return true;
}

// Writes `files` into `folder` (with a trailing "/"), over whatever is there; for a folder
// that is no ProgramFolder, such as one a test empties and fills again.
inline bool WriteFiles(const QString &folder, const QList<ProgramFile> &files)
{
    for (const ProgramFile &f : files)
        if (!Put(folder + f.path, f.content, f.executable))
            return false;
    return true;
}

// The installed product's files, every component at 0.1.0; the programs (Update, Quavix)
// are the test's to add.
inline QList<ProgramFile> InstalledFiles(const QByteArray &publicKeyHex)
{
    return {{QStringLiteral("lib/libver.ini"),
             "[Product]\r\nProductName=Quavix\r\nApplication=Quavix\r\nProductVer=0.1.0\r\nUpdateVer=0.1.0"
             "\r\nUpdateMSI=\r\n[Skin]\r\nver=0.1.0\r\n[Help]\r\nver=0.1.0\r\n[Old]\r\nver=0.1.0\r\n"
             "[Codec]\r\nver=0.1.0\r\n[Fonts]\r\nver=0.1.0\r\n"},
            {QStringLiteral("Install.ini"), "[update]\r\nPublicKey=" + publicKeyHex + "\r\n"},
            {QStringLiteral("lib/Codec.so"), "codec 0.1.0 " + Bytes(3000, 1), true},
            {QStringLiteral("lib/Old.so"), "old library", true},
            {QStringLiteral("lib/Keep.so"), "kept", true},
            {QStringLiteral("Skin/a.png"), "skin a 0.1.0"},
            {QStringLiteral("Skin/sub/b.png"), "skin b 0.1.0"},
            {QStringLiteral("Skin/keep.txt"), "stays"},
            {QStringLiteral("Help/x.html"), "help 0.1.0"},
            {QStringLiteral("Help/old.html"), "old help"}};
}

// The packages of the release, signed with the secret key; false with `error`.
inline bool WritePackages(const QString &releaseFolder, const QByteArray &secretKey, QString &error,
                          int fontsSize = 5000)
{
    const QString r = releaseFolder + QLatin1Char('/');
    QList<ZipEntry> skin, help, fonts;
    skin << ZipEntry{"a.png", "skin a 0.2.0"} << ZipEntry{"c.png", "skin c new"}
         << ZipEntry{"sub/b.png", "skin b 0.2.0"};
    help << ZipEntry{"x.html", "help 0.2.0"} << ZipEntry{"y/z.html", "new help page"};
    fonts << ZipEntry{"f.ttf", Bytes(fontsSize, 3)} << ZipEntry{"sub/g.ttf", "font g"};
    const bool ok = WriteZip(r + "Skin.zip", skin) && WriteZip(r + "Help.zip", help) &&
                    Put(r + "Codec.so", "codec 0.2.0 " + Bytes(4000, 2), true) &&
                    WriteZip(r + "Fonts.zip", fonts);
    if (!ok) {
        error = QStringLiteral("cannot write the packages");
        return false;
    }
    QStringList signedFiles;
    return update::signRelease(releaseFolder, secretKey, signedFiles, error);
}

// The release's component elements, every row with the given priority ("0" mandatory).
inline QByteArray Components(const char *priority)
{
    QByteArray children;
    for (const Row &r : Rows()) {
        children += QByteArray("<Component Name=\"") + r.name + "\" Ver=\"" + r.ver + "\" Type=\"" + r.type +
                    "\" Priority=\"" + priority + "\" DestFolder=\"" + r.dest + "\"";
        if (QByteArray(r.type) != "9")
            children += QByteArray(" File=\"") + r.name + "\"";
        children += "/>";
    }
    return children;
}

// release.xml of the product with these children, its serial number and expiry, signed.
inline bool WriteSignedRelease(const QString &releaseFolder, const QByteArray &secretKey,
                               const QByteArray &children, qint64 serial, QString &error,
                               const QDateTime &expires = QDateTime::currentDateTimeUtc().addDays(7))
{
    if (!UpdateService::writeRelease(releaseFolder, "<Release Product=\"Quavix\" Serial=\"" +
                                                        QByteArray::number(serial) + "\" Expires=\"" +
                                                        expires.toString(Qt::ISODate).toLatin1() +
                                                        "\"><Installer Name=\"QuavixSetup.run\" "
                                                        "Version=\"0.1.0\"/>" +
                                                        children + "</Release>")) {
        error = QStringLiteral("cannot write release.xml");
        return false;
    }
    // As the publisher's tool signs it: every package named with its size and digest.
    return update::bindPackages(releaseFolder, error) &&
           update::signFile(releaseFolder + QStringLiteral("/release.xml"), secretKey, error);
}

// The packages as the downloads leave them: copied with their signatures from the release
// folder into the program folder's UpdateFile/, and recorded as downloaded in its local
// manifest (the removal row has nothing to download).
inline bool WriteDownloaded(const QString &folder, const QString &releaseFolder)
{
    QByteArray manifest = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<ProductUpdate>\n"
                          "<Product Name=\"QuavixSetup.run\" Version=\"0.1.0\" UpdateFileVer=\"1\">\n";
    QDir().mkpath(folder + "UpdateFile");
    for (const Row &r : Rows()) {
        const bool removal = QByteArray(r.type) == "9";
        for (const QString &suffix : {QString(), QStringLiteral(".sig")}) {
            const QString target = folder + QStringLiteral("UpdateFile/") + QLatin1String(r.name) + suffix;
            QFile::remove(target);
            if (!removal &&
                !QFile::copy(releaseFolder + QLatin1Char('/') + QLatin1String(r.name) + suffix, target))
                return false;
        }
        const QString path = removal ? QString() : QStringLiteral("UpdateFile/") + QLatin1String(r.name);
        // The package's size and digest, as the merge takes them from the signed release.
        QByteArray bound;
        if (!removal) {
            QFile package(releaseFolder + QLatin1Char('/') + QLatin1String(r.name));
            if (!package.open(QIODevice::ReadOnly))
                return false;
            const QByteArray content = package.readAll();
            bound = " Size=\"" + QByteArray::number(content.size()) + "\" SHA256=\"" +
                    QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() + "\"";
        }
        manifest += QStringLiteral("<libVer Name=\"%1\" Ver=\"%2\" Type=\"%3\" Priority=\"0\" Path=\"%4\" "
                                   "FileSize=\"1\" DestFolder=\"%5\" DownState=\"%6\" InstallState=\"0\"")
                        .arg(QLatin1String(r.name), QLatin1String(r.ver), QLatin1String(r.type), path,
                             QLatin1String(r.dest), removal ? QStringLiteral("0") : QStringLiteral("1"))
                        .toUtf8() +
                    bound + "/>\n";
    }
    return Put(folder + QStringLiteral("UpdateFile/ProductVer.xml"),
               manifest + "</Product>\n</ProductUpdate>\n");
}

} // namespace quavix::test::release
