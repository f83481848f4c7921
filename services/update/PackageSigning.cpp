/*
 * Makes the key pair that signs releases and writes a detached signature beside the files of a
 * release folder. Signing a release first records sizes and digests in release.xml, then lists the
 * files and signs them one after another with the same secret key. The key travels between the
 * functions as raw bytes held by the caller, and no state is kept between calls. A failure comes
 * back as false or an empty value, with the reason in `error`.
 */
#include "services/update/PackageSigning.h"

#include "platform/XmlDoc.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>
#include <sodium.h>

namespace update {

namespace {

bool ready(QString &error)
{
    // sodium_init returns 1 when the library was started before, so calling this at several entry
    // points does no harm; a negative result alone means failure.
    if (sodium_init() < 0) {
        error = QStringLiteral("the cryptography library cannot start");
        return false;
    }
    return true;
}

} // namespace

QByteArray generateKeys(const QString &secretKeyFile, QString &error)
{
    if (!ready(error))
        return {};
    // This test gives the clear message; NewOnly in the open below still refuses a file that
    // appears between the two steps.
    if (QFile::exists(secretKeyFile)) {
        error = QStringLiteral("%1 exists already; a key is never overwritten").arg(secretKeyFile);
        return {};
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    crypto_sign_keypair(publicKey, reinterpret_cast<unsigned char *>(secretKey.data()));
    QFile out(secretKeyFile);
    // Created with owner-only permissions from the start, so the key is never readable by others.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner) ||
        out.write(secretKey) != secretKey.size() || !out.flush()) {
        error = QStringLiteral("cannot write %1").arg(secretKeyFile);
        sodium_memzero(secretKey.data(), static_cast<size_t>(secretKey.size()));
        return {};
    }
    // Freeing a QByteArray does not clear its memory, so the key is wiped by hand on the failure
    // path and here.
    sodium_memzero(secretKey.data(), static_cast<size_t>(secretKey.size()));
    // 32 raw bytes become 64 hex digits.
    return QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey).toHex();
}

QByteArray readSecretKey(const QString &secretKeyFile, QString &error)
{
    QFile in(secretKeyFile);
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1").arg(secretKeyFile);
        return {};
    }
    // Asks for one byte more than a key holds: a longer file yields 65 bytes and fails the size
    // test, just as a short one does, without being read whole.
    const QByteArray key = in.read(crypto_sign_SECRETKEYBYTES + 1);
    if (key.size() != crypto_sign_SECRETKEYBYTES) {
        error = QStringLiteral("%1 is not a secret key").arg(secretKeyFile);
        return {};
    }
    return key;
}

bool signFile(const QString &file, const QByteArray &secretKey, QString &error)
{
    if (!ready(error))
        return false;
    // The signing call below takes a bare pointer and reads 64 bytes from it, so a shorter array
    // would be read past its end.
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES) {
        error = QStringLiteral("not a secret key");
        return false;
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1").arg(file);
        return false;
    }
    // The prehashed variant takes the file piece by piece, so memory use stays at one 256 KiB
    // buffer whatever the file size.
    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        // A read error must not pass for the end of the file, or the signature would cover the
        // first part alone.
        if (n < 0) {
            error = QStringLiteral("cannot read %1").arg(file);
            return false;
        }
        if (n == 0)
            break;
        crypto_sign_ed25519ph_update(&state, reinterpret_cast<const unsigned char *>(buffer.constData()),
                                     static_cast<unsigned long long>(n));
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_ed25519ph_final_create(&state, signature, nullptr,
                                       reinterpret_cast<const unsigned char *>(secretKey.constData()));
    // QSaveFile writes to a temporary file and puts it in place on commit, so an older signature
    // stays whole if writing fails.
    QSaveFile out(file + QStringLiteral(".sig"));
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(reinterpret_cast<const char *>(signature), sizeof signature) != qint64(sizeof signature) ||
        !out.commit()) {
        error = QStringLiteral("cannot write %1.sig").arg(file);
        return false;
    }
    return true;
}

bool bindPackages(const QString &folder, QString &error)
{
    Xml::initialise();
    const QString path = QDir(folder).filePath(QStringLiteral("release.xml"));
    Xml::Document release = Xml::Document::parseFile(path);
    if (release.isNull() || release.root().isNull()) {
        error = QStringLiteral("cannot read ") + path;
        return false;
    }
    QList<Xml::Node> packages = release.root().children("Component");
    const Xml::Node installer = release.root().firstChild("Installer");
    if (!installer.isNull())
        packages.prepend(installer);
    for (Xml::Node n : packages) {
        const QString file = n.attribute("File");
        // An entry without a package, such as a removal, has nothing to measure and keeps its
        // attributes.
        if (file.isEmpty())
            continue;
        QFile f(QDir(folder).filePath(file));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // addData reads the device to its end in blocks and returns false if that fails, so a
        // partly read package gets no digest.
        if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f)) {
            error = QStringLiteral("cannot read the package ") + file;
            return false;
        }
        // Values from an earlier run are replaced, so a changed package needs another pass through
        // here before release.xml is signed.
        n.setAttribute("Size", QString::number(f.size()));
        n.setAttribute("SHA256", QString::fromLatin1(hash.result().toHex()));
        // A single file the update creates gets the mode it has here, unless the release
        // gives one.
        if (n.name() == QLatin1String("Component") && n.attribute("Type") == QLatin1String("2") &&
            !n.hasAttribute("Mode"))
            n.setAttribute("Mode", (f.permissions() & QFile::ExeOwner) ? QStringLiteral("755")
                                                                       : QStringLiteral("644"));
    }
    // Saved once, after the loop: if a package cannot be read, release.xml on disk stays as it
    // was.
    return release.save(path, "utf-8", true, &error);
}

bool signRelease(const QString &folder, const QByteArray &secretKey, QStringList &signedFiles, QString &error)
{
    const QDir root(folder);
    if (!root.exists()) {
        error = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    // release.xml names every package with its size and digest before it is signed.
    if (root.exists(QStringLiteral("release.xml")) && !bindPackages(folder, error))
        return false;
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Without this test a second run would sign the signatures too and leave names like
        // "a.bin.sig.sig". The list is also completed before signing starts, because signing adds
        // files to the tree being walked.
        if (!path.endsWith(QLatin1String(".sig")))
            files << path;
    }
    // Directory order varies between file systems; sorting makes the signing order and the
    // reported list repeatable.
    files.sort();
    for (const QString &path : std::as_const(files)) {
        // The first failure ends the run. Signatures written so far stay on disk, and their files
        // are already in `signedFiles`, which is appended to and not cleared here.
        if (!signFile(path, secretKey, error))
            return false;
        signedFiles << root.relativeFilePath(path);
    }
    return true;
}

} // namespace update
