// The catalogue client against the reference catalogue service over real HTTP.
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uShowInfoThread.h"
#include "client/webapi/uStatistics.h"
#include "tests/support/CatalogueServer.h"
#include "tests/webapi/ServiceFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

using quavix::test::CatalogueServer;

namespace {

// Adds a sign-in step for tests that need an account. SetUp of the base has already reset the
// service and the user state, so a test starts with nobody signed in.
class ServiceTest : public ServiceFixture {
protected:
    // Expects success with EXPECT_EQ, because an ASSERT can only return from a void function. A
    // refused sign-in therefore marks the test failed but lets it run on with a user who is not
    // signed in. The returned reference is the shared user object, not a copy.
    TUserInfo &signIn(const QString &name, const QString &password)
    {
        EXPECT_EQ(UserInfo().Login(name, password), 0) << qPrintable(name);
        return UserInfo();
    }
};

QStringList titles(const TUserPlayLists &lists)
{
    QStringList out;
    for (TPlayList *p : lists.Snapshot())
        out << p->PlayListTitle;
    return out;
}

} // namespace

TEST_F(ServiceTest, SignInOfEachKindOfAccount)
{
    struct Case {
        const char *name;
        QString user;
        QString password;
        int expected; // -99: any failure
    };
    // The row with the extended password holds the right password behind an "&". Sent unescaped,
    // it would form a second u_pwd parameter and might sign the user in, so the failure shows that
    // the value travels as one piece. Expected codes such as 128 and 20 are the service's own and
    // must match exactly.
    const Case cases[] = {
        {"latin name", QStringLiteral("demo"), QStringLiteral("demo123"), 0},
        {"chinese name sent as code page bytes", QStringLiteral("张喆"), QStringLiteral("zhangzhe"), 0},
        {"wrong password", QStringLiteral("demo"), QStringLiteral("demo124"), -99},
        {"password extended with a parameter", QStringLiteral("demo"), QStringLiteral("x&u_pwd=demo123"),
         -99},
        {"disabled account", QStringLiteral("blocked"), QStringLiteral("blocked123"), 128},
        {"empty name and password", QString(), QString(), 20},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh user object; without this, the name and token of an
        // earlier successful sign-in would still be there when a failing case checks that both are
        // empty. The reference `u` is taken only after the reset.
        ResetUserInfo();
        const int code = UserInfo().Login(c.user, c.password);
        // A -99 row passes with any code but 0, for refusals whose exact code does not matter
        // here.
        if (c.expected == -99)
            EXPECT_NE(code, 0) << c.name;
        else
            EXPECT_EQ(code, c.expected) << c.name;
        TUserInfo &u = UserInfo();
        EXPECT_EQ(u.LoggedIn.load(), code == 0) << c.name;
        if (code == 0) {
            EXPECT_EQ(u.UserName, c.user) << c.name;
            EXPECT_FALSE(u.UserID.isEmpty()) << c.name;
            EXPECT_FALSE(u.Token.isEmpty()) << c.name;
            EXPECT_FALSE(u.UserEmail.isEmpty()) << c.name;
            // The picture was fetched into temp/ and UserImage names the local file.
            EXPECT_TRUE(u.UserImage.startsWith(programFolder() + QStringLiteral("temp/")))
                << qPrintable(u.UserImage);
            EXPECT_GT(QFileInfo(u.UserImage).size(), 0) << c.name;
        } else {
            // A refused sign-in must leave no half-filled user behind.
            EXPECT_TRUE(u.UserName.isEmpty() && u.Token.isEmpty()) << c.name;
        }
    }
}

TEST_F(ServiceTest, UserPictureThatDownloadsNothingKeepsTheAddress)
{
    // The fault has to be in place before signing in, since the picture is fetched during Login
    // itself.
    ASSERT_TRUE(server().setFault("file", "empty"));
    TUserInfo &u = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    EXPECT_TRUE(u.LoggedIn);
    // With nothing downloaded, UserImage keeps the web address instead of a path in temp/, and the
    // sign-in still counts as successful.
    EXPECT_TRUE(u.UserImage.startsWith(QStringLiteral("http://"))) << qPrintable(u.UserImage);
    // No empty file may stay behind under the name the picture would have had.
    EXPECT_FALSE(QFile::exists(PictureFileFor(u.UserImage)));
}

TEST_F(ServiceTest, SignOutAndItsFailures)
{
    // The reporter is a local object registered by pointer, so it has to be taken out again before
    // it goes out of scope, which happens ahead of the queue check.
    TStatistics reporter(true, ClientConfig().System.Statistics);
    reporter.SetInterval(0);
    SetStatisticsReporter(&reporter);

    TUserInfo &u = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    // Makes the service forget the token while the client still holds it, so the next sign-out is
    // refused.
    ASSERT_TRUE(server().expireTokens());
    // Answered by an "err" document: the user stays signed in.
    const int failed = u.Logout(u.UserID, u.Token);
    // Neither 0 nor -1: the code comes from the service's error answer, whereas -1 stands for an
    // answer that could not be used, as with the empty body further down.
    EXPECT_NE(failed, 0);
    EXPECT_NE(failed, -1);
    EXPECT_TRUE(u.LoggedIn);
    EXPECT_FALSE(u.Token.isEmpty());

    // Signing in again brings a valid token in place of the expired one. It also accounts for the
    // second "09/021" in the queue.
    signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    ASSERT_TRUE(u.PlayLists.Load(u.UserName));
    ASSERT_GT(u.PlayLists.Count(), 0);
    u.Topics.Loaded = true; // catalogue lists stay across a sign-out
    // The fault covers a single call: the first sign-out gets an empty body and returns -1, and
    // the second one gets through with 0. In between, the user has to remain signed in, or there
    // would be no token left to retry with.
    ASSERT_TRUE(server().setFault("Lyrano.User.Logout", "empty", -1, 1));
    EXPECT_EQ(u.Logout(u.UserID, u.Token), -1);
    EXPECT_TRUE(u.LoggedIn);
    EXPECT_EQ(u.Logout(u.UserID, u.Token), 0);
    EXPECT_FALSE(u.LoggedIn);
    EXPECT_TRUE(u.UserID.isEmpty() && u.Token.isEmpty() && u.UserName.isEmpty() && u.UserImage.isEmpty());
    EXPECT_EQ(u.PlayLists.Count(), 0);
    EXPECT_FALSE(u.PlayLists.Loaded);
    EXPECT_TRUE(u.Topics.Loaded);

    // Sign-in answered (twice) and signed out, in that order.
    SetStatisticsReporter(nullptr);
    // The queue keeps its entries after they are sent, so it can be read as a log. Four sign-outs
    // or sign-ins that succeeded would give four entries; here there are three, as the two failed
    // sign-outs add nothing.
    QStringList ops;
    for (const TStatisticsTask &t : reporter.Queue())
        ops << t.Module + QLatin1Char('/') + t.Operation;
    EXPECT_EQ(ops, (QStringList{"09/021", "09/021", "09/022"}));
}

TEST_F(ServiceTest, PlayListLifeCycle)
{
    TUserInfo &u = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    ASSERT_TRUE(u.PlayLists.Load(u.UserName));
    EXPECT_EQ(u.PlayLists.ErrorCode.load(), 0);
    EXPECT_TRUE(titles(u.PlayLists).contains(QStringLiteral("我的最爱")));

    QString newID;
    ASSERT_EQ(u.PlayLists.Add(QStringLiteral("Road Trip 音乐"), QString(), u.Token, newID), 0);
    ASSERT_FALSE(newID.isEmpty());
    QString otherID;
    // The free function takes the same path to the service without touching the loaded list, and
    // likewise hands back the new ID through its last argument.
    ASSERT_EQ(AddPlayListFor(QStringLiteral("第二个"), QString(), u.Token, otherID), 0);

    // A loaded list sends nothing until its owner resets it.
    u.PlayLists.Reset();
    ASSERT_TRUE(u.PlayLists.Load(u.UserName));
    // Looked up by ID, because the title comes back changed and could not serve as the key.
    TPlayList *added = nullptr;
    for (TPlayList *p : u.PlayLists.Snapshot())
        if (p->PlayListID == newID)
            added = p;
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->PlayListTitle, QStringLiteral("road trip 音乐")); // free texts go out in lower case
    EXPECT_TRUE(added->PlayListDesc.isEmpty());

    EXPECT_EQ(u.PlayLists.Modify(u.Token, newID, QStringLiteral("周末"), QString()), 0);
    // Two refusals with different causes: a title with angle brackets gives 96, an unknown token
    // gives 10. Neither may disturb the title set just before.
    EXPECT_EQ(u.PlayLists.Modify(u.Token, newID, QStringLiteral("bad <b>"), QString()), 96);
    EXPECT_EQ(u.PlayLists.Modify(QStringLiteral("not-a-token"), newID, QStringLiteral("x"), QString()), 10);

    // Tracks: add two, read them back with their durations.
    THotAlbumList hot;
    hot.Load();
    ASSERT_GT(hot.Count(), 0);
    TCollectAlbum album;
    ASSERT_EQ(album.LoadTracks(hot[0]->AlbumID), 0);
    ASSERT_GE(album.Tracks.Count(), 2);
    // Track IDs go out as one comma-separated text. The same text is compared with the tracks read
    // back, which checks their order as well as their presence.
    const QString songs = album.Tracks[0]->TrackID + QLatin1Char(',') + album.Tracks[1]->TrackID;
    EXPECT_EQ(AddPlayListTracks(newID, songs, u.Token), 0);
    // A new object, so the two tracks can only have come from the service.
    TPlayList list;
    EXPECT_EQ(list.LoadTracks(u.UserName, newID), 0);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0]->TrackID + QLatin1Char(',') + list[1]->TrackID, songs);
    EXPECT_FALSE(list[0]->Duration.isEmpty());
    EXPECT_TRUE(list.Loaded);

    EXPECT_EQ(u.PlayLists.Delete(u.Token, newID), 0);
    EXPECT_EQ(u.PlayLists.Delete(u.Token, otherID), 0);
    u.PlayLists.Reset();
    ASSERT_TRUE(u.PlayLists.Load(u.UserName));
    EXPECT_FALSE(titles(u.PlayLists).contains(QStringLiteral("周末")));
    // Deleting the same list twice is reported with code 1, not taken as success.
    EXPECT_EQ(u.PlayLists.Delete(u.Token, newID), 1);

    // Somebody else's user name: not signed in.
    TUserPlayLists foreign;
    // Load returns true even though the service refuses: the request was made and answered. The
    // refusal shows in ErrorCode, and Loaded stays false.
    ASSERT_TRUE(foreign.Load(QStringLiteral("blocked")));
    EXPECT_NE(foreign.ErrorCode.load(), 0);
    EXPECT_FALSE(foreign.Loaded);
}

TEST_F(ServiceTest, CollectAlbumSequence)
{
    TUserInfo &u = signIn(QStringLiteral("张喆"), QStringLiteral("zhangzhe"));
    ASSERT_TRUE(u.Albums.Load(u.UserName));
    // This account begins with exactly one album, and the later counts of 2 and 1 build on that.
    ASSERT_EQ(u.Albums.Count(), 1);
    TCollectAlbum *owned = u.Albums[0];
    EXPECT_FALSE(owned->AlbumName.isEmpty());

    using Kind = TUserInfo::CollectOutcome::Kind;
    const auto again = u.CollectAlbum(owned->AlbumID, owned->AlbumName);
    EXPECT_EQ(again.kind, Kind::AlreadyCollected);
    EXPECT_EQ(again.message, QStringLiteral("该专辑已经被收藏。"));

    THotAlbumList hot;
    hot.Load();
    ASSERT_GE(hot.Count(), 2);
    // Picks a hot album the user does not own yet. If hot[0] is the owned one, hot[1] is taken;
    // otherwise the call would end in AlreadyCollected and never reach the token check or the
    // insertion.
    const QString other = hot[0]->AlbumID == owned->AlbumID ? hot[1]->AlbumID : hot[0]->AlbumID;
    // The real token is put aside and restored afterwards, since collecting and deleting below
    // need it.
    const QString token = u.Token;
    u.Token = QStringLiteral("stale");
    const auto refused = u.CollectAlbum(other, QStringLiteral("x"));
    EXPECT_EQ(refused.kind, Kind::Failed);
    EXPECT_EQ(refused.code, 10);
    EXPECT_EQ(refused.message, ApiError(10));
    u.Token = token;

    const auto collected = u.CollectAlbum(other, QStringLiteral("shown name"));
    ASSERT_EQ(collected.kind, Kind::Collected);
    ASSERT_EQ(u.Albums.Count(), 2);
    TCollectAlbum *added = u.Albums.Find(other);
    ASSERT_NE(added, nullptr);
    // A successful collect also fetches the album's details, so the new entry is complete without
    // a further Load.
    EXPECT_TRUE(added->Loaded);
    EXPECT_FALSE(added->Description.isEmpty());
    EXPECT_FALSE(added->MiddleImageUrl.isEmpty());

    // Separate list objects read the service's state. Looking at u.Albums alone would show only
    // what the client believes.
    TUserAlbums reread;
    ASSERT_TRUE(reread.Load(u.UserName));
    EXPECT_EQ(reread.Count(), 2);
    EXPECT_EQ(u.Albums.Delete(other, u.Token), 0);
    TUserAlbums afterDelete;
    ASSERT_TRUE(afterDelete.Load(u.UserName));
    EXPECT_EQ(afterDelete.Count(), 1);
}

TEST_F(ServiceTest, SearchOfChineseAndUpperCaseKeywords)
{
    struct Case {
        const char *name;
        QString keyword;
        int kind;
    };
    const Case cases[] = {
        {"chinese artist as tracks", QStringLiteral("张喆"), SearchKindTrack},
        {"upper-case artist", QStringLiteral("NOVA LANE"), SearchKindArtist},
        {"chinese artist as albums", QStringLiteral("张喆"), SearchKindAlbum},
        {"upper-case english artist as tracks", QStringLiteral("STELLA"), SearchKindTrack},
    };
    for (const Case &c : cases) {
        ResetUserInfo();
        // The reset made a new search list, and the message count at the end depends on its events
        // being connected.
        bindSearchEvents();
        TSearchMusicList &list = UserInfo().SearchResults;
        list.Keyword = c.keyword;
        list.PerPage = 6;
        Search(list, c.kind);
        EXPECT_EQ(list.ErrorCode.load(), 0) << c.name;
        const int total = list.State.Total(c.kind);
        EXPECT_GT(total, 0) << c.name;
        if (c.kind == SearchKindTrack) {
            // One of the PerPage entries is the paging entry, so a page of 6 shows at most 5 hits:
            // a total of 3 gives 3, a total of 40 gives 5.
            EXPECT_EQ(list.PageTracks.Count(), qMin(total, 5)) << c.name;
            // A hit may match by artist or by album, and case is ignored because the upper-case
            // keywords need not be spelled that way in the catalogue.
            for (TTrack *t : list.PageTracks.Snapshot())
                EXPECT_TRUE(t->ArtistNameList.contains(c.keyword, Qt::CaseInsensitive) ||
                            t->AlbumName.contains(c.keyword, Qt::CaseInsensitive))
                    << c.name;
        } else {
            EXPECT_EQ(list.Count(), qMin(total, 5)) << c.name;
        }
    }
    // Messages are posted and not delivered until the event loop runs. Four searches must yield
    // four count messages.
    drainEvents();
    EXPECT_EQ(musicLibrary.of(UM_SEARCHCOUNTS).size(), 4);
}

TEST_F(ServiceTest, SearchPagingWithShowMoreAgainstTheService)
{
    TSearchMusicList &list = UserInfo().SearchResults;
    list.Keyword = QStringLiteral("的");
    list.PerPage = 6;
    list.Page = 1;
    list.SearchAll = true;
    Search(list, SearchKindTrack);
    const int total = list.State.TrackTotal;
    // Two full pages of six tracks are needed for the counts that follow.
    ASSERT_GE(total, 12);
    ASSERT_EQ(list.CollectedTracks.Count(), 7); // the paging entry and six tracks
    EXPECT_EQ(list.PageTracks.Count(), 5);

    list.SearchAll = false;
    list.Page = 2;
    Search(list, SearchKindTrack);
    // The second page is appended to the first: 7 + 7 entries, each page bringing its own paging
    // entry.
    ASSERT_EQ(list.CollectedTracks.Count(), 14);
    EXPECT_EQ(list.PageTracks.Count(), 5); // still the first PerPage entries
    EXPECT_EQ(list.PerPage.load(), 6);

    // A page beyond the end holds only the paging element: no hits, and the page size
    // comes down to what the cache holds.
    list.Page = 1000;
    list.PerPage = 1000;
    // Delivers what the earlier searches posted and then discards it, so the single message
    // counted below belongs to the third search.
    drainEvents();
    mainWindow.messages.clear();
    Search(list, SearchKindTrack);
    drainEvents();
    EXPECT_EQ(mainWindow.of(UM_NOSEARCHDATA).size(), 1);
    // The third answer adds one paging entry to the 14 cached ones, and PerPage drops from 1000 to
    // 15. Without the three paging entries, 12 tracks remain.
    EXPECT_EQ(list.PerPage.load(), 15);
    // Equal counts of tracks and distinct IDs show that page two did not repeat page one.
    QSet<QString> distinct;
    for (TTrack *t : list.PageTracks.Snapshot())
        distinct.insert(t->TrackID);
    EXPECT_EQ(list.PageTracks.Count(), 12);
    EXPECT_EQ(distinct.size(), 12);
}

TEST_F(ServiceTest, FaultsOfTheServiceEndInTheirResultCodes)
{
    struct Case {
        const char *name;
        const char *kind;
        int arg;
        int expectedError; // -99: loaded with data
        bool loaded;
    };
    // Faults in the transfer or an unusable body end in -1, while an error document passes its own
    // code through, here 105. A single redirect and a slow answer still load normally.
    const Case cases[] = {
        {"http 500", "http500", -1, -1, false},
        {"redirect loop", "redirectloop", -1, -1, false},
        {"one redirect", "redirect", -1, 0, true},
        {"empty body", "empty", -1, -1, false},
        {"cut off body", "truncate", -1, -1, false},
        {"service error", "error", 105, 105, false},
        {"slow trickle", "trickle", 5, 0, true},
        {"broken xml: the hot albums count as loaded", "malformed", -1, 0, true},
    };
    for (const Case &c : cases) {
        // Clears the fault of the previous case, which would otherwise still apply.
        ASSERT_TRUE(server().reset());
        ASSERT_TRUE(server().setFault("Lyrano.Album.GetHotAlbum", c.kind, c.arg));
        THotAlbumList list;
        list.Load();
        EXPECT_EQ(list.ErrorCode.load(), c.expectedError) << c.name;
        EXPECT_EQ(list.Loaded.load(), c.loaded) << c.name;
        // Comparing with a std::string compares the text; two char pointers would compare
        // addresses. The broken document counts as loaded but promises no albums, so its count is
        // left unchecked.
        if (c.loaded && c.kind != std::string("malformed")) {
            EXPECT_GT(list.Count(), 0) << c.name;
        }
    }
}

TEST_F(ServiceTest, Gb2312AnswersReadLikeUtf8Ones)
{
    // Switched before signing in, so that the sign-in answer, with its Chinese name and address,
    // is already in the other encoding.
    ASSERT_TRUE(server().setGb2312(true));
    TUserInfo &u = signIn(QStringLiteral("张喆"), QStringLiteral("zhangzhe"));
    EXPECT_EQ(u.UserName, QStringLiteral("张喆"));
    EXPECT_EQ(u.UserAddress, QStringLiteral("上海市徐汇区"));
    ASSERT_TRUE(u.PlayLists.Load(u.UserName));
    EXPECT_TRUE(titles(u.PlayLists).contains(QStringLiteral("午后时光")));
}
