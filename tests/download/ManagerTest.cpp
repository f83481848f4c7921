#include "client/app/Common_Config.h"
#include "client/download/DownloadManagerService.h"
#include "client/download/uHTTPDownLoadThread.h"
#include "client/p2p/LocalResourceService.h"
#include "client/p2p/NbResourceService.h"
#include "client/p2p/PeerListService.h"
#include "client/p2p/uSocketClient.h"
#include "client/p2p/uStoreFrame.h"
#include "tests/download/PeerProcess.h"
#include "tests/support/CatalogueServer.h"
#include "tests/support/ProgramFolder.h"

#include "tests/support/WaitUntil.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/statvfs.h>

using quavix::test::CatalogueServer;

namespace {

QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class Manager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        ASSERT_TRUE(app.isValid()) << app.errorText().toStdString();
        ClientConfig().System.url = QString::fromStdString(server.baseUrl());
        ClientConfig().SavePath = AppFolder() + QStringLiteral("Music/");
        HttpDefaults().connectTimeoutSec = 5;
        TSocketClient::SetDefaultStartInterval(50);
        TSocketClient::SetTimeouts(3000, 1000);
        StoreFrame::SetErrorReporter([this](const QString &t) { messages << t; });
    }
    void TearDown() override
    {
        manager.reset();
        services.reset();
        StoreFrame::SetErrorReporter({});
        TSocketClient::SetTimeouts(0, 0);
    }

    // The files of the save folder, part files and hidden ones included, by name.
    QStringList saved() const
    {
        return QDir(ClientConfig().SavePath).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // peers: "PID=HOST:PORT"; holds: "PID=RID,RID"
    void writePeerLists(const QStringList &peers, const QStringList &holds = {})
    {
        QStringList args{QStringLiteral("--data"), AppFolder() + QStringLiteral("Data")};
        for (const QString &p : peers)
            args << QStringLiteral("--peer") << p;
        for (const QString &h : holds)
            args << QStringLiteral("--holds") << h;
        ASSERT_EQ(QProcess::execute(QStringLiteral(QUAVIX_PEERLIST_EXE), args), 0);
    }

    struct Services {
        LResourceService local;
        PListService peers;
        TNRLService neighbours;
    };

    void dropManager()
    {
        manager.reset();
        services.reset();
    }

    QString dump() const { return log.join(QLatin1Char('\n')); }

    void makeManager()
    {
        dropManager();
        services = std::make_unique<Services>();
        manager = std::make_unique<TDownloadManagerService>(&services->local, &services->peers,
                                                            &services->neighbours);
        manager->OnFinished = [this](const QString &t) { finished << t; };
        manager->OnLog = [this](const QString &t) { log << t; };
    }

    TDLItem *add(const QString &rid)
    {
        auto *item = new TDLItem;
        item->RID = rid;
        manager->Items.Add(item);
        manager->StartItem(item);
        return item;
    }

    // What the catalogue delivers for a track: its details and its audio bytes.
    // The catalogue's lyric and cover of a track.
    std::pair<QByteArray, QByteArray> catalogueExtras(const QString &rid)
    {
        TDLItem probe;
        probe.RID = rid;
        EXPECT_TRUE(probe.FetchInfo());
        return {HttpGetBytes(probe.LRC.toUtf8(), 1 << 20), HttpGetBytes(probe.AlbumFace.toUtf8(), 8 << 20)};
    }

    QByteArray catalogueAudio(const QString &rid, TDLItemInfo *info = nullptr)
    {
        TDLItem probe;
        probe.RID = rid;
        EXPECT_TRUE(probe.FetchInfo());
        if (info)
            *info = probe.Info();
        return HttpGetBytes(probe.Path.toUtf8(), 64 * 1024 * 1024);
    }

    // The file requests the catalogue saw since its last reset, "path|range|status" a line.
    QString fileLog() const
    {
        return QString::fromUtf8(
            HttpGetBytes(QByteArray::fromStdString(server.hostUrl()) + "/__control/file-log", 1 << 20));
    }

    bool httpLogged(const QString &rid) const
    {
        for (const QString &l : log)
            if (l.startsWith(QStringLiteral("外网下载RID：") + rid + QStringLiteral("， 下载时间：")))
                return true;
        return false;
    }

    CatalogueServer server;
    quavix::test::ProgramFolder app; // the client's, with its configuration loaded
    std::unique_ptr<Services> services;
    std::unique_ptr<TDownloadManagerService> manager;
    QStringList finished, log, messages;
};

TEST_F(Manager, DetailFetchFillsTheItemAndCutsTheAddressAtTheSemicolon)
{
    TDLItemInfo info;
    const QByteArray audio = catalogueAudio(QStringLiteral("300004"), &info);
    EXPECT_FALSE(audio.isEmpty());
    EXPECT_FALSE(info.MName.isEmpty());
    EXPECT_FALSE(info.Artist.isEmpty());
    EXPECT_FALSE(info.Path.contains(QLatin1Char(';')));
    EXPECT_TRUE(info.Path.endsWith(QStringLiteral(".mp3")));
    EXPECT_TRUE(info.LRC.endsWith(QStringLiteral(".lrc")));
    EXPECT_TRUE(info.AlbumFace.endsWith(QStringLiteral(".jpg")));

    TDLItem unknown;
    unknown.RID = QStringLiteral("999999");
    EXPECT_FALSE(unknown.FetchInfo());
    EXPECT_EQ(unknown.RunState(), 2);
}

TEST_F(Manager, HttpDownloadFromTheCatalogueNamedByEachStyle)
{
    TDLItemInfo info;
    const QByteArray audio = catalogueAudio(QStringLiteral("300001"), &info);
    ASSERT_FALSE(audio.isEmpty());
    const QString name = CleanFileName(info.MName), artist = CleanFileName(info.Artist);
    const std::pair<int, QString> styles[] = {
        {2, name + "_" + artist}, {3, artist + "_" + name}, {0, QFileInfo(info.Path).completeBaseName()}};
    for (const auto &[style, stem] : styles) {
        SCOPED_TRACE(style);
        dropManager(); // it writes its lists back when it goes
        QDir(ClientConfig().SavePath).removeRecursively();
        QFile::remove(LocalResourcePath());
        ClientConfig().NamingStyle = style;
        finished.clear();
        log.clear();
        makeManager();
        TDLItem *item = add(QStringLiteral("300001"));
        WAIT_UNTIL(finished.size() == 1, 30000) << dump().toStdString();
        EXPECT_EQ(finished[0], info.MName + QStringLiteral("下载完成"));
        EXPECT_TRUE(item->DLFinished);
        EXPECT_EQ(item->Scheduled, 2);
        EXPECT_TRUE(httpLogged(QStringLiteral("300001")));
        const QString base = ClientConfig().SavePath + stem;
        EXPECT_EQ(item->Path, base + ".mp3");
        EXPECT_EQ(read(item->Path), audio);
        EXPECT_EQ(item->LRC, base + ".lrc");
        EXPECT_TRUE(read(item->LRC).startsWith("["));
        EXPECT_EQ(item->AlbumFace, base + ".jpg");
        EXPECT_TRUE(read(item->AlbumFace).startsWith("\xff\xd8"));
        EXPECT_EQ(services->local.FindLocalPath(QStringLiteral("300001")), item->Path);
        // The list is written off this thread, within a second of the arrival.
        WAIT_UNTIL(read(DownLoadListPath()).contains("DLFinished=\"True\""), 5000);
    }
}

TEST_F(Manager, DownloadFromAPeerThatHoldsTheTrack)
{
    PeerProcess peer;
    ASSERT_GT(peer.port(), 0);
    const QByteArray audio(3000, 'p');
    ASSERT_TRUE(peer.serve(QStringLiteral("300002"), QStringLiteral("peer-song"), audio));
    writePeerLists({QStringLiteral("1=127.0.0.1:%1").arg(peer.port())}, {QStringLiteral("1=300002")});
    makeManager();
    TDLItem *item = add(QStringLiteral("300002"));
    EXPECT_NE(item->PeerClient, nullptr);
    WAIT_UNTIL(finished.size() == 1, 20000) << dump().toStdString();
    EXPECT_TRUE(item->DLFinished);
    EXPECT_EQ(item->Scheduled, 1);
    EXPECT_EQ(item->PeerClient, nullptr);
    EXPECT_FALSE(httpLogged(QStringLiteral("300002")));
    EXPECT_EQ(item->Path, ClientConfig().SavePath + "peer-song.mp3");
    EXPECT_EQ(read(item->Path), audio);
    EXPECT_EQ(item->LRC, ClientConfig().SavePath + "peer-song.lrc");
    EXPECT_EQ(item->AlbumFace, ClientConfig().SavePath + "peer-song.jpg");
    EXPECT_EQ(read(item->AlbumFace), QByteArray("cover"));
    EXPECT_EQ(services->local.FindLocalPath(QStringLiteral("300002")), item->Path);
}

// With a companion to ask (the client's sharing companion), a track the peer files name no
// holder for waits for the answer before it gets a channel, and takes no slot meanwhile.
TEST_F(Manager, ATrackNobodyIsKnownToHoldIsAskedForFirst)
{
    PeerProcess peer;
    ASSERT_GT(peer.port(), 0);
    const QByteArray audio(2000, 'q');
    ASSERT_TRUE(peer.serve(QStringLiteral("300002"), QStringLiteral("asked-song"), audio));
    const struct {
        const char *what;
        bool answerFills; // the answer puts the peer into the files
        bool knownBefore; // the files name the holder already
        int scheduled;    // 1: from the peer, 2: over HTTP
        int asks;
    } cases[] = {
        {"the answer names a holder", true, false, 1, 1},
        {"the answer names nobody", false, false, 2, 1},
        {"a holder is known already", false, true, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dropManager();
        QDir(ClientConfig().SavePath).removeRecursively();
        QFile::remove(LocalResourcePath());
        QFile::remove(PeerListPath());
        QFile::remove(NbResourcePath());
        finished.clear();
        log.clear();
        if (c.knownBefore)
            writePeerLists({QStringLiteral("1=127.0.0.1:%1").arg(peer.port())}, {QStringLiteral("1=300002")});
        makeManager();
        std::function<void()> answer;
        int asks = 0;
        manager->AskHolders = [&](const QString &rid, std::function<void()> done) {
            if (rid != QStringLiteral("300002")) {
                done(); // nobody else is named: at once
                return;
            }
            ++asks;
            answer = std::move(done);
        };
        TDLItem *item = add(QStringLiteral("300002"));
        TDLItem *other = nullptr;
        if (c.asks > 0) {
            // While it waits nothing starts for it, and it holds no slot.
            ClientConfig().SongNum = 1;
            EXPECT_TRUE(item->AwaitingHolders);
            EXPECT_EQ(item->PeerClient, nullptr);
            EXPECT_FALSE(item->HttpPending || item->FetchPending);
            writePeerLists({}, {});
            other = add(QStringLiteral("300001"));
            WAIT_UNTIL(finished.size() == 1, 30000) << dump().toStdString();
            EXPECT_TRUE(other->DLFinished);
            ClientConfig().SongNum = 5;
            if (c.answerFills)
                writePeerLists({QStringLiteral("1=127.0.0.1:%1").arg(peer.port())},
                               {QStringLiteral("1=300002")});
            ASSERT_TRUE(bool(answer));
            answer();
            answer(); // a second call changes nothing
        }
        WAIT_UNTIL(item->DLFinished && !item->HttpPending && !item->FetchPending, 30000)
            << dump().toStdString();
        EXPECT_EQ(asks, c.asks);
        EXPECT_EQ(item->Scheduled, c.scheduled);
        EXPECT_EQ(httpLogged(QStringLiteral("300002")), c.scheduled == 2);
        if (c.scheduled == 1) {
            EXPECT_EQ(read(item->Path), audio);
        }
    }
}

TEST_F(Manager, APeerWithoutTheTrackHandsOverToTheNextPeer)
{
    PeerProcess lacking, holding;
    ASSERT_TRUE(holding.serve(QStringLiteral("300003"), QStringLiteral("second"), QByteArray(600, 's')));
    writePeerLists({QStringLiteral("1=127.0.0.1:%1").arg(lacking.port()),
                    QStringLiteral("2=127.0.0.1:%1").arg(holding.port())});
    makeManager();
    TDLItem *item = add(QStringLiteral("300003"));
    ASSERT_EQ(item->Peers.size(), 2); // no holder named: every known peer
    WAIT_UNTIL(finished.size() == 1, 20000) << dump().toStdString();
    EXPECT_EQ(item->PeerIndex, 1);
    EXPECT_EQ(item->Scheduled, 1);
    EXPECT_EQ(read(item->Path), QByteArray(600, 's'));
}

TEST_F(Manager, WhenNoPeerServesTheTrackItComesOverHttp)
{
    PeerProcess lacking;
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int deadPort = closed.serverPort();
    closed.close();
    writePeerLists({QStringLiteral("1=127.0.0.1:%1").arg(lacking.port()),
                    QStringLiteral("2=127.0.0.1:%1").arg(deadPort)});
    const QByteArray audio = catalogueAudio(QStringLiteral("300005"));
    makeManager();
    TDLItem *item = add(QStringLiteral("300005"));
    WAIT_UNTIL(finished.size() == 1, 30000) << dump().toStdString();
    EXPECT_EQ(item->Scheduled, 2);
    EXPECT_TRUE(httpLogged(QStringLiteral("300005")));
    EXPECT_EQ(read(item->Path), audio);
    EXPECT_EQ(item->PeerClient, nullptr);
}

TEST_F(Manager, APeerThatDiesMidFileIsNotAFinishedTransfer)
{
    PeerProcess dying({QStringLiteral("--die-after-blocks"), QStringLiteral("3")});
    ASSERT_TRUE(dying.serve(QStringLiteral("300006"), QStringLiteral("cut"), QByteArray(256 * 20, 'd')));
    writePeerLists({QStringLiteral("1=127.0.0.1:%1").arg(dying.port())}, {QStringLiteral("1=300006")});
    const QByteArray audio = catalogueAudio(QStringLiteral("300006"));
    makeManager();
    TDLItem *item = add(QStringLiteral("300006"));
    WAIT_UNTIL(finished.size() == 1, 30000) << dump().toStdString();
    EXPECT_FALSE(dying.running());
    EXPECT_EQ(item->Scheduled, 2);
    EXPECT_EQ(read(item->Path), audio);
    EXPECT_FALSE(QFile::exists(ClientConfig().SavePath + "cut.mp3"));
    EXPECT_TRUE(QDir(ClientConfig().SavePath)
                    .entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden)
                    .isEmpty());
}

// The part file of a peer transfer goes when the program ends in the middle of it (the
// manager goes after the event loop has ended, so nothing deferred runs any more), and one
// that a killed process left goes at the next start, whatever name the peer announced.
TEST_F(Manager, PeerPartFilesGoAtQuitAndAfterAKill)
{
    PeerProcess stalling({QStringLiteral("--silent-after-blocks"), QStringLiteral("3")});
    ASSERT_TRUE(stalling.serve(QStringLiteral("300061"), QStringLiteral("name-of-the-peers-choice"),
                               QByteArray(256 * 20, 'p')));
    writePeerLists({QStringLiteral("1=127.0.0.1:%1").arg(stalling.port())}, {QStringLiteral("1=300061")});
    TSocketClient::SetTimeouts(3000, 20000); // stays in the middle of the audio
    makeManager();
    add(QStringLiteral("300061"));
    auto parts = [] {
        return QDir(ClientConfig().SavePath)
            .entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    };
    WAIT_UNTIL(parts().size() == 1 && QFileInfo(ClientConfig().SavePath + parts()[0]).size() == 3 * 256,
               10000)
        << dump().toStdString();
    const QString part = ClientConfig().SavePath + parts()[0];
    const QString aside = ClientConfig().SavePath + QStringLiteral("aside");
    ASSERT_EQ(::link(QFile::encodeName(part).constData(), QFile::encodeName(aside).constData()), 0);

    dropManager(); // as at the end of the program: no event is handled after this
    EXPECT_EQ(parts(), QStringList());

    // A kill would have left it where it was.
    ASSERT_TRUE(QFile::rename(aside, part));
    makeManager();
    EXPECT_EQ(parts(), QStringList());
    EXPECT_EQ(manager->Items.Count(), 1);
}

TEST_F(Manager, AtMostSongNumTransfersRunAndEachArrivalStartsTheNext)
{
    ClientConfig().SongNum = 5;
    makeManager();
    QList<TDLItem *> items;
    for (int i = 1; i <= 8; ++i)
        items << add(QString::number(300010 + i));
    auto running = [&] {
        int n = 0;
        for (TDLItem *i : items)
            n += (i->FetchPending || i->HttpPending || i->PeerClient) ? 1 : 0;
        return n;
    };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(items[i]->Scheduled, i < 5 ? 1 : 0) << i;
    EXPECT_EQ(running(), 5);
    int most = 0;
    manager->OnFinished = [&](const QString &t) {
        finished << t;
        most = qMax(most, running());
    };
    WAIT_UNTIL(finished.size() == 8, 60000);
    EXPECT_LE(most, 5);
    for (TDLItem *i : items)
        EXPECT_TRUE(i->DLFinished);
}

// A fetch that is still in flight holds its slot: with one slot the second item waits, and
// further passes start neither a second fetch nor the other item.
TEST_F(Manager, AnItemWhoseDetailFetchIsInFlightCountsAsActive)
{
    ClientConfig().SongNum = 1;
    ASSERT_TRUE(server.setFault("Lyrano.Track.GetTrack", "delay", 1500, 1));
    makeManager();
    TDLItem *a = add(QStringLiteral("300021"));
    TDLItem *b = add(QStringLiteral("300022"));
    EXPECT_TRUE(a->FetchPending);
    for (int i = 0; i < 3; ++i)
        manager->Schedule();
    EXPECT_EQ(b->Scheduled, 0);
    EXPECT_FALSE(b->FetchPending);
    WAIT_UNTIL(finished.size() == 2, 30000);
    EXPECT_EQ(finished[0], a->MName + QStringLiteral("下载完成"));
}

// A catalogue that cannot answer fails the fetch; the item keeps its slot, so the next
// one in the queue does not overtake it, and its fetch is made again until it succeeds.
TEST_F(Manager, AFailedDetailFetchIsMadeAgainAndTheItemArrives)
{
    ClientConfig().SongNum = 1;
    ASSERT_TRUE(server.setFault("Lyrano.Track.GetTrack", "http500", -1, 2));
    makeManager();
    TDLItem *a = add(QStringLiteral("300023"));
    TDLItem *b = add(QStringLiteral("300024"));
    EXPECT_TRUE(a->FetchPending);
    WAIT_UNTIL(finished.size() == 2, 30000) << dump().toStdString();
    EXPECT_EQ(finished[0], a->MName + QStringLiteral("下载完成"));
    EXPECT_EQ(a->Scheduled, 2);
    EXPECT_TRUE(b->DLFinished);
}

TEST_F(Manager, PauseResumeAndBothRemovalModesWhileTransfersRun)
{
    ASSERT_TRUE(server.setFault("file", "trickle", 30));
    makeManager();
    TDLItem *paused = add(QStringLiteral("300031"));
    TDLItem *keep = add(QStringLiteral("300032"));
    TDLItem *drop = add(QStringLiteral("300033"));
    for (TDLItem *i : {paused, keep, drop})
        WAIT_UNTIL(i->HttpThread && i->HttpThread->WorkCount.load() > 0, 20000);
    const QString music = ClientConfig().SavePath;

    // Each stopped worker lets go of its part file as it ends, after the item has let go of
    // it: the save folder is looked at once all three have ended. The paused track keeps
    // its part for later; the removed ones lose theirs, whichever removal mode.
    const QPointer<THTTPDownLoadThread> pausedWorker = paused->HttpThread, keepWorker = keep->HttpThread,
                                        dropWorker = drop->HttpThread;
    manager->PauseItem(paused);
    EXPECT_EQ(paused->RunState(), 1);
    EXPECT_FALSE(paused->HttpPending);
    EXPECT_EQ(paused->HttpThread, nullptr);

    EXPECT_EQ(manager->RemoveItem(keep, 1), 1);
    EXPECT_EQ(manager->RemoveItem(drop, 2), 1);
    EXPECT_EQ(manager->Items.Count(), 1);
    WAIT_UNTIL(pausedWorker.isNull() && keepWorker.isNull() && dropWorker.isNull(), 10000);
    const QStringList left = QDir(music).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(left.size(), 1) << left.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(left[0].endsWith(QStringLiteral(".http.part"))) << left[0].toStdString();
    const qint64 keptBytes = QFileInfo(music + left[0]).size();
    EXPECT_GT(keptBytes, 0);

    ASSERT_TRUE(server.reset());
    manager->ResumeItem(paused);
    WAIT_UNTIL(finished.size() == 1, 30000) << dump().toStdString();
    EXPECT_TRUE(paused->DLFinished);
    EXPECT_TRUE(QFile::exists(paused->Path));
    EXPECT_EQ(read(paused->Path), catalogueAudio(paused->RID));
    EXPECT_TRUE(fileLog().contains(QStringLiteral("|bytes=%1-|206").arg(keptBytes)))
        << fileLog().toStdString();
    for (const QString &f : saved())
        EXPECT_FALSE(f.endsWith(QStringLiteral(".part"))) << f.toStdString();

    // Finished items: mode 1 keeps the files, mode 2 deletes them and the local record.
    TDLItem copy;
    copy.RID = paused->RID;
    copy.Path = paused->Path;
    copy.LRC = paused->LRC;
    copy.AlbumFace = paused->AlbumFace;
    copy.DLFinished = true;
    EXPECT_EQ(manager->RemoveItem(paused, 1), 0);
    EXPECT_TRUE(QFile::exists(copy.Path));
    // No longer in the list: -1, yet mode 2 still clears the files and the record.
    EXPECT_EQ(manager->RemoveItem(&copy, 2), -1);
    EXPECT_FALSE(QFile::exists(copy.Path));
    EXPECT_FALSE(QFile::exists(copy.LRC));
    EXPECT_FALSE(QFile::exists(copy.AlbumFace));
    EXPECT_TRUE(services->local.FindLocalPath(copy.RID).isEmpty());
}

TEST_F(Manager, TheListSurvivesARestartAndResumes)
{
    ASSERT_TRUE(server.setFault("file", "trickle", 30));
    makeManager();
    add(QStringLiteral("300041"));
    TDLItem *second = add(QStringLiteral("300042"));
    WAIT_UNTIL(second->HttpThread && second->HttpThread->WorkCount.load() > 0, 20000);
    manager.reset(); // saves the list and stops the transfers; the parts stay
    ASSERT_TRUE(server.reset());

    makeManager();
    ASSERT_EQ(manager->Items.Count(), 2);
    EXPECT_EQ(manager->Items[0]->RID, QStringLiteral("300041"));
    EXPECT_FALSE(manager->Items[1]->DLFinished);
    EXPECT_EQ(manager->Items[1]->RunState(), 0);
    EXPECT_TRUE(manager->Contains(QStringLiteral("300042")));
    for (const auto &i : manager->Items)
        manager->StartItem(i.get());
    WAIT_UNTIL(finished.size() == 2, 30000);
    // The interrupted track continued where it stopped.
    EXPECT_TRUE(fileLog().contains(QStringLiteral("|bytes="))) << fileLog().toStdString();
    EXPECT_EQ(read(manager->Items[1]->Path), catalogueAudio(QStringLiteral("300042")));

    manager.reset();
    makeManager();
    ASSERT_EQ(manager->Items.Count(), 2);
    EXPECT_TRUE(manager->Items[0]->DLFinished);
    EXPECT_TRUE(QFile::exists(manager->Items[1]->Path));
}

TEST_F(Manager, ALocalCopyFinishesWithoutATransfer)
{
    const QString local = AppFolder() + QStringLiteral("Shared/mine.mp3");
    QDir().mkpath(QFileInfo(local).absolutePath());
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("local audio");
    f.close();
    {
        Tt_LocalResource store;
        store.AddLocal(QStringLiteral("300051"), QStringLiteral("mine"), {}, {}, {}, {}, {}, {}, local, {},
                       0);
    }
    makeManager();
    TDLItem *item = add(QStringLiteral("300051"));
    EXPECT_TRUE(item->DLFinished);
    EXPECT_EQ(item->Path, local);
    EXPECT_EQ(item->PeerClient, nullptr);
    WAIT_UNTIL(finished.size() == 1, 20000) << dump().toStdString();
    EXPECT_EQ(read(local), QByteArray("local audio"));
    EXPECT_FALSE(httpLogged(QStringLiteral("300051")));
    EXPECT_TRUE(QDir(ClientConfig().SavePath).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(services->local.Store().Items().Count(), 1);
}

TEST_F(Manager, LoadingTheListFile)
{
    struct Case {
        const char *label;
        QByteArray file;
        QList<bool> finishedFlags;
        int message;
    };
    const Case cases[] = {
        {"flags",
         "<?xml version=\"1.0\"?><program><rool RID=\"1\" DLFinished=\"False\" beRefuse=\"2\" "
         "NeedTime=\"9\"/>"
         "<rool RID=\"2\"/><rool RID=\"3\" DLFinished=\"false\"/><x RID=\"4\" "
         "DLFinished=\"True\"/></program>",
         {false, true, true, true},
         0},
        {"broken", "<program><rool", {}, 1},
        {"empty", "", {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        dropManager();
        messages.clear();
        QDir().mkpath(AppFolder() + "Data");
        QFile::remove(DownLoadListPath() + ".bad");
        QFile f(DownLoadListPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.file);
        f.close();
        makeManager();
        ASSERT_EQ(manager->Items.Count(), c.finishedFlags.size());
        for (int i = 0; i < c.finishedFlags.size(); ++i)
            EXPECT_EQ(manager->Items[i]->DLFinished, c.finishedFlags[i]) << i;
        const QString file = QDir::toNativeSeparators(DownLoadListPath());
        EXPECT_EQ(std::count_if(messages.cbegin(), messages.cend(),
                                [&](const QString &m) {
                                    return m.startsWith(QStringLiteral("打开文件格式错误！")) &&
                                           m.contains(file + QStringLiteral(".bad"));
                                }),
                  c.message)
            << messages.join(QLatin1Char('|')).toStdString();
        if (c.message) {
            // Kept aside, byte for byte, before anything is written in its place.
            QFile kept(DownLoadListPath() + ".bad");
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), c.file);
        }
        if (!c.finishedFlags.isEmpty()) {
            EXPECT_EQ(manager->Items[0]->RunState(), 2);
            EXPECT_EQ(manager->Items[0]->NeedTime, 9);
            EXPECT_TRUE(manager->Items[1]->MName.isEmpty());
        }
        // The next save writes a readable list; the unreadable copy stays.
        EXPECT_TRUE(manager->SaveList());
        EXPECT_FALSE(Xml::Document::parseFile(DownLoadListPath()).isNull());
        EXPECT_EQ(QFileInfo::exists(DownLoadListPath() + ".bad"), c.message == 1);
    }
    dropManager();
    QFile::remove(DownLoadListPath());
    messages.clear();
    makeManager();
    EXPECT_EQ(manager->Items.Count(), 0);
    EXPECT_TRUE(messages.isEmpty());
}

// A peer that accepts and never answers, or that stops after three blocks, holds the item
// only until the idle time-out: the next peer is tried, then HTTP, and the silent peer's
// part is gone.
TEST_F(Manager, SilentPeersHandOverToTheNextPeerOrHttp)
{
    struct Case {
        const char *label;
        const char *rid;
        const char *silentAfter;
        bool nextPeerHolds;
    };
    const Case cases[] = {{"never answers", "300061", "0", false},
                          {"stops after three blocks", "300062", "3", false},
                          {"stops after three blocks, then a peer that has it", "300063", "3", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        dropManager();
        QDir(ClientConfig().SavePath).removeRecursively();
        finished.clear();
        log.clear();
        PeerProcess silent({QStringLiteral("--silent-after-blocks"), QLatin1String(c.silentAfter)});
        PeerProcess holding;
        const QString rid = QLatin1String(c.rid);
        const QByteArray peerAudio(256 * 20, 'q');
        ASSERT_TRUE(silent.serve(rid, QStringLiteral("quiet"), peerAudio));
        ASSERT_TRUE(holding.serve(rid, QStringLiteral("quiet"), peerAudio));
        QStringList peers{QStringLiteral("1=127.0.0.1:%1").arg(silent.port())};
        QStringList holds{QStringLiteral("1=") + rid};
        if (c.nextPeerHolds) {
            peers << QStringLiteral("2=127.0.0.1:%1").arg(holding.port());
            holds << QStringLiteral("2=") + rid;
        }
        writePeerLists(peers, holds);
        const QByteArray audio = c.nextPeerHolds ? peerAudio : catalogueAudio(rid);
        makeManager();
        TDLItem *item = add(rid);
        EXPECT_NE(item->PeerClient, nullptr);
        WAIT_UNTIL(finished.size() == 1, 30000) << dump().toStdString();
        EXPECT_TRUE(silent.running());
        EXPECT_EQ(item->Scheduled, c.nextPeerHolds ? 1 : 2);
        EXPECT_EQ(httpLogged(rid), !c.nextPeerHolds);
        EXPECT_EQ(read(item->Path), audio);
        for (const QString &f : saved()) {
            if (!c.nextPeerHolds) {
                EXPECT_FALSE(f.startsWith(QStringLiteral("quiet"))) << f.toStdString();
            }
            EXPECT_FALSE(f.endsWith(QStringLiteral(".part"))) << f.toStdString();
        }
    }
}

// The peer has the audio but neither lyric nor cover: the audio comes from the peer and is
// kept, the two extras come over HTTP beside it, and the track is recorded whole.
TEST_F(Manager, APeerWithoutLyricAndCoverGivesTheAudioAndHttpTheRest)
{
    PeerProcess peer;
    const QString rid = QStringLiteral("300053");
    const QByteArray audio(256 * 5 + 3, 'a');
    ASSERT_TRUE(peer.serve(rid, QStringLiteral("bare"), audio));
    ASSERT_TRUE(QFile::remove(peer.folder() + "/Music/bare.lrc"));
    ASSERT_TRUE(QFile::remove(peer.folder() + "/Music/bare.jpg"));
    writePeerLists({QStringLiteral("1=127.0.0.1:%1").arg(peer.port())}, {QStringLiteral("1=") + rid});
    const auto [lyric, cover] = catalogueExtras(rid);
    ASSERT_FALSE(lyric.isEmpty());
    ASSERT_FALSE(cover.isEmpty());
    makeManager();
    TDLItem *item = add(rid);
    WAIT_UNTIL(finished.size() == 1 && !item->HttpPending && !item->FetchPending, 30000)
        << dump().toStdString();
    const QString base = ClientConfig().SavePath + QStringLiteral("bare");
    EXPECT_EQ(item->Scheduled, 1);
    EXPECT_FALSE(httpLogged(rid));
    EXPECT_EQ(item->Path, base + ".mp3");
    EXPECT_EQ(read(item->Path), audio);
    EXPECT_EQ(item->LRC, base + ".lrc");
    EXPECT_EQ(read(item->LRC), lyric);
    EXPECT_EQ(item->AlbumFace, base + ".jpg");
    EXPECT_EQ(read(item->AlbumFace), cover);
    EXPECT_EQ(saved(), (QStringList{"bare.jpg", "bare.lrc", "bare.mp3"}));
    const TLocalResourceItem *r = services->local.Store().FindLocal(rid);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Path, item->Path);
    EXPECT_EQ(r->LrcPath, item->LRC);
    EXPECT_EQ(r->IconPath, item->AlbumFace);
    EXPECT_EQ(services->local.Store().Items().Count(), 1);
    EXPECT_EQ(finished.size(), 1);
}

// A local record whose file was deleted is no local copy: it goes, and the track comes
// again.
TEST_F(Manager, AStaleLocalRecordIsDroppedAndTheTrackFetchedAgain)
{
    const QString rid = QStringLiteral("300054");
    {
        Tt_LocalResource store;
        store.AddLocal(rid, QStringLiteral("gone"), {}, {}, {}, {}, {}, {}, AppFolder() + "Music/gone.mp3",
                       {}, 0);
    }
    const QByteArray audio = catalogueAudio(rid);
    makeManager();
    TDLItem *item = add(rid);
    EXPECT_FALSE(item->DLFinished);
    WAIT_UNTIL(finished.size() == 1, 30000) << dump().toStdString();
    EXPECT_EQ(item->Scheduled, 2);
    EXPECT_EQ(read(item->Path), audio);
    EXPECT_EQ(services->local.Store().Items().Count(), 1);
    EXPECT_EQ(services->local.FindLocalPath(rid), item->Path);
}

// At start, the numbered part files of single transfers that a crash left for the list's
// tracks go, and so do resumable parts whose track has arrived or left the list; the
// resumable part of a track still to come stays, and so does every file that is no part
// file of ours.
TEST_F(Manager, StalePartFilesGoAtStartAndResumablePartsOfTheListStay)
{
    QDir().mkpath(AppFolder() + "Data");
    QFile list(DownLoadListPath());
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><program>"
        "<rool RID=\"300091\" MName=\"夜 曲\" Artist=\"歌手\" Path=\"http://h/a/300091.mp3\" "
        "DLFinished=\"False\"/>"
        "<rool RID=\"300092\" Path=\"/elsewhere/peer.mp3\" LRC=\"/elsewhere/peer.lrc\" DLFinished=\"True\"/>"
        "</program>");
    list.close();
    const QString music = ClientConfig().SavePath;
    QDir().mkpath(music);
    const QStringList stale{"夜曲_歌手.mp3.12.part",       "歌手_夜曲.jpg.3.part",
                            "300091.mp3.7.part",           "peer.lrc.40.part",
                            "peer.mp3.5000.http.part",     "gone.mp3.5000.http.part",
                            "夜曲_歌手.mp3.5000.http.part"};
    const QStringList kept{"夜曲_歌手.mp3",
                           "other.mp3.4.part",
                           "notes.part",
                           "夜曲_歌手.mp3.part",
                           "夜曲_歌手.wav.5000.http.part",
                           "300091.mp3.123.http.part"};
    for (const QString &f : stale + kept) {
        QFile file(music + f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    makeManager();
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(saved(), expected);
}

// A track travels whole from client to client: A gets it over HTTP, B from A's peer file
// service, C from B's. Files, lyrics and covers are the same bytes everywhere, each save
// folder holds the track's three files and nothing else, and no client used HTTP but A.
TEST_F(Manager, ATrackTravelsWholeThroughAChainOfThreeClients)
{
    const QString rid = QStringLiteral("300055");
    QTemporaryDir folders[3];
    std::unique_ptr<PeerProcess> servers[3];
    QStringList files[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        dropManager();
        finished.clear();
        log.clear();
        SetAppFolder(folders[i].path());
        ClientConfig().SavePath = AppFolder() + QStringLiteral("Music/");
        if (i > 0)
            writePeerLists({QStringLiteral("1=127.0.0.1:%1").arg(servers[i - 1]->port())},
                           {QStringLiteral("1=") + rid});
        makeManager();
        TDLItem *item = add(rid);
        WAIT_UNTIL(finished.size() == 1 && !item->HttpPending && !item->FetchPending, 30000)
            << dump().toStdString();
        EXPECT_EQ(item->Scheduled, i == 0 ? 2 : 1);
        EXPECT_EQ(httpLogged(rid), i == 0);
        files[i] = {item->Path, item->LRC, item->AlbumFace};
        QStringList names;
        for (const QString &f : files[i])
            names << QFileInfo(f).fileName();
        names.sort();
        EXPECT_EQ(saved(), names);
        const TLocalResourceItem *r = services->local.Store().FindLocal(rid);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(QStringList({r->Path, r->LrcPath, r->IconPath}), files[i]);
        dropManager();
        servers[i] = std::make_unique<PeerProcess>(folders[i].path(), QStringList{});
        ASSERT_GT(servers[i]->port(), 0);
    }
    for (int k = 0; k < 3; ++k) {
        const QByteArray original = read(files[0][k]);
        EXPECT_FALSE(original.isEmpty()) << k;
        EXPECT_EQ(read(files[1][k]), original) << k;
        EXPECT_EQ(read(files[2][k]), original) << k;
    }
    SetAppFolder(app.path());
}

} // namespace

// The part of a paused track stays while it is in the list and goes with it, in either
// removal mode.
TEST_F(Manager, RemovingAnUnfinishedTrackDropsItsPart)
{
    QDir().mkpath(AppFolder() + "Data");
    QFile list(DownLoadListPath());
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("<?xml version=\"1.0\" encoding=\"utf-8\"?><program>"
               "<rool RID=\"300093\" MName=\"晚风\" Artist=\"歌手\" Path=\"http://h/a/300093.mp3\" "
               "DLFinished=\"False\" beRefuse=\"1\"/>"
               "<rool RID=\"300094\" MName=\"晨光\" Artist=\"歌手\" Path=\"http://h/a/300094.mp3\" "
               "DLFinished=\"False\" beRefuse=\"1\"/>"
               "</program>");
    list.close();
    ClientConfig().NamingStyle = 2;
    const QString music = ClientConfig().SavePath;
    QDir().mkpath(music);
    const QStringList parts{"晚风_歌手.mp3.9000.http.part", "晨光_歌手.mp3.9000.http.part"};
    for (const QString &f : parts) {
        QFile file(music + f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("some bytes");
    }
    makeManager();
    EXPECT_EQ(saved(), parts);
    EXPECT_EQ(manager->RemoveItem(manager->Items[0], 1), 0);
    EXPECT_EQ(saved(), QStringList{parts[1]});
    EXPECT_EQ(manager->RemoveItem(manager->Items[0], 2), 0);
    EXPECT_EQ(saved(), QStringList());
}

// The save folder on a small file system of its own. Each track that finds no room says
// so and leaves no part file, and once space is free again later tracks arrive without a
// restart, a failed one too.
TEST_F(Manager, AFullDiskNamesTheFailureAndLeavesNoPartBehind)
{
    std::vector<std::pair<qint64, QString>> bySize; // audio size, track
    for (int rid = 300001; rid <= 300012; ++rid)
        bySize.emplace_back(catalogueAudio(QString::number(rid)).size(), QString::number(rid));
    std::sort(bySize.begin(), bySize.end());
    // Less room than the smallest audio file takes.
    const qint64 room = 16 * 1024;
    ASSERT_GT(bySize.front().first, room);

    const QString music = ClientConfig().SavePath;
    ASSERT_TRUE(QDir().mkpath(music));
    const QByteArray mount = "mount -t tmpfs -o size=4m tmpfs '" + QFile::encodeName(music) + "' 2>/dev/null";
    if (std::system(mount.constData()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        QByteArray at;
        ~Unmount()
        {
            const QByteArray cmd = "umount '" + at + "'";
            if (std::system(cmd.constData()) != 0)
                ADD_FAILURE() << "cannot unmount " << at.constData();
        }
    } unmount{QFile::encodeName(music)};
    // A filler takes all but `room`.
    const QString filler = music + QStringLiteral("filler");
    {
        struct statvfs fs {};
        ASSERT_EQ(::statvfs(QFile::encodeName(music).constData(), &fs), 0);
        const qint64 fill = qint64(fs.f_bavail) * qint64(fs.f_frsize) - room;
        QFile f(filler);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(QByteArray(fill, 'f')), fill);
    }

    ClientConfig().SongNum = 3;
    QStringList reasons;
    makeManager();
    QObject::connect(
        manager.get(), &TDownloadManagerService::ItemFailed,
        [&](TDLItem *item, const QString &reason) { reasons << item->RID + QLatin1Char(' ') + reason; });
    TDLItem *first = add(bySize[0].second);
    TDLItem *second = add(bySize[1].second);
    WAIT_UNTIL(reasons.size() == 2, 30000) << dump().toStdString();
    for (TDLItem *item : {first, second}) {
        SCOPED_TRACE(item->RID.toStdString());
        EXPECT_TRUE(reasons.contains(item->RID + QStringLiteral(" 保存文件夹所在磁盘空间不足")))
            << reasons.join('|').toStdString();
        EXPECT_TRUE(item->OutOfSpace());
        EXPECT_FALSE(item->DLFinished);
    }
    WAIT_UNTIL(!first->HttpThread && !second->HttpThread, 10000);
    EXPECT_EQ(saved(), QStringList{QStringLiteral("filler")});

    // Space is free again: a new track arrives, and so does a failed one started anew.
    ASSERT_TRUE(QFile::remove(filler));
    TDLItem *later = add(bySize[2].second);
    WAIT_UNTIL(finished.size() == 1, 30000) << dump().toStdString() << " " << saved().join(' ').toStdString();
    EXPECT_TRUE(later->DLFinished);
    EXPECT_EQ(QFileInfo(later->Path).size(), bySize[2].first);
    first->SetRunState(0);
    EXPECT_FALSE(first->OutOfSpace());
    manager->StartItem(first);
    WAIT_UNTIL(finished.size() == 2, 30000) << dump().toStdString() << " " << saved().join(' ').toStdString();
    EXPECT_EQ(QFileInfo(first->Path).size(), bySize[0].first);
    for (const QString &f : saved())
        EXPECT_FALSE(f.endsWith(QStringLiteral(".part"))) << f.toStdString();
    dropManager();
}

namespace {

// Audio files already on disk and recorded as local copies: each such track finishes
// without a transfer, so that many finish within a second or two.
void writeLocalCopies(int from, int count)
{
    const QString shared = AppFolder() + QStringLiteral("Shared/");
    QDir().mkpath(shared);
    Tt_LocalResource store;
    for (int i = from; i < from + count; ++i) {
        const QString audio = shared + QStringLiteral("t%1.mp3").arg(i);
        QFile f(audio);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("local audio");
        auto *r = new TLocalResourceItem;
        r->RID = QString::number(400000 + i);
        r->MName = QStringLiteral("t%1").arg(i);
        r->Path = audio;
        store.Items().Add(r);
    }
    store.MarkChanged();
    ASSERT_TRUE(store.SaveStore());
}

// The list file as a reader finds it: RID -> DLFinished, or nothing when it cannot be parsed.
std::map<QString, QString> listedFinished(bool *parsed = nullptr)
{
    std::map<QString, QString> out;
    const Xml::Document doc = Xml::Document::parseFile(DownLoadListPath());
    if (parsed)
        *parsed = !doc.isNull() && !doc.root().isNull();
    if (doc.isNull() || doc.root().isNull())
        return out;
    for (const Xml::Node &n : doc.root().children("rool"))
        out[n.attribute("RID")] = n.attribute("DLFinished");
    return out;
}

int countFinished(const std::map<QString, QString> &listed)
{
    return int(std::count_if(listed.begin(), listed.end(), [](const auto &e) { return e.second == "True"; }));
}

// Counts the writes of a file of a folder as inotify reports them: each write creates a
// temporary copy of its own beside the file, "<name>.XXXXXX" (identical successive events,
// such as the renames into place, are merged by inotify; these never are).
class WriteCounter {
public:
    WriteCounter(const QString &folder, const QString &name) : m_name(name.toUtf8() + '.')
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE);
    }
    ~WriteCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0; }
    int count()
    {
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                if (e->len > 0 && QByteArray(e->name).startsWith(m_name))
                    ++m_count;
                at += ssize_t(sizeof(inotify_event)) + e->len;
            }
        }
        return m_count;
    }

private:
    QByteArray m_name;
    int m_fd = -1;
    int m_count = 0;
};

} // namespace

// Two hundred tracks finishing within a few seconds: the list is written about once a
// second, not once a track, each write complete and readable, and the last changes reach
// the file both while the client runs on and when it quits right after the last arrival.
TEST_F(Manager, ABurstOfFinishedTracksIsWrittenOnceASecondAndWholeAtExit)
{
    constexpr int Tracks = 200;
    writeLocalCopies(0, Tracks);
    ClientConfig().SongNum = 5;
    for (const bool quitAtOnce : {false, true}) {
        SCOPED_TRACE(quitAtOnce ? "quit right after the last arrival" : "running on");
        QFile::remove(DownLoadListPath());
        finished.clear();
        makeManager();
        WriteCounter writes(AppFolder() + QStringLiteral("Data"), QStringLiteral("DownLoadList.xml"));
        ASSERT_TRUE(writes.isValid());
        const auto began = std::chrono::steady_clock::now();
        for (int i = 0; i < Tracks; ++i)
            add(QString::number(400000 + i));
        WAIT_UNTIL(finished.size() == Tracks, 60000) << "saw " << finished.size() << "\n"
                                                     << dump().toStdString();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // One write a second of arrivals, one at once for the first, and one for the rest.
        EXPECT_LE(writes.count(), int(seconds) + 2) << "over " << seconds << " s";
        if (quitAtOnce) {
            dropManager();
        } else {
            WAIT_UNTIL(countFinished(listedFinished()) == Tracks, 5000)
                << "saw " << countFinished(listedFinished());
        }
        bool parsed = false;
        const auto listed = listedFinished(&parsed);
        EXPECT_TRUE(parsed);
        EXPECT_EQ(int(listed.size()), Tracks);
        EXPECT_EQ(countFinished(listed), Tracks);
        dropManager();
    }
}

// A client killed while tracks keep finishing loses at most about the last second of them:
// every track that arrived well over a second before the kill is in the list it left, and
// that list is whole.
TEST_F(Manager, AKilledClientLosesAtMostTheLastSecondOfFinishedTracks)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::SeparateChannels);
    client.setProgram(QStringLiteral(QUAVIX_LIST_KEEPER_EXE));
    client.setArguments(
        {AppFolder(), QString::fromStdString(server.baseUrl()), QStringLiteral("400"), QStringLiteral("25")});
    client.start();
    ASSERT_TRUE(client.waitForStarted(10000));
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<QString, Clock::time_point>> arrivals;
    auto readArrivals = [&] {
        while (client.canReadLine()) {
            const QByteArray line = client.readLine().trimmed();
            if (line.startsWith("arrived "))
                arrivals.emplace_back(QString::fromUtf8(line.mid(8)), Clock::now());
        }
    };
    // Killed in the middle of the stream, well after the first second.
    WAIT_UNTIL((readArrivals(), arrivals.size() >= 100 || client.state() != QProcess::Running), 60000)
        << "saw " << arrivals.size() << " arrivals; " << client.readAllStandardError().toStdString();
    ASSERT_EQ(client.state(), QProcess::Running) << client.readAllStandardError().toStdString();
    const auto killedAt = Clock::now();
    ::kill(pid_t(client.processId()), SIGKILL);
    ASSERT_TRUE(client.waitForFinished(10000));
    readArrivals();

    // Every write of the list ends by a rename: whatever the kill hit, the file is whole.
    bool parsed = false;
    const auto listed = listedFinished(&parsed);
    ASSERT_TRUE(parsed) << read(DownLoadListPath()).left(300).toStdString();
    int old = 0;
    for (const auto &[rid, at] : arrivals) {
        if (killedAt - at <= std::chrono::milliseconds(1500))
            continue;
        ++old;
        EXPECT_EQ(listed.count(rid) ? listed.at(rid) : QStringLiteral("-"), QStringLiteral("True"))
            << rid.toStdString() << " arrived "
            << std::chrono::duration_cast<std::chrono::milliseconds>(killedAt - at).count()
            << " ms before the kill";
    }
    EXPECT_GT(old, 20) << "the client ran too short for the check";
}

// Tracks that arrive over HTTP become local copies: their records reach LocalRecource.xml
// with the download list, about once a second, not the whole store per track, and none is
// missing while the client runs or after it quit.
TEST_F(Manager, ArrivedTracksReachTheLocalStoreFileOnceASecond)
{
    ClientConfig().SongNum = 5;
    makeManager();
    WriteCounter writes(AppFolder() + QStringLiteral("Data"), QStringLiteral("LocalRecource.xml"));
    ASSERT_TRUE(writes.isValid());
    const auto began = std::chrono::steady_clock::now();
    QStringList rids;
    for (int i = 1; i <= 10; ++i) {
        rids << QString::number(300010 + i);
        add(rids.back());
    }
    WAIT_UNTIL(finished.size() == 10, 60000) << "saw " << finished.size() << "\n" << dump().toStdString();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LE(writes.count(), int(seconds) + 2) << "over " << seconds << " s";
    auto stored = [] {
        QStringList out;
        const Xml::Document doc = Xml::Document::parseFile(LocalResourcePath());
        if (!doc.isNull() && !doc.root().isNull())
            for (const Xml::Node &n : doc.root().children("rool"))
                out << n.attribute("RID");
        out.sort();
        return out;
    };
    WAIT_UNTIL(stored() == rids, 5000) << "saw " << stored().join(' ').toStdString();
    dropManager();
    EXPECT_EQ(stored(), rids);
}
