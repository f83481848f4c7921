#pragma once
// Authenticity of the service manifest. The publisher signs the release description itself
// (release.xml, with its serial number and expiry time); the service hands it on inside the
// manifest, in a "Signed" element with the release text and its signature (both base64).
// The updater accepts a manifest only when the release verifies with the publisher's key,
// its serial number is not below the last one accepted (an old release played back), it has
// not expired (a mirror frozen in time), and every entry of the manifest is one the release
// names with the same version, type, priority, target folder and package file.
#include <QDateTime>
#include <QString>

namespace ManifestSignature {

// Where the last accepted serial number is kept.
QString SerialPath(const QString &programFolder);

// Checks UpdateFile/Server.xml of the program folder at time `now`. Without a publisher key
// in the installation settings there is nothing to check against (and nothing will be
// installed either): true. On success the serial number is recorded. False with `why`.
bool Accept(const QString &programFolder, const QDateTime &now, QString *why = nullptr);

} // namespace ManifestSignature
