// Accounts, tokens, play lists and collected albums over real HTTP.

#include "tests/services/ServiceClient.h"
#include "tests/support/CatalogueServer.h"

#include <gtest/gtest.h>

using namespace svctest;
using quavix::test::CatalogueServer;
using quavix::test::rawGet;

namespace {

// Runs user accounts through whole sequences over HTTP: sign in, change data with the token, read
// it back and compare. The server is a plain member, so googletest builds a new one with each
// test's fixture, and changes made by one test do not reach another. Changing calls carry the
// token from login, while play lists and collected albums are read by user name and need that user
// to be signed in. Tests therefore call login first, even where the token itself is not used for
// reading.
class CatalogueSession : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no request is sent to a
    // server that did not start.
    void SetUp() override { ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString(); }

    Doc call(const std::string &method)
    {
        const Fetched f = fetch(server.baseUrl() + method);
        EXPECT_EQ(f.status, 200) << method;
        Doc d = parse(f.body);
        EXPECT_TRUE(d) << method << ": " << f.body;
        return d;
    }

    // The token travels as tk in changing calls and as st in GetUserInfo and Logout. Logout also
    // expects the userId, although its parameter is called u_name.
    struct Session {
        std::string userId;
        std::string userName;
        std::string token;
    };

    // Signs in as the client does: both values unencoded in the request line.
    Session login(const std::string &name = "demo", const std::string &password = "demo123")
    {
        const Doc d = call("Lyrano.User.Login&u_pwd=" + password + "&u_name=" + name);
        // ASSERT macros work only in functions returning void, so a refused sign-in is recorded
        // here and the caller carries on.
        EXPECT_EQ(errorCode(d), -1000);
        // The values are stored as strings of their own, so the Session stays usable after the
        // document d is gone.
        return {text(root(d), "UserID"), text(root(d), "UserName"), text(root(d), "Token")};
    }

    std::vector<std::string> playListTitles(const std::string &user)
    {
        std::vector<std::string> out;
        const Doc d = call("Lyrano.User.GetPalyList&u_name=" + user);
        for (xmlNode *pl : children(child(root(d), "PlayLists")))
            out.push_back(text(pl, "PlayListTitle"));
        return out;
    }

    // The returned node belongs to d, so the caller must keep that document alive while reading
    // it. Null means that no list has this id.
    xmlNode *findPlayList(const Doc &d, const std::string &id)
    {
        for (xmlNode *pl : children(child(root(d), "PlayLists")))
            if (text(pl, "PlayListID") == id)
                return pl;
        return nullptr;
    }

    CatalogueServer server;
};

} // namespace

TEST_F(CatalogueSession, SignInGivesUserDataListsAndAlbums)
{
    const Session s = login();
    EXPECT_EQ(s.userName, "demo");
    EXPECT_FALSE(s.userId.empty());
    EXPECT_GE(s.token.size(), 16u);

    const Doc info = call("Lyrano.User.GetUserInfo&u_name=demo&st=" + s.token);
    xmlNode *user = child(root(info), "User");
    ASSERT_NE(user, nullptr);
    for (const char *f : {"UserSex", "UserBirthday", "UserEmail", "UserAddress", "UserImage"})
        EXPECT_FALSE(text(user, f).empty()) << f;
    // Uses fetch directly because the answer is a picture, and call would fail on a body that is
    // not XML.
    const Fetched picture = fetch(text(user, "UserImage"));
    EXPECT_EQ(picture.status, 200);
    // FF D8 are the two bytes that open a JPEG file.
    EXPECT_EQ(picture.body.substr(0, 2), "\xff\xd8");

    const Doc lists = call("Lyrano.User.GetPalyList&u_name=demo");
    const auto pls = children(child(root(lists), "PlayLists"));
    // The demo account starts with exactly two lists; ChangingOperationsRefuseBadInput relies on
    // the same number.
    ASSERT_EQ(pls.size(), 2u);
    for (xmlNode *pl : pls) {
        EXPECT_EQ(name(pl), "PlayList");
        for (const char *f :
             {"PlayListID", "PlayListTitle", "PlayListCreateDate", "PlayListSize", "PlayListSImage"})
            EXPECT_FALSE(text(pl, f).empty()) << f;
        const Doc tracks = call("Lyrano.User.GetPlayListTracks&u_name=demo&pl_id=" + text(pl, "PlayListID"));
        const auto ts = children(root(tracks));
        // The size stated in the list overview has to agree with the number of tracks really
        // delivered for that list.
        EXPECT_EQ(std::to_string(ts.size()), text(pl, "PlayListSize"));
        for (xmlNode *t : ts) {
            EXPECT_EQ(name(t), "Track");
            EXPECT_FALSE(text(t, "Duration").empty());
        }
    }

    const Doc albums = call("Lyrano.User.GetCollectedAlbums&u_name=demo");
    const auto als = children(child(root(albums), "UserAlbums"));
    ASSERT_GE(als.size(), 2u);
    for (xmlNode *al : als)
        for (const char *f :
             {"AlbumID", "AlbumName", "SmallImageUrl", "MiddleImageUrl", "ArtistIDList", "ArtistNameList"})
            EXPECT_FALSE(text(al, f).empty()) << f;
}

TEST_F(CatalogueSession, PersonalFieldsGoOnlyToTheUsersOwnSession)
{
    const Session demo = login();
    const Session other = login("\xd5\xc5\x86\xb4", "zhangzhe");
    // An empty token here would turn the "another user's token" case into a repeat of the "empty
    // token" case.
    ASSERT_FALSE(other.token.empty());
    struct Case {
        const char *what;
        std::string extra;
        bool personal;
    };
    // A missing, empty, unknown or foreign token does not cause an error; the answer still comes,
    // without the personal fields. The last row shows that parameter names are matched without
    // regard to case.
    const Case cases[] = {
        {"no token", "", false},
        {"empty token", "&st=", false},
        {"unknown token", "&st=00112233445566778899aabbccddeeff", false},
        {"another user's token", "&st=" + other.token, false},
        {"the user's own token", "&st=" + demo.token, true},
        {"own token, other case of the name", "&ST=" + demo.token, true},
    };
    for (const Case &c : cases) {
        const Doc info = call("Lyrano.User.GetUserInfo&u_name=demo" + c.extra);
        xmlNode *user = child(root(info), "User");
        ASSERT_NE(user, nullptr) << c.what;
        // Who the user is stays public: the client shows names and pictures of others.
        EXPECT_EQ(text(user, "UserName"), "demo") << c.what;
        EXPECT_FALSE(text(user, "UserImage").empty()) << c.what;
        for (const char *f : {"UserSex", "UserBirthday", "UserEmail", "UserAddress"})
            EXPECT_EQ(child(user, f) != nullptr && !text(user, f).empty(), c.personal) << c.what << ": " << f;
    }
}

TEST_F(CatalogueSession, ChineseUserNameAndPasswordArriveAsCodePage936Bytes)
{
    // 张喆 is D5 C5 86 B4 in code page 936 (喆 is outside GB2312).
    const auto r =
        rawGet(server.port(),
               "/LyranoApis/requestLyrano?method=Lyrano.User.Login&u_pwd=zhangzhe&u_name=\xd5\xc5\x86\xb4");
    ASSERT_EQ(r.status, 200);
    const Doc d = parse(r.body.toStdString());
    EXPECT_EQ(text(root(d), "UserName"), "张喆");
    EXPECT_FALSE(text(root(d), "Token").empty());
    // The same bytes through libcurl, and for the user's lists.
    const Doc lists = call("Lyrano.User.GetPalyList&u_name=\xd5\xc5\x86\xb4");
    // Reading the lists works because the raw request above has signed this user in; without that
    // session the answer would be error 99.
    EXPECT_EQ(children(child(root(lists), "PlayLists")).size(), 1u);
    // The UTF-8 bytes of the name are not the user's name.
    EXPECT_NE(errorCode(call("Lyrano.User.Login&u_pwd=zhangzhe&u_name=张喆")), -1000);
}

TEST_F(CatalogueSession, PlayListsAreCreatedFilledChangedAndDeleted)
{
    const Session s = login();
    // Title with a blank and Chinese characters, empty description sent as two apostrophes.
    const Doc added = call("Lyrano.User.AddPlayList&tk=" + s.token +
                           "&PlayListTitle=" + encodeText("夜晚 Mix") + "&PlayListDesc=''");
    ASSERT_EQ(errorCode(added), -1000);
    // The server assigns the id, and the later steps address the list through it.
    const std::string id = text(root(added), "PlayListID");
    ASSERT_FALSE(id.empty());
    {
        const Doc lists = call("Lyrano.User.GetPalyList&u_name=demo");
        xmlNode *pl = findPlayList(lists, id);
        ASSERT_NE(pl, nullptr);
        // The client lower-cases the whole encoded text, letters included.
        EXPECT_EQ(text(pl, "PlayListTitle"), "夜晚 mix");
        // The two apostrophes stand for an empty text and must not be stored as characters.
        EXPECT_EQ(text(pl, "PlayListDesc"), "");
        EXPECT_EQ(text(pl, "PlayListSize"), "0");
    }

    // Thirteen tracks in groups of six, six and one, as the workers send them.
    std::vector<std::string> ids;
    for (int i = 0; i < 13; ++i)
        ids.push_back(std::to_string(300001 + i));
    // start takes the values 0, 6 and 12. For the last group std::min(13, 18) gives 13, so it
    // holds a single id.
    for (size_t start = 0; start < ids.size(); start += 6) {
        std::string group;
        for (size_t i = start; i < std::min(ids.size(), start + 6); ++i)
            group += (group.empty() ? "" : ",") + ids[i];
        EXPECT_EQ(errorCode(call("Lyrano.User.AddPlayListTracks&pl_id=" + id + "&song_ids=" + group +
                                 "&tk=" + s.token)),
                  -1000);
    }
    // Asks the server anew on each use, so the comparisons see the stored state and not a local
    // copy.
    auto trackIds = [&] {
        std::vector<std::string> out;
        const Doc d = call("Lyrano.User.GetPlayListTracks&u_name=demo&pl_id=" + id);
        for (xmlNode *t : children(root(d)))
            out.push_back(text(t, "TrackID"));
        return out;
    };
    // Vector equality checks order too: tracks must come back in the order sent, across the
    // borders of the three groups.
    EXPECT_EQ(trackIds(), ids);

    EXPECT_EQ(errorCode(call("Lyrano.User.DelPlayListTracks&pl_id=" + id +
                             "&song_ids=300002,300005&tk=" + s.token)),
              -1000);
    auto remaining = ids;
    // remove_if moves the kept ids forward in their old order and erase cuts off the rest, leaving
    // 13 - 2 = 11.
    remaining.erase(std::remove_if(remaining.begin(), remaining.end(),
                                   [](const std::string &t) { return t == "300002" || t == "300005"; }),
                    remaining.end());
    EXPECT_EQ(trackIds(), remaining);

    // Modify: an empty description arrives as one apostrophe.
    EXPECT_EQ(errorCode(call("Lyrano.User.ModifyPlayList&tk=" + s.token + "&pl_id=" + id +
                             "&PlayListTitle=" + encodeText("新名字") + "&PlayListDesc='")),
              -1000);
    {
        const Doc lists = call("Lyrano.User.GetPalyList&u_name=demo");
        xmlNode *pl = findPlayList(lists, id);
        ASSERT_NE(pl, nullptr);
        EXPECT_EQ(text(pl, "PlayListTitle"), "新名字");
        // Still 11: changing title and description must leave the tracks in place.
        EXPECT_EQ(text(pl, "PlayListSize"), std::to_string(remaining.size()));
    }

    EXPECT_EQ(errorCode(call("Lyrano.User.DelPlayList&tk=" + s.token + "&pl_id=" + id)), -1000);
    EXPECT_EQ(findPlayList(call("Lyrano.User.GetPalyList&u_name=demo"), id), nullptr);
    // The list is already gone, so the second delete gets the "not found" code 1 with a token that
    // is still valid.
    EXPECT_EQ(errorCode(call("Lyrano.User.DelPlayList&tk=" + s.token + "&pl_id=" + id)), 1);
}

TEST_F(CatalogueSession, ChangingOperationsRefuseBadInput)
{
    const Session s = login();
    const Session other = login("\xd5\xc5\x86\xb4", "zhangzhe");
    // The id is copied into a string within this statement, because the temporary document ends
    // with it. front() needs the second user to own at least one list.
    const std::string otherList = text(
        children(child(root(call("Lyrano.User.GetPalyList&u_name=\xd5\xc5\x86\xb4")), "PlayLists")).front(),
        "PlayListID");
    struct Case {
        std::string method;
        int code;
    };
    // Code 96 answers an encoded <, apostrophe or double quote in a text, and 125 an empty title
    // or id list. Code 99 means the list or session belongs to somebody else, 1 that the list,
    // track or album does not exist. The rows with other.token use the owner's session, so the
    // ownership check passes and the track ids themselves are judged.
    const std::vector<Case> cases = {
        {"Lyrano.User.AddPlayList&tk=" + s.token + "&PlayListTitle=a%3cb&PlayListDesc=''", 96},
        {"Lyrano.User.AddPlayList&tk=" + s.token + "&PlayListTitle=it%27s&PlayListDesc=''", 96},
        {"Lyrano.User.AddPlayList&tk=" + s.token + "&PlayListTitle=ok&PlayListDesc=%22quoted%22", 96},
        {"Lyrano.User.AddPlayList&tk=" + s.token + "&PlayListTitle=&PlayListDesc=''", 125},
        {"Lyrano.User.ModifyPlayList&tk=" + s.token + "&pl_id=" + otherList +
             "&PlayListTitle=x&PlayListDesc='",
         99},
        {"Lyrano.User.AddPlayListTracks&pl_id=" + otherList + "&song_ids=300001&tk=" + s.token, 99},
        {"Lyrano.User.GetPlayListTracks&u_name=demo&pl_id=" + otherList, 99},
        {"Lyrano.User.AddPlayListTracks&pl_id=" + otherList + "&song_ids=1&tk=" + other.token, 1},
        {"Lyrano.User.AddPlayListTracks&pl_id=" + otherList + "&song_ids=&tk=" + other.token, 125},
        {"Lyrano.User.DelPlayList&tk=" + s.token + "&pl_id=999999", 1},
        {"Lyrano.User.AddCollectedAlbum&album_ids=42&tk=" + s.token, 1},
        {"Lyrano.User.Logout&u_name=" + other.userId + "&st=" + s.token, 99},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        const Doc d = call(c.method);
        // A refused Logout has the error element as its document element, so the code is read from
        // the root's attribute instead of through errorCode.
        if (c.method.rfind("Lyrano.User.Logout", 0) == 0)
            EXPECT_EQ(attr(root(d), "code"), std::to_string(c.code));
        else
            EXPECT_EQ(errorCode(d), c.code);
    }
    // Demo began with two lists, so none of the refused AddPlayList calls may have left one
    // behind.
    EXPECT_EQ(playListTitles("demo").size(), 2u);
}

TEST_F(CatalogueSession, CollectedAlbumsAreAddedAndRemoved)
{
    const Session s = login();
    auto collected = [&] {
        std::vector<std::string> out;
        const Doc d = call("Lyrano.User.GetCollectedAlbums&u_name=demo");
        for (xmlNode *al : children(child(root(d), "UserAlbums")))
            out.push_back(text(al, "AlbumID"));
        return out;
    };
    const auto before = collected();
    // The album must not be collected yet, or the count of two additions below would be wrong.
    ASSERT_EQ(std::count(before.begin(), before.end(), "20010"), 0);
    EXPECT_EQ(errorCode(call("Lyrano.User.AddCollectedAlbum&album_ids=20010,20011&tk=" + s.token)), -1000);
    auto after = collected();
    EXPECT_EQ(after.size(), before.size() + 2);
    // New albums are appended in the order sent, so the second id ends up last.
    EXPECT_EQ(after.back(), "20011");
    // Collecting again changes nothing.
    EXPECT_EQ(errorCode(call("Lyrano.User.AddCollectedAlbum&album_ids=20010&tk=" + s.token)), -1000);
    EXPECT_EQ(collected().size(), before.size() + 2);
    EXPECT_EQ(errorCode(call("Lyrano.User.DelCollectedAlbum&album_ids=20010,20011&tk=" + s.token)), -1000);
    // Compares ids and order, so removal must leave the earlier albums exactly as they were.
    EXPECT_EQ(collected(), before);
}

TEST_F(CatalogueSession, SignOutAndExpiryEndTheToken)
{
    const Session s = login();
    // Built before sign-out so that the same request, with the same token, can be sent once the
    // session has ended.
    const std::string add = "Lyrano.User.AddPlayList&tk=" + s.token + "&PlayListTitle=x&PlayListDesc=''";

    // A failed sign-out answers with the error element as the document element.
    const Doc bad = call("Lyrano.User.Logout&u_name=" + s.userId + "&st=deadbeef");
    EXPECT_EQ(name(root(bad)), "err");
    // 10 is the code for an unknown token. The failed attempt must leave the real session alone,
    // since the next sign-out has to succeed.
    EXPECT_EQ(attr(root(bad), "code"), "10");

    const Doc out = call("Lyrano.User.Logout&u_name=" + s.userId + "&st=" + s.token);
    EXPECT_NE(name(root(out)), "err");
    EXPECT_EQ(child(root(out), "err"), nullptr);
    EXPECT_EQ(errorCode(call(add)), 10);
    // With demo signed out, even reading the lists by name is refused.
    EXPECT_EQ(errorCode(call("Lyrano.User.GetPalyList&u_name=demo")), 99);

    const Session again = login();
    EXPECT_NE(again.token, s.token);
    // Ends the tokens through the server object, so the test need not wait for them to run out.
    ASSERT_TRUE(server.expireTokens());
    EXPECT_EQ(
        errorCode(call("Lyrano.User.AddPlayList&tk=" + again.token + "&PlayListTitle=x&PlayListDesc=''")),
        10);
}

TEST_F(CatalogueSession, UserDataSurvivesARestart)
{
    const Session s = login();
    const Doc added = call("Lyrano.User.AddPlayList&tk=" + s.token +
                           "&PlayListTitle=" + encodeText("重启之后") + "&PlayListDesc=''");
    const std::string id = text(root(added), "PlayListID");
    // Fatal, because the checks after the restart mean nothing if this data was never stored.
    ASSERT_EQ(errorCode(call("Lyrano.User.AddPlayListTracks&pl_id=" + id + "&song_ids=300003&tk=" + s.token)),
              -1000);
    ASSERT_EQ(errorCode(call("Lyrano.User.AddCollectedAlbum&album_ids=20012&tk=" + s.token)), -1000);

    // There is no new login after this point. The lists of a signed-out user answer 99, so getting
    // them shows that the session was kept.
    ASSERT_TRUE(server.restart()) << server.errorText().toStdString();
    // The sign-in itself survives too.
    const Doc lists = call("Lyrano.User.GetPalyList&u_name=demo");
    xmlNode *pl = findPlayList(lists, id);
    ASSERT_NE(pl, nullptr);
    EXPECT_EQ(text(pl, "PlayListTitle"), "重启之后");
    EXPECT_EQ(text(pl, "PlayListSize"), "1");
    const Doc collected = call("Lyrano.User.GetCollectedAlbums&u_name=demo");
    const auto albums = children(child(root(collected), "UserAlbums"));
    // Collected albums are appended, so the one added before the restart is expected at the end.
    EXPECT_EQ(text(albums.back(), "AlbumID"), "20012");
}
