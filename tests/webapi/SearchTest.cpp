// Search paging, show-more, the two cache files and the messages, with exact answers.
#include "client/webapi/uApiRequest.h"
#include "platform/XmlDoc.h"
#include "tests/support/HttpServer.h"
#include "tests/webapi/WebApiFixture.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <sys/stat.h>

namespace {

QByteArray paged(int total, const QByteArray &element, const QStringList &ids, const char *idName = "TrackID")
{
    QByteArray body =
        "<Lyrano><Paging per_page=\"50\" page=\"1\" total=\"" + QByteArray::number(total) + "\"/>";
    for (const QString &id : ids)
        body += "<" + element + "><" + idName + ">" + id.toUtf8() + "</" + idName + "><TrackName>n" +
                id.toUtf8() + "</TrackName><AlbumName>a" + id.toUtf8() + "</AlbumName><ArtistName>r" +
                id.toUtf8() + "</ArtistName></" + element + ">";
    return body + "</Lyrano>";
}

QStringList range(const char *prefix, int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QString::fromLatin1(prefix) + QString::number(i);
    return out;
}

QStringList ids(const std::vector<TTrack *> &tracks)
{
    QStringList out;
    for (const TTrack *t : tracks)
        out << t->TrackID;
    return out;
}

QStringList cacheIds(const QString &path)
{
    const Xml::Document doc = Xml::Document::parseFile(path);
    QStringList out;
    for (const Xml::Node &n : doc.root().children("rool"))
        out << n.attribute("TrackID");
    return out;
}

class SearchTest : public WebApiFixture {
protected:
    void SetUp() override
    {
        WebApiFixture::SetUp();
        pointAt(server.base());
    }
    quavix::test::HttpServer server;
};

} // namespace

TEST_F(SearchTest, SearchAllThenShowMorePassesTracksThroughTheTrackCache)
{
    TSearchMusicList &list = UserInfo().SearchResults;
    list.Keyword = QStringLiteral("love");
    list.PerPage = 6;
    list.Page = 1;
    list.SearchAll = true;
    server.answerBody("Lyrano.Search.SearchTrack", paged(12, "Track", range("t", 1, 5)));
    server.answerBody("Lyrano.Search.SearchAlbum", paged(2, "Album", range("al", 1, 2), "AlbumID"));
    server.answerBody("Lyrano.Search.SearchArtist", paged(0, "Artist", {}, "ArtistID"));
    Search(list, SearchKindTrack);
    drainEvents();

    EXPECT_EQ(server.requestLines().size(), 3);
    EXPECT_EQ(list.State.TrackTotal.load(), 12);
    EXPECT_EQ(list.State.AlbumTotal.load(), 2);
    EXPECT_EQ(list.State.ArtistTotal.load(), 0);
    QList<int> kinds;
    for (const auto &m : musicLibrary.of(UM_SEARCHCOUNTS))
        kinds << m.lParam.toInt();
    EXPECT_EQ(kinds, (QList<int>{8, 9, 10}));
    // The artist answer held no hits, but tracks and albums did: no "no data" hint.
    EXPECT_TRUE(mainWindow.of(UM_NOSEARCHDATA).isEmpty());
    EXPECT_EQ(list.Count(), 0); // the artist answer replaced the album hits
    EXPECT_EQ(list.LastKind.load(), SearchKindArtist);

    EXPECT_EQ(cacheIds(TrackCachePath()), QStringList{QString()} + range("t", 1, 5));
    EXPECT_EQ(ids(list.PageTracks.Snapshot()), range("t", 1, 5));
    EXPECT_TRUE(TrackCachePath().endsWith(QStringLiteral("Data/SearchMusic_单曲.xml")));

    // Show more: the next page with a page size larger by 20.
    list.SearchAll = false;
    list.Page = 2;
    list.PerPage = 26;
    server.answerBody("Lyrano.Search.SearchTrack", paged(12, "Track", range("t", 6, 14)));
    Search(list, SearchKindTrack);
    const QStringList expectedCache =
        QStringList{QString()} + range("t", 1, 5) + QStringList{QString()} + range("t", 6, 12);
    EXPECT_EQ(cacheIds(TrackCachePath()), expectedCache); // never more tracks than the total
    EXPECT_EQ(list.PerPage.load(), int(expectedCache.size()));
    EXPECT_EQ(ids(list.PageTracks.Snapshot()), range("t", 1, 12));

    // A new search of all kinds starts the collected tracks afresh.
    list.SearchAll = true;
    list.Page = 1;
    list.PerPage = 6;
    server.answerBody("Lyrano.Search.SearchTrack", paged(3, "Track", range("x", 1, 3)));
    Search(list, SearchKindTrack);
    EXPECT_EQ(cacheIds(TrackCachePath()), QStringList{QString()} + range("x", 1, 3));
    EXPECT_EQ(ids(list.PageTracks.Snapshot()), range("x", 1, 3));
}

TEST_F(SearchTest, HitListsFollowTheClearingRuleAndTheKindsFields)
{
    TSearchMusicList &list = UserInfo().SearchResults;
    list.Keyword = QStringLiteral("x");
    list.PerPage = 3;
    server.answerBody("Lyrano.Search.SearchAlbum",
                      "<Lyrano><Paging total=\"4\"/><Album><AlbumID>1</AlbumID><AlbumName>A</AlbumName>"
                      "<SmallImageUrl>s.jpg</SmallImageUrl><MiddleImageUrl>m.jpg</MiddleImageUrl></Album>"
                      "<Album><AlbumID>2</AlbumID></Album></Lyrano>");
    Search(list, SearchKindAlbum);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0]->AlbumName, QStringLiteral("A"));
    EXPECT_EQ(list[0]->ImageUrl, QStringLiteral("s.jpg"));
    EXPECT_EQ(list[0]->MiddleImageUrl, QStringLiteral("m.jpg"));

    // Same kind again and the result does not fit one answer: the hits are added.
    Search(list, SearchKindAlbum);
    EXPECT_EQ(list.Count(), 4);

    // Same kind, the whole result in one answer (children == total + 1): cleared first.
    server.answerBody("Lyrano.Search.SearchAlbum", paged(1, "Album", {"9"}, "AlbumID"));
    Search(list, SearchKindAlbum);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0]->AlbumID, QStringLiteral("9"));

    server.answerBody(
        "Lyrano.Search.SearchArtist",
        "<Lyrano><Paging total=\"1\"/><Artist><ArtistID>5</ArtistID><ArtistName>王菲</ArtistName>"
        "<EnglishName>Faye</EnglishName><ImageUrl>p.jpg</ImageUrl></Artist></Lyrano>");
    Search(list, SearchKindArtist);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0]->ArtistName, QStringLiteral("王菲"));
    EXPECT_EQ(list[0]->EnglishName, QStringLiteral("Faye"));
    EXPECT_EQ(list[0]->ImageUrl, QStringLiteral("p.jpg"));
}

TEST_F(SearchTest, FailingKindsEndTheRunOrOnlyTheirOwnKind)
{
    struct Case {
        const char *name;
        QByteArray track;
        QByteArray album;
        int requests;
        int errorCode;
        int artistTotal;
    };
    const QByteArray okTrack = paged(1, "Track", {"t1"});
    const QByteArray artists = paged(7, "Artist", {"5"}, "ArtistID");
    const Case cases[] = {
        {"error answer ends the run", "<Lyrano><err code=\"105\"/></Lyrano>", "", 1, 105, -1},
        {"nothing received ends the run", "", "", 1, ApiNothingReceived, -1},
        {"unreadable album answer ends only its kind", okTrack, "<Lyrano><Paging total=\"", 3, 0, 7},
        {"paging element without a number ends only its kind", okTrack,
         "<Lyrano><Paging total=\"many\"/></Lyrano>", 3, 0, 7},
        {"paging element without total counts as none", okTrack,
         "<Lyrano><Paging/><Album><AlbumID>1</AlbumID></Album></Lyrano>", 3, 0, 7},
    };
    for (const Case &c : cases) {
        ResetUserInfo();
        server.clearRequests();
        TSearchMusicList &list = UserInfo().SearchResults;
        list.Keyword = QStringLiteral("k");
        list.SearchAll = true;
        list.State.ArtistTotal = -1;
        server.answerBody("Lyrano.Search.SearchTrack", c.track);
        server.answerBody("Lyrano.Search.SearchAlbum", c.album);
        server.answerBody("Lyrano.Search.SearchArtist", artists);
        Search(list, SearchKindTrack);
        EXPECT_EQ(server.requestLines().size(), c.requests) << c.name;
        EXPECT_EQ(list.ErrorCode.load(), c.errorCode) << c.name;
        EXPECT_EQ(list.State.ArtistTotal.load(), c.artistTotal) << c.name;
    }
}

TEST_F(SearchTest, ArtistTracksPassThroughTheArtistTrackCache)
{
    TSearchMusicList &list = UserInfo().SearchResults;
    TSearchMusic hit;
    hit.ArtistID = QStringLiteral("5");
    QStringList page1 = range("a", 1, 3);
    page1.insert(1, QString()); // a record without an identifier never reaches a list
    server.answerBody("Lyrano.Track.GetByArtistID", paged(5, "Track", page1));
    LoadHitTracks(list, hit, hit.ArtistID, 3, 1, SearchKindArtist);
    EXPECT_TRUE(server.requestLines().last().contains("artistID=5&per_page=3&page=1 "));
    EXPECT_EQ(ids(hit.Tracks.Snapshot()), range("a", 1, 3));
    EXPECT_EQ(cacheIds(ArtistTrackCachePath()), range("a", 1, 3));
    EXPECT_EQ(hit.LastPageSize.load(), 2);
    EXPECT_EQ(ids(list.State.ArtistTrackPage.Snapshot()), range("a", 1, 3));

    server.answerBody("Lyrano.Track.GetByArtistID", paged(5, "Track", range("a", 4, 6)));
    LoadHitTracks(list, hit, hit.ArtistID, 4, 2, SearchKindArtist);
    EXPECT_EQ(ids(hit.Tracks.Snapshot()), range("a", 4, 6));
    EXPECT_EQ(cacheIds(ArtistTrackCachePath()), range("a", 1, 5)); // gathered up to the total
    EXPECT_EQ(ids(list.State.ArtistTrackPage.Snapshot()), range("a", 1, 5));

    // An album hit's tracks: by album, nothing gathered or cached.
    TSearchMusic album;
    server.answerBody("Lyrano.Track.GetByAlbumID", "<Lyrano><Track><TrackID>b1</TrackID></Track></Lyrano>");
    LoadHitTracks(list, album, QStringLiteral("8"), 9, 0, SearchKindAlbum);
    EXPECT_EQ(ids(album.Tracks.Snapshot()), QStringList{"b1"});
    EXPECT_EQ(cacheIds(ArtistTrackCachePath()), range("a", 1, 5));
    drainEvents();
    EXPECT_EQ(mainWindow.of(UM_NOSEARCHDATA).size(), 1); // a single child reads as "no hits"

    server.answerBody("Lyrano.Track.GetByArtistID", "<Lyrano><err code=\"1\"/></Lyrano>");
    LoadHitTracks(list, hit, hit.ArtistID, 3, 1, SearchKindArtist);
    EXPECT_EQ(hit.ErrorCode.load(), 1);
    EXPECT_EQ(ids(hit.Tracks.Snapshot()), range("a", 4, 6));
}

// A cache file that cannot be written (here a folder stands in its place, as good as a full
// disk for the write) must not cost the page: it comes from the answer just read.
TEST_F(SearchTest, PagesSurviveACacheFileThatCannotBeWritten)
{
    TSearchMusicList &list = UserInfo().SearchResults;
    ASSERT_TRUE(QDir().mkpath(TrackCachePath() + QStringLiteral("/blocked")));
    ASSERT_TRUE(QDir().mkpath(ArtistTrackCachePath() + QStringLiteral("/blocked")));

    list.Keyword = QStringLiteral("love");
    list.PerPage = 6;
    list.Page = 1;
    list.SearchAll = false;
    server.answerBody("Lyrano.Search.SearchTrack", paged(5, "Track", range("t", 1, 5)));
    Search(list, SearchKindTrack);
    EXPECT_EQ(ids(list.PageTracks.Snapshot()), range("t", 1, 5));
    EXPECT_EQ(list.PerPage.load(), 6); // the paging entry and five tracks
    EXPECT_EQ(list.PageTracks.Snapshot().front()->TrackName, QStringLiteral("nt1"));

    TSearchMusic hit;
    hit.ArtistID = QStringLiteral("5");
    server.answerBody("Lyrano.Track.GetByArtistID", paged(3, "Track", range("a", 1, 3)));
    LoadHitTracks(list, hit, hit.ArtistID, 3, 1, SearchKindArtist);
    EXPECT_EQ(ids(list.State.ArtistTrackPage.Snapshot()), range("a", 1, 3));
    EXPECT_EQ(hit.LastPageSize.load(), 2);
}

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A page of track hits whose names need escaping in an attribute.
QByteArray awkwardPage(int total, int from, int to)
{
    QByteArray body = "<Lyrano><Paging total=\"" + QByteArray::number(total) + "\"/>";
    for (int i = from; i <= to; ++i)
        body += "<Track><TrackID>w" + QByteArray::number(i) + "</TrackID><TrackName>R&amp;B \"" +
                QByteArray::number(i) + "\" &lt;live&gt;\t夜曲&#10;二</TrackName><AlbumName>a'" +
                QByteArray::number(i) + "</AlbumName></Track>";
    return body + "</Lyrano>";
}

} // namespace

// Each page of a search adds its tracks to the cache file in place (the file is not
// written anew: the same file, not a renamed copy); what a reader finds is byte for byte
// what a whole write of the collected tracks gives. A file another program wrote
// meanwhile, and a new search, are written whole.
TEST_F(SearchTest, EachPageAddsToTheTrackCacheWhatAWholeWriteWouldHold)
{
    TSearchMusicList &list = UserInfo().SearchResults;
    list.Keyword = QStringLiteral("night");
    list.SearchAll = false;
    const QString whole = DataFolder() + QStringLiteral("whole.xml");
    auto sameAsWhole = [&] {
        EXPECT_TRUE(WriteTrackCache(whole, list.CollectedTracks.Snapshot(), false));
        return fileBytes(whole);
    };
    struct Step {
        const char *what;
        int page, from, to;
        bool searchAll = false;            // a new search: the collected tracks start afresh
        const char *otherWriter = nullptr; // written over the cache before the page, when set
        bool sameFile = true;              // the page added to the file in place
    };
    const Step steps[] = {
        {"the first page", 1, 1, 4, true, nullptr, false},
        {"the second page", 2, 5, 8},
        {"the third page", 3, 9, 12},
        {"after another program wrote the file", 4, 13, 16, false, "<program>\n</program>\n", false},
        {"the page after that", 5, 17, 20},
        {"after the file was emptied", 6, 21, 22, false, "", false},
        {"a new search", 1, 1, 3, true, nullptr, false},
        {"its second page", 2, 4, 6},
    };
    server.answerBody("Lyrano.Search.SearchAlbum", paged(0, "Album", {}, "AlbumID"));
    server.answerBody("Lyrano.Search.SearchArtist", paged(0, "Artist", {}, "ArtistID"));
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        list.Page = s.page;
        list.PerPage = 5;
        list.SearchAll = s.searchAll;
        if (s.otherWriter) {
            QFile f(TrackCachePath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(s.otherWriter);
        }
        const ino_t before = inodeOf(TrackCachePath());
        server.answerBody("Lyrano.Search.SearchTrack", awkwardPage(100, s.from, s.to));
        Search(list, SearchKindTrack);
        const QByteArray cache = fileBytes(TrackCachePath());
        ASSERT_FALSE(cache.isEmpty());
        EXPECT_EQ(cache, sameAsWhole());
        EXPECT_EQ(inodeOf(TrackCachePath()) == before, s.sameFile);
        // The page shown is the start of the cache, as read from it.
        std::vector<std::unique_ptr<TTrack>> read;
        int count = 0;
        ASSERT_TRUE(ReadTrackCache(TrackCachePath(), read, count));
        QStringList expected;
        for (int i = 0; i < list.PerPage && i < int(read.size()); ++i)
            if (!read[size_t(i)]->TrackID.isEmpty())
                expected << read[size_t(i)]->TrackID + QLatin1Char('|') + read[size_t(i)]->TrackName;
        QStringList shown;
        for (const TTrack *t : list.PageTracks.Snapshot())
            shown << t->TrackID + QLatin1Char('|') + t->TrackName;
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(list.PerPage.load(), std::min(5, count));
    }
}
