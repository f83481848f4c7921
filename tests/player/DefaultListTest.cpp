// The default play list: its file, its rows and status pictures, playing, and who owns
// the track records.
#include "client/app/Common_Config.h"
#include "client/p2p/LocalResourceService.h"
#include "client/p2p/uStoreFrame.h"
#include "client/player/uDefaultList.h"
#include "client/ui/player/uTreeListRows.h"
#include "client/webapi/uLyranoPO.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Fills in a whole record with ids derived from the given one: id "1" gives artist "A-1" and album
// "AL1". The lyric address and the album name contain &, < and >, so saving has to escape them.
std::unique_ptr<TTrack> track(const QString &id, const QString &name,
                              const QString &artists = QStringLiteral("Singer"))
{
    auto t = std::make_unique<TTrack>();
    t->TrackID = id;
    t->TrackName = name;
    t->ArtistNameList = artists;
    t->ArtistIDList = QStringLiteral("A-") + id;
    t->Genre = QStringLiteral("流行");
    t->Duration = QStringLiteral("03:15");
    t->ReleaseDate = QStringLiteral("2006-01-01");
    t->LyricUrl = QStringLiteral("http://h/l?a=1&b=2");
    t->Lanaguage = QStringLiteral("国语");
    t->AlbumID = QStringLiteral("AL") + id;
    t->AlbumName = QStringLiteral("专辑 <1>");
    return t;
}

// Joins a play list to a real tree widget, with an application folder of its own for each test.
// The members are destroyed in reverse order, so the list goes before the rows, the rows before
// the tree, and the folder last.
class DefaultListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The play list's path follows from this folder, so it has to be set before anything is
        // loaded or saved. The folder name is given with its closing slash.
        SetAppFolder(dir.path() + QLatin1Char('/'));
        QDir().mkpath(dir.path() + QStringLiteral("/Data"));
        // The pictures are copied, not used in place, because one test deletes a picture.
        const QDir images(QStringLiteral(QUAVIX_PROGRAM_DIR "/images"));
        QDir().mkpath(dir.path() + QStringLiteral("/images"));
        for (const QString &f : images.entryList({QStringLiteral("*.bmp")}))
            QFile::copy(images.filePath(f), dir.path() + QStringLiteral("/images/") + f);
        list.TreeList = &rows;
        list.LocalResources = &local;
        // Nothing is really played: the callback notes the id and which list it came from, and the
        // tests read both.
        list.OnPlay = [this](const TDefaultPalyList::TTrackList *tracks, const QString &id) {
            played.append(id);
            playedList = tracks;
        };
        StoreFrame::SetErrorReporter([this](const QString &text) { messages.append(text); });
    }
    // The reporter is shared by the whole program and captures this fixture, so it must be cleared
    // before the fixture is destroyed.
    void TearDown() override { StoreFrame::SetErrorReporter({}); }
    void writeFile(const QByteArray &bytes)
    {
        QFile f(DefaultPlayListPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Replaces the selection instead of adding to it; an empty list selects nothing. The indexes
    // must be existing rows, since the item is used without a check.
    void select(const QList<int> &indexes)
    {
        tree.clearSelection();
        for (int i : indexes)
            tree.topLevelItem(i)->setSelected(true);
    }

    QTemporaryDir dir;
    QTreeWidget tree;
    TTreeListRows rows{&tree};
    LResourceService local{QDir::tempPath() + QStringLiteral("/unused-local.xml")};
    TDefaultPalyList list;
    QStringList played;
    QStringList messages;
    const TDefaultPalyList::TTrackList *playedList = nullptr;
};

} // namespace

TEST_F(DefaultListTest, SaveAndLoadKeepEveryFieldInOrder)
{
    auto a = track(QStringLiteral("1"), QStringLiteral("张喆的歌"));
    auto blank = track(QStringLiteral("2"), QStringLiteral("   "));
    auto b = track(QStringLiteral("3"), QStringLiteral("Second"), QStringLiteral("X & Y"));
    list.AddTrack(a.get(), false);
    list.AddTrack(blank.get(), false);
    list.AddTrack(b.get(), false);
    ASSERT_TRUE(list.SavePlayList());

    QFile f(DefaultPlayListPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>"))
        << bytes.left(60).toStdString();
    // The blank after "<Track" keeps the search from stopping at the enclosing <TrackList>. The
    // element is then cut off at its own "/>".
    const qsizetype first = bytes.indexOf("<Track ");
    ASSERT_GE(first, 0);
    const QByteArray element = bytes.mid(first, bytes.indexOf("/>", first) - first);
    QList<qsizetype> at;
    for (const char *name : {"TrackID=", "TrackName=", "Genre=", "Duration=", "ReleaseDate=", "LyricUrl=",
                             "Lanaguage=", "AlbumID=", "AlbumName=", "ArtistIDList=", "ArtistNameList="})
        at.append(element.indexOf(name));
    // indexOf gives -1 for an attribute that is missing. Further along, that breaks the ascending
    // order; in first place it would not, so the first position is checked separately.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.first() >= 0) << element.toStdString();

    // The blank-named entry is not saved, so it is gone after a reload.
    ASSERT_TRUE(list.LoadPlayList());
    ASSERT_EQ(list.Tracks().Count(), 2);
    const TTrack &t = *list.Tracks()[0];
    EXPECT_EQ(t.TrackName, QStringLiteral("张喆的歌"));
    EXPECT_EQ(t.LyricUrl, QStringLiteral("http://h/l?a=1&b=2"));
    EXPECT_EQ(t.AlbumName, QStringLiteral("专辑 <1>"));
    EXPECT_EQ(t.Lanaguage, QStringLiteral("国语"));
    EXPECT_EQ(list.Tracks()[1]->ArtistNameList, QStringLiteral("X & Y"));
    EXPECT_EQ(rows.RowCount(), 2);
    EXPECT_EQ(rows.RowCaption(1), QStringLiteral("Second - X & Y"));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(DefaultListTest, FilesOfEveryShape)
{
    // An element counts by its TrackName, not by its tag. Without an id it is still accepted, with
    // an empty one; with a missing or blank name it is skipped without a message. Only a file that
    // cannot be parsed brings a message.
    const struct {
        const char *name;
        QByteArray bytes;
        QStringList ids;
        bool message;
    } cases[] = {
        {"children of any name",
         "<TrackList><Song TrackID=\"1\" TrackName=\"a\"/><x TrackID=\"2\" TrackName=\"b\"/></TrackList>",
         {"1", "2"},
         false},
        {"missing attributes are empty", "<TrackList><Track TrackName=\"a\"/></TrackList>", {""}, false},
        {"no name, skipped",
         "<TrackList><Track TrackID=\"1\"/><Track TrackID=\"2\" TrackName=\" \"/></TrackList>",
         {},
         false},
        {"empty list", "<TrackList/>", {}, false},
        {"broken", "<TrackList><Track TrackID=\"1\" TrackName=\"a\"/>", {}, true},
        {"not xml", "\x00\x01garbage", {}, true},
        {"doctype", "<!DOCTYPE x [<!ENTITY e \"e\">]><TrackList/>", {}, true},
    };
    for (const auto &c : cases) {
        messages.clear();
        // A copy left by an earlier case would otherwise pass for this one's.
        QFile::remove(DefaultPlayListPath() + QStringLiteral(".bad"));
        writeFile(c.bytes);
        // One list serves all the cases, so a failed load also has to drop the entries and rows of
        // the case before it.
        list.LoadPlayList();
        QStringList ids;
        for (const auto &t : list.Tracks())
            ids.append(t->TrackID);
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(rows.RowCount(), c.ids.size()) << c.name;
        ASSERT_EQ(messages.size(), c.message ? 1 : 0) << c.name;
        if (c.message) {
            // It names the file and its copy, which holds what the file held, and the list
            // written now does not touch the copy.
            EXPECT_TRUE(messages[0].startsWith(TDefaultPalyList::FormatErrorText)) << c.name;
            EXPECT_TRUE(messages[0].contains(QDir::toNativeSeparators(DefaultPlayListPath()) +
                                             QStringLiteral(".bad”")))
                << messages[0].toStdString();
            // This overwrites the broken file itself, which is why its old content has to survive
            // in the copy.
            ASSERT_TRUE(list.SavePlayList());
            QFile kept(DefaultPlayListPath() + QStringLiteral(".bad"));
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << c.name;
            EXPECT_EQ(kept.readAll(), c.bytes) << c.name;
        }
    }
    QFile::remove(DefaultPlayListPath());
    // A file that does not exist is a normal empty list, and loading it succeeds.
    EXPECT_TRUE(list.LoadPlayList());
    EXPECT_EQ(list.Tracks().Count(), 0);
}

TEST_F(DefaultListTest, RemovingFollowsTheSelection)
{
    auto a = track(QStringLiteral("1"), QStringLiteral("a"));
    auto dup = track(QStringLiteral("7"), QStringLiteral("dup"));
    auto b = track(QStringLiteral("2"), QStringLiteral("b"));
    list.AddTrack(dup.get(), false);
    list.AddTrack(a.get(), false);
    list.AddTrack(dup.get(), false);
    list.AddTrack(b.get(), false);

    // Two entries of one TrackID: the first entry goes, and the last selected row.
    select({0, 2});
    list.RemoveTrack(QStringLiteral("7"));
    ASSERT_EQ(list.Tracks().Count(), 3);
    EXPECT_EQ(list.Tracks()[0]->TrackID, QStringLiteral("1"));
    EXPECT_EQ(list.Tracks()[1]->TrackID, QStringLiteral("7"));
    ASSERT_EQ(rows.RowCount(), 3);
    EXPECT_EQ(rows.RowTrackID(0), QStringLiteral("7"));
    EXPECT_EQ(rows.RowTrackID(2), QStringLiteral("2"));

    // A row that is not selected stays, though its entry is gone.
    select({});
    // Rows are removed by selection and entries by id, so with nothing selected only the entry
    // goes.
    list.RemoveTrack(QStringLiteral("2"));
    EXPECT_EQ(list.Tracks().Count(), 2);
    EXPECT_EQ(rows.RowCount(), 3);
    list.RemoveTrack(QStringLiteral("nope"));
    EXPECT_EQ(list.Tracks().Count(), 2);

    // A null id removes all the rows at once.
    list.RemoveRow(QString());
    EXPECT_EQ(rows.RowCount(), 0);
}

TEST_F(DefaultListTest, AddingAndPlaying)
{
    auto a = track(QStringLiteral("1"), QStringLiteral("a"));
    list.AddTrack(a.get(), false);
    EXPECT_TRUE(played.isEmpty());
    // AddTrack does not look for duplicates: the same track gets a second entry, and the new one
    // is played.
    list.AddTrack(a.get(), true);
    EXPECT_EQ(played, QStringList{QStringLiteral("1")});
    // The callback gets the address of the list's own entries, not of a copy.
    EXPECT_EQ(playedList, &list.Tracks());
    list.PlayTrack(QStringLiteral("1"));
    EXPECT_EQ(played.size(), 2);

    // A finished download's row shows only its name.
    TTrack downloaded;
    downloaded.TrackID = QStringLiteral("9");
    downloaded.TrackName = QStringLiteral("Downloaded");
    downloaded.ArtistNameList = QStringLiteral("Who");
    downloaded.ArtistIDList = QStringLiteral("55");
    downloaded.LyricUrl = QStringLiteral("/music/x.lrc");
    downloaded.AlbumName = QStringLiteral("Alb");
    // NameOnly affects the caption alone; the artists are stored in the record all the same, as
    // the fields below show.
    list.AddTrack(&downloaded, false, TDefaultPalyList::TRowCaption::NameOnly);
    EXPECT_EQ(rows.RowCaption(2), QStringLiteral("Downloaded"));
    const TTrack &t = *list.Tracks()[2];
    EXPECT_EQ(t.ArtistIDList, QStringLiteral("55"));
    EXPECT_EQ(t.LyricUrl, QStringLiteral("/music/x.lrc"));
    EXPECT_EQ(t.AlbumName, QStringLiteral("Alb"));
    // Saved and read back it shows its artists too.
    ASSERT_TRUE(list.SavePlayList());
    // The caption style is not kept in the file, so after loading the row is built in the usual
    // form, name and artists.
    list.LoadPlayList();
    EXPECT_EQ(rows.RowCaption(2), QStringLiteral("Downloaded - Who"));

    // Without OnPlay nothing plays, and an addition not saved is gone after a reload.
    list.OnPlay = nullptr;
    // The entry is added even though there is nothing to play it. AddTrack does not save by
    // itself, so the fourth entry exists only in memory, and the reload brings back the three that
    // were saved.
    list.AddTrack(a.get(), true);
    list.PlayTrack(QStringLiteral("1"));
    EXPECT_EQ(played.size(), 2);
    EXPECT_EQ(list.Tracks().Count(), 4);
    list.LoadPlayList();
    EXPECT_EQ(list.Tracks().Count(), 3);
}

// The tracks a first start fills in come once, whatever the list held already: a start
// that lost its settings counts as a first one.
TEST_F(DefaultListTest, FirstStartFillAddsNoTrackTwice)
{
    auto a = track(QStringLiteral("1"), QStringLiteral("a"));
    auto b = track(QStringLiteral("2"), QStringLiteral("b"));
    list.AddTrack(a.get(), false);
    ASSERT_TRUE(list.SavePlayList());
    // The track now comes from the file and not from the call above, as it would after a restart,
    // and still has to be recognised by AddTrackOnce.
    ASSERT_TRUE(list.LoadPlayList());
    EXPECT_FALSE(list.AddTrackOnce(a.get(), true)); // held already: played, not added
    EXPECT_TRUE(list.AddTrackOnce(b.get(), false));
    EXPECT_FALSE(list.AddTrackOnce(b.get(), false));
    QStringList ids;
    for (const auto &t : list.Tracks())
        ids << t->TrackID;
    EXPECT_EQ(ids, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(rows.RowCount(), 2);
    EXPECT_EQ(played, QStringList{QStringLiteral("1")});
}

TEST_F(DefaultListTest, StatusPictures)
{
    const QString store = dir.path() + QStringLiteral("/Data/LocalRecource.xml");
    LResourceService downloaded(store);
    // Registers track 2 as present on this machine. The music file itself does not exist; being
    // listed in the store is enough for the picture.
    ASSERT_TRUE(downloaded.Store().AddLocal(QStringLiteral("2"), {}, {}, {}, {}, {}, {}, {},
                                            QStringLiteral("/x.mp3"), {}, 0));
    // Set before the tracks are added, so that their rows can find the store when a picture is
    // chosen.
    list.LocalResources = &downloaded;
    auto a = track(QStringLiteral("1"), QStringLiteral("a"));
    auto b = track(QStringLiteral("2"), QStringLiteral("b"));
    list.AddTrack(a.get(), false);
    list.AddTrack(b.get(), false);
    // A row with no track behind it must be passed over when pictures are set, and so keeps an
    // empty one.
    rows.AddRow(QString(), QStringLiteral("a row without a track"));
    EXPECT_EQ(rows.RowPicture(0), QStringLiteral("status_online.bmp"));
    EXPECT_EQ(rows.RowPicture(1), QStringLiteral("status_downloaded.bmp"));
    EXPECT_FALSE(tree.topLevelItem(1)->icon(0).isNull());

    list.MarkPlaying(0);
    EXPECT_EQ(list.PlayingIndex, 0);
    EXPECT_EQ(rows.RowPicture(0), QStringLiteral("status_playing.bmp"));
    EXPECT_EQ(rows.RowPicture(1), QStringLiteral("status_downloaded.bmp"));
    EXPECT_EQ(rows.RowPicture(2), QString());
    // Marking a row also resets the others to what their track calls for: row 0 returns to online,
    // while row 1 goes from downloaded to playing.
    list.MarkPlaying(1);
    EXPECT_EQ(rows.RowPicture(0), QStringLiteral("status_online.bmp"));
    EXPECT_EQ(rows.RowPicture(1), QStringLiteral("status_playing.bmp"));

    // A missing skin picture leaves the row without one, and nothing else happens.
    QFile::remove(dir.path() + QStringLiteral("/images/status_playing.bmp"));
    list.MarkPlaying(0);
    EXPECT_EQ(rows.RowPicture(0), QStringLiteral("status_online.bmp"));
}

TEST_F(DefaultListTest, RecordsOutliveTheListsTheyCameFrom)
{
    // An album's tracks are added and then the album is freed, while a row whose entry was
    // removed stays on screen: nothing may point at a freed record (AddressSanitizer
    // checks this when the tests are built with it).
    {
        // The list owns its records and frees them at the end of this block. AddTrack is given
        // plain pointers, so it has to copy each record to keep it.
        TObjList<TTrack> album;
        album.Add(track(QStringLiteral("1"), QStringLiteral("one")));
        album.Add(track(QStringLiteral("2"), QStringLiteral("two")));
        for (const auto &t : album)
            list.AddTrack(t.get(), false);
    }
    EXPECT_EQ(list.Tracks()[1]->TrackName, QStringLiteral("two"));
    select({});
    list.RemoveTrack(QStringLiteral("1"));
    ASSERT_EQ(rows.RowCount(), 2);
    EXPECT_EQ(rows.RowTrackID(0), QStringLiteral("1"));
    // Row 0 has outlived its entry, so marking it has to work from the row alone: its caption must
    // still be intact afterwards.
    list.MarkPlaying(0);
    EXPECT_EQ(rows.RowCaption(0), QStringLiteral("one - Singer"));
    ASSERT_TRUE(list.SavePlayList());
    list.LoadPlayList();
    // Saving writes the entries, not the rows, so the row left behind disappears with the reload.
    EXPECT_EQ(list.Tracks().Count(), 1);
}
