// The player's queue without a window or a sound device: an engine that only records the
// requests it gets, tracks whose audio, cover and lyric are on disk (so nothing goes out to
// the catalogue), and the engine's status call-backs fed in by hand.
#include "client/app/Common_Config.h"
#include "client/app/uMessages.h"
#include "client/p2p/LocalResourceService.h"
#include "client/player/uFlashCall.h"
#include "client/player/uPlayQueue.h"
#include "client/webapi/uLyranoPO.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class RecordingEngine : public TPlayerEngine {
public:
    QStringList requests;
    int position = 0;
    int loaded = 0;
    QString CallFunction(const QString &request) override
    {
        requests.append(request);
        if (request.contains(QLatin1String("\"getPosition\"")))
            return QStringLiteral("<number>%1</number>").arg(position);
        if (request.contains(QLatin1String("\"getLoadingPosition\"")))
            return QStringLiteral("<number>%1</number>").arg(loaded);
        return QStringLiteral("<undefined/>");
    }
    State CurrentState() const override { return State::Idle; }
    int count(const char *function) const
    {
        const QString name = QStringLiteral("\"%1\"").arg(QLatin1String(function));
        return int(std::count_if(requests.begin(), requests.end(),
                                 [&](const QString &r) { return r.contains(name); }));
    }
};

class Owner : public QObject {
public:
    QList<int> started;
};

class PlayQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        local = std::make_unique<LResourceService>(dir.filePath(QStringLiteral("LocalRecource.xml")));
        SetLocalResourceInstance(local.get());
        ClientConfig().System.url = QStringLiteral("http://127.0.0.1:9/closed?method=");
        engine = new RecordingEngine;
        queue.Init(&owner, engine);
        QObject::connect(&queue, &TPlayQueue::TrackStarted, &owner,
                         [this](int index, const QString &) { owner.started.append(index); });
    }
    void TearDown() override { SetLocalResourceInstance(nullptr); }

    void addTracks(int n)
    {
        for (int i = 0; i < n; ++i) {
            const QString id = QStringLiteral("T%1").arg(list.Count());
            QString files[3];
            const char *endings[3] = {".mp3", ".jpg", ".lrc"};
            for (int k = 0; k < 3; ++k) {
                files[k] = dir.filePath(id + QLatin1String(endings[k]));
                QFile f(files[k]);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("x");
            }
            ASSERT_TRUE(local->Store().AddLocal(id, id, QString(), QString(), QString(), QString(), files[1],
                                                files[2], files[0], QString(), 0));
            auto *t = new TTrack;
            t->TrackID = id;
            t->TrackName = id;
            list.Add(t);
        }
    }
    void status(int s, qint64 length = -1) { queue.HandleMovieCall(TPlayerEngine::StatusCall(s, length)); }
    // The first argument of the last request of that name ("" for none): the file handed over.
    QString lastArgument(const char *function, int argument = 0) const
    {
        const QString name = QStringLiteral("\"%1\"").arg(QLatin1String(function));
        for (qsizetype i = engine->requests.size() - 1; i >= 0; --i)
            if (engine->requests[i].contains(name))
                return FlashCall::Parse(engine->requests[i]).values.value(argument);
        return QString();
    }
    QString fileOf(int index) const
    {
        return dir.filePath(list.Items(index)->TrackID + QLatin1String(".mp3"));
    }
    int indexOfFile(const QString &file) const
    {
        for (int i = 0; i < list.Count(); ++i)
            if (list.Items(i) && fileOf(i) == file)
                return i;
        return -1;
    }
    void setMode(int mode)
    {
        while (queue.PlayMode() != mode)
            queue.CycleMode();
    }

    QTemporaryDir dir;
    std::unique_ptr<LResourceService> local;
    Owner owner;
    RecordingEngine *engine = nullptr;
    TPlayQueue queue;
    TObjList<TTrack> list;
};

} // namespace

// Next and previous by mode, from a given start: which entries start, in order.
TEST_F(PlayQueueTest, NextAndPreviousByMode)
{
    const struct {
        const char *name;
        int mode;
        int startIndex;
        QList<int> steps; // +1 next, -1 previous
        QList<int> started;
    } cases[] = {
        {"in order wraps past the end", TPlayQueue::InOrder, 2, {+1, +1, +1}, {2, 0, 1, 2}},
        {"in order: before the first is the first", TPlayQueue::InOrder, 1, {-1, -1, +1}, {1, 0, 0, 1}},
        {"repeat one starts the same entry both ways", TPlayQueue::RepeatOne, 1, {+1, -1}, {1, 1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        list.Clear();
        owner.started.clear();
        addTracks(3);
        setMode(c.mode);
        queue.PlayQueue(&list, list.Items(c.startIndex)->TrackID);
        for (int step : c.steps)
            step > 0 ? queue.PlayNext() : queue.PlayPrevious();
        EXPECT_EQ(owner.started, c.started);
        EXPECT_EQ(queue.PlayState(), 1);
    }
}

TEST_F(PlayQueueTest, RandomPlaysEveryEntryOnceBeforeAnyComesRoundAgain)
{
    addTracks(6);
    setMode(TPlayQueue::Random);
    queue.PlayQueue(&list, QString());
    for (int i = 1; i < 24; ++i)
        (i % 2 ? queue.PlayNext() : queue.PlayPrevious()); // random both ways
    ASSERT_EQ(owner.started.size(), 24);
    for (int round = 0; round < 4; ++round) {
        const QList<int> played = owner.started.mid(round * 6, 6);
        EXPECT_EQ(QSet<int>(played.begin(), played.end()).size(), 6) << "round " << round;
        // A new round never opens with the entry that just played.
        if (round > 0) {
            EXPECT_NE(owner.started[round * 6], owner.started[round * 6 - 1]) << "round " << round;
        }
    }
    // A list of one plays that one every time.
    TObjList<TTrack> one;
    auto *t = new TTrack;
    t->TrackID = QStringLiteral("T0");
    one.Add(t);
    queue.PlayQueue(&one, QString());
    queue.PlayNext();
    EXPECT_EQ(owner.started.mid(24), (QList<int>{0, 0}));
}

TEST_F(PlayQueueTest, TheEndOfATrackMovesOnByEitherSignal)
{
    addTracks(3);
    queue.PlayQueue(&list, QStringLiteral("T0"));
    // The engine says the track finished.
    status(1);
    status(2, 5000);
    EXPECT_EQ(queue.TrackLength(), 5000);
    EXPECT_TRUE(queue.TimerPosition()->isActive());
    status(3);
    EXPECT_EQ(owner.started, (QList<int>{0, 1}));

    // The polled position reaches the length first.
    status(2, 4000);
    engine->position = 1500;
    engine->loaded = 4000;
    QList<qint64> played, lyric;
    QObject::connect(&queue, &TPlayQueue::PlayedPosition, [&](qint64 ms) { played.append(ms); });
    QObject::connect(&queue, &TPlayQueue::LyricPosition, [&](qint64 ms) { lyric.append(ms); });
    queue.TimerPositionTimer();
    EXPECT_EQ(queue.LastPosition(), 1500);
    engine->position = 4000;
    queue.TimerPositionTimer();
    EXPECT_EQ(played, (QList<qint64>{1500, 4000}));
    EXPECT_EQ(lyric, (QList<qint64>{1500})); // the lyric never hears a position past the end
    EXPECT_EQ(owner.started, (QList<int>{0, 1, 2}));
    // Loaded in full: the loading position is asked no more.
    const int loadingQueries = engine->count("getLoadingPosition");
    status(2, 4000);
    engine->position = 10;
    queue.TimerPositionTimer();
    queue.TimerPositionTimer();
    EXPECT_EQ(engine->count("getLoadingPosition"), loadingQueries + 1);
}

TEST_F(PlayQueueTest, FailuresInARowStopOnceEveryEntryHasFailed)
{
    for (int mode : {int(TPlayQueue::InOrder), int(TPlayQueue::RepeatOne)}) {
        SCOPED_TRACE(mode);
        list.Clear();
        owner.started.clear();
        addTracks(3);
        setMode(mode);
        queue.PlayQueue(&list, QStringLiteral("T1"));
        for (int i = 0; i < 5; ++i)
            status(4), status(0);
        // Three entries, three failures: each tried once (repeat one moves on too), then quiet.
        EXPECT_EQ(owner.started, (QList<int>{1, 2, 0})) << mode;
        EXPECT_EQ(queue.PlayMode(), mode);
        // One that plays resets the count.
        queue.PlayQueue(&list, QStringLiteral("T0"));
        status(2, 1000);
        status(4);
        EXPECT_EQ(owner.started.size(), 5);
    }
}

TEST_F(PlayQueueTest, EntriesThatCannotStartAreSteppedOver)
{
    addTracks(2);
    list.Add(nullptr); // an entry that cannot start
    addTracks(1);
    queue.PlayQueue(&list, QStringLiteral("T1"));
    queue.PlayNext();
    EXPECT_EQ(owner.started, (QList<int>{1, 3}));
    // Previous steps back over it too, stopping at the first entry.
    queue.PlayPrevious();
    EXPECT_EQ(owner.started, (QList<int>{1, 3, 1}));
}

TEST_F(PlayQueueTest, PauseResumeVolumeAndSeekReachTheEngineOnlyWhenTheyMayAct)
{
    addTracks(2);
    queue.TogglePause(); // nothing handed over yet
    EXPECT_EQ(queue.PlayState(), 0);
    queue.PlayQueue(&list, QStringLiteral("T0"));
    queue.SendSetVolume(30); // not playing yet: nothing sent
    EXPECT_EQ(engine->count("setVolume"), 0);
    status(2, 10000);
    queue.SendSetVolume(30);
    EXPECT_EQ(engine->count("setVolume"), 1);

    queue.TogglePause();
    EXPECT_EQ(queue.PlayState(), 2);
    EXPECT_EQ(engine->count("pauseSong"), 1);
    // A seek after a drag keeps a paused track paused and polls again.
    queue.StopPolling();
    queue.SeekAfterDrag(2500);
    EXPECT_EQ(engine->count("setPosition"), 1);
    EXPECT_EQ(engine->count("pauseSong"), 2);
    EXPECT_TRUE(queue.TimerPosition()->isActive());
    queue.TogglePause();
    EXPECT_EQ(queue.PlayState(), 1);
    // A drag to the very end moves on.
    queue.SeekAfterDrag(10000);
    EXPECT_EQ(owner.started, (QList<int>{0, 1}));

    // A list that is freed is forgotten: nothing plays from it any more.
    queue.ForgetQueue(&list);
    queue.PlayNext();
    EXPECT_EQ(owner.started, (QList<int>{0, 1}));
}

// The track of the last exit goes on from where it was: paused there silently until it
// stands, or playing on; a position past the end is not sought; a resume whose track
// fails or is replaced before it stands gives the volume back.
TEST_F(PlayQueueTest, AResumedStartGoesOnFromWhereItWasLeft)
{
    addTracks(2);
    const struct {
        const char *what;
        qint64 ms;
        bool paused;
        int outcome; // what the engine reports: 2 stands, 4 fails, 0 nothing before the next start
        int seeks, pauses, state, silenced;
    } cases[] = {
        {"paused", 61500, true, 2, 1, 1, 2, 1},         {"playing on", 61500, false, 2, 1, 0, 1, 0},
        {"past the end", 400000, true, 2, 0, 1, 2, 1},  {"fails", 61500, true, 4, 0, 0, 1, 1},
        {"replaced first", 61500, true, 0, 0, 0, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        queue.Init(&owner, engine = new RecordingEngine);
        owner.started.clear();
        queue.ResumeNextStart(c.ms, c.paused, 70);
        queue.PlayQueue(&list, QStringLiteral("T1"));
        EXPECT_EQ(engine->count("setVolume"), c.silenced)
            << engine->requests.join(QLatin1Char('|')).toStdString();
        if (c.outcome == 0)
            queue.PlayIndex(0);
        else
            status(c.outcome, 240000);
        EXPECT_EQ(engine->count("setPosition"), c.seeks);
        EXPECT_EQ(engine->count("pauseSong"), c.pauses);
        EXPECT_EQ(queue.PlayState(), c.state);
        if (c.seeks) {
            EXPECT_EQ(queue.LastPosition(), c.ms);
        }
        // Silenced, it is heard again at the level given, and only then.
        const QString last = engine->requests.filter(QStringLiteral("setVolume")).value(c.silenced ? 1 : 0);
        if (c.silenced) {
            EXPECT_TRUE(last.contains(QStringLiteral("70"))) << last.toStdString();
        }
        // The resume was for one start only: the next one starts from the beginning.
        const int seeks = engine->count("setPosition");
        queue.PlayIndex(0);
        status(2, 240000);
        EXPECT_EQ(engine->count("setPosition"), seeks);
        EXPECT_EQ(queue.PlayState(), 1);
    }
}

// What the desktop's media controls use: the kept volume, stop and play again, the cover
// of the entry being played.
TEST_F(PlayQueueTest, VolumeStopPlayAndCoverForOutsideControls)
{
    addTracks(2);
    QList<int> volumes;
    QStringList covers;
    QObject::connect(&queue, &TPlayQueue::VolumeChanged, [&](int v) { volumes.append(v); });
    QObject::connect(&queue, &TPlayQueue::CoverChanged, [&](const QString &f) { covers.append(f); });

    // Before a track plays the volume is kept but not sent; out of range is clamped.
    queue.SetVolume(30);
    queue.SetVolume(30);
    queue.SetVolume(250);
    EXPECT_EQ(volumes, (QList<int>{30, 100}));
    EXPECT_EQ(engine->count("setVolume"), 0);
    EXPECT_EQ(queue.CurrentTrack(), nullptr);

    queue.PlayQueue(&list, QStringLiteral("T1"));
    status(1);
    status(2, 5000);
    ASSERT_NE(queue.CurrentTrack(), nullptr);
    EXPECT_EQ(queue.CurrentTrack()->TrackID, QStringLiteral("T1"));
    EXPECT_EQ(queue.CoverFile(), QFileInfo(dir.filePath(QStringLiteral("T1.jpg"))).absoluteFilePath());
    EXPECT_EQ(covers.last(), queue.CoverFile());
    queue.SetVolume(40);
    EXPECT_EQ(engine->count("setVolume"), 1);
    EXPECT_EQ(queue.Volume(), 40);

    // Stop pauses the engine and counts as stopped; Play starts the same entry again.
    queue.Stop();
    EXPECT_EQ(queue.PlayState(), 0);
    EXPECT_EQ(engine->count("pauseSong"), 1);
    queue.TogglePause(); // the play button does nothing on a stopped player
    EXPECT_EQ(queue.PlayState(), 0);
    queue.Play();
    EXPECT_EQ(queue.PlayState(), 1);
    EXPECT_EQ(owner.started, (QList<int>{1, 1}));

    // A forgotten list leaves no current entry behind.
    queue.ForgetQueue(&list);
    EXPECT_EQ(queue.CurrentTrack(), nullptr);
    queue.Play();
    EXPECT_EQ(owner.started.size(), 2);
}

TEST_F(PlayQueueTest, ThePollRestsWhileAPausedTrackStandsStill)
{
    addTracks(2);
    queue.PlayQueue(&list, QStringLiteral("T0"));
    status(1);
    status(2, 5000);
    ASSERT_EQ(queue.PlayState(), 1);
    engine->loaded = 5000;
    engine->position = 1200;
    queue.TimerPositionTimer();
    // Playing, a position that stands still is a stall, not a rest: the poll goes on.
    queue.TimerPositionTimer();
    EXPECT_TRUE(queue.TimerPosition()->isActive());

    queue.TogglePause();
    ASSERT_EQ(queue.PlayState(), 2);
    // The engine still settles where the pause took it; once it stands still, the poll rests.
    engine->position = 1260;
    queue.TimerPositionTimer();
    EXPECT_TRUE(queue.TimerPosition()->isActive());
    queue.TimerPositionTimer();
    EXPECT_FALSE(queue.TimerPosition()->isActive());
    EXPECT_EQ(queue.LastPosition(), 1260);

    // A seek while paused moves the bar once more, then the poll rests again.
    queue.SeekAfterDrag(3000);
    EXPECT_TRUE(queue.TimerPosition()->isActive());
    engine->position = 3000;
    queue.TimerPositionTimer();
    EXPECT_FALSE(queue.TimerPosition()->isActive());
    EXPECT_EQ(queue.LastPosition(), 3000);

    // The resume starts it again, and the track goes on from there.
    queue.TogglePause();
    EXPECT_EQ(queue.PlayState(), 1);
    EXPECT_TRUE(queue.TimerPosition()->isActive());
    engine->position = 3400;
    queue.TimerPositionTimer();
    EXPECT_TRUE(queue.TimerPosition()->isActive());
    EXPECT_EQ(queue.LastPosition(), 3400);
}

// While an entry plays, the one after it by the play mode is handed to the engine ahead of
// time; when the engine says it has taken over, the queue follows without starting it
// again. Random play draws its pick there, and the picks still go round the whole list.
TEST_F(PlayQueueTest, TheNextEntryIsPreparedByModeAndFollowsWithoutANewStart)
{
    const struct {
        const char *name;
        int mode;
        int tracks;
        int start;
        QList<int> prepared; // by index, one per join; -1: any the mode allows
    } cases[] = {
        {"in order, round past the end", TPlayQueue::InOrder, 3, 1, {2, 0, 1}},
        {"repeat one", TPlayQueue::RepeatOne, 3, 1, {1, 1}},
        {"random", TPlayQueue::Random, 5, 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        queue.Stop();
        setMode(c.mode);
        list.Clear();
        owner.started.clear();
        engine->requests.clear();
        addTracks(c.tracks);
        queue.PlayQueue(&list, list.Items(c.start)->TrackID);
        EXPECT_EQ(engine->count("prepareNext"), 0); // nothing before the track plays
        for (int join = 0; join < c.prepared.size(); ++join) {
            status(1);
            status(2, 3000);
            ASSERT_EQ(engine->count("prepareNext"), join + 1);
            const int prepared = indexOfFile(lastArgument("prepareNext"));
            EXPECT_EQ(queue.PreparedIndex(), prepared);
            if (c.prepared[join] >= 0) {
                EXPECT_EQ(prepared, c.prepared[join]) << "join " << join;
            }
            status(TPlayerEngine::StatusNextStarted);
            EXPECT_EQ(owner.started.last(), prepared);
            EXPECT_EQ(queue.CurrentIndex(), prepared);
        }
        // One start by request; every other came from the engine's joins.
        EXPECT_EQ(engine->count("playSong"), 1);
        EXPECT_EQ(owner.started.size(), c.prepared.size() + 1);
        if (c.mode == TPlayQueue::Random)
            for (int round = 0; round < 2; ++round) {
                const QList<int> played = owner.started.mid(round * c.tracks, c.tracks);
                EXPECT_EQ(QSet<int>(played.begin(), played.end()).size(), c.tracks)
                    << "round " << round << ": "
                    << testing::PrintToString(std::vector<int>(owner.started.begin(), owner.started.end()));
            }
    }
}

// The prepared entry stands only while the plan stands: a skip, a new mode, a stop, a
// forgotten or edited list each drop it (the engine hears "dropNext" where it would
// otherwise join on a track nobody wants); a seek keeps it.
TEST_F(PlayQueueTest, WhatIsPreparedIsDroppedWhenThePlanChanges)
{
    const struct {
        const char *name;
        std::function<void()> change;
        int drops;       // "dropNext" requests the change sends
        int preparedNow; // the entry prepared after the change, -1 none
        int playingNow;  // the entry the queue is on after the change
    } cases[] = {
        {"seek", [&] { queue.SeekTo(1500); }, 0, 2, 1},
        {"skip to the prepared entry", [&] { queue.PlayNext(); }, 1, -1, 2},
        {"skip back", [&] { queue.PlayPrevious(); }, 1, -1, 0},
        {"mode: in order to random", [&] { queue.CycleMode(); }, 1, -2, 1},
        {"stop", [&] { queue.Stop(); }, 1, -1, 1},
        {"list forgotten", [&] { queue.ForgetQueue(&list); }, 1, -1, 1},
        {"entry put in after the current one",
         [&] {
             addTracks(1);
             list.Insert(2, list.Extract(list.Count() - 1).release());
             queue.QueueEdited(&list);
         },
         1, 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        queue.Stop();
        setMode(TPlayQueue::InOrder);
        list.Clear();
        owner.started.clear();
        engine->requests.clear();
        addTracks(4);
        queue.PlayQueue(&list, QStringLiteral("T1"));
        status(1);
        status(2, 3000);
        ASSERT_EQ(lastArgument("prepareNext"), fileOf(2));
        const QString before = fileOf(2);
        c.change();
        EXPECT_EQ(engine->count("dropNext"), c.drops);
        EXPECT_EQ(queue.CurrentIndex(), c.playingNow);
        if (c.preparedNow == -2) { // random: a pick other than the current entry
            EXPECT_GE(queue.PreparedIndex(), 0);
            EXPECT_NE(queue.PreparedIndex(), 1);
            EXPECT_EQ(engine->count("prepareNext"), 2);
        } else {
            EXPECT_EQ(queue.PreparedIndex(), c.preparedNow);
        }
        if (c.preparedNow >= 0 && c.drops > 0) {
            EXPECT_NE(lastArgument("prepareNext"), before) << "the edited list's new entry";
        }
        if (c.playingNow != 1) {
            EXPECT_EQ(lastArgument("playSong", 1), fileOf(c.playingNow));
        }
    }
}

// The engine's join and the queue's own look at the clock may come in either order, and
// either may be all there is: the queue follows once, and a prepared entry that went
// missing or fails still moves the list on.
TEST_F(PlayQueueTest, AJoinIsFollowedOnceWhicheverSignalComesFirst)
{
    const struct {
        const char *name;
        std::function<void()> end; // from entry 0 playing, entry 1 prepared
        QList<int> started;
        int playSongs;
    } cases[] = {
        {"the engine says so", [&] { status(TPlayerEngine::StatusNextStarted); }, {0, 1}, 1},
        {"the poll sees the end, then the engine says so",
         [&] {
             engine->position = 3000;
             queue.TimerPositionTimer();
             status(TPlayerEngine::StatusNextStarted);
         },
         {0, 1},
         1},
        {"the poll sees the end, then the engine ends without joining",
         [&] {
             engine->position = 3000;
             queue.TimerPositionTimer();
             status(TPlayerEngine::StatusFinished);
         },
         {0, 1, 1},
         2},
        {"the prepared entry fails once joined",
         [&] {
             status(TPlayerEngine::StatusNextStarted);
             status(TPlayerEngine::StatusFailed);
         },
         {0, 1, 2},
         2},
        {"the prepared entry left the list unannounced",
         [&] {
             list.Delete(1);
             status(TPlayerEngine::StatusNextStarted);
         },
         {0, 1},
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        queue.Stop();
        list.Clear();
        owner.started.clear();
        engine->requests.clear();
        engine->position = 0;
        addTracks(3);
        queue.PlayQueue(&list, QStringLiteral("T0"));
        status(1);
        status(2, 3000);
        ASSERT_EQ(queue.PreparedIndex(), 1);
        c.end();
        EXPECT_EQ(owner.started, c.started);
        EXPECT_EQ(engine->count("playSong"), c.playSongs);
    }
}
