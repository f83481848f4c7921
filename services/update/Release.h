#pragma once
// A release folder as the reference update service serves it: release.xml describes the
// product and its components, the package files lie beside it.
//
//   <Release Product="Quavix">
//     <Installer Name="QuavixSetup.run" Version="0.2.0" UpdateFileVer="7" ReInstallVer="0.0.1-0.0.9"
//                File="QuavixSetup.run"/>
//     <Component Name="Download.so" Ver="0.2.0" Type="2" Priority="1" DestFolder="lib"
//                BigVerList="" ComVerList="" File="Download.so" Mode="755"
//                Size="123456" SHA256="..."/>
//   </Release>
//
// Size and SHA256 are written by the publisher's tool (quavix-package sign) before it signs
// release.xml; the manifest carries them, and Mode, in every entry with a package.
//
// Installer and every attribute but a component's Name and Type may be left out. File names a
// package in the release folder (or below it); its size goes into the manifest, and the
// manifest points at it under /packages/. A component without a file (a removal, Type 9) has
// an empty Path; FileSize may then be given directly.
#include <QList>
#include <QString>

namespace update {

struct Package {
    QString file;         // relative to the release folder; empty: none
    qint64 kilobytes = 0; // size rounded up, or the FileSize given
    // As the publisher's tool wrote them into release.xml (and signed): the exact size and
    // the SHA-256 the updater accepts the package by. Handed on as they are.
    QString size, sha256;
};

struct Component {
    QString name, ver, type, priority, destFolder, bigVerList, comVerList;
    QString mode; // of a single file the update creates, octal; empty: none given
    Package package;
};

struct Release {
    QString product;
    QString installerName, version, updateFileVer, reInstallVer;
    Package installer;
    QList<Component> components;
    // release.xml as the publisher signed it, with its signature (release.xml.sig); the
    // manifest carries both so the updater can check the release. Empty when unsigned.
    QByteArray signedText, signature;
};

// Reads folder/release.xml; false with `error` when it is missing, malformed, names a package
// outside the folder or one that is not there.
bool loadRelease(const QString &folder, Release &release, QString &error);

// The manifest text: document element "ProductUpdate", its Product and one libVer per
// component; package addresses are baseUrl + "/packages/" + file. A signed release adds
// <Signed Release="base64 of release.xml" Signature="base64 of its signature"/>.
QString manifestText(const Release &release, const QString &baseUrl);

// Where the manifest's package addresses point: the configured public address of the release
// when there is one, else the listening address itself.
QString packageBase(const QString &publicUrl, const QString &address, int port);

// The package's path inside the release folder when `relative` names a file there without
// leaving it; empty otherwise.
QString packagePath(const QString &folder, const QString &relative);

} // namespace update
