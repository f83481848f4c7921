// Every catalogue method over real HTTP: answer shapes, paging and error codes.

#include "tests/services/ServiceClient.h"
#include "tests/support/CatalogueServer.h"

#include <gtest/gtest.h>

#include <set>

using namespace svctest;
using quavix::test::CatalogueServer;

namespace {

// Sends catalogue requests over HTTP to one shared server and checks the XML that comes back. A
// request string, method name plus parameters, goes through call, which insists on a clean
// transfer, status 200 and a parsable body; the tests then walk the returned document with libxml2
// nodes. The server is started once for the suite and deleted at its end, so state left by one
// test is visible to the next. No test here signs in successfully, and the cases that expect
// "nobody signed in" depend on that.
class CatalogueMethods : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new CatalogueServer();
        ASSERT_TRUE(server->isRunning()) << server->errorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    static Doc call(const std::string &method, Fetched *raw = nullptr)
    {
        const Fetched f = fetch(server->baseUrl() + method);
        EXPECT_EQ(f.curlCode, 0) << method;
        // Refused requests also come back with status 200; the failure is reported in the XML
        // body, which is why ErrorCodes can use this helper too.
        EXPECT_EQ(f.status, 200) << method;
        // The copy is taken before parsing, so a caller can check the exact bytes, which the
        // parsed tree no longer shows.
        if (raw)
            *raw = f;
        Doc d = parse(f.body);
        EXPECT_TRUE(d) << method << ": " << f.body;
        return d;
    }

    static CatalogueServer *server;
};

// A static data member needs this definition outside the class; the pointer stays null until
// SetUpTestSuite runs.
CatalogueServer *CatalogueMethods::server = nullptr;

const std::vector<const char *> kTrackFields = {"TrackID",   "TrackName",    "AlbumID",
                                                "AlbumName", "ArtistIDList", "ArtistNameList"};
const std::vector<const char *> kAlbumFields = {"AlbumID",        "AlbumName",     "ArtistIDList",
                                                "ArtistNameList", "SmallImageUrl", "MiddleImageUrl"};

// One row of the list test. The method string is pasted straight behind the base address, so it
// carries its parameters as well.
struct ListCase {
    const char *method;
    bool paged;         // the paging element comes first
    const char *record; // element name of every other child
    std::vector<const char *> fields;
    // A lower bound, counted without the paging element. It also keeps the field checks from
    // passing on an empty answer.
    size_t minRecords;
};

} // namespace

TEST_F(CatalogueMethods, ListMethodsAnswerRecordsWithTheirFields)
{
    const std::vector<ListCase> cases = {
        {"Lyrano.Album.GetHotAlbum", false, "Album", kAlbumFields, 5},
        {"Lyrano.Track.GetByAlbumID&albumID=20001",
         false,
         "Track",
         {"TrackID", "TrackName", "AlbumID", "AlbumName", "ArtistIDList", "ArtistNameList", "Duration"},
         2},
        {"Lyrano.Topic.GetTopicForPaging&per_page=10&page=1",
         true,
         "Topic",
         {"TopicID", "Title", "Description", "ImageUrl", "CreateDate"},
         10},
        {"Lyrano.Topic.GetByTopicID&TopicID=501", false, "Track", kTrackFields, 5},
        {"Lyrano.Track.GetByArtistID&artistID=1001&per_page=3&page=1", true, "Track", kTrackFields, 3},
        {"Lyrano.Search.SearchTrack&keyword=%e7%9a%84&per_page=5&page=1", true, "Track", kTrackFields, 5},
        {"Lyrano.Search.SearchAlbum&keyword=%e5%bc%a0%e5%96%86&per_page=5&page=1", true, "Album",
         kAlbumFields, 1},
        {"Lyrano.Search.SearchArtist&keyword=a&per_page=50&page=1",
         true,
         "Artist",
         {"ArtistID", "ArtistName", "EnglishName", "ImageUrl"},
         3},
        {"Lyrano.Area.GetHotTrack&areaID=1", false, "Track", kTrackFields, 10},
        {"Lyrano.Area.GetRaiseTrack&areaID=1", false, "Track", kTrackFields, 10},
        {"Lyrano.Area.GetHotDownload&areaID=1", false, "Track", kTrackFields, 10},
        {"Lyrano.Area.GetNewHotTrack&areaID=1", false, "Track", kTrackFields, 10},
        {"Lyrano.Area.GetHotTrack&areaID=2", false, "Track", kTrackFields, 5},
        {"Lyrano.Area.GetHotTrack&areaID=3", false, "Track", kTrackFields, 3},
        {"Lyrano.Track.GetNewHotTrack", false, "Track", kTrackFields, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        const Doc doc = call(c.method);
        // -1000 is the code these tests expect from a successful call. The assert is fatal because
        // the children of an error answer are not records.
        ASSERT_EQ(errorCode(doc), -1000);
        auto kids = children(root(doc));
        if (c.paged) {
            // Must be fatal: front() on an empty vector is undefined behaviour.
            ASSERT_FALSE(kids.empty());
            EXPECT_EQ(name(kids.front()), "Paging");
            EXPECT_EQ(kids.front()->children, nullptr) << "the paging element has no content";
            // With the paging element gone, the count and the name check below see records alone.
            kids.erase(kids.begin());
        }
        EXPECT_GE(kids.size(), c.minRecords);
        for (xmlNode *rec : kids) {
            EXPECT_EQ(name(rec), c.record);
            for (const char *f : c.fields)
                EXPECT_FALSE(text(rec, f).empty()) << f;
        }
    }
}

TEST_F(CatalogueMethods, GetNewHotTrackHoldsExactlyTen)
{
    // The list test sets ten as a minimum for this method; here an eleventh record fails as well.
    EXPECT_EQ(children(root(call("Lyrano.Track.GetNewHotTrack"))).size(), 10u);
}

TEST_F(CatalogueMethods, DetailMethodsAnswerOneRecordUnderItsElement)
{
    struct Case {
        const char *method;
        const char *element;
        std::vector<const char *> fields;
    };
    // The two address methods differ in their wrapper: GetTrackPlayUrl answers TrackUrl and
    // GetTrackDownUrl answers Track, while the field inside is AuditionUrl in both.
    const std::vector<Case> cases = {
        {"Lyrano.Track.GetTrack&trackID=300001",
         "Track",
         {"TrackID", "TrackName", "AlbumID", "AlbumName", "ArtistIDList", "ArtistNameList", "Duration",
          "LyricUrl"}},
        {"Lyrano.Album.GetAlbum&albumID=20001",
         "Album",
         {"AlbumID", "AlbumName", "ArtistIDList", "ArtistNameList", "SmallImageUrl", "MiddleImageUrl",
          "ReleaseDate", "Description"}},
        {"Lyrano.Artist.GetArtist&artistID=1001", "Artist", {"ArtistID", "ArtistName", "ImageUrl"}},
        // The player passes a whole artist list; the first artist answers.
        {"Lyrano.Artist.GetArtist&artistID=1001,1003", "Artist", {"ArtistID", "ImageUrl"}},
        {"Lyrano.Track.GetTrackPlayUrl&ProductID=300001", "TrackUrl", {"AuditionUrl"}},
        {"Lyrano.Track.GetTrackDownUrl&ProductID=300001", "Track", {"AuditionUrl"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        // libxml2 nodes belong to their document, so the document stays in a named variable while
        // rec is read.
        const Doc doc = call(c.method);
        xmlNode *rec = child(root(doc), c.element);
        ASSERT_NE(rec, nullptr);
        for (const char *f : c.fields)
            EXPECT_FALSE(text(rec, f).empty()) << f;
    }
    // The table shows that a list of ids yields a filled record; this pins down which one. For
    // 1001,1003 it has to be 1001.
    EXPECT_EQ(text(child(root(call("Lyrano.Artist.GetArtist&artistID=1001,1003")), "Artist"), "ArtistID"),
              "1001");
}

TEST_F(CatalogueMethods, AddressesPointAtThisServerAndDownloadsCarryASuffix)
{
    // The trailing slash ends the host part, so a longer host or port that merely starts with the
    // same characters does not match.
    const std::string host = server->hostUrl() + "/";
    const std::string play =
        text(child(root(call("Lyrano.Track.GetTrackPlayUrl&ProductID=300002")), "TrackUrl"), "AuditionUrl");
    const std::string down =
        text(child(root(call("Lyrano.Track.GetTrackDownUrl&ProductID=300002")), "Track"), "AuditionUrl");
    // rfind with position 0 can match at the very start or not at all, which makes it a "starts
    // with" test.
    EXPECT_EQ(play.rfind(host, 0), 0u) << play;
    // Fatal because without a semicolon find gives npos, and substr below would then return the
    // whole address.
    ASSERT_NE(down.find(';'), std::string::npos) << down;
    // Up to the semicolon, the download address must equal the play address of the same product.
    EXPECT_EQ(down.substr(0, down.find(';')), play);
    const Doc album = call("Lyrano.Album.GetAlbum&albumID=20002");
    EXPECT_EQ(text(child(root(album), "Album"), "SmallImageUrl").rfind(host, 0), 0u);
}

TEST_F(CatalogueMethods, PagingTotalIsTheLastAttributeAndPagesSplitTheHits)
{
    // The client reads the total from the root's text: after "total" skip 7 characters,
    // keep everything before the character ahead of the next "/".
    Fetched raw;
    const Doc first = call("Lyrano.Search.SearchTrack&keyword=%e7%9a%84&per_page=4&page=1", &raw);
    const auto at = raw.body.find("total");
    ASSERT_NE(at, std::string::npos);
    const auto slash = raw.body.find('/', at + 7);
    // Worked through for total="12"/> : the 7 skipped characters are the word, the equals sign and
    // the opening quote. The slash lies at at+10, so the length is at+9 minus at+7, which is 2,
    // and the result is 12. A further attribute or a blank before the slash would end up in the
    // number.
    const std::string clientTotal = raw.body.substr(at + 7, slash - 1 - (at + 7));
    xmlNode *paging = children(root(first)).front();
    EXPECT_EQ(clientTotal, attr(paging, "total"));
    ASSERT_NE(paging->properties, nullptr);
    // libxml2 keeps attributes as a linked list in document order, so the node without a successor
    // is the last one written.
    xmlAttr *last = paging->properties;
    while (last->next)
        last = last->next;
    EXPECT_STREQ(reinterpret_cast<const char *>(last->name), "total");

    const int total = std::stoi(attr(paging, "total"));
    // More than 8 hits at 4 per page means at least three pages, so the loop crosses several page
    // borders.
    ASSERT_GT(total, 8);
    std::set<std::string> seen;
    int pages = 0;
    // Adding 3 before dividing rounds up: 9 hits give 12 / 4 = 3 pages, 8 hits give 11 / 4 = 2.
    for (int page = 1; page <= (total + 3) / 4; ++page) {
        const Doc d =
            call("Lyrano.Search.SearchTrack&keyword=%e7%9a%84&per_page=4&page=" + std::to_string(page));
        auto kids = children(root(d));
        EXPECT_EQ(attr(kids.front(), "total"), std::to_string(total));
        // Index 0 is the paging element. insert reports false for a TrackID already seen, so a
        // track repeated on two pages fails here.
        for (size_t i = 1; i < kids.size(); ++i)
            EXPECT_TRUE(seen.insert(text(kids[i], "TrackID")).second);
        ++pages;
    }
    // Together with the duplicate check this proves that the pages cover the hits without gaps.
    EXPECT_EQ(static_cast<int>(seen.size()), total);
    // A page past the end holds only the paging element.
    const Doc beyond =
        call("Lyrano.Search.SearchTrack&keyword=%e7%9a%84&per_page=4&page=" + std::to_string(pages + 1));
    EXPECT_EQ(children(root(beyond)).size(), 1u);
    // The whole result in one answer: total + 1 children.
    const Doc whole = call("Lyrano.Search.SearchTrack&keyword=%e7%9a%84&per_page=500&page=1");
    // Holds as long as the total does not exceed the 500 asked for; test data with more hits would
    // need a larger per_page.
    EXPECT_EQ(static_cast<int>(children(root(whole)).size()), total + 1);
}

TEST_F(CatalogueMethods, SearchKeywordsAreDecodedLikeTheClientEncodesThem)
{
    struct Case {
        const char *keyword; // as typed
        const char *method;
        const char *expectField;
        const char *expectText;
    };
    // The rows cover an exact name, part of a name in other case, Chinese text, a track found
    // through its artist, and a romanised name that finds an artist whose ArtistName is Chinese.
    const Case cases[] = {
        {"Nova Lane", "SearchArtist", "ArtistName", "Nova Lane"},
        {"NOVA", "SearchArtist", "ArtistName", "Nova Lane"},
        {"张喆", "SearchArtist", "ArtistName", "张喆"},
        {"张喆", "SearchTrack", "ArtistNameList", "张喆"},
        {"Zhang Zhe", "SearchArtist", "ArtistName", "张喆"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keyword);
        const std::string encoded = encodeText(c.keyword);
        const Doc d =
            call(std::string("Lyrano.Search.") + c.method + "&keyword=" + encoded + "&per_page=10&page=1");
        auto kids = children(root(d));
        // One paging element plus at least one hit; fatal because kids[1] is read next.
        ASSERT_GE(kids.size(), 2u);
        // A substring test, since a name list may hold more than the expected artist.
        EXPECT_NE(text(kids[1], c.expectField).find(c.expectText), std::string::npos);
    }
    // Nothing matches: only the paging element, with total 0.
    const Doc none =
        call("Lyrano.Search.SearchTrack&keyword=" + encodeText("没有这首歌") + "&per_page=10&page=1");
    ASSERT_EQ(children(root(none)).size(), 1u);
    EXPECT_EQ(attr(children(root(none)).front(), "total"), "0");
    // Pattern characters are matched literally.
    const Doc percent = call("Lyrano.Search.SearchTrack&keyword=%25&per_page=10&page=1");
    // %25 decodes to a percent sign. Used as an SQL LIKE wildcard it would match any track and the
    // total would not be 0.
    EXPECT_EQ(attr(children(root(percent)).front(), "total"), "0");
}

TEST_F(CatalogueMethods, ErrorCodes)
{
    struct Case {
        std::string method;
        int code;
    };
    // In these rows 112 answers an unknown or empty method, 125 a missing parameter or empty id,
    // and 1 a value that matches nothing, including the non-numeric abc. Sign-in differs: an empty
    // name or password gives 20, while a missing u_name gives 125. A wrong password and an unknown
    // name both give 1. An unknown token gives 10. The 99 rows need demo to be signed out, so a
    // successful sign-in anywhere in this suite would break them.
    const std::vector<Case> cases = {
        {"Lyrano.Track.NoSuchThing", 112},
        {"", 112},
        {"Lyrano.Track.GetTrack", 125},
        {"Lyrano.Track.GetTrack&trackID=", 125},
        {"Lyrano.Track.GetTrack&trackID=999", 1},
        {"Lyrano.Track.GetTrack&trackID=abc", 1},
        {"Lyrano.Album.GetAlbum", 125},
        {"Lyrano.Album.GetAlbum&albumID=1", 1},
        {"Lyrano.Track.GetByAlbumID&albumID=1", 1},
        {"Lyrano.Artist.GetArtist&artistID=1", 1},
        {"Lyrano.Topic.GetByTopicID", 125},
        {"Lyrano.Track.GetTrackPlayUrl", 125},
        {"Lyrano.Track.GetTrackDownUrl&ProductID=12", 1},
        {"Lyrano.Track.GetByArtistID&per_page=5&page=1", 125},
        {"Lyrano.Search.SearchTrack&per_page=5&page=1", 125},
        {"Lyrano.Area.GetHotTrack", 125},
        {"Lyrano.Area.GetHotTrack&areaID=77", 1},
        {"Lyrano.User.Login&u_pwd=demo123", 125},
        {"Lyrano.User.Login&u_pwd=&u_name=demo", 20},
        {"Lyrano.User.Login&u_pwd=demo123&u_name=", 20},
        {"Lyrano.User.Login&u_pwd=wrong&u_name=demo", 1},
        {"Lyrano.User.Login&u_pwd=x&u_name=nobody", 1},
        {"Lyrano.User.Login&u_pwd=blocked123&u_name=blocked", 128},
        {"Lyrano.User.AddPlayList&tk=0000&PlayListTitle=a&PlayListDesc=b", 10},
        {"Lyrano.User.AddPlayList&PlayListTitle=a&PlayListDesc=b", 125},
        {"Lyrano.User.DelPlayList&tk=0000&pl_id=701", 10},
        {"Lyrano.User.AddCollectedAlbum&album_ids=20001&tk=nope", 10},
        // Nobody is signed in as the user asked about.
        {"Lyrano.User.GetPalyList&u_name=demo", 99},
        {"Lyrano.User.GetCollectedAlbums&u_name=demo", 99},
        {"Lyrano.User.GetUserInfo&u_name=demo", 99},
        {"Lyrano.User.GetPalyList&u_name=nobody", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(errorCode(call(c.method)), c.code);
    }
}
