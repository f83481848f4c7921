/*
 * Exercises the XML stores for peers, neighbour resources and local tracks, the services around
 * them, and the sorting of peers by address. Fixture tests put a file in a throwaway Data folder,
 * build a store or service that reads it on construction, then compare records, error messages and
 * the bytes on disk. The peer and neighbour services write a store marked as changed when they are
 * destroyed, so the inner blocks decide when that save happens. The app folder and the error
 * reporter are shared settings, which the fixture puts in place before a test body creates any
 * store.
 */
#include "client/app/Common_Config.h"
#include "client/p2p/LocalResourceService.h"
#include "client/p2p/NbResourceService.h"
#include "client/p2p/PeerListService.h"
#include "client/p2p/uStoreFrame.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture object for each test, so files and messages from one test cannot
// reach the next.
class Stores : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Has to come before any store is made, because stores built without a path find their
        // file under this folder.
        SetAppFolder(dir.path());
        // QFile creates a file but not its parent folder, so write() would fail without this step.
        QDir(dir.path()).mkpath(QStringLiteral("Data"));
        StoreFrame::SetErrorReporter([this](const QString &t) { messages << t; });
    }
    // The reporter captured this fixture's address. It is cleared here, while the object still
    // exists; locals of the test body are already destroyed by then, so reports from their
    // destructors still land in messages.
    void TearDown() override { StoreFrame::SetErrorReporter({}); }
    QString data(const char *name) const
    {
        return dir.path() + QStringLiteral("/Data/") + QLatin1String(name);
    }
    // Replaces any earlier content. The QFile closes when it goes out of scope, so the bytes are
    // on disk for the next store to read. A failed ASSERT leaves only this helper; the test is
    // marked failed but its body goes on.
    void write(const char *name, const QByteArray &bytes) const
    {
        QFile f(data(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A missing file and an empty one both come back as an empty array, so a check that needs to
    // tell them apart must also ask whether the file exists.
    QByteArray read(const char *name) const
    {
        QFile f(data(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
    QStringList messages;
};

struct FileCase {
    const char *label;
    // When false no file is written and content is ignored.
    bool present;
    QByteArray content;
    int records; // expected for each of the three stores
    // Whether each store is expected to report, which makes three messages for one case.
    bool message;
};

// Each store reads the same frame: a missing file is quietly empty, anything that is not
// a well-formed document (an empty file included) reports and gives an empty store.
TEST_F(Stores, MissingEmptyBrokenAndGoodFilesInEveryStore)
{
    // The last row carries both PID and pid, and both RID and rid, so one content serves all three
    // stores. Its second element is named other and still counts, hence 2 records. The doctype row
    // shows that a document type declaration is refused as well.
    const FileCase cases[] = {
        {"missing", false, {}, 0, false},
        {"empty", true, {}, 0, true},
        {"not xml", true, "hello", 0, true},
        {"unclosed", true, "<?xml version=\"1.0\"?><program><rool RID=\"1\">", 0, true},
        {"doctype", true, "<?xml version=\"1.0\"?><!DOCTYPE program><program><rool/></program>", 0, true},
        {"two records, names not checked", true,
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><program><rool PID=\"7\" pid=\"7\" RID=\"300001\" "
         "rid=\"300001\"/>"
         "<other port=\"x\"/></program>",
         2, false},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.label);
        for (const char *name : {"PeerList.xml", "NbResource.xml", "LocalRecource.xml"}) {
            QFile::remove(data(name));
            // Without this, a copy kept for an earlier case could satisfy or upset the checks on
            // the .bad file below.
            QFile::remove(data(name) + QStringLiteral(".bad"));
            if (c.present)
                write(name, c.content);
        }
        // Must precede the three constructors, since they load the files and report at once.
        messages.clear();
        Tt_PeerList peers;
        Tt_NbResource res;
        Tt_LocalResource local;
        EXPECT_EQ(peers.Items().Count(), c.records);
        EXPECT_EQ(res.Items().Count(), c.records);
        EXPECT_EQ(local.Items().Count(), c.records);
        // Loaded is 1 only for a file that was there and could be read: the missing case gives 0
        // although it reports nothing, and the two-record case gives 1.
        EXPECT_EQ(peers.Loaded, c.present && !c.message ? 1 : 0);
        EXPECT_EQ(messages.size(), c.message ? 3 : 0);
        if (c.message) {
            // Each message names its file and where the unreadable copy was kept, and the
            // copy is what the file held.
            for (const char *name : {"PeerList.xml", "NbResource.xml", "LocalRecource.xml"}) {
                const QString file = QDir::toNativeSeparators(data(name));
                // All three conditions must hold in the same message. The closing quote right
                // after the plain path matters: without it, the .bad path alone would also satisfy
                // that condition.
                const auto said = std::count_if(messages.cbegin(), messages.cend(), [&](const QString &m) {
                    return m.startsWith(QStringLiteral("打开文件格式错误！")) &&
                           m.contains(file + QStringLiteral("”")) &&
                           m.contains(file + QStringLiteral(".bad”"));
                });
                EXPECT_EQ(said, 1) << name << " " << messages.join(QLatin1Char('|')).toStdString();
                EXPECT_TRUE(QFileInfo::exists(data(name) + QStringLiteral(".bad"))) << name;
                // The temporary QByteArray lives until the end of this full expression, so the
                // pointer stays valid throughout the call to read().
                EXPECT_EQ(read(QByteArray(QByteArray(name) + ".bad").constData()), c.content) << name;
            }
            // Saving an empty store now writes a fresh file; the copy stays as it was.
            local.MarkChanged();
            EXPECT_TRUE(local.SaveStore());
            EXPECT_EQ(read("LocalRecource.xml.bad"), c.content);
        }
    }
}

// Covers two ways to end up with a default: PID is present but is not a number and reads as 0,
// while port and ipv6_wan are absent and read as 0 and empty.
TEST_F(Stores, MissingAttributesReadAsEmptyOrZero)
{
    write("PeerList.xml",
          "<?xml version=\"1.0\"?><program><rool PID=\"abc\" ipv4_wan=\"10.0.0.2\"/></program>");
    PListService peers;
    ASSERT_EQ(peers.Store().Items().Count(), 1);
    const TPeerPO *p = peers.Store().Items()[0];
    EXPECT_EQ(p->PID, 0);
    EXPECT_EQ(p->port, 0);
    EXPECT_EQ(p->ipv4_wan, QStringLiteral("10.0.0.2"));
    EXPECT_TRUE(p->ipv6_wan.isEmpty());
}

TEST_F(Stores, FilesAreWrittenInTheirAttributeOrderAndReadBack)
{
    {
        LResourceService local;
        // The eleven arguments follow the order of the attributes expected in the file, from RID
        // to iType.
        EXPECT_TRUE(local.Store().AddLocal(
            QStringLiteral("300001"), QStringLiteral("夜曲"), QStringLiteral("2"), QStringLiteral("专辑"),
            QStringLiteral("3"), QStringLiteral("歌手"), QStringLiteral("/m/a.jpg"),
            QStringLiteral("/m/a.lrc"), QStringLiteral("/m/a.mp3"), QStringLiteral("04:05"), 0));
        // Saved at once, before the service ends.
        EXPECT_TRUE(
            read("LocalRecource.xml")
                .contains("<rool RID=\"300001\" MName=\"夜曲\" AlbumID=\"2\" Album=\"专辑\" ArtistID=\"3\" "
                          "Artist=\"歌手\" IconPath=\"/m/a.jpg\" LrcPath=\"/m/a.lrc\" Path=\"/m/a.mp3\" "
                          "Duration=\"04:05\" iType=\"0\"/>"));
    }
    // The attributes are deliberately shuffled. Here port comes first, yet it is expected last
    // after the save, so the order must come from the store and not from the file it read.
    write("PeerList.xml", "<?xml version=\"1.0\"?><program><rool port=\"9\" PID=\"4\" ipv4_wan=\"1.2.3.4\" "
                          "priority=\"2\" ipv4_lan=\"l\" ipv6_wan=\"v6\"/></program>");
    write("NbResource.xml", "<?xml version=\"1.0\"?><program><rool rid=\"9\" pid=\"4\"/></program>");
    {
        // Written back only because they changed here.
        PListService peers;
        TNRLService res;
        // No record is altered; the mark alone is enough for the destructors at the end of this
        // block to rewrite both files.
        peers.Store().MarkChanged();
        res.Store().MarkChanged();
    }
    const QByteArray peers = read("PeerList.xml");
    EXPECT_TRUE(peers.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<program>\n  <rool"))
        << peers.constData();
    EXPECT_TRUE(peers.contains(
        "<rool PID=\"4\" ipv4_wan=\"1.2.3.4\" ipv6_wan=\"v6\" ipv4_lan=\"l\" priority=\"2\" port=\"9\"/>"));
    EXPECT_TRUE(read("NbResource.xml").contains("<rool pid=\"4\" rid=\"9\"/>"));

    // A new service has only the file to go by, so the values compared below have been through
    // both writing and reading.
    LResourceService again;
    const TLocalResourceItem *r = again.Store().FindLocal(QStringLiteral("300001"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->MName, QStringLiteral("夜曲"));
    EXPECT_EQ(r->Duration, QStringLiteral("04:05"));
}

TEST_F(Stores, FindLocalTakesTheFirstRecordAndFindLocalPathTheLastThatIsOnDisk)
{
    const QString music = dir.path() + QStringLiteral("/Music/");
    QDir().mkpath(music);
    // The only track that really exists on disk; every other path in this test leads to nothing.
    QFile real(music + QStringLiteral("b.mp3"));
    ASSERT_TRUE(real.open(QIODevice::WriteOnly));
    real.close();
    LResourceService local;
    Tt_LocalResource &s = local.Store();
    // Three records share id 7, and only the middle one has its file. Taking simply the first or
    // the last record would therefore give a wrong path.
    s.AddLocal("7", "first", {}, {}, {}, {}, {}, {}, music + "gone.mp3", {}, 0);
    s.AddLocal("7", "second", {}, {}, {}, {}, {}, {}, music + "b.mp3", {}, 0);
    // Here Path is only the folder and the name completes it, giving /Music/song, which does not
    // exist. Record 11 has the same form but completes to the real b.mp3.
    s.AddLocal("8", "song", {}, {}, {}, {}, {}, {}, music, {}, 0);
    s.AddLocal("9", "song", {}, {}, {}, {}, {}, {}, music + "gone.mp3", {}, 0);
    s.AddLocal("11", "b.mp3", {}, {}, {}, {}, {}, {}, music, {}, 0);
    s.AddLocal("7", "third", {}, {}, {}, {}, {}, {}, music + "gone-too.mp3", {}, 0);

    EXPECT_EQ(s.FindLocal("7")->MName, QStringLiteral("first"));
    EXPECT_EQ(local.FindLocalPath("7"), music + "b.mp3");
    // A file that is gone is no local copy, whichever way the record names it.
    EXPECT_TRUE(local.FindLocalPath("8").isEmpty());
    EXPECT_TRUE(local.FindLocalPath("9").isEmpty());
    EXPECT_EQ(local.FindLocalPath("11"), music + "b.mp3"); // folder + name, no doubled separator
    EXPECT_TRUE(local.FindLocalPath("10").isEmpty());
    EXPECT_EQ(s.FindLocal("10"), nullptr);

    // Dropping the stale records keeps the one whose file is there, and is saved.
    EXPECT_EQ(local.DropStale("7"), 2);
    EXPECT_EQ(local.DropStale("9"), 1);
    EXPECT_EQ(local.DropStale("11"), 0);
    EXPECT_EQ(s.FindLocal("7")->MName, QStringLiteral("second"));
    Tt_LocalResource reread;
    // Six records were added and three dropped, leaving second, 8 and 11. Record 8 is stale too
    // but stays, as only the ids asked for are cleaned. Counting in a new store shows that the
    // removal reached the disk while the service was still alive.
    EXPECT_EQ(reread.Items().Count(), 3);
}

// The peer and neighbour lists are filled by another program while the client runs; a
// client that changed nothing must not write its stale copies back over them. A broken
// file stays as it is, for whoever fixes it.
TEST_F(Stores, UnchangedStoresAreNotWrittenBack)
{
    write("PeerList.xml", "<?xml version=\"1.0\"?><program><rool PID=\"1\" ipv4_wan=\"1.1.1.1\"/></program>");
    write("NbResource.xml", "<?xml version=\"1.0\"?><program><rool rid=\"5\" pid=\"1\"/></program>");
    write("LocalRecource.xml", "<?xml version=\"1.0\"?><program><rool RID=\"5\" Path=\"/x\"/></program>");
    const QByteArray newer = "<?xml version=\"1.0\"?><program><rool PID=\"2\"/></program>";
    {
        PListService peers;
        TNRLService res;
        LResourceService local;
        ASSERT_EQ(peers.Store().Items().Count(), 1);
        // Written after the services have loaded, to play the other program. If a destructor at
        // the end of this block saved regardless, the older records would replace this content.
        write("PeerList.xml", newer);
        write("NbResource.xml", newer);
        write("LocalRecource.xml", newer);
    }
    EXPECT_EQ(read("PeerList.xml"), newer);
    EXPECT_EQ(read("NbResource.xml"), newer);
    EXPECT_EQ(read("LocalRecource.xml"), newer);

    // An unreadable list is kept aside as it was, whatever happens to the list itself.
    write("PeerList.xml", "broken");
    {
        PListService peers;
    }
    EXPECT_EQ(read("PeerList.xml.bad"), QByteArray("broken"));

    {
        PListService peers;
        // Even a list without records gives a full document once it is marked, which the check for
        // the XML header below relies on.
        peers.Store().Items().Clear();
        peers.Store().MarkChanged();
    }
    EXPECT_TRUE(read("PeerList.xml").startsWith("<?xml"));
}

TEST_F(Stores, RemoveLocalRewritesTheFileEvenForAnUnknownTrackButNotOnAnEmptyStore)
{
    {
        LResourceService local;
        local.Store().AddLocal("1", "a", {}, {}, {}, {}, {}, {}, "/x", {}, 0);
        local.Store().AddLocal("2", "b", {}, {}, {}, {}, {}, {}, "/y", {}, 0);
        // The garbage acts as a marker: it can only disappear if RemoveLocal writes the records
        // held in memory, which it does although the id matches nothing.
        write("LocalRecource.xml", "garbage");
        local.Store().RemoveLocal("unknown");
        EXPECT_TRUE(read("LocalRecource.xml").contains("RID=\"2\""));
        local.Store().RemoveLocal("1");
        EXPECT_FALSE(read("LocalRecource.xml").contains("RID=\"1\""));
        EXPECT_TRUE(read("LocalRecource.xml").contains("RID=\"2\""));
    }
    // The order matters from here: the file must be gone when the store loads, so that it starts
    // empty, and the marker text must be written afterwards, so that any save would overwrite it.
    QFile::remove(data("LocalRecource.xml"));
    Tt_LocalResource empty;
    write("LocalRecource.xml", "untouched");
    empty.RemoveLocal("2");
    EXPECT_EQ(read("LocalRecource.xml"), QByteArray("untouched"));
}

TEST_F(Stores, HoldersOfAndFindPeer)
{
    // Resource 50 is there to catch a match on part of the id when 5 is asked for. Peer 2 stands
    // before peer 1, so the result also shows that file order is kept.
    write("NbResource.xml",
          "<?xml version=\"1.0\"?><program><rool pid=\"2\" rid=\"5\"/><rool pid=\"3\" rid=\"50\"/>"
          "<rool pid=\"1\" rid=\"5\"/></program>");
    write("PeerList.xml", "<?xml version=\"1.0\"?><program><rool PID=\"1\" ipv4_wan=\"a\"/><rool PID=\"2\" "
                          "ipv4_wan=\"b\"/><rool PID=\"2\" ipv4_wan=\"c\"/></program>");
    TNRLService res;
    QList<TNResPO *> holders;
    res.HoldersOf("5", holders);
    ASSERT_EQ(holders.size(), 2);
    EXPECT_EQ(holders[0]->pid, QStringLiteral("2"));
    EXPECT_EQ(holders[1]->pid, QStringLiteral("1"));
    PListService peers;
    // Two records carry PID 2, and the first in the file wins.
    EXPECT_EQ(peers.FindPeer(2)->ipv4_wan, QStringLiteral("b"));
    EXPECT_EQ(peers.FindPeer(9), nullptr);
}

// The sharing companion rewrites the two peer files while the client runs.
TEST_F(Stores, PeerFilesRewrittenMeanwhileAreReadAgainAndWhatWasHandedOutStays)
{
    // Plays the companion by saving through a separate store object on the same path. PIDs are
    // numbered from 1 in the order of the addresses, so the second address belongs to PID 2.
    auto writePeers = [](const QStringList &addresses) {
        Tt_PeerList list(PeerListPath());
        // The constructor has just loaded whatever the file held; without clearing, the new
        // records would be added to the old ones.
        list.Items().Clear();
        for (int i = 0; i < addresses.size(); ++i) {
            auto *p = new TPeerPO;
            p->PID = i + 1;
            p->ipv4_wan = addresses[i];
            p->port = 7510;
            list.Items().Add(p);
        }
        return list.SaveStore();
    };
    auto writeHolders = [](const QString &rid, const QStringList &pids) {
        Tt_NbResource list(NbResourcePath());
        list.Items().Clear();
        for (const QString &pid : pids) {
            auto *r = new TNResPO;
            r->pid = pid;
            r->rid = rid;
            list.Items().Add(r);
        }
        return list.SaveStore();
    };
    // Missing at first: empty services, and nothing to re-read while nothing appears.
    PListService peers;
    TNRLService neighbours;
    peers.Refresh();
    neighbours.Refresh();
    EXPECT_EQ(peers.Store().Items().Count(), 0);

    ASSERT_TRUE(writePeers({QStringLiteral("10.0.0.2")}));
    ASSERT_TRUE(writeHolders(QStringLiteral("5"), {QStringLiteral("1")}));
    peers.Refresh();
    neighbours.Refresh();
    // Kept across the next Refresh on purpose, to check below that the pointer still leads to the
    // old record.
    TPeerPO *first = peers.FindPeer(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->ipv4_wan, QStringLiteral("10.0.0.2"));
    QList<TNResPO *> holders;
    neighbours.HoldersOf(QStringLiteral("5"), holders);
    ASSERT_EQ(holders.size(), 1);

    // A second fill: the new content is seen, and the records handed out before are
    // still there for whoever holds them (a download trying its candidates).
    ASSERT_TRUE(writePeers({QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.4")}));
    // The new order puts peer 2 first, so the first entry tells a fresh lookup from the earlier
    // list, which holds only peer 1.
    ASSERT_TRUE(writeHolders(QStringLiteral("5"), {QStringLiteral("2"), QStringLiteral("1")}));
    peers.Refresh();
    neighbours.Refresh();
    EXPECT_EQ(first->ipv4_wan, QStringLiteral("10.0.0.2"));
    EXPECT_EQ(holders.first()->pid, QStringLiteral("1"));
    ASSERT_NE(peers.FindPeer(2), nullptr);
    EXPECT_EQ(peers.FindPeer(2)->ipv4_wan, QStringLiteral("10.0.0.4"));
    QList<TNResPO *> fresh;
    neighbours.HoldersOf(QStringLiteral("5"), fresh);
    ASSERT_EQ(fresh.size(), 2);
    EXPECT_EQ(fresh.first()->pid, QStringLiteral("2"));

    // What this process changed itself is not thrown away by a re-read.
    peers.Store().Items().Clear();
    // The mark has to be set before Refresh: it makes the service keep its own emptied list
    // instead of loading 10.0.0.9.
    peers.Store().MarkChanged();
    ASSERT_TRUE(writePeers({QStringLiteral("10.0.0.9")}));
    peers.Refresh();
    EXPECT_EQ(peers.Store().Items().Count(), 0);
}

TEST(OrderByAddress, GroupsByLeadingPartsSharedWithTheLocalAddress)
{
    struct Case {
        const char *local;
        QStringList candidates;
        QStringList expected;
    };
    const Case cases[] = {
        // The third part counts even where the second differs.
        {"10.20.30.40",
         {"99.20.30.40", "10.20.30.99", "10.77.30.99", "10.20.77.99"},
         {"10.20.30.99", "10.77.30.99", "10.20.77.99", "99.20.30.40"}},
        {"10.20.30.40", {"", "10.1.1.1", "10"}, {"10.1.1.1", "10", ""}},
        {"10.20.30.40", {"a", "b", "c"}, {"a", "b", "c"}},
        {"", {"10.0.0.1", "1.1.1.1"}, {"10.0.0.1", "1.1.1.1"}},
        {"192.168.1.5",
         {"192.168.2.1", "192.168.1.9", "192.168.1.7"},
         {"192.168.1.9", "192.168.1.7", "192.168.2.1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local);
        // Owns the records while list holds plain pointers to them. Each record is allocated on
        // its own, so the pointers stay valid when the vector grows.
        std::vector<std::unique_ptr<TPeerPO>> peers;
        QList<TPeerPO *> list;
        for (const QString &a : c.candidates) {
            peers.push_back(std::make_unique<TPeerPO>());
            peers.back()->ipv4_wan = a;
            list << peers.back().get();
        }
        OrderByAddress(list, QLatin1String(c.local));
        QStringList got;
        for (TPeerPO *p : list)
            got << p->ipv4_wan;
        EXPECT_EQ(got, c.expected);
    }
}

} // namespace

// A long list is read whole: a hundred thousand local tracks make a file well over the
// old 32 MB cap, and every record comes back, and goes out again, intact.
TEST_F(Stores, AListOfAHundredThousandTracksIsKeptWhole)
{
    QByteArray file = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<program>\n";
    // The 200 filler bytes appear in three paths per record, so they alone add 600 × 100000 =
    // 60,000,000 bytes, above the 52,428,800 asserted below.
    const QByteArray folder = "/home/用户/音乐/一个很长的文件夹名字/" + QByteArray(200, 'd');
    for (int i = 0; i < 100000; ++i)
        file += "  <rool RID=\"" + QByteArray::number(300000 + i) + "\" MName=\"歌曲" +
                QByteArray::number(i) +
                "\" AlbumID=\"1\" Album=\"专辑\" ArtistID=\"2\" Artist=\"歌手\" IconPath=\"" + folder +
                "/a.jpg\" LrcPath=\"" + folder + "/a.lrc\" Path=\"" + folder +
                "/a.mp3\" Duration=\"04:05\" "
                "iType=\"0\"/>\n";
    file += "</program>\n";
    // Guards the test itself: if the records were shortened, the file might no longer be large
    // enough to prove anything.
    ASSERT_GT(file.size(), 50 * 1024 * 1024);
    write("LocalRecource.xml", file);
    {
        Tt_LocalResource local;
        ASSERT_EQ(local.Items().Count(), 100000);
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
        local.MarkChanged();
        ASSERT_TRUE(local.SaveStore());
    }
    const QByteArray back = read("LocalRecource.xml");
    EXPECT_GT(back.size(), 50 * 1024 * 1024);
    // The id of the last record, 300000 + 99999, so the end of the list survived the round trip.
    EXPECT_TRUE(back.contains("RID=\"399999\""));
    // A kept copy would mean that the file had been taken for unreadable.
    EXPECT_FALSE(QFileInfo::exists(data("LocalRecource.xml.bad")));
}
