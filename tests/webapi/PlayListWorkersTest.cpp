// The play-list workers against the reference catalogue service, and against exact
// answers of a fake one.
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uHotAlbumn.h"
#include "client/webapi/uPlayListWorkers.h"
#include "platform/Worker.h"
#include "tests/support/HttpServer.h"
#include "tests/webapi/ServiceFixture.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Starts the worker and waits for its end; `read` runs in the end handler, where the
// creator reads the fields before the worker goes away.
template <class Worker, class Read> bool runWorker(Worker *w, Read read)
{
    // The handler writes to this local by reference, so the function may not return while a
    // handler could still run; `context` is declared later and therefore dies first, which drops a
    // handler that has not run by then.
    bool done = false;
    // A QPointer turns null when its object is deleted, so the end of the worker can be seen
    // without touching `w` after its handler has run.
    QPointer<QThread> guard(w);
    QObject context;
    w->StartThen(&context, [w, read, &done] {
        read(*w);
        done = true;
    });
    // qWaitFor keeps processing events between its checks, which lets a handler queued for this
    // thread run. A plain blocking wait would hold it back.
    const bool ended = QTest::qWaitFor([&] { return done; }, 60000);
    // The worker deletes itself once its handlers have run.
    const bool gone = QTest::qWaitFor([&] { return guard.isNull(); }, 5000);
    // False means either that the handler did not run in time or that the worker still exists, so
    // an ASSERT_TRUE around this call also checks the worker's self-deletion. After a false return
    // the caller's variables may still hold their start values.
    return ended && gone;
}

// Keeps order and duplicates, so comparing two of these lists checks the sequence of the tracks as
// well as which ones are there.
QStringList idsOf(const QList<TTrack> &tracks)
{
    QStringList out;
    for (const TTrack &t : tracks)
        out << t.TrackID;
    return out;
}

class PlayListWorkersTest : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function. Without this check
        // the login would go on with a fixture that did not come up.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(UserInfo().Login(QStringLiteral("demo"), QStringLiteral("demo123")), 0);
    }
    QString token() const { return UserInfo().Token; }

    // Distinct catalogue tracks, taken album by album.
    QList<TTrack> catalogueTracks(int count)
    {
        QList<TTrack> out;
        THotAlbumList hot;
        hot.Load();
        for (int i = 0; i < hot.Count() && out.size() < count; ++i) {
            TCollectAlbum album;
            album.LoadTracks(hot[i]->AlbumID);
            // The size is checked again for each track because an album may hold more than is
            // still needed: with 13 wanted and 10 already taken, only three come from the next
            // album. Tracks are copied by value since `album` goes away at the end of each turn.
            for (TTrack *t : album.Tracks.Snapshot())
                if (out.size() < count)
                    out << *t;
        }
        // An ASSERT cannot be used in a function that returns a value, so a catalogue that is too
        // small is recorded as a failure here and the shorter list still goes back to the test.
        EXPECT_EQ(out.size(), count);
        return out;
    }
    QString newList(const QString &title)
    {
        QString id;
        EXPECT_EQ(AddPlayListFor(title, QString(), token(), id), 0);
        return id;
    }
    // What the service holds for the play list.
    QStringList serverTracks(const QString &id)
    {
        // A fresh list is loaded for each call, so the tests compare with what the service stored
        // and not with what a worker kept in memory.
        TPlayList list;
        EXPECT_EQ(list.LoadTracks(UserInfo().UserName, id), 0);
        QStringList out;
        for (TTrack *t : list.Snapshot())
            out << t->TrackID;
        return out;
    }
    // The record returned comes out of `lists`, which is why the caller supplies that object: it
    // has to stay alive, and not be reset, while the pointer is in use. The result is null when no
    // play list has this id.
    TPlayList *serverList(TUserPlayLists &lists, const QString &id)
    {
        lists.Reset();
        EXPECT_TRUE(lists.Load(UserInfo().UserName));
        for (TPlayList *p : lists.Snapshot())
            if (p->PlayListID == id)
                return p;
        return nullptr;
    }
};

TEST_F(PlayListWorkersTest, AddingThirteenTracksFillsTheListAndSkipsARefusedGroup)
{
    // Thirteen is two full groups of six and one group of a single track, so a short last group is
    // covered too.
    const QList<TTrack> tracks = catalogueTracks(13);
    const QString id = newList(QStringLiteral("thirteen"));

    auto *w = new TAddPlayListTracks;
    w->PlayListId = id;
    w->PlayListIndex = 0;
    w->Token = token();
    w->Source = tracks;
    QList<TTrack> added;
    // No expected result equals -9, so a value the handler failed to set shows up as a failure.
    int result = -9;
    ASSERT_TRUE(runWorker(w, [&](TAddPlayListTracks &x) {
        added = x.Added;
        result = x.Result;
    }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(idsOf(added), idsOf(tracks));
    EXPECT_EQ(serverTracks(id), idsOf(tracks));

    // The service refuses the first group of another list: the other two still go in,
    // and only their tracks come back as added.
    const QString other = newList(QStringLiteral("partly"));
    ASSERT_TRUE(server().setFault("Lyrano.User.AddPlayListTracks", "error", 10, 1));
    auto *p = new TAddPlayListTracks;
    p->PlayListId = other;
    p->Token = token();
    p->Source = tracks;
    ASSERT_TRUE(runWorker(p, [&](TAddPlayListTracks &x) {
        added = x.Added;
        result = x.Result;
    }));
    // The result stays 0 although a group was refused. Only `Added` tells which tracks went in:
    // the refused group held indexes 0 to 5, so mid(6) leaves the seven tracks of the groups of
    // six and one.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(idsOf(added), idsOf(tracks.mid(6)));
    EXPECT_EQ(serverTracks(other), idsOf(tracks.mid(6)));
}

TEST_F(PlayListWorkersTest, NewListWithTracksBuildsItsRecord)
{
    const QList<TTrack> tracks = catalogueTracks(13);
    auto *w = new TAddMusicToPlayList;
    // Spaces, "%", "#", "?", "=", "+" and "/" all have a meaning of their own in a URL, so these
    // texts arrive unchanged only if they are escaped on the way out.
    w->Title = QStringLiteral("Road 摇滚 100% #1?");
    w->Description = QStringLiteral("a=b+c /d 描述");
    w->Token = token();
    w->Source = tracks;
    std::unique_ptr<TPlayList> list;
    int fill = -1, result = -9;
    QString id;
    ASSERT_TRUE(runWorker(w, [&](TAddMusicToPlayList &x) {
        // The record has to be moved out here, inside the handler, because the worker that owns it
        // is deleted soon after.
        list = std::move(x.NewList);
        fill = x.FillState;
        result = x.Result;
        id = x.NewId;
    }));
    ASSERT_EQ(result, 0);
    // In this test 2 goes with a list that was created and got all its tracks, and 0, further
    // down, with a list that was refused.
    EXPECT_EQ(fill, 2);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->PlayListID, id);
    EXPECT_EQ(list->PlayListSize, QStringLiteral("13"));
    EXPECT_EQ(list->Count(), 13);
    EXPECT_TRUE(list->Loaded);
    EXPECT_EQ(serverTracks(id), idsOf(tracks));
    // Title and description reached the service whole (free texts go out in lower case).
    TUserPlayLists lists;
    TPlayList *stored = serverList(lists, id);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->PlayListTitle, QStringLiteral("road 摇滚 100% #1?"));
    EXPECT_EQ(stored->PlayListDesc, QStringLiteral("a=b+c /d 描述"));

    // Characters the service forbids come back as its error, never as a broken request
    // that would set a title cut at the "&": no record.
    auto *bad = new TAddMusicToPlayList;
    bad->Title = QStringLiteral("Rock & \"Roll\" <b>");
    bad->Token = token();
    bad->Source = tracks;
    ASSERT_TRUE(runWorker(bad, [&](TAddMusicToPlayList &x) {
        // `list` still holds the record of the first run. Moving the empty pointer over it
        // releases that record and makes the final check speak for this run.
        list = std::move(x.NewList);
        fill = x.FillState;
        result = x.Result;
    }));
    EXPECT_EQ(result, 96);
    EXPECT_EQ(fill, 0);
    EXPECT_FALSE(list);
}

TEST_F(PlayListWorkersTest, NewListGetsOnlyItsSeedTrack)
{
    const QList<TTrack> tracks = catalogueTracks(3);
    auto *w = new TAddPlayList;
    w->Title = QStringLiteral("seeded");
    w->Token = token();
    w->Seed = tracks.first().TrackID;
    // The worker only carries this value along: the handler must read back the same 1 that was set
    // here.
    w->Origin = 1;
    QString id;
    int result = -9, origin = -1;
    ASSERT_TRUE(runWorker(w, [&](TAddPlayList &x) {
        id = x.NewId;
        result = x.Result;
        origin = x.Origin;
    }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(origin, 1);
    EXPECT_EQ(serverTracks(id), QStringList{tracks.first().TrackID});

    auto *refused = new TAddPlayList;
    refused->Title = QStringLiteral("x");
    refused->Token = QStringLiteral("stale");
    ASSERT_TRUE(runWorker(refused, [&](TAddPlayList &x) {
        // `id` still names the list made above, so finding it empty afterwards proves that the
        // refused worker reported an empty id.
        id = x.NewId;
        result = x.Result;
    }));
    EXPECT_EQ(result, 10);
    EXPECT_TRUE(id.isEmpty());
}

TEST_F(PlayListWorkersTest, DeletingTracksReachesTheService)
{
    const QList<TTrack> tracks = catalogueTracks(4);
    const QString id = newList(QStringLiteral("to thin out"));
    // The list is filled by the direct call and not by a worker, so only the deletion depends on
    // the worker under test.
    ASSERT_EQ(AddPlayListTracks(id, JoinTrackIds(tracks), token()), 0);

    auto *w = new TDelMusicFromPlayList;
    w->PlayListId = id;
    w->Token = token();
    // mid(1, 2) picks the tracks at indexes 1 and 2, so those at 0 and 3 must remain, in that
    // order.
    w->TrackIds = JoinTrackIds(tracks.mid(1, 2));
    int result = -9;
    ASSERT_TRUE(runWorker(w, [&](TDelMusicFromPlayList &x) { result = x.Result; }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(serverTracks(id), (QStringList{tracks[0].TrackID, tracks[3].TrackID}));

    auto *stale = new TDelMusicFromPlayList;
    stale->PlayListId = id;
    stale->Token = QStringLiteral("stale");
    stale->TrackIds = tracks[0].TrackID;
    ASSERT_TRUE(runWorker(stale, [&](TDelMusicFromPlayList &x) { result = x.Result; }));
    EXPECT_EQ(result, 10);
    EXPECT_EQ(serverTracks(id).size(), 2);
}

// Collects what a default-list filler hands over, on the main thread.
struct Collector : QObject {
    QList<QPair<QString, bool>> got;
    Qt::HANDLE thread = nullptr;
    // The function captures this object, so the collector has to outlive the use of the target.
    // The tests create it before the worker and wait for the worker's end.
    TDefaultListTarget target()
    {
        return {this, [this](const TTrack &t, bool play) {
                    got.append({t.TrackID, play});
                    // Kept so that a test can check that the tracks were delivered on its own
                    // thread and not on the worker's.
                    thread = QThread::currentThreadId();
                }};
    }
};

TEST_F(PlayListWorkersTest, HotTracksWaitForTheDefaultListThenArriveInOrder)
{
    Collector c;
    auto *w = new TAddHotSongThread;
    w->PlayFirst = true;
    QList<TTrack> fetched;
    bool done = false;
    QSignalSpy waiting(w, &TAddHotSongThread::WaitingForDefaultList);
    // runWorker does not fit here, since the test has to act between the start and the end. `w`
    // may be read inside this handler but not afterwards, when the worker deletes itself.
    w->StartThen(&c, [&] {
        fetched = w->Fetched;
        done = true;
    });
    // Nothing is handed over while there is no default list.
    ASSERT_TRUE(waiting.wait(30000));
    // Handles whatever is already queued, so a track handed over too early would show in `c.got`
    // before the next checks.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    EXPECT_TRUE(c.got.isEmpty());
    w->DefaultListReady(c.target());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    ASSERT_FALSE(fetched.isEmpty());
    // The tracks may still be on their way through the event queue when the end handler has run,
    // so their arrival is awaited separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.got.size() == fetched.size(); }, 5000));
    for (int i = 0; i < fetched.size(); ++i) {
        EXPECT_EQ(c.got[i].first, fetched[i].TrackID);
        EXPECT_EQ(c.got[i].second, i == 0) << i;
    }
    EXPECT_EQ(c.thread, QThread::currentThreadId());
}

TEST_F(PlayListWorkersTest, HotTrackFillerStopsWhileWaiting)
{
    auto *w = new TAddHotSongThread;
    QSignalSpy finished(w, &QThread::finished);
    QSignalSpy waiting(w, &TAddHotSongThread::WaitingForDefaultList);
    QPointer<QThread> guard(w);
    StartWorker(w);
    ASSERT_TRUE(waiting.wait(30000));
    EXPECT_EQ(finished.count(), 0);
    w->Stop();
    // wait() only notices a signal that comes after it is called. The thread may already have
    // finished by then, so the count is looked at first.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 5000));
}

TEST_F(PlayListWorkersTest, HotListGoesToTheDefaultListLoadedFirst)
{
    THotSongList charts;
    charts.Build(false);
    THotSongs *chart = charts[0];
    // The chart must start out unloaded, otherwise the later check of `Loaded` would not show that
    // the worker loaded it.
    ASSERT_FALSE(chart->Loaded);

    Collector c;
    auto *w = new TAddHotSongstoPaly(chart);
    w->PlayFirst = true;
    w->Target = c.target();
    int handed = 0;
    ASSERT_TRUE(runWorker(w, [&](TAddHotSongstoPaly &x) { handed = x.Handed; }));
    ASSERT_TRUE(chart->Loaded);
    ASSERT_GT(chart->Tracks.Count(), 0);
    EXPECT_EQ(handed, chart->Tracks.Count());
    EXPECT_TRUE(QTest::qWaitFor([&] { return c.got.size() == handed; }, 5000));
    ASSERT_EQ(c.got.size(), handed);
    EXPECT_EQ(c.got[0], qMakePair(chart->Tracks[0]->TrackID, true));
    EXPECT_FALSE(c.got[1].second);

    // Without a target the list is only loaded: nothing is handed over.
    auto *m = new TAddHotSongstoPaly(chart);
    ASSERT_TRUE(runWorker(m, [&](TAddHotSongstoPaly &x) { handed = x.Handed; }));
    EXPECT_EQ(handed, 0);
}

// Exact answers of a fake service: how the groups go out and how answers are read.
class PlayListWorkersFakeTest : public WebApiFixture {
protected:
    void SetUp() override
    {
        WebApiFixture::SetUp();
        pointAt(server.base());
    }
    quavix::test::HttpServer server;
};

TEST_F(PlayListWorkersFakeTest, TracksGoOutInGroupsOfSix)
{
    server.answerBody("Lyrano.User.AddPlayListTracks", "<Lyrano><PlayListID>7</PlayListID></Lyrano>");
    QList<TTrack> tracks;
    for (int i = 1; i <= 13; ++i) {
        TTrack t;
        t.TrackID = QString::number(100 + i);
        tracks << t;
    }
    auto *w = new TAddPlayListTracks;
    w->PlayListId = QStringLiteral("7");
    w->Token = QStringLiteral("tok");
    w->Source = tracks;
    int added = 0;
    ASSERT_TRUE(runWorker(w, [&](TAddPlayListTracks &x) { added = int(x.Added.size()); }));
    EXPECT_EQ(added, 13);
    QList<QByteArray> groups;
    for (const QByteArray &line : server.requestLines()) {
        const int at = line.indexOf("song_ids=");
        ASSERT_GE(at, 0) << line.constData();
        // The 9 is the length of "song_ids=". If it starts at 30 and the next "&" is at 62, the
        // value has 62 - 30 - 9 = 23 characters, which fits six three-digit ids and five commas.
        groups << line.mid(at + 9, line.indexOf('&', at) - at - 9);
    }
    EXPECT_EQ(groups, (QList<QByteArray>{"101,102,103,104,105,106", "107,108,109,110,111,112", "113"}));
}

TEST_F(PlayListWorkersFakeTest, DeleteResultFollowsTheAnswer)
{
    // A missing or failed answer gives -1, an err element gives its own code, and text that does
    // not parse gives ApiMalformed. An answer that parses and has no err element counts as
    // success.
    const struct {
        const char *name;
        quavix::test::HttpAnswer answer;
        int result;
    } cases[] = {
        {"empty answer", quavix::test::HttpAnswer::ok(""), -1},
        {"server error status", quavix::test::HttpAnswer::withStatus(500), -1},
        {"answer without err", quavix::test::HttpAnswer::ok("<Lyrano><PlayListID>7</PlayListID></Lyrano>"),
         0},
        {"err with a code", quavix::test::HttpAnswer::ok("<Lyrano><err code=\"37\"/></Lyrano>"), 37},
        {"not XML", quavix::test::HttpAnswer::ok("<Lyrano><unclosed>"), ApiMalformed},
    };
    for (const auto &c : cases) {
        server.answer("Lyrano.User.DelPlayListTracks", c.answer);
        auto *w = new TDelMusicFromPlayList;
        w->PlayListId = QStringLiteral("7");
        w->Token = QStringLiteral("tok");
        w->TrackIds = QStringLiteral("1,2");
        int result = -9;
        ASSERT_TRUE(runWorker(w, [&](TDelMusicFromPlayList &x) { result = x.Result; })) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

TEST_F(PlayListWorkersFakeTest, FailedHotTrackFetchHandsNothingOver)
{
    server.answerBody("Lyrano.Track.GetNewHotTrack", "<Lyrano><err code=\"1\"/></Lyrano>");
    Collector c;
    auto *w = new TAddHotSongThread;
    // The target is set before the start, so the worker has somewhere to put tracks and need not
    // wait for it. That nothing arrives is then due to the failed fetch alone.
    w->DefaultListReady(c.target());
    int fetched = -1;
    ASSERT_TRUE(runWorker(w, [&](TAddHotSongThread &x) { fetched = int(x.Fetched.size()); }));
    EXPECT_EQ(fetched, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(c.got.isEmpty());
}

// The end handler may wait in an event loop of its own, as a message box does, while the
// worker thread is still on its way out: the worker stays until the handler has returned,
// then goes. The loop here also delivers deletions asked for meanwhile.
TEST(PlayListWorkerLifetime, WorkerOutlivesItsEndHandler)
{
    // The empty run() ends the thread at once, which leaves only the order of finishing, handler
    // and deletion to be tested.
    class Idle : public TPlayListWorker {
    protected:
        void run() override {}
    };
    // The order in which the thread ends and the handler runs depends on timing, so the check is
    // repeated.
    for (int round = 0; round < 20; ++round) {
        auto *w = new Idle;
        QPointer<QThread> alive(w);
        // Holds the ending thread a moment inside its finished signal.
        QObject::connect(
            w, &QThread::finished, w, [] { QThread::msleep(5); }, Qt::DirectConnection);
        QObject context;
        bool ran = false;
        bool aliveBefore = false;
        bool aliveAfterLoop = false;
        w->StartThen(&context, [&] {
            aliveBefore = !alive.isNull();
            // Longer than the 5 ms for which the thread is held in its finished signal, so the
            // thread can get past that point while the handler is still in this loop.
            QTest::qWait(20);
            aliveAfterLoop = !alive.isNull();
            ran = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 10000)) << round;
        EXPECT_TRUE(aliveBefore) << round;
        EXPECT_TRUE(aliveAfterLoop) << round;
        EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 10000)) << round;
    }

    // Without its context the handler is skipped, and the worker still goes.
    auto *w = new Idle;
    QPointer<QThread> alive(w);
    bool ran = false;
    {
        QObject context;
        w->StartThen(&context, [&] { ran = true; });
        // Blocks without processing this thread's events, so the thread has ended but the handler
        // has had no chance to run when `context` is destroyed at the closing brace.
        ASSERT_TRUE(w->wait(10000));
    }
    // This wait processes events again. It lets the deletion happen and would also let a handler
    // that was wrongly kept run before `ran` is checked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 10000));
    EXPECT_FALSE(ran);
}

} // namespace
