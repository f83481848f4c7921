#pragma once
// Authenticity of the service manifest. The publisher signs the release description itself
// (release.xml, with its serial number and expiry time); the service hands it on inside the
// manifest, in a "Signed" element with the release text and its signature (both base64).
// The updater accepts a manifest only when the release verifies with the publisher's key,
// its serial number is not below the last one accepted (an old release played back), it has
// not expired (a mirror frozen in time), and every entry of the manifest is one the release
// names with the same version, type, priority, target folder and package file, and with the
// package's size and SHA-256 that the release names for it (so a package is bound to its
// release, its component and its version, not only to the publisher).
#include <QDateTime>
#include <QString>

namespace ManifestSignature {

// Where the last accepted serial number is kept.
QString SerialPath(const QString &programFolder);

// Checks UpdateFile/Server.xml of the program folder at time `now`. Without a publisher key
// in the installation settings there is nothing to check against (and nothing will be
// installed either): true, with `serial` -1. On success `serial` is the release's serial
// number; nothing is recorded, since the manifest may still be refused by the merge: the caller
// records it with RecordSerial once the whole manifest is accepted. False with `why`.
bool Accept(const QString &programFolder, const QDateTime &now, qint64 *serial, QString *why = nullptr);

// Records `serial` as the last accepted one (a serial below the recorded one, or -1, changes
// nothing). False when it cannot be written.
bool RecordSerial(const QString &programFolder, qint64 serial);

} // namespace ManifestSignature
