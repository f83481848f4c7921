#pragma once
// The publisher's side of package authenticity: a key pair, and a detached Ed25519ph
// signature "<file>.sig" (64 raw bytes over the SHA-512 of the whole file) beside every
// package of a release folder, as the updater checks them.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace update {

// A new key pair: the secret key (64 bytes) is written to `secretKeyFile`, readable by its
// owner only, and never over an existing file; the public key comes back as 64 hex digits,
// the value of the installation setting. Empty with `error` on failure.
QByteArray generateKeys(const QString &secretKeyFile, QString &error);

// The secret key stored by generateKeys; empty with `error` when it is missing or malformed.
QByteArray readSecretKey(const QString &secretKeyFile, QString &error);

// Writes file + ".sig"; false with `error` when the file cannot be read or the signature
// not written.
bool signFile(const QString &file, const QByteArray &secretKey, QString &error);

// Writes into folder/release.xml, for the installer and every component with a package file,
// the file's size in bytes and SHA-256 (attributes Size and SHA256), and for a single-file
// component without a Mode the file's mode ("755" or "644"): the signed release then binds
// each package to its component and version. False with `error` when a package or
// release.xml cannot be read or written.
bool bindPackages(const QString &folder, QString &error);

// Signs every regular file below `folder` (signatures themselves excepted), replacing older
// signatures, release.xml after bindPackages when there is one; the signed files, relative to
// the folder, go into `signedFiles`.
bool signRelease(const QString &folder, const QByteArray &secretKey, QStringList &signedFiles,
                 QString &error);

} // namespace update
