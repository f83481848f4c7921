// Merging the service manifest into the local one, step by step, the decision drawn from the
// local manifest, and the refusal of manifests and settings that cannot be trusted.
#include "platform/IniFile.h"
#include "platform/XmlDoc.h"
#include "tests/support/UpdaterFolder.h"
#include "updater/uEngineState.h"
#include "updater/uManifest.h"
#include "updater/uServiceConversation.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <limits>

using quavix::test::ProgramFolder;
using quavix::test::UpdaterLayout;

namespace {

// One child of the manifest's Product element. All values stay text, so the tests compare exactly
// what was written, such as version 1.10 rather than a number.
struct Entry {
    QString name, ver, type, priority, path, down, install;
};

// Runs MergeManifest on real files in a program folder of its own. A test writes the service
// manifest, and where needed a local one, calls merge(), then reads the outcome back from disk
// through entries(), names() and updateMsi().
class Merge : public ::testing::Test {
protected:
    Merge() : folder(UpdaterLayout(false))
    {
        // The installed state the tests start from: product and installer at 1.0, Skin at 1.0,
        // Codec at 2.0. UpdateMSI is filled in so that a test can tell whether the merge emptied
        // it or left it alone.
        libver("[Product]\r\nProductName=Quavix\r\nApplication=Quavix\r\nProductVer=1.0\r\nUpdateVer=1.0\r\n"
               "UpdateMSI=UpdateFile/old.run\r\n[Skin]\r\nVer=1.0\r\n[Codec]\r\nVer=2.0\r\n");
    }
    // Replaces the whole ini file, so a test that calls it must repeat each section it still
    // needs. It takes effect at the next merge(), which reads the identity again.
    void libver(const QByteArray &text)
    {
        EXPECT_TRUE(folder.writeFile(QStringLiteral("lib/libver.ini"), text));
    }
    void service(const QByteArray &product)
    {
        EXPECT_TRUE(folder.writeFile(QStringLiteral("UpdateFile/Server.xml"), wrap(product)));
    }
    void local(const QByteArray &product)
    {
        EXPECT_TRUE(folder.writeFile(QStringLiteral("UpdateFile/ProductVer.xml"), wrap(product)));
    }
    // The declaration names GB2312, and the products passed in are plain ASCII, whose bytes are
    // the same in that encoding.
    static QByteArray wrap(const QByteArray &product)
    {
        return "<?xml version=\"1.0\" encoding=\"GB2312\"?><ProductUpdate>" + product + "</ProductUpdate>";
    }

    // Reads the identity from libver.ini before merging, since MergeManifest compares the
    // service's versions with the state. The callback counts each question in asked and gives the
    // answer fixed here, where true stands for downloading. The counter is not reset, so a test
    // that merges several times does that itself.
    bool merge(int checkNewVersion = 1, bool answer = false)
    {
        EXPECT_TRUE(ReadProductIdentity(folder.path(), state));
        return MergeManifest(
            folder.path(), state, checkNewVersion,
            [this, answer] {
                ++asked;
                return answer;
            },
            &why);
    }

    // Parses the saved file anew instead of looking at the engine's state, so that a merge which
    // never wrote its result would show. Entries keep their document order, which several tests
    // rely on when they index the list.
    QList<Entry> entries() const
    {
        QList<Entry> out;
        const Xml::Document doc =
            Xml::Document::parseFile(folder.file(QStringLiteral("UpdateFile/ProductVer.xml")));
        for (const Xml::Node &e : doc.root().firstChild("Product").children())
            out.append({e.attribute("Name"), e.attribute("Ver"), e.attribute("Type"), e.attribute("Priority"),
                        e.attribute("Path"), e.attribute("DownState"), e.attribute("InstallState")});
        return out;
    }
    QStringList names() const
    {
        QStringList out;
        for (const Entry &e : entries())
            out << e.name;
        return out;
    }
    // Taken from libver.ini and not from the state, because what counts is the value the next run
    // will find.
    QString updateMsi() const
    {
        return IniFile(folder.file(QStringLiteral("lib/libver.ini")))
            .readString(QStringLiteral("Product"), QStringLiteral("UpdateMSI"));
    }

    ProgramFolder folder;
    // Lives as long as the test, so flags such as ShowInfo carry over from one merge to the next
    // unless the test sets them again.
    TUpdateEngineState state;
    int asked = 0;
    QString why;
};

// Only the opening tag: whoever uses it appends the components and the closing tag. ReInstallVer
// covers 0.1 to 0.9, so the fixture's product 1.0 is offered a newer version, while a product at
// 0.5 has to reinstall.
const QByteArray Installer =
    "<Product Name=\"Setup.run\" Version=\"1.1\" UpdateFileVer=\"7\" ReInstallVer=\"0.1-0.9\" "
    "Path=\"http://h/Setup.run\" FileSize=\"900\">";

} // namespace

// Product 0.5 lies within 0.1-0.9, which forces a reinstall. Both local entries and the service's
// a.dll must give way to the single installer entry.
TEST_F(Merge, ReinstallTakesTheFullInstallerAlone)
{
    libver("[Product]\r\nProductName=Quavix\r\nProductVer=0.5\r\nUpdateMSI=x\r\n");
    // The entry a.dll is already downloaded and waiting to be installed, yet it is dropped too,
    // since the full installer replaces it.
    local("<Product UpdateFileVer=\"6\"><libVer Name=\"a.dll\" Ver=\"1\" Type=\"2\" DownState=\"1\" "
          "InstallState=\"0\"/>"
          "<libVer Name=\"b.dll\" Ver=\"1\" Type=\"2\"/></Product>");
    service(Installer + "<libVer Name=\"a.dll\" Ver=\"2\" Type=\"2\" Priority=\"0\"/></Product>");
    ASSERT_TRUE(merge()) << why.toStdString();
    // The callback would have answered no, so the installer entry below also shows that the
    // reinstall does not depend on consent.
    EXPECT_EQ(asked, 0) << "a reinstall asks nothing";
    const QList<Entry> e = entries();
    ASSERT_EQ(e.size(), 1);
    EXPECT_EQ(e[0].name, QStringLiteral("Setup.run"));
    EXPECT_EQ(e[0].ver, QStringLiteral("1.1"));
    // The Product element has neither Type nor Priority. The merge supplies both: type 1 marks an
    // installer and priority 0 makes it mandatory.
    EXPECT_EQ(e[0].type, QStringLiteral("1"));
    EXPECT_EQ(e[0].priority, QStringLiteral("0"));
    EXPECT_EQ(e[0].path, QStringLiteral("http://h/Setup.run"));
    EXPECT_EQ(e[0].down, QStringLiteral("0"));
    EXPECT_TRUE(updateMsi().isEmpty());
    // The product's values reach the local manifest, whose UpdateFileVer goes back next time.
    const Xml::Document doc =
        Xml::Document::parseFile(folder.file(QStringLiteral("UpdateFile/ProductVer.xml")));
    // The local manifest held 6 before the merge.
    EXPECT_EQ(doc.root().firstChild("Product").attribute("UpdateFileVer"), QStringLiteral("7"));
    EXPECT_TRUE(folder.readFile(QStringLiteral("UpdateFile/ProductVer.xml")).contains("encoding=\"GB2312\""));
}

TEST_F(Merge, NewVersionQuestionAnsweredBothWays)
{
    // Version 1.1 is newer than the installed 1.0, and 1.0 lies outside the reinstall range, so
    // this product leads to the question. Skin.zip 1.1 is newer than Skin 1.0 and gives the merge
    // something to keep when the answer is no.
    const QByteArray product =
        Installer + "<libVer Name=\"Skin.zip\" Ver=\"1.1\" Type=\"3\" Priority=\"1\"/></Product>";
    for (bool download : {true, false}) {
        SCOPED_TRACE(download ? "下载" : "取消");
        // Without this the second round would start with the Setup.run entry of the first, and its
        // result would no longer depend on the answer alone.
        QFile::remove(folder.file(QStringLiteral("UpdateFile/ProductVer.xml")));
        service(product);
        // Has to be set in each round, because a merge that asks the question clears it.
        state.ShowInfo = true;
        asked = 0;
        ASSERT_TRUE(merge(1, download)) << why.toStdString();
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(state.ShowInfo) << "the question replaces the up-to-date notice";
        // "下载": the installer alone; "取消": the components are still merged.
        EXPECT_EQ(names(), download ? QStringList{QStringLiteral("Setup.run")}
                                    : QStringList{QStringLiteral("Skin.zip")});
    }
    // Switched off, or not newer: no question.
    state.ShowInfo = true;
    asked = 0;
    // The version on offer is still 1.1 and the answer would be yes, so only the 0 for
    // checkNewVersion keeps the question away.
    ASSERT_TRUE(merge(0, true));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(state.ShowInfo);
    // Version 1.0 equals the installed one, which is not newer. The product has no components
    // either, so whatever the previous merge left in the local manifest has to go.
    service("<Product Name=\"Setup.run\" Version=\"1.0\"/>");
    ASSERT_TRUE(merge(1, true));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(entries().isEmpty());
}

// The part of a name before the dot selects the section in libver.ini that holds the installed
// version: Skin.zip is compared with [Skin]. The lookup ignores case, since codec.so at 2.0 would
// otherwise pass for a component that is not installed and be merged like New.so.
TEST_F(Merge, ComponentsWithAndWithoutASection)
{
    // Installed: product 1.0, installer 1.0, Skin 1.0, Codec 2.0.
    service(
        "<Product Name=\"Setup.run\" Version=\"1.0\">"
        "<libVer Name=\"Skin.zip\" Ver=\"1.10\" Type=\"3\" Priority=\"1\" Path=\"p1\" FileSize=\"10\" "
        "DestFolder=\"skins\"/>"
        "<libVer Name=\"codec.so\" Ver=\"2.0\" Type=\"2\"/>"                        // same version: no
        "<libVer Name=\"Skin.dat\" Ver=\"1.9\" Type=\"2\" ComVerList=\"0.5-1.5\"/>" // installed version
                                                                                    // excluded
        "<libVer Name=\"Skin.cfg\" Ver=\"1.9\" Type=\"2\" BigVerList=\"1.0\"/>"    // product version excluded
        "<libVer Name=\"New.so\" Ver=\"0.1\" Type=\"2\"/>"                         // not installed: yes
        "<libVer Name=\"Gone.so\" Ver=\"0.1\" Type=\"9\" BigVerList=\"0.1-1.0\"/>" // not installed, excluded
        "<libVer Name=\"Skin\" Ver=\"0.1\" Type=\"2\"/>"                           // no ".": never installed
        "<libVer Name=\"Setup2.run\" Ver=\"0.9\" Type=\"1\"/>"                     // installer not newer: no
        "</Product>");
    ASSERT_TRUE(merge()) << why.toStdString();
    // Of the eight offered, three remain, in the service's order. Skin counts as not installed
    // even though its 0.1 is below the 1.0 of the [Skin] section.
    EXPECT_EQ(names(),
              (QStringList{QStringLiteral("Skin.zip"), QStringLiteral("New.so"), QStringLiteral("Skin")}));
    const Entry skin = entries().value(0);
    EXPECT_EQ(skin.ver, QStringLiteral("1.10"));
    EXPECT_EQ(skin.path, QStringLiteral("p1"));
    // The service sends neither state. The merge starts a new entry with both at 0, neither
    // downloaded nor installed.
    EXPECT_EQ(skin.down, QStringLiteral("0"));
    EXPECT_EQ(skin.install, QStringLiteral("0"));
    EXPECT_EQ(updateMsi(), QStringLiteral("UpdateFile/old.run"))
        << "components leave the installer path alone";
}

// Full.run is of type 1, and its 1.2 is newer than the installed 1.0. One component stands before
// it and one after it, so the merge must both discard what it has collected and take nothing more
// afterwards.
TEST_F(Merge, ComponentInstallerReplacesEverythingElse)
{
    service("<Product Name=\"Setup.run\" Version=\"1.0\">"
            "<libVer Name=\"New.so\" Ver=\"0.1\" Type=\"2\"/>"
            "<libVer Name=\"Full.run\" Ver=\"1.2\" Type=\"1\" Priority=\"1\"/>"
            "<libVer Name=\"Later.so\" Ver=\"0.1\" Type=\"2\"/></Product>");
    ASSERT_TRUE(merge());
    EXPECT_EQ(names(), QStringList{QStringLiteral("Full.run")});
    // The path to old.run is emptied here, as in a reinstall, whereas ordinary components leave it
    // in place.
    EXPECT_TRUE(updateMsi().isEmpty());
}

TEST_F(Merge, LocalEntriesUpdatedKeptOrRemoved)
{
    // Covers each fate of a local entry: skin.zip is older than the service's and spelled in
    // another case, New.so matches it exactly, and the three Old entries are no longer offered.
    // Old1 and Old2 are neighbours because removing an element while walking the list can skip the
    // next one, and Old3 stands at the end.
    local("<Product><libVer Name=\"skin.zip\" Ver=\"1.05\" Type=\"3\" DownState=\"1\" InstallState=\"0\"/>"
          "<libVer Name=\"Old1.so\" Ver=\"1\" Type=\"2\"/><libVer Name=\"Old2.so\" Ver=\"1\" Type=\"2\"/>"
          "<libVer Name=\"New.so\" Ver=\"0.2\" Type=\"2\" DownState=\"1\" InstallState=\"0\"/>"
          "<libVer Name=\"Old3.so\" Ver=\"1\" Type=\"2\"/></Product>");
    service(
        "<Product Name=\"Setup.run\" Version=\"1.0\">"
        "<libVer Name=\"Skin.zip\" Ver=\"1.10\" Type=\"3\"/><libVer Name=\"New.so\" Ver=\"0.2\" Type=\"2\"/>"
        "</Product>");
    ASSERT_TRUE(merge());
    // Two stale entries in a row go as well as a single one.
    const QList<Entry> e = entries();
    ASSERT_EQ(e.size(), 2);
    // The name now has the service's capital letter, so the entry was matched without regard to
    // case and then overwritten.
    EXPECT_EQ(e[0].name, QStringLiteral("Skin.zip")) << "an older entry takes the service's values";
    // Falls from 1 to 0, because the file already downloaded was version 1.05 and 1.10 has yet to
    // be fetched.
    EXPECT_EQ(e[0].down, QStringLiteral("0"));
    EXPECT_EQ(e[1].name, QStringLiteral("New.so"));
    EXPECT_EQ(e[1].down, QStringLiteral("1")) << "a downloaded entry of the same version stays downloaded";
}

// No Server.xml is written here. The merge fails and removes the local manifest, so no decision
// can later be drawn from old entries. A service manifest that exists but is refused leaves the
// local one untouched, as the next test shows.
TEST_F(Merge, WithoutServiceManifestTheLocalOneGoesToo)
{
    local("<Product/>");
    EXPECT_FALSE(merge());
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("UpdateFile/ProductVer.xml"))));
}

TEST_F(Merge, UntrustworthyManifestsChangeNothing)
{
    const QByteArray longVersion(1000, '9');
    // The first two texts go to disk as they stand, the rest inside a full manifest. In "target
    // outside" the backslashes count as separators: the path enters lib, climbs back to the
    // program folder and then one level above it. In "control characters" the reference turns into
    // a real line break only when the XML is parsed, so the check has to look at the parsed value.
    const QList<QPair<const char *, QByteArray>> cases = {
        {"not XML", "this is not a manifest <"},
        {"no Product", "<ProductUpdate/>"},
        {"parent folder", wrap("<Product><libVer Name=\"../x\" Ver=\"2\" Type=\"2\"/></Product>")},
        {"absolute name", wrap("<Product><libVer Name=\"/etc/x\" Ver=\"2\" Type=\"2\"/></Product>")},
        {"backslash", wrap("<Product><libVer Name=\"a\\b\" Ver=\"2\" Type=\"2\"/></Product>")},
        {"empty name", wrap("<Product><libVer Ver=\"2\" Type=\"2\"/></Product>")},
        {"target outside",
         wrap("<Product><libVer Name=\"x.so\" DestFolder=\"lib\\..\\..\" Ver=\"2\" Type=\"2\"/></Product>")},
        {"absolute target",
         wrap("<Product><libVer Name=\"x.so\" DestFolder=\"/usr/lib\" Ver=\"2\" Type=\"2\"/></Product>")},
        {"absurd version",
         wrap("<Product><libVer Name=\"x.so\" Ver=\"" + longVersion + "\" Type=\"2\"/></Product>")},
        {"control characters", wrap("<Product Version=\"1.&#10;2\"/>")},
        {"installer name", wrap("<Product Name=\"../setup.run\" Version=\"9\"/>")},
    };
    // A valid local manifest with an entry to lose, so that an accidental rewrite or removal shows
    // up in the snapshot.
    local("<Product UpdateFileVer=\"3\"><libVer Name=\"Keep.so\" Ver=\"1\" Type=\"2\"/></Product>");
    // Maps each file below the program folder, hidden ones included, to the hash of its content.
    // Comparing two maps therefore reveals added, removed and altered files alike.
    auto snapshot = [this] {
        QMap<QString, QByteArray> files;
        QDirIterator it(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The service manifest is the input of each case and is left out of the comparison.
            if (!path.endsWith(QLatin1String("Server.xml")))
                files[path] = QCryptographicHash::hash(folder.readFile(path.mid(folder.path().size())),
                                                       QCryptographicHash::Sha256);
        }
        return files;
    };
    for (const auto &[name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(folder.writeFile(QStringLiteral("UpdateFile/Server.xml"), text));
        const auto before = snapshot();
        // Called with the question enabled and a yes as answer. The installer named ../setup.run
        // at version 9 would be newer than 1.0, so asked staying at 0 shows that the name is
        // refused before the user hears of it.
        EXPECT_FALSE(merge(1, true));
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(snapshot(), before);
    }
}

// None of the names c0.so to c999.so has a section in libver.ini, so each counts as not installed
// and must be taken, whatever its version.
TEST_F(Merge, AThousandComponents)
{
    QByteArray product = "<Product Name=\"Setup.run\" Version=\"1.0\">";
    for (int i = 0; i < 1000; ++i)
        product += "<libVer Name=\"c" + QByteArray::number(i) + ".so\" Ver=\"1." + QByteArray::number(i) +
                   "\" Type=\"2\" FileSize=\"1\"/>";
    service(product + "</Product>");
    ASSERT_TRUE(merge());
    // Decide reads the manifest the merge has just saved, so the order of these two calls matters.
    ASSERT_TRUE(Decide(folder.path(), state));
    EXPECT_EQ(state.UpdateItem.size(), 1000);
    // A thousand entries with a FileSize of 1 each.
    EXPECT_EQ(state.DownloadTotal, 1000);
    // The components were sent without a Priority, and that makes them optional; only an explicit
    // 0 is mandatory.
    EXPECT_EQ(state.Decision, TUpdateDecision::OptionalComponents);
}

TEST(ProductIdentity, LibVerMissingEmptyOrBroken)
{
    // The binary case passes its length because the first byte is zero and would otherwise end the
    // string. Its nine bytes stop at "[Prod", so there is no complete section header. In the last
    // case the name consists of blanks, which count as empty even though Application is set.
    const QList<QPair<const char *, QByteArray>> cases = {
        {"empty", ""},
        {"no product section", "[Skin]\r\nVer=1\r\n"},
        {"binary", QByteArray("\x00\x01\xff\xfe[Product", 9)},
        {"empty name", "[Product]\r\nProductName=  \r\nApplication=Quavix\r\n"},
    };
    for (const auto &[name, text] : cases) {
        SCOPED_TRACE(name);
        ProgramFolder folder{UpdaterLayout(false)};
        EXPECT_TRUE(folder.writeFile(QStringLiteral("lib/libver.ini"), text));
        TUpdateEngineState state;
        EXPECT_FALSE(ReadProductIdentity(folder.path(), state));
    }
    ProgramFolder folder{UpdaterLayout(false)};
    TUpdateEngineState state;
    EXPECT_FALSE(ReadProductIdentity(folder.path(), state)) << "missing";
    // Creates a directory under the file's name, so a mere check that the path exists would not be
    // enough.
    QDir().mkpath(folder.file(QStringLiteral("lib/libver.ini")));
    EXPECT_FALSE(ReadProductIdentity(folder.path(), state)) << "a folder";
}

// Decide looks only at entries not yet installed. A pending installer outranks the components;
// among components, those still to be downloaded settle whether the update is mandatory or
// optional.
TEST(Decision, StatesFromTheLocalManifest)
{
    struct Case {
        const char *name;
        QByteArray entries;
        // Whether the downloaded installer is really on disk, with the state pointing to it.
        bool installerFile;
        TUpdateDecision decision;
        // Components only. With a.so and s.run both pending the count is 1, as the installer is
        // not an item.
        int items;
        // Covers what is still to be downloaded. In "mandatory pending" a.so with 5 is already
        // there, so only the 6 of b.zip count. An installer counts alone: 70 and not 75 when a.so
        // is pending beside it.
        qint64 kilobytes;
    };
    // The strings after the name are Type, Priority, DownState and InstallState, in that order.
    const auto row = [](const char *name, const char *type, const char *priority, const char *down,
                        const char *install, qint64 size) -> QByteArray {
        return QByteArray("<libVer Name=\"") + name + "\" Type=\"" + type + "\" Priority=\"" + priority +
               "\" DownState=\"" + down + "\" InstallState=\"" + install + "\" FileSize=\"" +
               QByteArray::number(size) + "\"/>";
    };
    // In "optional pending" a.so has priority 0 but is already downloaded, so b.zip alone decides.
    // Sizes of zero or below add nothing, and two sizes at the limit of qint64 must stop at that
    // limit, since adding them would overflow a signed number.
    const QList<Case> cases = {
        {"nothing", "", false, TUpdateDecision::UpToDate, 0, 0},
        {"only installed", row("a.so", "2", "0", "1", "1", 5), false, TUpdateDecision::UpToDate, 0, 0},
        {"installer downloaded", row("s.run", "1", "1", "1", "0", 70), true,
         TUpdateDecision::InstallerDownloaded, 0, 0},
        {"mandatory installer", row("s.run", "1", "0", "0", "0", 70), false,
         TUpdateDecision::MandatoryInstaller, 0, 70},
        {"optional installer", row("s.run", "1", "1", "0", "0", 70), false,
         TUpdateDecision::OptionalInstaller, 0, 70},
        {"all downloaded", row("a.so", "2", "0", "1", "0", 5) + row("b.zip", "3", "1", "1", "0", 6), false,
         TUpdateDecision::ComponentsDownloaded, 2, 0},
        {"mandatory pending", row("a.so", "2", "1", "1", "0", 5) + row("b.zip", "3", "0", "0", "0", 6), false,
         TUpdateDecision::MandatoryComponents, 2, 6},
        {"optional pending", row("a.so", "2", "0", "1", "0", 5) + row("b.zip", "3", "1", "0", "0", 6), false,
         TUpdateDecision::OptionalComponents, 2, 6},
        {"installer after components",
         row("a.so", "2", "0", "0", "0", 5) + row("s.run", "1", "1", "0", "0", 70), false,
         TUpdateDecision::OptionalInstaller, 1, 70},
        {"absurd sizes", row("a.so", "2", "1", "0", "0", -5) + row("b.so", "2", "1", "0", "0", 0), false,
         TUpdateDecision::OptionalComponents, 2, 0},
        {"sizes beyond any sum",
         row("a.so", "2", "1", "0", "0", std::numeric_limits<qint64>::max()) +
             row("b.so", "2", "1", "0", "0", std::numeric_limits<qint64>::max()),
         false, TUpdateDecision::OptionalComponents, 2, std::numeric_limits<qint64>::max()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder{UpdaterLayout(false)};
        // The root is called M here and ProductUpdate elsewhere: the Product element is found
        // below the root whatever the root's name.
        EXPECT_TRUE(folder.writeFile(QStringLiteral("UpdateFile/ProductVer.xml"),
                                     "<M><Product>" + c.entries + "</Product></M>"));
        TUpdateEngineState state;
        if (c.installerFile) {
            EXPECT_TRUE(folder.writeFile(QStringLiteral("UpdateFile/s.run"), "#!/bin/sh\n"));
            state.UpdateMSI = QStringLiteral("UpdateFile/s.run");
        }
        ASSERT_TRUE(Decide(folder.path(), state));
        // Compared as int so that a failure prints readable numbers.
        EXPECT_EQ(int(state.Decision), int(c.decision));
        EXPECT_EQ(state.UpdateItem.size(), c.items);
        EXPECT_EQ(state.DownloadTotal, c.kilobytes);
    }
    ProgramFolder folder{UpdaterLayout(false)};
    TUpdateEngineState state;
    EXPECT_FALSE(Decide(folder.path(), state)) << "no local manifest";
    // Both elements are left open, so the text is not well-formed XML.
    EXPECT_TRUE(folder.writeFile(QStringLiteral("UpdateFile/ProductVer.xml"), "<M><Product>"));
    EXPECT_FALSE(Decide(folder.path(), state)) << "a broken one";
}

// The text is already decoded when it reaches ParseManifestText, so the GB2312 in its declaration
// must not lead to a second decoding.
TEST(ServiceAnswer, ManifestTextKeepsItsCharactersWhateverItsDeclarationSays)
{
    ProgramFolder folder{UpdaterLayout(false)};
    // The second character of the name is not part of GB2312 proper, only of its extensions, so it
    // would be lost if the file were saved with the narrower set.
    const QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<M><Product Name=\"张喆.run\" Version=\"1\"/></M>");
    const Xml::Document doc = ParseManifestText(text);
    ASSERT_FALSE(doc.isNull());
    ASSERT_TRUE(doc.save(folder.file(QStringLiteral("Server.xml")), "GB2312"));
    const Xml::Document back = Xml::Document::parseFile(folder.file(QStringLiteral("Server.xml")));
    EXPECT_EQ(back.root().firstChild("Product").attribute("Name"), QStringLiteral("张喆.run"));
    // The service can answer -1 instead of a manifest. ReadAnswer passes that on as a normal
    // value, and it is here that it turns out to be no document.
    EXPECT_TRUE(ParseManifestText(QStringLiteral("-1")).isNull());
}

TEST(ServiceAddress, ChoiceAndItsNote)
{
    ProgramFolder folder{UpdaterLayout(false)};
    TUpdateEngineState state;
    for (const char *a : {"http://a/ws", "http://b/ws", "http://c/ws"})
        state.ServiceUrls.append(TwsUrl{QString::fromLatin1(a), false});
    auto note = [&] { return folder.readFile(QStringLiteral("log/Update.txt")); };
    // Returns the last index: for three addresses 2, which is c. Any a or b in the results
    // therefore comes from the list order and not from this function.
    auto random = [](int n) { return n - 1; };
    ASSERT_TRUE(ChooseServiceAddress(folder.path(), state, random, false));
    EXPECT_EQ(state.ServiceAddress, QStringLiteral("http://c/ws"));
    EXPECT_EQ(note(), "http://c/ws\r\n");
    // Next: the first address not tried, in list order, until all were; then a random one again.
    QStringList order;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ChooseServiceAddress(folder.path(), state, random, true));
        order << state.ServiceAddress;
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("http://a/ws"), QStringLiteral("http://b/ws"),
                                  QStringLiteral("http://c/ws")}));
    EXPECT_EQ(note(), "http://c/ws\r\n") << "one line, the latest choice";

    // A note that cannot be written stops the choice; an empty list has nothing to choose.
    ProgramFolder blocked{UpdaterLayout(false)};
    // With a file named log in the way, log/Update.txt cannot be created. The state still holds
    // three addresses, so the refusal can only come from the note.
    EXPECT_TRUE(blocked.writeFile(QStringLiteral("log"), "a file where the folder belongs"));
    EXPECT_FALSE(ChooseServiceAddress(blocked.path(), state, random, false));
    TUpdateEngineState empty;
    EXPECT_FALSE(ChooseServiceAddress(folder.path(), empty, random, false));
}

// ReadAnswer is given the bytes directly, so no connection is involved.
TEST(ServiceAnswer, EnvelopeReading)
{
    using O = TSoapResult::Outcome;
    struct Case {
        const char *name;
        QByteArray body;
        O outcome;
        QString value;
    };
    const QByteArray open = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
    const QByteArray close = "</s:Body></s:Envelope>";
    // The value is found by its place inside the body, not by element names: r in a works as well
    // as the full response element. An empty return value is a valid answer, while a missing one
    // makes the envelope bad. The document type case would pull a local file into the value
    // through its entity, so such an answer is refused as a whole.
    const QList<Case> cases = {
        {"manifest",
         open +
             "<n:getProductUpdateXMLResponse xmlns:n=\"urn:x\"><r>&lt;M&gt;&lt;Product/&gt;&lt;/M&gt;</r>"
             "</n:getProductUpdateXMLResponse>" +
             close,
         O::Ok, QStringLiteral("<M><Product/></M>")},
        {"in CDATA", open + "<a><r><![CDATA[<M/>]]></r></a>" + close, O::Ok, QStringLiteral("<M/>")},
        {"-1", open + "<a><r>-1</r></a>" + close, O::Ok, QStringLiteral("-1")},
        {"empty", open + "<a><r/></a>" + close, O::Ok, QString()},
        {"fault",
         open + "<s:Fault><faultcode>s:Server</faultcode><faultstring>busy</faultstring></s:Fault>" + close,
         O::Fault, QString()},
        {"no return value", open + "<a/>" + close, O::BadEnvelope, QString()},
        {"no envelope", "<M><Product/></M>", O::BadEnvelope, QString()},
        {"not XML", "-1", O::BadEnvelope, QString()},
        {"document type",
         "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + open + "<a><r>&e;</r></a>" + close,
         O::BadEnvelope, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TSoapResult r = TProductUpdateService::ReadAnswer(c.body);
        EXPECT_EQ(int(r.outcome), int(c.outcome)) << r.errorText.toStdString();
        // Checked for failures as well, where the value must stay empty.
        EXPECT_EQ(r.value, c.value);
    }
}
