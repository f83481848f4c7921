/*
 * Runs the HTTP download worker of a list item against a local server and checks the files, the
 * item's fields and the number of requests. A test fills an item with server addresses, starts the
 * worker and waits for OnHttpFinished; after a success Path, LRC and AlbumFace hold local file
 * names instead of addresses. RunState tells the outcome: 0 after a success, 2 after a failure,
 * while a test sets 1 itself to stop a transfer. Tests that need the worker in mid-transfer watch
 * its WorkMax and WorkCount counters.
 */
#include "client/app/Common_Config.h"
#include "client/download/uDownLoadItem.h"
#include "client/download/uHTTPDownLoadThread.h"
#include "tests/support/HttpServer.h"

#include "tests/support/WaitUntil.h"
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using quavix::test::HttpAnswer;

// Gives each test its own temporary program folder and server. The client configuration is reached
// through global functions, so SetUp resets it before it puts in the values these tests need.
class HttpWorker : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetAppFolder(dir.path());
        ResetClientConfig();
        ClientConfig().SavePath = save();
        HttpDefaults().connectTimeoutSec = 5;
        server.answer("/f/x.mp3", HttpAnswer::ok(QByteArray::fromStdString(audio)));
        server.answer("/f/words.lrc", HttpAnswer::ok("[00:01.00]line"));
        server.answer("/f/pic.jpg", HttpAnswer::ok("JPEG"));
    }
    QString save() const { return dir.path() + QStringLiteral("/Music/"); }
    // Hidden files are listed too, so that a leftover under a dot name would show up. A save
    // folder that does not exist gives an empty list.
    QStringList saved() const { return QDir(save()).entryList(QDir::Files | QDir::Hidden); }
    // A file that cannot be opened reads as empty, so a comparison with non-empty content also
    // proves that the file exists.
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Starts the worker and waits for its end as the manager would see it.
    void run(TDLItem &item, bool extrasOnly, int timeoutMs = 15000)
    {
        bool ended = false;
        // Set before the start, so that the end of a very quick worker is not missed.
        item.OnHttpFinished = [&ended] { ended = true; };
        item.StartHttp(extrasOnly);
        WAIT_UNTIL(ended, timeoutMs);
    }
    void fill(TDLItem &item)
    {
        item.RID = QStringLiteral("1");
        // Name and artist hold characters that the saved names lose: "A/B: C?" becomes "ABC" and
        // "D “E”" becomes "DE".
        item.MName = QStringLiteral("A/B: C?");
        item.Artist = QStringLiteral("D “E”");
        item.Path = server.url(QStringLiteral("/f/x.mp3"));
        item.LRC = server.url(QStringLiteral("/f/words.lrc"));
        item.AlbumFace = server.url(QStringLiteral("/f/pic.jpg"));
    }

    QTemporaryDir dir;
    quavix::test::HttpServer server;
    // The tail differs from the rest, so a file cut short or joined wrongly does not compare
    // equal.
    const std::string audio = std::string(100000, 'a') + "end";
};

TEST_F(HttpWorker, NamesTheFilesByNamingStyleAndPutsLyricAndCoverBeside)
{
    // Style 2 puts the name first and 3 the artist; 0 and the unknown 7 both take the stem from
    // the address, so /f/x.mp3 gives "x".
    const std::pair<int, QString> styles[] = {{2, "ABC_DE"}, {3, "DE_ABC"}, {0, "x"}, {7, "x"}};
    for (const auto &[style, stem] : styles) {
        SCOPED_TRACE(style);
        // Styles 0 and 7 share the stem "x". Without this the last round would find the file of
        // the one before and take it without fetching.
        QDir(save()).removeRecursively();
        ClientConfig().NamingStyle = style;
        TDLItem item;
        fill(item);
        run(item, false);
        EXPECT_EQ(item.RunState(), 0);
        EXPECT_TRUE(item.HttpDone);
        EXPECT_EQ(item.Path, save() + stem + ".mp3");
        EXPECT_EQ(item.LRC, save() + stem + ".lrc");
        EXPECT_EQ(item.AlbumFace, save() + stem + ".jpg");
        EXPECT_EQ(read(item.Path), QByteArray::fromStdString(audio));
        EXPECT_EQ(read(item.LRC), QByteArray("[00:01.00]line"));
        EXPECT_EQ(read(item.AlbumFace), QByteArray("JPEG"));
        // Exactly audio, lyric and cover: no part file is left behind.
        EXPECT_EQ(saved().size(), 3) << saved().join(',').toStdString();
        EXPECT_EQ(item.LastAudioFile, item.Path);
        EXPECT_FALSE(item.LastHttpExtrasOnly);
    }
}

TEST_F(HttpWorker, AnExistingTargetIsTakenWithoutFetching)
{
    QDir().mkpath(save());
    QFile f(save() + "ABC_DE.mp3");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("already");
    f.close();
    TDLItem item;
    fill(item);
    run(item, false);
    // The address is never asked and the old content stays, although it differs from what the
    // server would send. The item still gets the local path, and its lyric is placed beside it.
    EXPECT_EQ(server.hits("/f/x.mp3"), 0);
    EXPECT_EQ(item.Path, save() + "ABC_DE.mp3");
    EXPECT_EQ(read(item.Path), QByteArray("already"));
    EXPECT_EQ(item.ElapsedSeconds(), 0);
    EXPECT_EQ(item.LRC, save() + "ABC_DE.lrc");
}

TEST_F(HttpWorker, FiveFailuresEndTheWorkerFailedWithNothingLeftOnDisk)
{
    TDLItem item;
    fill(item);
    item.Path = server.url(QStringLiteral("/f/missing.mp3"));
    // Without lyric and cover addresses only the audio is in play, so the save folder must end up
    // empty.
    item.LRC.clear();
    item.AlbumFace.clear();
    run(item, false, 20000);
    EXPECT_EQ(item.RunState(), 2);
    EXPECT_EQ(server.hits("/f/missing.mp3"), 5);
    EXPECT_TRUE(saved().isEmpty()) << saved().join(',').toStdString();
    // The item keeps its address after the failure; Path turns into a file name only when the
    // track is there.
    EXPECT_EQ(item.Path, server.url(QStringLiteral("/f/missing.mp3")));
}

// Without a download address there is nothing to fetch; the worker gives up like after
// failed transfers instead of holding its download slot for ever.
TEST_F(HttpWorker, AnItemWithoutDownloadAddressFailsInsteadOfPollingForEver)
{
    TDLItem item;
    fill(item);
    item.Path.clear();
    run(item, false, 20000);
    EXPECT_EQ(item.RunState(), 2);
}

// A stopped transfer keeps what it got in its resumable part file, never under the track's
// own name.
TEST_F(HttpWorker, StoppingDuringATransferEndsItAndKeepsOnlyTheResumablePart)
{
    server.answer("/f/slow.mp3", HttpAnswer::trickle(QByteArray(200000, 's'), 64, 20));
    TDLItem item;
    fill(item);
    item.Path = server.url(QStringLiteral("/f/slow.mp3"));
    bool ended = false;
    item.OnHttpFinished = [&ended] { ended = true; };
    item.StartHttp(false);
    THTTPDownLoadThread *worker = item.HttpThread.data();
    ASSERT_NE(worker, nullptr);
    // WorkMax becomes the full size of 200000 once the server has announced it. Waiting for that
    // and then for the first bytes puts the checks below in mid-transfer. They come before the
    // stop, as the worker may be gone after it.
    WAIT_UNTIL(worker->WorkMax.load() == qint64(200000), 10000);
    WAIT_UNTIL(worker->WorkCount.load() > 0, 10000);
    EXPECT_GE(worker->PercentDone(), 0);
    EXPECT_LT(worker->PercentDone(), 100);
    EXPECT_FALSE(worker->FileInProgress().isEmpty());
    item.SetRunState(1);
    WAIT_UNTIL(ended, 5000);
    // The part is named after the target file and the full size, here 200000 bytes, not after the
    // bytes received so far.
    EXPECT_EQ(saved(), QStringList{"ABC_DE.mp3.200000.http.part"}) << saved().join(',').toStdString();
    const QByteArray kept = read(save() + "ABC_DE.mp3.200000.http.part");
    EXPECT_GT(kept.size(), 0);
    // How much arrived before the stop depends on timing, so the part is compared with a run of
    // its own length.
    EXPECT_EQ(kept, QByteArray(kept.size(), 's'));
    EXPECT_EQ(item.Path, server.url(QStringLiteral("/f/slow.mp3")));
}

// A stopped worker may still be ending while the next one for the same track (the item
// resumed, or the list loaded again) writes: the second does not wait for ever for the
// first's part file but writes one of its own, gets the track at its first attempt, and
// what the first kept goes once the track is there.
TEST_F(HttpWorker, AWorkerStoppedWhileTheNextOneWritesTheSameTrackLeavesItAlone)
{
    const std::string body = std::string(64000, 'b') + "end";
    server.answer("/f/both.mp3", HttpAnswer::trickle(QByteArray::fromStdString(body), 64, 2));
    TDLItem item;
    fill(item);
    item.Path = server.url(QStringLiteral("/f/both.mp3"));
    item.StartHttp(false);
    // Guarded pointers, because a worker is deleted after its end; the pointer turning null is how
    // the test sees that it has gone.
    const QPointer<THTTPDownLoadThread> first = item.HttpThread;
    ASSERT_FALSE(first.isNull());
    // The first worker has to be writing already, or the second would not meet a track in use.
    WAIT_UNTIL(first->WorkCount.load() > 0, 10000);

    bool ended = false;
    item.OnHttpFinished = [&ended] { ended = true; };
    item.StartHttp(false);
    const QPointer<THTTPDownLoadThread> second = item.HttpThread;
    WAIT_UNTIL(second->WorkCount.load() > 0, 10000);
    // The first may have ended by itself already (it lets go of the track once the second
    // writes it).
    if (first)
        first->requestInterruption();
    WAIT_UNTIL(first.isNull(), 10000);

    WAIT_UNTIL(ended, 20000);
    EXPECT_EQ(item.RunState(), 0);
    // One request from each worker: the second needed no further attempt.
    EXPECT_EQ(server.hits("/f/both.mp3"), 2);
    EXPECT_EQ(item.Path, save() + "ABC_DE.mp3");
    EXPECT_EQ(read(item.Path), QByteArray::fromStdString(body));
    // An exact list, in QDir's default order by name, so a part left by either worker would fail
    // it.
    EXPECT_EQ(saved(), QStringList({"ABC_DE.jpg", "ABC_DE.lrc", "ABC_DE.mp3"}))
        << saved().join(',').toStdString();
}

TEST_F(HttpWorker, ExtrasOnlyFetchesLyricAndCoverBesideAnExistingFile)
{
    // The folder lies outside the save folder and the name follows no naming style, so the paths
    // below show that the extras are named after the audio file itself.
    const QString local = dir.path() + QStringLiteral("/elsewhere/song.mp3");
    QDir().mkpath(QFileInfo(local).absolutePath());
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    TDLItem item;
    fill(item);
    item.Path = local;
    // Half a minute back, so that a start time set anew by the worker could not pass for the old
    // one.
    const QDateTime started = QDateTime::currentDateTime().addSecs(-30);
    item.StartTime = started;
    run(item, true);
    EXPECT_EQ(server.hits("/f/x.mp3"), 0);
    EXPECT_EQ(item.LRC, dir.path() + "/elsewhere/song.lrc");
    EXPECT_EQ(item.AlbumFace, dir.path() + "/elsewhere/song.jpg");
    EXPECT_EQ(read(item.AlbumFace), QByteArray("JPEG"));
    EXPECT_EQ(item.StartTime, started);
    EXPECT_TRUE(item.LastHttpExtrasOnly);
}

TEST_F(HttpWorker, SpeedSampleAndPercent)
{
    TDLItem item;
    // Never started: the counters are set by hand, so the results depend on no timing. With
    // WorkMax still unset the percentage is 0.
    THTTPDownLoadThread worker(&item, false);
    EXPECT_EQ(worker.PercentDone(), 0);
    worker.WorkMax = 1000;
    worker.WorkCount = 125; // 12.5 % rounds to 12
    EXPECT_EQ(worker.PercentDone(), 12);
    worker.WorkCount = 135;
    // 13.5 goes up to 14 while 12.5 went down to 12: halves round to the even number.
    EXPECT_EQ(worker.PercentDone(), 14);
    // Each sample takes the growth since the previous one and divides it by 500. The first counts
    // from zero, 135 / 500; the next gives (635 - 135) / 500 = 1. Calling it therefore changes
    // what the next call returns.
    EXPECT_DOUBLE_EQ(worker.SpeedSample(), 135.0 / 500.0);
    worker.WorkCount = 635;
    EXPECT_DOUBLE_EQ(worker.SpeedSample(), 1.0);
}

} // namespace
