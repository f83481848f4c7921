// The background loaders against the reference service: one list loader per kind, the
// record loaders they start, the hand-over on the UI thread, and the picture loader.
#include "client/app/tool.h"
#include "client/webapi/uPictureLoader.h"
#include "client/webapi/uShowInfoThread.h"
#include "tests/support/CatalogueServer.h"
#include "tests/support/WaitUntil.h"
#include "tests/webapi/ServiceFixture.h"

#include <QFile>

using quavix::test::CatalogueServer;

namespace {

class LoadersTest : public ServiceFixture {
protected:
    void TearDown() override
    {
        // Records are freed with the user object: every loader must be through first.
        WAIT_UNTIL_EQ(RunningDetailLoaders(), 0, 30000);
        WebApiFixture::TearDown();
    }
};

// True if pred holds for each record, and so also true for an empty list; callers check the count
// separately. The type of pred follows from the list argument, which lets a plain lambda convert
// to std::function.
template <class List>
bool everyRecord(const List &list,
                 const std::function<bool(typename std::remove_pointer_t<decltype(list[0])> *)> &pred)
{
    for (auto *r : list.Snapshot())
        if (!pred(r))
            return false;
    return true;
}

} // namespace

TEST_F(LoadersTest, EachKindFillsItsListAndItsRecords)
{
    TUserInfo &u = UserInfo();
    ASSERT_EQ(u.Login(QStringLiteral("demo"), QStringLiteral("demo123")), 0);
    u.SearchResults.Keyword = QStringLiteral("张喆");
    u.SearchResults.PerPage = 6;

    // listDone must hold as soon as the loader reports its end. recordsDone may become true later,
    // since the record loaders run on after the list loader, so it is waited for.
    struct Case {
        int kind;
        std::function<bool()> listDone;
        std::function<bool()> recordsDone;
    };
    // Kinds 8, 9 and 10 all work on SearchResults, so LastKind is checked for 9 and 10 to make
    // sure the records come from that search and not from the one before. Kind 10 asks only for
    // loaded records, as it makes no claim about tracks.
    const Case cases[] = {
        {1, [&] { return u.PlayLists.Loaded && u.PlayLists.Count() >= 2; }, [] { return true; }},
        {2, [&] { return u.Albums.Loaded && u.Albums.Count() == 3; },
         [&] {
             return everyRecord(
                 u.Albums, [](TCollectAlbum *a) { return a->TracksLoaded && a->Tracks.LockedCount() > 0; });
         }},
        {3, [&] { return u.Topics.Loaded && u.Topics.Count() > 0; },
         [&] {
             return everyRecord(u.Topics, [](TTopic *t) { return t->Loaded && t->Tracks.LockedCount() > 0; });
         }},
        {4, [&] { return u.HotAlbums.Loaded && u.HotAlbums.Count() > 0; },
         [&] {
             return everyRecord(u.HotAlbums,
                                [](THotAlbum *a) { return a->Loaded && a->Tracks.LockedCount() > 0; });
         }},
        {5, [&] { return u.HotSongs.Loaded && u.HotSongs.Count() == 4; },
         [&] {
             return everyRecord(u.HotSongs,
                                [](THotSongs *h) { return h->Loaded && h->Tracks.LockedCount() > 0; });
         }},
        {8, [&] { return u.SearchResults.PageTracks.LockedCount() > 0; }, [] { return true; }},
        {9, [&] { return u.SearchResults.LastKind == 9 && u.SearchResults.Count() > 0; },
         [&] {
             return everyRecord(u.SearchResults,
                                [](TSearchMusic *h) { return h->Loaded && h->Tracks.LockedCount() > 0; });
         }},
        {10, [&] { return u.SearchResults.LastKind == 10 && u.SearchResults.Count() > 0; },
         [&] { return everyRecord(u.SearchResults, [](TSearchMusic *h) { return h->Loaded.load(); }); }},
    };
    TShowInfoLoaders loaders;
    for (const Case &c : cases) {
        bool ended = false;
        bool endedOnUiThread = false;
        // The flags are plain bools and rely on the callback running on the UI thread, which the
        // second flag records.
        loaders.Start(c.kind, &u, [&] {
            ended = true;
            endedOnUiThread = QThread::currentThread() == qApp->thread();
        });
        WAIT_UNTIL(ended, 30000);
        EXPECT_TRUE(endedOnUiThread) << c.kind;
        // A loader that has reported its end is no longer registered, so its kind is free to start
        // again.
        EXPECT_EQ(loaders.Running(c.kind), nullptr) << c.kind;
        EXPECT_TRUE(c.listDone()) << c.kind;
        WAIT_UNTIL(c.recordsDone(), 30000);
        // No record loader may run on into the next kind, where it could still be writing to
        // records the next case looks at.
        WAIT_UNTIL_EQ(RunningDetailLoaders(), 0, 30000);
    }
    EXPECT_EQ(u.HotSongs[0]->Title, QStringLiteral("热门单曲"));
    EXPECT_EQ(u.HotSongs[3]->Title, QStringLiteral("下载排行"));
    EXPECT_FALSE(u.SearchResults.State.ArtistTrackPage.isEmpty());
}

// A second start of a running kind creates no new loader. It returns the running one and adds its
// callback, so both callers hear of the end once; another kind gets a loader of its own.
TEST_F(LoadersTest, StartingAKindWhoseLoaderRunsAttachesToIt)
{
    // The delay keeps the first loader busy while the second start is made.
    ASSERT_TRUE(server().setFault("Lyrano.Topic.GetTopicForPaging", "delay", 400));
    TShowInfoLoaders loaders;
    int firstEnded = 0;
    int secondEnded = 0;
    TShowInfoThread *first = loaders.Start(3, &UserInfo(), [&] { ++firstEnded; });
    TShowInfoThread *second = loaders.Start(3, &UserInfo(), [&] { ++secondEnded; });
    EXPECT_EQ(first, second);
    EXPECT_EQ(loaders.RunningCount(), 1);
    TShowInfoThread *other = loaders.Start(4, &UserInfo());
    EXPECT_NE(other, first);
    EXPECT_EQ(loaders.RunningCount(), 2);
    WAIT_UNTIL(firstEnded == 1 && secondEnded == 1, 30000);
    WAIT_UNTIL_EQ(loaders.RunningCount(), 0, 30000);
    EXPECT_TRUE(UserInfo().Topics.Loaded);

    // After it ended, the next start is a new loader.
    UserInfo().Topics.Loaded = false;
    bool ended = false;
    loaders.Start(3, &UserInfo(), [&] { ended = true; });
    // A count of one shows that the ended loader was not handed out again.
    EXPECT_EQ(loaders.RunningCount(), 1);
    WAIT_UNTIL(ended, 30000);
}

// The callback reports the end of the loader, not its success. After an unreadable answer it still
// comes, with no flag, error code or record to show for it.
TEST_F(LoadersTest, AnUnreadableAnswerEndsTheLoaderWithTheListUnchanged)
{
    ASSERT_TRUE(server().setFault("Lyrano.Topic.GetTopicForPaging", "malformed"));
    TShowInfoLoaders loaders;
    bool ended = false;
    loaders.Start(3, &UserInfo(), [&] { ended = true; });
    WAIT_UNTIL(ended, 30000);
    EXPECT_FALSE(UserInfo().Topics.Loaded);
    EXPECT_EQ(UserInfo().Topics.ErrorCode.load(), 0);
    EXPECT_EQ(UserInfo().Topics.Count(), 0);
    EXPECT_EQ(RunningDetailLoaders(), 0);
}

TEST_F(LoadersTest, RecordLoaderOfOneRecordStoresItselfAndSkipsLoadedRecords)
{
    // This list serves only to supply a TopicID that the service knows.
    TTopicList topics;
    ASSERT_TRUE(topics.Load());
    ASSERT_GT(topics.Count(), 0);
    TTopic topic;
    topic.TopicID = topics[0]->TopicID;
    bool ended = false;
    TShowDetailInfoThread *t = StartDetailLoader(3, &topic, &UserInfo(), qApp, [&] { ended = true; });
    // The record refers to its running loader, and the reference turns null once the loader is
    // gone, as checked below.
    EXPECT_EQ(topic.Loader.get().data(), t);
    WAIT_UNTIL(ended, 30000);
    EXPECT_TRUE(topic.Loaded);
    const int count = topic.Tracks.LockedCount();
    EXPECT_GT(count, 0);
    WAIT_UNTIL(topic.Loader.get().isNull(), 5000); // it freed itself

    // Loaded: a second loader fetches nothing, even with the service failing.
    ASSERT_TRUE(server().setFault("Lyrano.Topic.GetByTopicID", "error", 105));
    ended = false;
    StartDetailLoader(3, &topic, &UserInfo(), qApp, [&] { ended = true; });
    WAIT_UNTIL(ended, 30000);
    // A request would have brought back error 105, so a code of 0 together with the same track
    // count proves that none was made.
    EXPECT_EQ(topic.ErrorCode.load(), 0);
    EXPECT_EQ(topic.Tracks.LockedCount(), count);
}

// Three pictures take three paths: a gets an empty download, b a good one, and c is already on
// disk.
TEST_F(LoadersTest, PictureLoaderFetchesEachPictureOnceAndLeavesNoEmptyFile)
{
    TTopicList topics;
    ASSERT_TRUE(topics.Load());
    ASSERT_GE(topics.Count(), 3);
    const QString a = topics[0]->ImageUrl;
    const QString b = topics[1]->ImageUrl;
    const QString c = topics[2]->ImageUrl;
    ASSERT_TRUE(a.startsWith(QStringLiteral("http")));

    // A picture already in temp/ is never queued.
    QFile existing(PictureFileFor(c));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("jpeg");
    existing.close();

    auto *loader = new TPictureLoaderThread;
    // The second pause is longer than the 30 seconds allowed by the waits below, so they can
    // succeed only if an Add wakes the loader early.
    loader->SetPauses(0, 60000);
    QMutex lock;
    QStringList loaded;
    // The lock is there because the paths are added from the loader's callback while the test
    // reads them.
    loader->SetOnLoaded([&](const QString &path) {
        QMutexLocker l(&lock);
        loaded << path;
    });
    loader->start();
    ASSERT_TRUE(server().setFault("file", "empty", -1, 1));
    EXPECT_TRUE(loader->Add(a));             // downloads nothing
    // Waiting here before adding b makes sure that the empty download falls on a.
    WAIT_UNTIL_EQ(loader->Next(), 1, 30000); // no idle wait: an Add wakes it
    EXPECT_TRUE(loader->Add(b));
    EXPECT_FALSE(loader->Add(c));
    WAIT_UNTIL_EQ(loader->Next(), 2, 30000);

    EXPECT_FALSE(QFile::exists(PictureFileFor(a)));
    EXPECT_GT(QFileInfo(PictureFileFor(b)).size(), 0);
    // A finished picture's entry becomes its local path, while a failed one keeps its address.
    // Both stay in the list.
    EXPECT_EQ(loader->Pending(), (QStringList{a, PictureFileFor(b)}));
    {
        QMutexLocker l(&lock);
        EXPECT_EQ(loaded, QStringList{PictureFileFor(b)});
    }
    // The thread must have ended before it is deleted, as destroying a running QThread aborts the
    // program. The callback also uses locals of this test.
    loader->Terminate();
    EXPECT_TRUE(loader->wait(30000));
    delete loader;
}

// The local name is what follows the last slash or backslash, so no folder from the address gets
// through. An address that leaves no usable name, such as one ending in a slash or in "..", gives
// an empty path.
TEST(PictureFiles, NamesFromOutsideStayInTemp)
{
    struct Case {
        const char *address;
        const char *name; // empty: refused
    };
    const Case cases[] = {
        {"http://h/covers/1_s.jpg", "1_s.jpg"},
        {"http://h/a\\b\\c.jpg", "c.jpg"},
        {"http://h/covers/", ""},
        {"http://h/..", ""},
        {"..", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        const QString local = PictureFileFor(QString::fromLatin1(c.address));
        if (*c.name)
            EXPECT_EQ(local, TempFolder() + QString::fromLatin1(c.name)) << c.address;
        else
            EXPECT_TRUE(local.isEmpty()) << c.address;
    }
}

TEST_F(LoadersTest, SignOutWhileAPlayListLoaderRunsFreesTheListOnlyAfterIt)
{
    TUserInfo &u = UserInfo();
    ASSERT_EQ(u.Login(QStringLiteral("demo"), QStringLiteral("demo123")), 0);
    ASSERT_TRUE(u.PlayLists.Load(u.UserName));
    ASSERT_GT(u.PlayLists.Count(), 0);
    // Holds the loader's answer back so that Clear() runs while the loader still has the record in
    // use.
    ASSERT_TRUE(server().setFault("Lyrano.User.GetPlayListTracks", "delay", 300));
    bool ended = false;
    StartPlayListLoader(u.PlayLists[0], &u, qApp, [&] { ended = true; });
    // Clear() empties the list at once, without waiting for the loader.
    u.Clear();
    EXPECT_EQ(u.PlayLists.Count(), 0);
    EXPECT_FALSE(u.PlayLists.Loaded);
    // The loader finishes its fill into the detached record; nothing else sees it.
    WAIT_UNTIL(ended, 30000);
    WAIT_UNTIL_EQ(RunningDetailLoaders(), 0, 30000);
    // Checked again after the loader has ended, because its late fill must not bring the list
    // back.
    EXPECT_EQ(u.PlayLists.Count(), 0);
}

// A play-list or album loader still waiting for its answer when the session ends (a
// sign-out, or another user signing in) must not fill the lists of whoever is signed in
// afterwards; its album record loaders are not started either.
TEST_F(LoadersTest, LoadersOfAnEndedSessionFillNothing)
{
    // endSession returns the service result, and 0 means that the session really ended; otherwise
    // the checks below would prove nothing.
    struct Case {
        const char *label;
        std::function<int(TUserInfo &)> endSession;
    };
    const Case cases[] = {
        {"sign-out", [](TUserInfo &u) { return u.Logout(u.UserID, u.Token); }},
        {"another user signs in",
         [](TUserInfo &u) { return u.Login(QStringLiteral("张喆"), QStringLiteral("zhangzhe")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ResetUserInfo();
        TUserInfo &u = UserInfo();
        ASSERT_EQ(u.Login(QStringLiteral("demo"), QStringLiteral("demo123")), 0);
        // Both answers are held back long enough for the session to end before either arrives.
        ASSERT_TRUE(server().setFault("Lyrano.User.GetPalyList", "delay", 1500, 1));
        ASSERT_TRUE(server().setFault("Lyrano.User.GetCollectedAlbums", "delay", 1500, 1));
        TShowInfoLoaders loaders;
        bool playListsEnded = false, albumsEnded = false;
        loaders.Start(1, &u, [&] { playListsEnded = true; });
        loaders.Start(2, &u, [&] { albumsEnded = true; });
        ASSERT_EQ(c.endSession(u), 0);
        // The callbacks come even for loaders whose session is over, so a caller waiting on them
        // is not left hanging.
        WAIT_UNTIL(playListsEnded && albumsEnded, 30000);
        EXPECT_FALSE(u.PlayLists.Loaded);
        EXPECT_EQ(u.PlayLists.LockedCount(), 0);
        EXPECT_FALSE(u.Albums.Loaded);
        EXPECT_EQ(u.Albums.LockedCount(), 0);
        EXPECT_EQ(RunningDetailLoaders(), 0);

        // The next session's loaders fill the lists as usual.
        if (!u.LoggedIn)
            continue;
        bool ended = false;
        loaders.Start(1, &u, [&] { ended = true; });
        WAIT_UNTIL(ended, 30000);
        EXPECT_TRUE(u.PlayLists.Loaded);
    }
}
