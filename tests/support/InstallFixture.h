#pragma once
// An installed product and a signed release of newer components, for the installation's
// tests: a type "3" skin archive, a type "4" help archive, a type "9" removal and a type "2"
// library, with a fifth archive row ("Fonts.zip", a folder the installation creates) that
// the failure tests break in various ways.
#include "PackageSigning.h"
#include "ZipFixtures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace installfixture {

struct Row {
    const char *name, *ver, *type, *dest;
};
// In the order of the release and of the local manifest.
inline const QList<Row> &rows()
{
    static const QList<Row> r = {{"Skin.zip", "0.2.0", "3", "Skin"},
                                 {"Help.zip", "0.2.0", "4", "Help"},
                                 {"Old.so", "0.2.0", "9", "lib"},
                                 {"Codec.so", "0.2.0", "2", "lib"},
                                 {"Fonts.zip", "0.2.0", "3", "Fonts"}};
    return r;
}

inline QByteArray bytes(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 7;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = char(x >> 24);
    }
    return b;
}

inline bool put(const QString &path, const QByteArray &content, bool executable = false)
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

inline QByteArray libverText(const QByteArray &productVer = "0.1.0")
{
    return "[Product]\r\nProductName=Quavix\r\nApplication=Quavix\r\nProductVer=" + productVer +
           "\r\nUpdateVer=" + productVer +
           "\r\nUpdateMSI=\r\n[Skin]\r\nver=0.1.0\r\n[Help]\r\nver=0.1.0\r\n[Old]\r\nver=0.1.0\r\n"
           "[Codec]\r\nver=0.1.0\r\n[Fonts]\r\nver=0.1.0\r\n";
}

// The installed product (folder with a trailing "/"); the updater's program file is "Update".
inline bool writeInstalled(const QString &folder, const QByteArray &publicKeyHex)
{
    return put(folder + "lib/libver.ini", libverText()) &&
           put(folder + "Install.ini", "[update]\r\nPublicKey=" + publicKeyHex + "\r\n") &&
           put(folder + "lib/Codec.so", "codec 0.1.0 " + bytes(3000, 1), true) &&
           put(folder + "lib/Old.so", "old library", true) && put(folder + "lib/Keep.so", "kept", true) &&
           put(folder + "Skin/a.png", "skin a 0.1.0") && put(folder + "Skin/sub/b.png", "skin b 0.1.0") &&
           put(folder + "Skin/keep.txt", "stays") && put(folder + "Help/x.html", "help 0.1.0") &&
           put(folder + "Help/old.html", "old help") && put(folder + "Update", "updater program", true) &&
           put(folder + "Quavix", "client program", true);
}

// The packages of the release, signed with the secret key; false with `error`.
inline bool writePackages(const QString &releaseFolder, const QByteArray &secretKey, QString &error,
                          int fontsSize = 5000)
{
    using zipfixture::writeZip;
    using zipfixture::ZipEntry;
    const QString r = releaseFolder + QLatin1Char('/');
    QList<ZipEntry> skin, help, fonts;
    skin << ZipEntry{"a.png", "skin a 0.2.0"} << ZipEntry{"c.png", "skin c new"}
         << ZipEntry{"sub/b.png", "skin b 0.2.0"};
    help << ZipEntry{"x.html", "help 0.2.0"} << ZipEntry{"y/z.html", "new help page"};
    fonts << ZipEntry{"f.ttf", bytes(fontsSize, 3)} << ZipEntry{"sub/g.ttf", "font g"};
    const bool ok = writeZip(r + "Skin.zip", skin) && writeZip(r + "Help.zip", help) &&
                    put(r + "Codec.so", "codec 0.2.0 " + bytes(4000, 2), true) &&
                    writeZip(r + "Fonts.zip", fonts);
    if (!ok) {
        error = QStringLiteral("cannot write the packages");
        return false;
    }
    QStringList signedFiles;
    return update::signRelease(releaseFolder, secretKey, signedFiles, error);
}

// The packages as the downloads leave them: copied with their signatures from the release
// folder into the program folder's UpdateFile/, and recorded as downloaded in its local
// manifest (the removal row has nothing to download).
inline bool writeDownloaded(const QString &folder, const QString &releaseFolder)
{
    QByteArray manifest = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<ProductUpdate>\n"
                          "<Product Name=\"QuavixSetup.run\" Version=\"0.1.0\" UpdateFileVer=\"1\">\n";
    QDir().mkpath(folder + "UpdateFile");
    for (const Row &r : rows()) {
        const bool removal = QByteArray(r.type) == "9";
        for (const QString &suffix : {QString(), QStringLiteral(".sig")}) {
            const QString target = folder + QStringLiteral("UpdateFile/") + QLatin1String(r.name) + suffix;
            QFile::remove(target);
            if (!removal &&
                !QFile::copy(releaseFolder + QLatin1Char('/') + QLatin1String(r.name) + suffix, target))
                return false;
        }
        const QString path = removal ? QString() : QStringLiteral("UpdateFile/") + QLatin1String(r.name);
        manifest += QStringLiteral("<libVer Name=\"%1\" Ver=\"%2\" Type=\"%3\" Priority=\"0\" Path=\"%4\" "
                                   "FileSize=\"1\" DestFolder=\"%5\" DownState=\"%6\" InstallState=\"0\"/>\n")
                        .arg(QLatin1String(r.name), QLatin1String(r.ver), QLatin1String(r.type), path,
                             QLatin1String(r.dest), removal ? QStringLiteral("0") : QStringLiteral("1"))
                        .toUtf8();
    }
    return put(folder + QStringLiteral("UpdateFile/ProductVer.xml"),
               manifest + "</Product>\n</ProductUpdate>\n");
}

} // namespace installfixture
