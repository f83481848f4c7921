/*
 * Turns a release folder into the manifest that clients receive. Loading parses release.xml into a
 * Release, checks that the named packages exist inside the folder and picks up the signed bytes;
 * writing the manifest then works from that structure alone, without touching the disk. Package
 * names pass through one path check, which also serves callers that look up a file to send. The
 * base address is worked out separately and handed in, so the same release can be described for
 * several listeners.
 */
#include "services/update/Release.h"

#include "platform/XmlDoc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace update {

namespace {

bool readPackage(const QString &folder, const Xml::Node &n, Package &p, QString &error)
{
    p.file = n.attribute("File");
    // Text that is no number gives 0, and a negative number is raised to 0. The value lasts only
    // for an entry without a file; otherwise the real size replaces it below.
    p.kilobytes = qMax<qint64>(0, n.attribute("FileSize").toLongLong());
    p.size = n.attribute("Size");
    p.sha256 = n.attribute("SHA256");
    if (p.file.isEmpty())
        return true;
    const QString path = packagePath(folder, p.file);
    if (path.isEmpty()) {
        error = QStringLiteral("package not found in the release folder: ") + p.file;
        return false;
    }
    // Rounds up to whole kilobytes: 1 byte gives 1, 1024 bytes give 1, 1025 bytes give 2, and an
    // empty file gives 0.
    p.kilobytes = (QFileInfo(path).size() + 1023) / 1024;
    return true;
}

QString addressOf(const QString &baseUrl, const Package &p)
{
    if (p.file.isEmpty())
        return QString();
    // The slash is left unescaped so that packages in subfolders keep their path: "lib/My File.so"
    // becomes "lib/My%20File.so". `baseUrl` should not end in a slash, since one is added here.
    return baseUrl + QStringLiteral("/packages/") +
           QString::fromLatin1(QUrl::toPercentEncoding(p.file, QByteArrayLiteral("/")));
}

// The signed size and digest of a package, when the release names them.
void setPackage(Xml::Node &e, const Package &p)
{
    // Size and digest describe a package, so an entry without a file carries neither, even if
    // release.xml gives them.
    if (p.file.isEmpty())
        return;
    if (!p.size.isEmpty())
        e.setAttribute("Size", p.size);
    if (!p.sha256.isEmpty())
        e.setAttribute("SHA256", p.sha256);
}

} // namespace

QString packageBase(const QString &publicUrl, const QString &address, int port)
{
    if (!publicUrl.isEmpty())
        return publicUrl;
    const QString host =
        address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']') : address;
    return QStringLiteral("http://%1:%2").arg(host).arg(port);
}

// Checks the name as text first and the file on disk second; both have to pass before a path is
// returned.
QString packagePath(const QString &folder, const QString &relative)
{
    if (relative.isEmpty() || relative.contains(QLatin1Char('\\')) || relative.contains(QChar(0)))
        return QString();
    const QStringList parts = relative.split(QLatin1Char('/'));
    // An absolute path such as "/etc/x" splits into an empty first part and is refused here, as
    // are "a//b" and a trailing slash. "a/../b" is refused too, although it would stay inside the
    // folder.
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
    const QString path = QDir(folder).filePath(relative);
    const QFileInfo info(path);
    // A link could still lead out of the folder.
    const QString root = QFileInfo(folder).canonicalFilePath();
    // The slash after the root matters: with the root /srv/rel, the file /srv/rel-old/x begins
    // with the root's text but not with "/srv/rel/".
    if (!info.isFile() || root.isEmpty() || !info.canonicalFilePath().startsWith(root + QLatin1Char('/')))
        return QString();
    return path;
}

bool loadRelease(const QString &folder, Release &release, QString &error)
{
    const Xml::Document doc = Xml::Document::parseFile(QDir(folder).filePath(QStringLiteral("release.xml")));
    if (doc.isNull() || doc.root().isNull()) {
        error = QStringLiteral("release.xml: ") + doc.errorText();
        return false;
    }
    const Xml::Node root = doc.root();
    // Clears what an earlier load left behind. A failure further down leaves the structure partly
    // filled, so callers should use it only after true.
    release = Release();
    release.product = root.attribute("Product");
    if (release.product.isEmpty()) {
        error = QStringLiteral("release.xml names no product");
        return false;
    }
    const Xml::Node installer = root.firstChild("Installer");
    release.installerName = installer.attribute("Name");
    release.version = installer.attribute("Version");
    // The default applies when the attribute is absent; one that is present but empty stays empty.
    // Priority below works the same way.
    release.updateFileVer =
        installer.hasAttribute("UpdateFileVer") ? installer.attribute("UpdateFileVer") : QStringLiteral("1");
    release.reInstallVer = installer.attribute("ReInstallVer");
    // Without an Installer element the package keeps its empty file name, which later gives an
    // empty Path in the manifest.
    if (!installer.isNull() && !readPackage(folder, installer, release.installer, error))
        return false;
    for (const Xml::Node &n : root.children("Component")) {
        Component c;
        c.name = n.attribute("Name");
        c.ver = n.attribute("Ver");
        c.type = n.attribute("Type");
        c.priority = n.hasAttribute("Priority") ? n.attribute("Priority") : QStringLiteral("1");
        c.destFolder = n.attribute("DestFolder");
        c.bigVerList = n.attribute("BigVerList");
        c.comVerList = n.attribute("ComVerList");
        c.mode = n.attribute("Mode");
        if (c.name.isEmpty() || c.type.isEmpty()) {
            error = QStringLiteral("a component needs a Name and a Type");
            return false;
        }
        if (!readPackage(folder, n, c.package, error))
            return false;
        release.components.append(c);
    }
    QFile text(folder + QStringLiteral("/release.xml"));
    QFile signature(folder + QStringLiteral("/release.xml.sig"));
    // Both files must open, or both fields stay empty and the release still loads as unsigned. The
    // text is read again as raw bytes because a signature covers exact bytes, which a parsed and
    // rewritten document would not keep.
    if (signature.open(QIODevice::ReadOnly) && text.open(QIODevice::ReadOnly)) {
        release.signedText = text.readAll();
        release.signature = signature.read(1024);
    }
    return true;
}

QString manifestText(const Release &release, const QString &baseUrl)
{
    Xml::Document doc = Xml::Document::create("ProductUpdate");
    Xml::Node product = doc.root().appendChild("Product");
    product.setAttribute("Name", release.installerName);
    product.setAttribute("Version", release.version);
    product.setAttribute("UpdateFileVer", release.updateFileVer);
    product.setAttribute("ReInstallVer", release.reInstallVer);
    product.setAttribute("Path", addressOf(baseUrl, release.installer));
    product.setAttribute("FileSize", QString::number(release.installer.kilobytes));
    setPackage(product, release.installer);
    for (const Component &c : release.components) {
        Xml::Node e = product.appendChild("libVer");
        e.setAttribute("Name", c.name);
        e.setAttribute("Ver", c.ver);
        e.setAttribute("Type", c.type);
        e.setAttribute("Priority", c.priority);
        e.setAttribute("Path", addressOf(baseUrl, c.package));
        e.setAttribute("FileSize", QString::number(c.package.kilobytes));
        e.setAttribute("DestFolder", c.destFolder);
        e.setAttribute("BigVerList", c.bigVerList);
        e.setAttribute("ComVerList", c.comVerList);
        setPackage(e, c.package);
        // Unlike the attributes above, which are written even when empty, Mode is left out when
        // the release gives none.
        if (!c.mode.isEmpty())
            e.setAttribute("Mode", c.mode);
    }
    if (!release.signature.isEmpty()) {
        Xml::Node s = doc.root().appendChild("Signed");
        // Base64 carries the bytes unchanged; as plain attribute text, line breaks would be
        // normalised by the XML parser and the signature would no longer match.
        s.setAttribute("Release", QString::fromLatin1(release.signedText.toBase64()));
        s.setAttribute("Signature", QString::fromLatin1(release.signature.toBase64()));
    }
    return QString::fromUtf8(doc.toBytes("utf-8", true));
}

} // namespace update
