// The player on a private session bus, steered by playerctl (a client we did not write) the
// way media keys and desktop media widgets steer it: real MP3 files played by the player
// frame with the audio output off, every change watched from a second bus connection.
#include "client/app/Common_Config.h"
#include "client/app/uMessages.h"
#include "client/p2p/LocalResourceService.h"
#include "client/player/uFlashCall.h"
#include "client/player/uMprisService.h"
#include "client/ui/player/uPlayer.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/webapi/uLyranoPO.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/Mp3Maker.h"
#include "tests/support/ProgramFolder.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// What arrives on the bus from the player: property changes and seeks.
class BusObserver : public QObject {
    Q_OBJECT
public:
    // One entry for each signal, in order of arrival. Tests take the size as a mark before a
    // command and then look only at what came after it.
    QList<QVariantMap> changes;
    // Positions in microseconds, the unit MPRIS uses on the bus, while the engine counts in
    // milliseconds.
    QList<qlonglong> seeks;
    // Grows together with changes, so the same index in both lists belongs to the same signal.
    QStringList changeInterfaces;

public Q_SLOTS:
    // The third argument, the names of properties invalidated without a value, is dropped. A
    // property announced in that way would therefore not be found by waitChange.
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
    {
        changeInterfaces.append(interface);
        changes.append(changed);
    }
    void seeked(qlonglong position) { seeks.append(position); }
};

namespace {

class MprisTest : public ::testing::Test {
protected:
    // A skip or a failed ASSERT leaves this method early, and GoogleTest still calls TearDown
    // afterwards, so TearDown has to cope with members that were not yet made.
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
        if (QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty())
            GTEST_SKIP() << "playerctl is not installed (scripts/setup installs it)";
        ASSERT_TRUE(dir.isValid());
        const QString app = dir.path() + QLatin1Char('/');
        ASSERT_TRUE(
            quavix::test::LayOutProgramFolder(app, quavix::test::ProgramFolderOptions().withSkinPictures()));
        local = std::make_unique<LResourceService>(app + QStringLiteral("Data/LocalRecource.xml"));
        // Other code reaches the service through this global pointer, which does not own it.
        // TearDown clears it before the fixture destroys the service.
        SetLocalResourceInstance(local.get());
        // The web address is on the loopback, so requests built from it do not leave the machine.
        ClientConfig().System.url = QStringLiteral("http://127.0.0.1:9/closed?method=");

        frame = std::make_unique<TfraPlayer>();
        TPlayerEngineSettings silent;
        silent.audioOutput = QStringLiteral("null");
        frame->InitPlayer(&owner, silent);
        // The bus service works on the frame's queue, so the frame has to exist first and has to
        // go last.
        mpris = std::make_unique<TMprisService>(frame->Queue());
        ASSERT_TRUE(mpris->Start());
        // The helper below runs playerctl with -p quavix, which looks for this bus name.
        ASSERT_EQ(mpris->ServiceName(), QStringLiteral("org.mpris.MediaPlayer2.quavix"));

        // A connection with a name of its own is separate from the shared session connection, so
        // what the observer gets has really travelled over the bus.
        observerBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("mpris-observer")));
        ASSERT_TRUE(observerBus->isConnected());
        const QString path = QLatin1String(TMprisService::ObjectPath);
        // The subscription goes by object path and signal, not by the interface whose properties
        // changed. That name comes as the first argument and is checked at the end of the steering
        // test.
        ASSERT_TRUE(observerBus->connect(mpris->ServiceName(), path,
                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                         QStringLiteral("PropertiesChanged"), &observer,
                                         SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
        ASSERT_TRUE(observerBus->connect(mpris->ServiceName(), path,
                                         QStringLiteral("org.mpris.MediaPlayer2.Player"),
                                         QStringLiteral("Seeked"), &observer, SLOT(seeked(qlonglong))));
    }
    void TearDown() override
    {
        // The service goes before the frame because it was built on the frame's queue.
        mpris.reset();
        frame.reset();
        // Still null when SetUp was left early, for instance by a skip.
        if (observerBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("mpris-observer"));
        SetLocalResourceInstance(nullptr);
    }

    // Makes a track known in both places the player needs: the audio path goes into the local
    // store, the names into the list. The two are tied together by the id, since the TTrack itself
    // is given no path.
    void addLocal(const QString &id, double seconds, bool withCover)
    {
        const QString audio = dir.filePath(id + QStringLiteral(".mp3"));
        // The last argument differs for each track, 300, 360 and 420 for the first three, so the
        // files are not alike.
        ASSERT_TRUE(quavix::test::WriteMp3(audio, seconds, 300 + 60 * list.Count()));
        QString cover;
        if (withCover) {
            cover = dir.filePath(id + QStringLiteral(".png"));
            QImage picture(32, 32, QImage::Format_RGB32);
            picture.fill(Qt::darkCyan);
            ASSERT_TRUE(picture.save(cover));
        }
        ASSERT_TRUE(local->Store().AddLocal(id, id, {}, {}, {}, {}, cover, {}, audio, {}, 0));
        auto *t = new TTrack;
        t->TrackID = id;
        t->TrackName = QStringLiteral("歌曲 ") + id;
        // Two artists in one comma-separated text; the metadata test looks for each name on its
        // own.
        t->ArtistNameList = QStringLiteral("歌手甲,Singer B");
        t->AlbumName = QStringLiteral("专辑 ") + id;
        list.Add(t);
    }

    // Runs playerctl against our player while the event loop goes on (the player answers
    // the bus from this thread); its standard output, or a test failure.
    QString playerctl(const QStringList &arguments)
    {
        QProcess p;
        p.start(QStringLiteral("playerctl"),
                QStringList{QStringLiteral("-p"), QStringLiteral("quavix")} + arguments);
        // ASSERT returns without a value, which a function returning QString cannot do, so the
        // checks here are EXPECT and the code goes on to an end of its own.
        EXPECT_TRUE(p.waitForStarted(5000));
        // waitForFinished would block this thread, the player could not answer, and playerctl
        // would wait in vain. qWaitFor keeps handling events.
        const bool ended = QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 15000);
        EXPECT_TRUE(ended) << "playerctl " << arguments.join(QLatin1Char(' ')).toStdString()
                           << " did not end";
        if (!ended)
            p.kill();
        EXPECT_EQ(p.exitCode(), 0) << "playerctl " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                                   << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Waits for a PropertiesChanged (after the first `from`) that carries the property,
    // and returns its value.
    QVariant waitChange(const QString &property, qsizetype from, int timeout = 8000)
    {
        // Stays invalid when the time runs out, so callers check isValid or compare the value.
        // Changes that arrived before this call count as well, as long as they are at or after
        // `from`; that matters because signals can already come in while playerctl is running.
        QVariant value;
        (void)QTest::qWaitFor(
            [&] {
                for (qsizetype i = from; i < observer.changes.size(); ++i)
                    if (observer.changes[i].contains(property)) {
                        value = observer.changes[i].value(property);
                        return true;
                    }
                return false;
            },
            timeout);
        return value;
    }

    // The index by itself would not do, as it says nothing about whether the track has started.
    // PlayState is 1 while playing and 2 while paused, as the play-pause steps show.
    bool waitPlaying(int index)
    {
        return QTest::qWaitFor(
            [&] {
                return frame->CurrentIndex() == index && frame->MovieStatus() == 2 && frame->PlayState() == 1;
            },
            8000);
    }

    // Asks the engine itself, in milliseconds, so a seek is checked where it takes effect and not
    // by what the queue or the bus says of it.
    qint64 enginePosition()
    {
        return TPlayQueue::ParseNumberReply(
            frame->Engine()->CallFunction(FlashCall::Invoke(QStringLiteral("getPosition"))));
    }

    // Members are destroyed in reverse order, so the folder goes last, after the objects that use
    // its files.
    QTemporaryDir dir;
    std::unique_ptr<LResourceService> local;
    quavix::test::MessageRecorder owner;
    // The frame is given a pointer to this list, which therefore stands before it and outlives it.
    TPlayQueue::TTrackQueue list;
    std::unique_ptr<TfraPlayer> frame;
    std::unique_ptr<TMprisService> mpris;
    std::unique_ptr<QDBusConnection> observerBus;
    BusObserver observer;
};

// One long run in which each step starts from the state the last one left: the seek, for example,
// needs the first track playing again after next and previous. Moving a step means checking what
// the following ones expect.
TEST_F(MprisTest, PlayerctlSteersThePlayingQueue)
{
    addLocal(QStringLiteral("T0"), 20, true);
    addLocal(QStringLiteral("T1"), 20, false);
    addLocal(QStringLiteral("T2"), 20, false);
    // An ASSERT inside addLocal leaves only addLocal, so the test has to ask for itself whether
    // one failed.
    ASSERT_FALSE(HasFatalFailure());

    // Before anything plays the player is there, stopped, with no track.
    EXPECT_EQ(playerctl({QStringLiteral("status")}).trimmed(), QStringLiteral("Stopped"));

    frame->PlayQueue(&list, QStringLiteral("T0"));
    ASSERT_TRUE(waitPlaying(0));
    // The length arrives with the engine's report; the metadata change says so.
    const QVariant started = waitChange(QStringLiteral("Metadata"), 0);
    ASSERT_TRUE(started.isValid());

    const QString metadata = playerctl({QStringLiteral("metadata")});
    EXPECT_TRUE(metadata.contains(QStringLiteral("xesam:title"))) << metadata.toStdString();
    EXPECT_TRUE(metadata.contains(QStringLiteral("歌曲 T0"))) << metadata.toStdString();
    EXPECT_TRUE(metadata.contains(QStringLiteral("专辑 T0"))) << metadata.toStdString();
    EXPECT_TRUE(metadata.contains(QStringLiteral("歌手甲"))) << metadata.toStdString();
    EXPECT_TRUE(metadata.contains(QStringLiteral("Singer B"))) << metadata.toStdString();
    EXPECT_TRUE(metadata.contains(QStringLiteral("mpris:trackid"))) << metadata.toStdString();
    EXPECT_TRUE(metadata.contains(QStringLiteral("mpris:artUrl")) &&
                metadata.contains(QStringLiteral("file://") + dir.filePath(QStringLiteral("T0.png"))))
        << metadata.toStdString();
    // The MP3 is 20 s long; the engine's length is within a frame of it.
    const qint64 lengthUs =
        playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:length")}).trimmed().toLongLong();
    // The length is in microseconds: 20 s is 20000000, and the tolerance is 0.2 s.
    EXPECT_NEAR(double(lengthUs), 20e6, 0.2e6);

    // play-pause: the queue pauses, the bus hears it, and again it goes on.
    qsizetype mark = observer.changes.size();
    // The mark is taken before the command, since the signal may arrive while playerctl is still
    // running.
    playerctl({QStringLiteral("play-pause")});
    // Read without waiting, as the request has to be carried out by the time playerctl ends. The
    // signal takes its own way over the second connection and is waited for.
    EXPECT_EQ(frame->PlayState(), 2);
    EXPECT_EQ(waitChange(QStringLiteral("PlaybackStatus"), mark).toString(), QStringLiteral("Paused"));
    EXPECT_EQ(playerctl({QStringLiteral("status")}).trimmed(), QStringLiteral("Paused"));
    mark = observer.changes.size();
    playerctl({QStringLiteral("play-pause")});
    EXPECT_EQ(frame->PlayState(), 1);
    EXPECT_EQ(waitChange(QStringLiteral("PlaybackStatus"), mark).toString(), QStringLiteral("Playing"));

    // next and previous move through the list; each new track comes with its metadata,
    // and a track without a cover has no picture address.
    mark = observer.changes.size();
    playerctl({QStringLiteral("next")});
    ASSERT_TRUE(waitPlaying(1));
    QVariant changed = waitChange(QStringLiteral("Metadata"), mark);
    ASSERT_TRUE(changed.isValid());
    // A map inside a variant arrives from the bus as a still packed QDBusArgument, so it needs
    // qdbus_cast before its keys can be read.
    const QVariantMap next = qdbus_cast<QVariantMap>(changed);
    // waitChange returns the first metadata after the mark, so that first change must already
    // describe the new track.
    EXPECT_EQ(next.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("歌曲 T1"));
    // The key has to be absent, not present with an empty value.
    EXPECT_FALSE(next.contains(QStringLiteral("mpris:artUrl")));
    EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("title")}).trimmed(),
              QStringLiteral("歌曲 T1"));

    // A new mark keeps the change to T1 from being taken for the one that brings T0 back.
    mark = observer.changes.size();
    playerctl({QStringLiteral("previous")});
    ASSERT_TRUE(waitPlaying(0));
    changed = waitChange(QStringLiteral("Metadata"), mark);
    ASSERT_TRUE(changed.isValid());
    EXPECT_EQ(qdbus_cast<QVariantMap>(changed).value(QStringLiteral("xesam:title")).toString(),
              QStringLiteral("歌曲 T0"));

    // position 10: the engine jumps to 10 s and a Seeked signal says where.
    const qsizetype seeksBefore = observer.seeks.size();
    playerctl({QStringLiteral("position"), QStringLiteral("10")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return enginePosition() >= 10000; }, 5000)) << enginePosition();
    // Playback goes on while the test measures, so the position may be past 10 s; the 4 s of room
    // is for a slow machine.
    EXPECT_LT(enginePosition(), 14000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return observer.seeks.size() > seeksBefore; }, 5000));
    // Exactly 10 s in microseconds: the signal has to carry the position asked for, not one read
    // back while the track moves on.
    EXPECT_EQ(observer.seeks.last(), 10000000);
    const double position = playerctl({QStringLiteral("position")}).trimmed().toDouble();
    EXPECT_GE(position, 10.0);
    EXPECT_LT(position, 14.0);

    // volume 0.3: the queue, the frame's volume bar and the bus all follow.
    mark = observer.changes.size();
    playerctl({QStringLiteral("volume"), QStringLiteral("0.3")});
    // The bus counts volume from 0.0 to 1.0 and the queue in percent, so 0.3 becomes 30 and has to
    // come back as 0.3.
    EXPECT_EQ(frame->Queue()->Volume(), 30);
    EXPECT_EQ(frame->Volume(), 30);
    EXPECT_EQ(frame->imgPlayerVolum->width(), 12); // 30 % of the 40-pixel bar
    EXPECT_DOUBLE_EQ(waitChange(QStringLiteral("Volume"), mark).toDouble(), 0.3);
    // Compares two decimals only, whatever further digits playerctl prints.
    EXPECT_EQ(playerctl({QStringLiteral("volume")}).trimmed().left(4), QStringLiteral("0.30"));

    // stop, then play starts the current entry again.
    mark = observer.changes.size();
    playerctl({QStringLiteral("stop")});
    // Waiting for Stopped before asking to play keeps waitPlaying below from being satisfied by
    // the playback before the stop.
    EXPECT_EQ(waitChange(QStringLiteral("PlaybackStatus"), mark).toString(), QStringLiteral("Stopped"));
    playerctl({QStringLiteral("play")});
    EXPECT_TRUE(waitPlaying(0));

    // Every change went out on the player's interface.
    for (const QString &interface : std::as_const(observer.changeInterfaces))
        EXPECT_EQ(interface, QStringLiteral("org.mpris.MediaPlayer2.Player"));
}

TEST_F(MprisTest, StaleOrOutOfRangePositionRequestsAreIgnored)
{
    addLocal(QStringLiteral("T0"), 6, false);
    ASSERT_FALSE(HasFatalFailure());
    frame->PlayQueue(&list, QStringLiteral("T0"));
    ASSERT_TRUE(waitPlaying(0));
    // SetPosition names the track it is meant for, so that a request made for an earlier track
    // does not move the current one.
    const QString current = mpris->TrackObjectPath();
    struct Case {
        const char *what;
        QString track;
        qint64 us;
    } cases[] = {
        {"another track", TMprisService::TrackPath(QStringLiteral("T9")), 2000000},
        {"negative", current, -1},
        {"past the end", current, 60000000},
    };
    // The track lasts 6 s, so 60000000 microseconds lies well past its end. The service is called
    // directly, which lets each row choose the track path and position freely.
    for (const Case &c : cases) {
        const qsizetype before = observer.seeks.size();
        mpris->SetPosition(c.track, c.us);
        QTest::qWait(0);
        EXPECT_EQ(observer.seeks.size(), before) << c.what;
    }
    // The right track and 3 s, inside its 6 s, so this request must give a signal. It also shows
    // that the observer was listening while the rows above stayed silent.
    mpris->SetPosition(current, 3000000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !observer.seeks.isEmpty(); }, 5000));
}

// Needs no bus, so it is a plain TEST outside the fixture and runs even where the others are
// skipped.
TEST(MprisTrackPath, EveryIdentifierBecomesAValidDistinctPath)
{
    // ASCII letters and digits stay, and other UTF-8 bytes become an underscore and two hex
    // digits: 歌 is E6 AD 8C. The underscore is escaped itself, which keeps paths distinct: a-b
    // gives ta_2Db, whereas an id spelt a_2Db gives ta_5F2Db. An empty id gets the path MPRIS
    // reserves for no track.
    const struct {
        QString id, path;
    } cases[] = {
        {QStringLiteral("T0"), QStringLiteral("/org/quavix/track/tT0")},
        {QStringLiteral("a_b"), QStringLiteral("/org/quavix/track/ta_5Fb")},
        {QStringLiteral("a-b"), QStringLiteral("/org/quavix/track/ta_2Db")},
        {QStringLiteral("歌"), QStringLiteral("/org/quavix/track/t_E6_AD_8C")},
        {QString(), QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TMprisService::TrackPath(c.id), c.path);
        // QDBusObjectPath empties a path that breaks the D-Bus rules, so a text that is still
        // there is a valid path.
        EXPECT_FALSE(QDBusObjectPath(c.path).path().isEmpty()) << c.path.toStdString();
    }
}

} // namespace

#include "MprisTest.moc"
