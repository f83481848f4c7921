/*
 * Checks that the service manifest says what the publisher's signed release says, and keeps the
 * serial number of the last accepted release. Accept works from the outside in: signature first,
 * then serial and expiry, then the product and each manifest entry against the release. It reads
 * the stored serial but does not change it; RecordSerial is the one that writes it. The two are
 * tied by the serial that Accept hands out, where -1 means there is nothing to record.
 */
#include "updater/uManifestSignature.h"

#include "platform/AtomicFile.h"
#include "platform/XmlDoc.h"
#include "updater/uManifest.h"
#include "updater/uPackageSignature.h"
#include "updater/uServiceConversation.h"

#include <QFile>
#include <QFileInfo>

namespace {

bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

// "pool/a/core.zip" gives "core.zip". Without a slash lastIndexOf gives -1, so the text is taken
// from 0, that is, whole.
QString fileOf(const QString &address)
{
    return address.mid(address.lastIndexOf(QLatin1Char('/')) + 1);
}

bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A manifest entry with a package address carries the size and SHA-256 the signed release
// names for that package; the release must name them, or the package would be bound to
// nothing but the publisher's key.
bool samePackage(const Xml::Node &entry, const Xml::Node &signedEntry)
{
    // An entry without an address, such as a removal, has no package whose size and digest could
    // be compared.
    if (entry.attribute("Path").isEmpty())
        return true;
    const QString size = signedEntry.attribute("Size");
    const QString digest = signedEntry.attribute("SHA256");
    bool sized = false;
    size.toLongLong(&sized);
    // 64 is the length of a SHA-256 in hexadecimal digits. Sizes are compared as text, so "0100"
    // does not match "100"; the digest may differ in letter case.
    return sized && digest.size() == 64 && entry.attribute("Size") == size &&
           entry.attribute("SHA256").compare(digest, Qt::CaseInsensitive) == 0;
}

// -1 stands for no usable record. It lies below every valid serial, so the first release can be
// accepted.
qint64 lastSerial(const QString &programFolder)
{
    QByteArray bytes;
    if (!AtomicFile::read(ManifestSignature::SerialPath(programFolder), bytes, 64))
        return -1;
    bool ok = false;
    const qint64 n = bytes.trimmed().toLongLong(&ok);
    return ok ? n : -1;
}

} // namespace

namespace ManifestSignature {

QString SerialPath(const QString &programFolder)
{
    return (programFolder.endsWith(QLatin1Char('/')) ? programFolder : programFolder + QLatin1Char('/')) +
           QStringLiteral("UpdateFile/ManifestSerial.txt");
}

bool Accept(const QString &programFolder, const QDateTime &now, qint64 *acceptedSerial, QString *why)
{
    // Set before the first check, so each failing return leaves -1, which RecordSerial ignores.
    if (acceptedSerial)
        *acceptedSerial = -1;
    const QByteArray key = PackageSignature::PublicKey(programFolder);
    if (key.isEmpty())
        return true;
    const Xml::Document manifest =
        Xml::Document::parseFile(Manifest::ServicePath(programFolder), TProductUpdateService::MaxAnswerBytes);
    if (manifest.isNull() || manifest.root().isNull())
        return fail(why, QStringLiteral("the service manifest is no XML document"));
    const Xml::Node signedNode = manifest.root().firstChild("Signed");
    if (signedNode.isNull())
        return fail(why, QStringLiteral("the service manifest is not signed"));
    const QByteArray releaseText = QByteArray::fromBase64(signedNode.attribute("Release").toLatin1());
    const QByteArray signature = QByteArray::fromBase64(signedNode.attribute("Signature").toLatin1());
    // The signature covers the decoded bytes, and the same bytes are parsed next, so the values
    // read below are the signed ones.
    if (!PackageSignature::VerifyData(releaseText, signature, key))
        return fail(why, QStringLiteral("the service manifest's signature does not verify"));

    const Xml::Document release = Xml::Document::parse(releaseText);
    if (release.isNull() || release.root().isNull())
        return fail(why, QStringLiteral("the signed release is no XML document"));
    const Xml::Node r = release.root();
    bool ok = false;
    const qint64 serial = r.attribute("Serial").toLongLong(&ok);
    if (!ok || serial < 0)
        return fail(why, QStringLiteral("the signed release has no serial number"));
    // An equal serial passes, because the same release is met again on later checks: after 12,
    // another 12 is accepted and 11 is refused.
    if (serial < lastSerial(programFolder))
        return fail(why, QStringLiteral("the signed release is older than one accepted before"));
    // An expiry equal to `now` still passes. A missing or unreadable time counts as expired.
    const QDateTime expires = QDateTime::fromString(r.attribute("Expires"), Qt::ISODate);
    if (!expires.isValid() || expires < now)
        return fail(why, QStringLiteral("the signed release has expired"));

    // Every entry of the manifest must be the release's word for word, but for the address.
    const Xml::Node product = manifest.root().firstChild("Product");
    const Xml::Node installer = r.firstChild("Installer");
    // Only the file name of the address is compared, so a package may lie on any server or in any
    // folder.
    if (!same(product.attribute("Name"), installer.attribute("Name")) ||
        product.attribute("Version") != installer.attribute("Version") ||
        fileOf(product.attribute("Path")) != installer.attribute("File") || !samePackage(product, installer))
        return fail(why, QStringLiteral("the manifest's product is not the signed one"));
    const QList<Xml::Node> components = r.children("Component");
    // The comparison runs from the manifest to the release: an entry the release does not name is
    // refused, while a release component absent from the manifest is no error.
    for (const Xml::Node &e : product.children()) {
        bool found = false;
        for (const Xml::Node &c : components) {
            if (!same(c.attribute("Name"), e.attribute("Name")))
                continue;
            // The release may leave Priority out; the manifest entry must then say "1".
            const QString priority =
                c.hasAttribute("Priority") ? c.attribute("Priority") : QStringLiteral("1");
            found = c.attribute("Ver") == e.attribute("Ver") && c.attribute("Type") == e.attribute("Type") &&
                    priority == e.attribute("Priority") &&
                    c.attribute("DestFolder") == e.attribute("DestFolder") &&
                    c.attribute("BigVerList") == e.attribute("BigVerList") &&
                    c.attribute("ComVerList") == e.attribute("ComVerList") &&
                    fileOf(e.attribute("Path")) == fileOf(c.attribute("File")) &&
                    c.attribute("Mode") == e.attribute("Mode") && samePackage(e, c);
            // The first component of the same name decides; a later one of that name is not tried.
            break;
        }
        if (!found)
            return fail(
                why, QStringLiteral("the manifest entry %1 is not the signed one").arg(e.attribute("Name")));
    }
    if (acceptedSerial)
        *acceptedSerial = serial;
    return true;
}

bool RecordSerial(const QString &programFolder, qint64 serial)
{
    // The record only ever grows. A serial that is already stored is a success without a write.
    if (serial < 0 || serial <= lastSerial(programFolder))
        return true;
    return AtomicFile::write(SerialPath(programFolder), QByteArray::number(serial) + '\n');
}

} // namespace ManifestSignature
