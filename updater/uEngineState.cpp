/*
 * Fills the start-up part of the engine state: two flags from the command line, the list of
 * service addresses from one delimited string, and the product identity from two files below the
 * program folder. The functions do not call each other, and nothing is kept between calls beyond
 * the state object or list handed to the caller.
 */
#include "updater/uEngineState.h"

#include "platform/IniFile.h"
#include "platform/XmlDoc.h"

#include <QFileInfo>

// The first argument only has to be non-empty, its text is not examined. No arguments give
// StartedByClient false and ShowInfo true; "x" gives true and false; "x showinfo" gives true and
// true. value() yields an empty string past the end, so short lists need no length check.
void TUpdateEngineState::ReadCommandLine(const QStringList &arguments)
{
    const QString first = arguments.value(0);
    StartedByClient = !first.isEmpty();
    ShowInfo =
        first.isEmpty() || arguments.value(1).compare(QLatin1String("SHOWINFO"), Qt::CaseInsensitive) == 0;
}

QList<TwsUrl> ParseServiceUrls(const QString &answer)
{
    QList<TwsUrl> urls;
    const QStringList parts = answer.split(QLatin1Char(';'));
    for (const QString &p : parts) {
        // Blank pieces are dropped after trimming: "a; ;b;" splits into four parts and yields just
        // a and b.
        const QString address = p.trimmed();
        if (!address.isEmpty())
            urls.append(TwsUrl{address, false});
    }
    return urls;
}

bool ReadProductIdentity(const QString &programFolder, TUpdateEngineState &state)
{
    const QString folder =
        programFolder.endsWith(QLatin1Char('/')) ? programFolder : programFolder + QLatin1Char('/');
    const QString iniPath = folder + QStringLiteral("lib/libver.ini");
    const IniFile ini(iniPath);
    // Without the file, or without a product name in it, there is nothing to ask the
    // service about: the check would send an empty product and say nothing useful.
    if (!QFileInfo(iniPath).isFile() || !ini.readable())
        return false;
    const QString product = QStringLiteral("Product");
    state.ProductName = ini.readString(product, QStringLiteral("ProductName"));
    state.ClientProgram = ini.readString(product, QStringLiteral("Application"));
    state.ProductVer = ini.readString(product, QStringLiteral("ProductVer"));
    state.UpdateVer = ini.readString(product, QStringLiteral("UpdateVer"));
    state.UpdateMSI = ini.readString(product, QStringLiteral("UpdateMSI"));
    // The state already holds the values read above when this returns false, so a caller must go
    // by the result and not by the fields.
    if (state.ProductName.trimmed().isEmpty())
        return false;

    const QString manifest = folder + QStringLiteral("UpdateFile/ProductVer.xml");
    if (!QFileInfo::exists(manifest)) {
        state.UpdateFileVer = QStringLiteral("0");
        return true;
    }
    const Xml::Document doc = Xml::Document::parseFile(manifest);
    // A manifest that is present but has no Product element is a failure; version "0" is kept for
    // the case where the file is absent.
    if (doc.isNull() || doc.root().firstChild("Product").isNull())
        return false;
    state.UpdateFileVer = doc.root().firstChild("Product").attribute("UpdateFileVer");
    return true;
}
