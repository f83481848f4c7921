/*
 * Folds the service's manifest into the local record of pending work and derives from that record
 * what the updater does next. MergeManifest validates the service file with Acceptable, edits the
 * local document in memory through the Merge helper and saves it; Decide then parses the saved
 * file afresh, so the file on disk is what links the two. Both share the caller's
 * TUpdateEngineState: the merge reads ProductVer and UpdateVer and may clear UpdateMSI and
 * ShowInfo, and Decide reads UpdateMSI and fills in the work list and the decision. The merge
 * therefore has to come first. An entry of Type "1" is a full installer and displaces the
 * component entries.
 */
#include "updater/uManifest.h"

#include "platform/IniFile.h"
#include "platform/XmlDoc.h"
#include "updater/uServiceConversation.h"
#include "updater/uVersionCompare.h"

#include <QFile>
#include <QFileInfo>
#include <QtNumeric>
#include <algorithm>
#include <libxml/tree.h>
#include <limits>

namespace {

const QString ProductSection = QStringLiteral("Product");

// Harmless to apply twice: "/opt/app" and "/opt/app/" both give "/opt/app/", so the path functions
// below take a folder in either form.
QString withSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// "Core.dll" and "core.DLL" are one component, so a change of letter case at the service updates
// the pending entry instead of adding a second one.
bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isLibVer(const Xml::Node &n)
{
    return n.name().compare(QLatin1String("libVer"), Qt::CaseInsensitive) == 0;
}

// Frees the element with all its children, so a node handle to it must not be used afterwards.
void removeElement(const Xml::Node &n)
{
    // The indentation before the element goes with it, so the saved file stays tidy.
    xmlNodePtr before = n.raw()->prev;
    // The first child has no previous sibling. A text node with real content before the element
    // stays.
    if (before && xmlNodeIsText(before) && xmlIsBlankNode(before)) {
        xmlUnlinkNode(before);
        xmlFreeNode(before);
    }
    // xmlFreeNode does not detach a node by itself; without the unlink the siblings and the parent
    // would keep pointers to freed memory.
    xmlUnlinkNode(n.raw());
    xmlFreeNode(n.raw());
}

bool hasControl(const QString &s)
{
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// Accepts one path component only, so a name from the service cannot lead to another folder when
// it is joined to one. "a..b.dll" passes; "..\b.dll" fails on the backslash.
bool plainFileName(const QString &name)
{
    return !name.isEmpty() && name.size() <= 255 && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':')) && !hasControl(name);
}

// A folder below the program folder, written with either separator; empty for the folder itself.
bool folderInside(const QString &folder)
{
    if (folder.isEmpty())
        return true;
    // Rooted paths and drive letters are refused before the split, because they would not be
    // relative to the program folder.
    if (hasControl(folder) || folder.contains(QLatin1Char(':')) || folder.startsWith(QLatin1Char('/')) ||
        folder.startsWith(QLatin1Char('\\')))
        return false;
    QString path = folder;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Whole parts are compared: "bin\..\x" splits into "bin", "..", "x" and is refused, while
    // "a..b/x" passes.
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &p : parts)
        if (p == QLatin1String(".."))
            return false;
    return true;
}

// An empty text passes, so a version that is left out is no reason to refuse a manifest.
bool saneVersion(const QString &v)
{
    return v.size() <= Manifest::MaxVersionLength && !hasControl(v);
}

// A file mode for a new file: empty, or octal permission bits without set-id or sticky bits.
bool saneMode(const QString &mode)
{
    if (mode.isEmpty())
        return true;
    // "0755" reads as octal 755 and passes; "4755" exceeds 0777, and "0789" is not octal, so both
    // are refused.
    bool ok = false;
    const uint bits = mode.toUInt(&ok, 8);
    return ok && mode.size() <= 4 && bits <= 0777;
}

// Each entry between commas may take 2 * 64 + 1 = 129 characters, room for two versions of full
// length and one character between them.
bool saneList(const QString &list)
{
    const QStringList entries = list.split(QLatin1Char(','));
    for (const QString &e : entries)
        if (e.size() > 2 * Manifest::MaxVersionLength + 1 || hasControl(e))
            return false;
    return true;
}

// Gives false in every case, so a failing check can set the reason and leave in one return
// statement. `why` may be null.
bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

// The local manifest being merged, with the installed product it is merged for.
struct Merge {
    QString folder;
    TUpdateEngineState &state;
    // The service's Product element; it is only read here.
    Xml::Node S;
    // The Product element of the local document. Edits through it change the document that the
    // caller later passes to save.
    Xml::Node L;
    QString *why;

    QList<Xml::Node> entries() const { return L.children(); }

    // Looks through the current children on each call, so an entry appended a moment ago is found
    // as well. A null node means there is none.
    Xml::Node findEntry(const QString &name) const
    {
        for (const Xml::Node &e : entries())
            if (sameName(e.attribute("Name"), name))
                return e;
        return Xml::Node();
    }

    // The loop runs over a list taken before the first removal, so freeing elements does not
    // disturb it.
    void keepOnly(const QString &name) const
    {
        for (const Xml::Node &e : entries())
            if (!sameName(e.attribute("Name"), name))
                removeElement(e);
    }

    // The ini file is saved before the state is cleared: after a failed save the engine still
    // holds the old UpdateMSI value.
    bool clearUpdateMSI() const
    {
        IniFile ini(Manifest::LibVerPath(folder));
        if (!ini.readable())
            return fail(why, QStringLiteral("lib/libver.ini cannot be read"));
        ini.writeString(ProductSection, QStringLiteral("UpdateMSI"), QString());
        QString error;
        if (!ini.save(&error))
            return fail(why, error);
        state.UpdateMSI.clear();
        return true;
    }

    // The full installer becomes the one thing to do.
    bool writeFullEntry() const
    {
        const QString name = S.attribute("Name");
        // Acceptable lets an empty product name pass, since a manifest may offer components only;
        // here the name is needed.
        if (!plainFileName(name))
            return fail(why, QStringLiteral("the manifest names no full installer"));
        Xml::Node e = findEntry(name);
        const bool append = e.isNull();
        if (append) {
            // L is const in this method, so the append goes through a copy of the handle, which
            // refers to the same element.
            Xml::Node product = L;
            e = product.appendChild("libVer");
            e.setAttribute("Name", name);
        } else if (!Version::Older(e.attribute("Ver"), S.attribute("Version"))) {
            // An entry that is already as new keeps its DownState, and UpdateMSI stays, so an
            // installer fetched earlier is not fetched again.
            return true;
        }
        e.setAttribute("Ver", S.attribute("Version"));
        // Decide recognises the installer by Type "1", and Priority "0" makes it a
        // MandatoryInstaller as long as it is not downloaded.
        e.setAttribute("Type", QStringLiteral("1"));
        e.setAttribute("Priority", QStringLiteral("0"));
        e.setAttribute("Path", S.attribute("Path"));
        e.setAttribute("FileSize", S.attribute("FileSize"));
        e.setAttribute("Size", S.attribute("Size"));
        e.setAttribute("SHA256", S.attribute("SHA256"));
        e.setAttribute("DownState", QStringLiteral("0"));
        e.setAttribute("InstallState", QStringLiteral("0"));
        // UpdateMSI may still point to the installer of an earlier version; Decide would take that
        // file for the new download.
        return clearUpdateMSI();
    }

    // Writes component C into the local manifest; true when an entry was written.
    bool apply(const Xml::Node &C) const
    {
        // With 1.2 pending, an offered 1.2 changes nothing and the download state survives; an
        // offered 1.3 overwrites the entry and sets both states back to "0", since the old package
        // no longer counts.
        const QString name = C.attribute("Name");
        Xml::Node e = findEntry(name);
        if (e.isNull()) {
            Xml::Node product = L;
            e = product.appendChild("libVer");
        } else if (!Version::Older(e.attribute("Ver"), C.attribute("Ver"))) {
            return false;
        }
        // BigVerList and ComVerList are not copied: the merge has applied them by now, and Decide
        // does not read them.
        for (const char *a :
             {"Name", "Ver", "Type", "Priority", "Path", "FileSize", "DestFolder", "Size", "SHA256", "Mode"})
            e.setAttribute(a, C.attribute(a));
        e.setAttribute("DownState", QStringLiteral("0"));
        e.setAttribute("InstallState", QStringLiteral("0"));
        return true;
    }

    bool save(const Xml::Document &local) const
    {
        QString error;
        if (!local.save(Manifest::LocalPath(folder), "GB2312", true, &error))
            return fail(why, error);
        return true;
    }
};

// The installed section of a component: its file name up to the first "." in any letter case;
// a name without "." has none.
QString sectionOf(const QStringList &sections, const QString &name)
{
    // "core.dll" looks for section "core", and "core.ui.dll" does too, because the first dot
    // counts. The result has the ini file's own spelling, ready for reading values from that
    // section.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    const QString stem = name.left(dot);
    for (const QString &s : sections)
        if (sameName(s, stem))
            return s;
    return QString();
}

} // namespace

namespace Manifest {

QString ServicePath(const QString &programFolder)
{
    return withSlash(programFolder) + QStringLiteral("UpdateFile/Server.xml");
}

QString LocalPath(const QString &programFolder)
{
    return withSlash(programFolder) + QStringLiteral("UpdateFile/ProductVer.xml");
}

QString LibVerPath(const QString &programFolder)
{
    return withSlash(programFolder) + QStringLiteral("lib/libver.ini");
}

// Runs over the whole manifest before the merge changes anything, so a single bad component
// refuses the manifest and leaves the pending work as it was.
bool Acceptable(const QString &serviceManifestPath, QString *why)
{
    const Xml::Document doc =
        Xml::Document::parseFile(serviceManifestPath, TProductUpdateService::MaxAnswerBytes);
    if (doc.isNull() || doc.root().isNull())
        return fail(why, QStringLiteral("the service manifest is no XML document"));
    const Xml::Node S = doc.root().firstChild("Product");
    if (S.isNull())
        return fail(why, QStringLiteral("the service manifest has no Product"));
    if (!S.attribute("Name").isEmpty() && !plainFileName(S.attribute("Name")))
        return fail(why, QStringLiteral("bad installer name ") + S.attribute("Name"));
    if (!saneVersion(S.attribute("Version")) || !saneVersion(S.attribute("UpdateFileVer")) ||
        !saneList(S.attribute("ReInstallVer")))
        return fail(why, QStringLiteral("bad product version"));
    for (const Xml::Node &C : S.children()) {
        // The merge skips elements of other names as well, so what goes unchecked here is not used
        // there.
        if (!isLibVer(C))
            continue;
        const QString name = C.attribute("Name");
        if (!plainFileName(name))
            return fail(why, QStringLiteral("bad component name ") + name);
        if (!folderInside(C.attribute("DestFolder")))
            return fail(why, QStringLiteral("bad target folder ") + C.attribute("DestFolder"));
        if (!saneVersion(C.attribute("Ver")) || !saneList(C.attribute("BigVerList")) ||
            !saneList(C.attribute("ComVerList")))
            return fail(why, QStringLiteral("bad version of ") + name);
        if (!saneMode(C.attribute("Mode")))
            return fail(why, QStringLiteral("bad file mode of ") + name);
    }
    return true;
}

} // namespace Manifest

bool MergeManifest(const QString &programFolder, TUpdateEngineState &state, int checkNewVersion,
                   const std::function<bool()> &askNewVersion, QString *why)
{
    const QString folder = withSlash(programFolder);
    const QString servicePath = Manifest::ServicePath(folder);
    const QString localPath = Manifest::LocalPath(folder);
    if (!QFileInfo::exists(servicePath)) {
        QFile::remove(localPath);
        return fail(why, QStringLiteral("no service manifest"));
    }
    if (!Manifest::Acceptable(servicePath, why))
        return false;
    const Xml::Document service =
        Xml::Document::parseFile(servicePath, TProductUpdateService::MaxAnswerBytes);
    const Xml::Node S = service.root().firstChild("Product");

    // The local manifest takes the product's values from the service; a new one starts as the
    // service manifest without its components.
    Xml::Document local;
    if (QFileInfo::exists(localPath)) {
        local = Xml::Document::parseFile(localPath, TProductUpdateService::MaxAnswerBytes);
        // A damaged local manifest stops the merge; it is not silently replaced by a new one.
        if (local.isNull() || local.root().firstChild("Product").isNull())
            return fail(why, QStringLiteral("the local manifest cannot be read"));
        Xml::Node L = local.root().firstChild("Product");
        for (const char *a : {"Name", "Version", "UpdateFileVer", "ReInstallVer", "Path"})
            L.setAttribute(a, S.attribute(a));
    } else {
        // Parsed into a tree of its own, because the components are removed from this one while
        // the loop further down still reads them from `service`.
        local = Xml::Document::parseFile(servicePath, TProductUpdateService::MaxAnswerBytes);
        for (const Xml::Node &e : local.root().firstChild("Product").children())
            removeElement(e);
    }
    const Merge m{folder, state, S, local.root().firstChild("Product"), why};

    // A product version the publisher marks for reinstalling takes the full installer.
    if (Version::InList(state.ProductVer, S.attribute("ReInstallVer"))) {
        // This path neither asks the user nor looks at checkNewVersion. With the installer
        // pending, single components are pointless and are dropped.
        if (!m.writeFullEntry())
            return false;
        m.keepOnly(S.attribute("Name"));
        return m.save(local);
    }

    if (checkNewVersion != 0 && Version::Older(state.ProductVer, S.attribute("Version"))) {
        state.ShowInfo = false;
        // After a refusal, or without a callback, the merge goes on with the components, so the
        // installed version still gets its smaller updates.
        if (askNewVersion && askNewVersion()) {
            if (!m.writeFullEntry())
                return false;
            m.keepOnly(S.attribute("Name"));
            return m.save(local);
        }
    }

    // Components the installation lacks or has in an older version.
    const IniFile libver(Manifest::LibVerPath(folder));
    const QStringList sections = libver.sections();
    const QList<Xml::Node> components = S.children();
    // Collects each listed component, wanted or not: the clean-up at the end must drop only what
    // the service has withdrawn.
    QStringList offered;
    for (const Xml::Node &C : components) {
        if (!isLibVer(C))
            continue;
        const QString name = C.attribute("Name");
        offered << name;
        const QString type = C.attribute("Type");
        const bool excludedProduct = Version::InList(state.ProductVer, C.attribute("BigVerList"));
        bool wanted = false;
        const QString section = sectionOf(sections, name);
        if (!section.isEmpty()) {
            // A full installer is measured against the update version in the state, any other
            // component against the version in its own ini section.
            const QString current = type == QLatin1String("1")
                                        ? state.UpdateVer
                                        : libver.readString(section, QStringLiteral("Ver"));
            wanted = !excludedProduct && !Version::InList(current, C.attribute("ComVerList")) &&
                     Version::Older(current, C.attribute("Ver"));
        } else {
            // Without a section there is no installed version to compare, so an ordinary component
            // counts as missing and is wanted. An installer is still compared with UpdateVer;
            // otherwise it would be offered again on every check.
            wanted = !excludedProduct &&
                     (type != QLatin1String("1") || Version::Older(state.UpdateVer, C.attribute("Ver")));
        }
        // The order matters: apply runs only for a wanted component, and only an installer it has
        // really written goes on to the lines below.
        if (!wanted || !m.apply(C) || type != QLatin1String("1"))
            continue;
        // A full installer written here replaces every other pending piece.
        m.keepOnly(name);
        // Saved before UpdateMSI is cleared, so a failed save leaves the ini file and the state
        // untouched.
        if (!m.save(local))
            return false;
        return m.clearUpdateMSI();
    }

    // What the service no longer offers is no longer pending.
    for (const Xml::Node &e : m.entries()) {
        const QString name = e.attribute("Name");
        // An installer entry written under the product's name is removed here too unless a
        // component of that name is listed, for example when the user accepted it once and
        // declines on a later check.
        const bool stillOffered = std::any_of(offered.cbegin(), offered.cend(),
                                              [&name](const QString &o) { return sameName(o, name); });
        if (!stillOffered)
            removeElement(e);
    }
    return m.save(local);
}

bool Decide(const QString &programFolder, TUpdateEngineState &state)
{
    // Everything is reset first, so a repeated call does not add to old results, and a false
    // return leaves an empty list with UpToDate.
    state.UpdateItem.clear();
    state.InstallerEntry = TUpdateItem();
    state.DownloadTotal = 0;
    state.Decision = TUpdateDecision::UpToDate;
    const Xml::Document local =
        Xml::Document::parseFile(Manifest::LocalPath(programFolder), TProductUpdateService::MaxAnswerBytes);
    const Xml::Node L =
        local.isNull() || local.root().isNull() ? Xml::Node() : local.root().firstChild("Product");
    if (L.isNull())
        return false;

    auto item = [](const Xml::Node &e) {
        // The values are assigned by position and have to follow the field order of TUpdateItem;
        // all of them come as text, so a swapped pair could go unnoticed by the compiler.
        return TUpdateItem{e.attribute("Name"),         e.attribute("Ver"),        e.attribute("Type"),
                           e.attribute("Priority"),     e.attribute("Path"),       e.attribute("DownState"),
                           e.attribute("InstallState"), e.attribute("DestFolder"), e.attribute("FileSize"),
                           e.attribute("Size"),         e.attribute("SHA256"),     e.attribute("Mode")};
    };
    // " 120 " gives 120; "12 KB" is no number and gives 0, and a negative size is raised to 0.
    auto kilobytes = [](const QString &size) { return qMax<qint64>(0, size.trimmed().toLongLong()); };

    bool mandatoryPending = false;
    int downloaded = 0;
    for (const Xml::Node &e : L.children()) {
        const TUpdateItem it = item(e);
        if (it.Type == QLatin1String("1")) {
            // The first installer entry ends the scan and settles the decision alone, whatever
            // components came before it.
            state.InstallerEntry = it;
            const QString msi = QFileInfo(state.UpdateMSI).isAbsolute()
                                    ? state.UpdateMSI
                                    : withSlash(programFolder) + state.UpdateMSI;
            // The setting alone is not enough: if the file has been deleted since, the installer
            // is downloaded again.
            if (!state.UpdateMSI.isEmpty() && QFileInfo(msi).isFile()) {
                state.Decision = TUpdateDecision::InstallerDownloaded;
            } else {
                // Assigned, not added: sizes summed up from earlier components do not belong to
                // this download.
                state.DownloadTotal = kilobytes(it.FileSize);
                state.Decision = it.Priority == QLatin1String("0") ? TUpdateDecision::MandatoryInstaller
                                                                   : TUpdateDecision::OptionalInstaller;
            }
            return true;
        }
        // Entries past state "0" are left out of the list and of both tallies.
        if (it.InstallState != QLatin1String("0"))
            continue;
        state.UpdateItem.append(it);
        // A removal has no package to wait for.
        const bool nothingToFetch = it.Type == QLatin1String("9") && it.Path.trimmed().isEmpty();
        // Sizes come from the service: their sum saturates rather than overflow.
        if (it.DownState == QLatin1String("0") && !nothingToFetch &&
            qAddOverflow(state.DownloadTotal, kilobytes(it.FileSize), &state.DownloadTotal))
            state.DownloadTotal = std::numeric_limits<qint64>::max();
        // A removal without a package counts as downloaded; otherwise a list holding one could
        // never reach ComponentsDownloaded.
        if (it.DownState == QLatin1String("1") || nothingToFetch)
            ++downloaded;
        else if (it.Priority == QLatin1String("0"))
            mandatoryPending = true;
    }
    // One package on disk plus one removal gives 2 of 2, ComponentsDownloaded. A third, unfetched
    // entry makes it OptionalComponents, or MandatoryComponents with Priority "0". The empty list
    // must be tested before the count, because 0 of 0 would pass for downloaded.
    if (mandatoryPending)
        state.Decision = TUpdateDecision::MandatoryComponents;
    else if (state.UpdateItem.isEmpty())
        state.Decision = TUpdateDecision::UpToDate;
    else if (downloaded == state.UpdateItem.size())
        state.Decision = TUpdateDecision::ComponentsDownloaded;
    else
        state.Decision = TUpdateDecision::OptionalComponents;
    return true;
}
