#pragma once
// Authenticity of the packages the updater runs or writes into the program folder: an Ed25519
// signature made by the publisher's key over the whole file, kept in a detached "<file>.sig"
// beside it (64 raw bytes). The file is signed in its pre-hashed form (Ed25519ph: SHA-512 of
// the file, streamed), so a package of any size is checked without being held in memory.
// Everything fails closed: a package that does not verify counts as missing.
#include <QByteArray>
#include <QString>

namespace PackageSignature {

// The signature file that belongs to `file`.
QString SignaturePath(const QString &file);

// The publisher's public key: [update] PublicKey in the program folder's Install.ini, 64 hex
// digits. Empty when the setting is missing or is not a well-formed key.
QByteArray PublicKey(const QString &programFolder);

// True only when `publicKey` is a 32-byte key and SignaturePath(file) holds a signature of
// exactly the bytes of `file` made by its secret key. A missing key, a missing, short or long
// signature file, a wrong key or any altered byte gives false. The caller must use the very
// file it checked (copy it to a private place first when others can write beside it).
bool Verify(const QString &file, const QByteArray &publicKey);

// The same check over bytes held in memory, with the 64 signature bytes given.
bool VerifyData(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey);

// Verify with the key of the program folder's installation settings.
bool VerifyInstalled(const QString &file, const QString &programFolder);

// Whether `file` is the package the signed release names: exactly `size` bytes (a decimal
// text) with the SHA-256 `sha256` (64 hex digits, either case). A signature alone binds a
// package to the publisher, not to the release: an older package of the same publisher, or
// another component's, verifies as well. A missing or malformed size or digest gives false.
bool MatchesRelease(const QString &file, const QString &size, const QString &sha256);

// The size and SHA-256 (lower-case hex) of a file as the release names them; false when the
// file cannot be read.
bool Describe(const QString &file, qint64 &size, QByteArray &sha256);

} // namespace PackageSignature
