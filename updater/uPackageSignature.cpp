/*
 * Checks files against detached Ed25519ph signatures and against the size and digest a release
 * states. The installation's key is read from its settings as a raw 32-byte value; an unusable key
 * comes back empty, and the length test in Verify then refuses it. Verify streams the file into
 * the hash state piece by piece, while VerifyData does the same in one step for bytes in memory.
 * MatchesRelease builds on Describe, which hashes with SHA-256 and needs no key.
 */
#include "updater/uPackageSignature.h"

#include "platform/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <cctype>
#include <sodium.h>

namespace {

constexpr qint64 ReadChunk = 256 * 1024;

// sodium_init returns 0 the first time and 1 when the library is already set up, so only a
// negative result is a failure. The static keeps the first result for the life of the process.
bool sodiumReady()
{
    // Thread-safe and idempotent; fails only when the system offers no randomness.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

namespace PackageSignature {

QString SignaturePath(const QString &file)
{
    return file + QStringLiteral(".sig");
}

QByteArray PublicKey(const QString &programFolder)
{
    const QString folder =
        programFolder.endsWith(QLatin1Char('/')) ? programFolder : programFolder + QLatin1Char('/');
    const QByteArray hex = IniFile::read(folder + QStringLiteral("Install.ini"), QStringLiteral("update"),
                                         QStringLiteral("PublicKey"))
                               .trimmed()
                               .toLatin1();
    if (hex.size() != 2 * crypto_sign_PUBLICKEYBYTES)
        return {};
    // fromHex skips characters that are not hex digits, so without this test a damaged setting
    // would turn into a shorter key. The cast matters because isxdigit is undefined for negative
    // char values.
    for (const char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    }
    return QByteArray::fromHex(hex);
}

bool Verify(const QString &file, const QByteArray &publicKey)
{
    if (!sodiumReady() || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;

    QFile sigFile(SignaturePath(file));
    if (!sigFile.open(QIODevice::ReadOnly))
        return false;
    // One more byte than a signature, so that a longer file is seen as malformed.
    const QByteArray signature = sigFile.read(crypto_sign_BYTES + 1);
    if (signature.size() != crypto_sign_BYTES)
        return false;

    QFile package(file);
    if (!package.open(QIODevice::ReadOnly))
        return false;
    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    QByteArray buffer(ReadChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = package.read(buffer.data(), buffer.size());
        // A read error must not fall through to the final step, which would then judge only the
        // part read so far.
        if (n < 0)
            return false;
        if (n == 0)
            break;
        crypto_sign_ed25519ph_update(&state, reinterpret_cast<const unsigned char *>(buffer.constData()),
                                     static_cast<unsigned long long>(n));
    }
    // libsodium returns 0 for a valid signature and -1 otherwise, hence the comparison.
    return crypto_sign_ed25519ph_final_verify(
               &state, reinterpret_cast<const unsigned char *>(signature.constData()),
               reinterpret_cast<const unsigned char *>(publicKey.constData())) == 0;
}

bool VerifyData(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey)
{
    if (!sodiumReady() || publicKey.size() != crypto_sign_PUBLICKEYBYTES ||
        signature.size() != crypto_sign_BYTES)
        return false;
    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    crypto_sign_ed25519ph_update(&state, reinterpret_cast<const unsigned char *>(data.constData()),
                                 static_cast<unsigned long long>(data.size()));
    return crypto_sign_ed25519ph_final_verify(
               &state, reinterpret_cast<const unsigned char *>(signature.constData()),
               reinterpret_cast<const unsigned char *>(publicKey.constData())) == 0;
}

bool VerifyInstalled(const QString &file, const QString &programFolder)
{
    return Verify(file, PublicKey(programFolder));
}

} // namespace PackageSignature

namespace PackageSignature {

bool Describe(const QString &file, qint64 &size, QByteArray &sha256)
{
    // libsodium's SHA-256: several times faster than the portable one, on packages of any
    // size streamed in pieces.
    if (!sodiumReady())
        return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = f.read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char *>(buffer.constData()),
                                  static_cast<unsigned long long>(n));
        total += n;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    // The outputs are set only here, after the whole file was read, so a false result leaves the
    // caller's variables untouched.
    size = total;
    sha256 = QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex();
    return true;
}

bool MatchesRelease(const QString &file, const QString &size, const QString &sha256)
{
    bool sized = false;
    const qint64 expected = size.trimmed().toLongLong(&sized);
    const QByteArray digest = sha256.trimmed().toLower().toLatin1();
    // fromHex drops what is not hex, so encoding its result again gives the same 64 characters
    // only if all of them were hex digits; one stray letter such as g makes the two differ.
    if (!sized || expected < 0 || digest.size() != 64 || QByteArray::fromHex(digest).toHex() != digest)
        return false;
    // The size first: a package of another size is refused without reading it.
    const QFileInfo info(file);
    if (!info.isFile() || info.size() != expected)
        return false;
    qint64 actualSize = 0;
    QByteArray actual;
    // The size is compared again with the count of bytes actually hashed, since the file could
    // change between the two looks.
    return Describe(file, actualSize, actual) && actualSize == expected && actual == digest;
}

} // namespace PackageSignature
