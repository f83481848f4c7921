/*
 * Reads settings from an XML file below the program folder, parsing it anew on each call, so
 * nothing is cached and a saved change shows up at the next read. The readers set or keep a
 * default first and let the shared helpers overwrite it only on success. Saving edits the proxy
 * element inside the parsed document and writes the whole document back. The remaining functions
 * read Install.ini and try out a proxy with real requests.
 */
#include "updater/uUpdateConfig.h"

#include "platform/Encoding.h"
#include "platform/IniFile.h"
#include "platform/Protect.h"
#include "platform/XmlDoc.h"
#include "updater/libs/common/TransferHttp.h"

#include <QFileInfo>

namespace {

// The settings file is a few hundred bytes; refuse to parse anything absurd.
constexpr qsizetype MaxConfigSize = 1024 * 1024;

QString folderWithSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// A missing file gives a null document, the same result as a file that does not parse, so callers
// test isNull() once before they go to the root.
Xml::Document load(const QString &programFolder)
{
    const QString path = UpdateConfig::Path(programFolder);
    if (!QFileInfo::exists(path))
        return {};
    return Xml::Document::parseFile(path, MaxConfigSize);
}

// Blanks around the number are accepted. The value is written only on success: with 5000 in it,
// the text "abc" returns false and leaves 5000, which is what lets callers preset their default.
bool readInt(const QString &text, int &value)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok)
        value = v;
    return ok;
}

// SaveProxy pairs these with its values array by index, so the order of both must stay the same;
// the names must also match those ReadProxy asks for.
const char *const ProxyAttributes[] = {"ProxyType", "ProxyHost", "ProxyPort", "ProxyUser", "ProxyPwd"};

} // namespace

namespace UpdateConfig {

QString Path(const QString &programFolder)
{
    return folderWithSlash(programFolder) + QStringLiteral("lib/UpdateConfig.xml");
}

QString AppIconFile(const QString &programFolder)
{
    const Xml::Document doc = load(programFolder);
    if (doc.isNull())
        return {};
    const Xml::Node icon = doc.root().firstChild("Resource").firstChild("Icon");
    if (!icon)
        return {};
    for (const Xml::Node &child : icon.children()) {
        // The name is matched without regard to case and the first match decides: if its File is
        // empty or names no existing file, later children are not tried.
        if (child.attribute("Name").compare(QLatin1String("APPICON"), Qt::CaseInsensitive) != 0)
            continue;
        const QString file = child.attribute("File");
        if (file.isEmpty())
            return {};
        // The icon folder is given in the Windows form, relative to the program folder.
        QString folder = icon.attribute("Path");
        // Converted before folderWithSlash looks at the last character, so "res\" becomes "res/"
        // and gets no second slash. With the program folder "/app" and the file "a.ico" the result
        // is "/app/res/a.ico".
        folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString path = folderWithSlash(programFolder) + folderWithSlash(folder) + file;
        return QFileInfo(path).isFile() ? path : QString();
    }
    return {};
}

} // namespace UpdateConfig

int ReadCheckNewVersion(const QString &programFolder)
{
    const Xml::Document doc = load(programFolder);
    int value = 1;
    if (!doc.isNull() && doc.root().firstChild("CheckNewVersion"))
        readInt(doc.root().childText("CheckNewVersion"), value);
    return value;
}

bool ReadTimeOut(const QString &programFolder, int &serviceTimeOut)
{
    // Set before the early return, so the caller has a usable limit even when the result is false.
    serviceTimeOut = UpdateConfig::DefaultServiceTimeOut;
    const Xml::Document doc = load(programFolder);
    if (doc.isNull() || !doc.root().firstChild("WSTimeOut"))
        return false;
    return readInt(doc.root().childText("WSTimeOut"), serviceTimeOut);
}

// The early returns leave the caller's proxy untouched. Past them its fields are overwritten, even
// when the stored type is empty and the result is false.
bool ReadProxy(const QString &programFolder, TProxySetting &proxy)
{
    const Xml::Document doc = load(programFolder);
    if (doc.isNull())
        return false;
    const Xml::Node set = doc.root().firstChild("ProxySet");
    if (!set)
        return false;
    proxy.Type = set.attribute("ProxyType");
    proxy.Host = set.attribute("ProxyHost");
    proxy.Port = set.attribute("ProxyPort");
    proxy.User = set.attribute("ProxyUser");
    const QString stored = set.attribute("ProxyPwd");
    // Files written before passwords were protected hold them readable.
    if (!Protect::unprotect(stored, proxy.Password))
        proxy.Password = stored;
    return !proxy.Type.isEmpty();
}

// An existing file is parsed and changed in place so that its other settings survive. The refusals
// come before the save, so a password that cannot be protected or a file that does not parse
// leaves the disk as it was.
bool SaveProxy(const QString &programFolder, const TProxySetting &proxy)
{
    const QString path = UpdateConfig::Path(programFolder);
    const bool exists = QFileInfo::exists(path);
    const bool clear = proxy.Type == QLatin1String("0");
    if (clear && !exists)
        return false;
    QString storedPassword;
    if (!clear && !proxy.Password.isEmpty()) {
        storedPassword = Protect::protect(proxy.Password);
        if (storedPassword.isEmpty())
            return false; // never store the password readable
    }
    Xml::Document doc;
    if (exists) {
        doc = Xml::Document::parseFile(path, MaxConfigSize);
        if (doc.isNull())
            return false;
    } else {
        // A fresh file gets a document element of its own, so the proxy stored here is found
        // again below it the next time the settings are read.
        doc = Xml::Document::create("UpdateConfig");
    }
    Xml::Node set = doc.root().firstChild("ProxySet");
    if (!set)
        set = doc.root().appendChild("ProxySet");
    const QString values[] = {proxy.Type, proxy.Host, proxy.Port, proxy.User, storedPassword};
    // Clearing stores empty strings rather than the "0" passed in, so ReadProxy afterwards finds
    // no type and returns false.
    for (int i = 0; i < 5; ++i)
        set.setAttribute(ProxyAttributes[i], clear ? QString() : values[i]);
    return doc.save(path, "GB2312");
}

int ProxyPortNumber(const QString &port)
{
    int value = 0;
    return readInt(port, value) ? value : 0;
}

namespace {

bool fetchThrough(const TransferHttp::Proxy &proxy, const QString &address)
{
    if (address.trimmed().isEmpty())
        return false;
    TransferHttp::Request req;
    req.url = Encoding::toCp936(address.trimmed());
    req.proxy = proxy;
    req.connectTimeoutMs = 5000;
    req.stallTimeoutSec = 5;
    // Only whether an answer comes back matters; a page is not worth reading to its end.
    req.maxBytes = 256 * 1024;
    const TransferHttp::Result r = TransferHttp::perform(req);
    // An answer cut off at the size limit still shows that the connection works, provided its
    // status is below 400.
    return r.ok() || (r.outcome == TransferHttp::Result::Outcome::TooLarge && r.httpStatus < 400);
}

} // namespace

// A type other than 1 or 2 means a direct request, yet the host must still be filled in. An empty
// test address counts as a failure without any request, so the fallback is then tried at once.
bool TestProxy(int type, const QString &host, int port, const QString &user, const QString &password,
               const QString &testAddress, const QString &fallbackAddress)
{
    if (host.trimmed().isEmpty())
        return false;
    TransferHttp::Proxy proxy;
    proxy.type = type == 1 ? TransferHttp::ProxyType::Socks5
                           : (type == 2 ? TransferHttp::ProxyType::Http : TransferHttp::ProxyType::None);
    proxy.host = Encoding::toCp936(host.trimmed());
    proxy.port = port;
    proxy.user = Encoding::toCp936(user);
    proxy.password = Encoding::toCp936(password);
    return fetchThrough(proxy, testAddress) || fetchThrough(proxy, fallbackAddress);
}

QString ProxyTestFallbackAddress(const QString &programFolder)
{
    return IniFile::read(folderWithSlash(programFolder) + QStringLiteral("Install.ini"),
                         QStringLiteral("update"), QStringLiteral("ProxyTestAddress"))
        .trimmed();
}

QString ServiceNamespace(const QString &programFolder)
{
    const QString ns = IniFile::read(folderWithSlash(programFolder) + QStringLiteral("Install.ini"),
                                     QStringLiteral("update"), QStringLiteral("ServiceNamespace"))
                           .trimmed();
    return ns.isEmpty() ? QStringLiteral(QUAVIX_UPDATE_NAMESPACE) : ns;
}
