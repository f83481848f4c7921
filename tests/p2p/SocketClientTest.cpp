#include "client/app/Common_Config.h"
#include "client/p2p/LocalResourceService.h"
#include "client/p2p/uSocketClient.h"
#include "services/peer/PeerFileService.h"

#include "tests/support/WaitUntil.h"
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A peer whose answers a test writes: every NUL-terminated message of the client is
// recorded and handed to the script.
class ScriptedPeer : public QObject {
public:
    using Script = std::function<void(QTcpSocket *, const QByteArray &)>;
    explicit ScriptedPeer(Script s) : script(std::move(s))
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *sock = server.nextPendingConnection();
            connect(sock, &QTcpSocket::readyRead, this, [this, sock] {
                pending += sock->readAll();
                qsizetype z;
                while ((z = pending.indexOf('\0')) >= 0) {
                    const QByteArray m = pending.left(z);
                    pending.remove(0, z + 1);
                    received << m;
                    if (script)
                        script(sock, m);
                }
            });
        });
    }
    int port() const { return server.serverPort(); }
    static void say(QTcpSocket *s, const QByteArray &text) { s->write(text + QByteArray(1, '\0')); }
    static void block(QTcpSocket *s, int size, char fill = 'x') { s->write(QByteArray(size, fill)); }

    QTcpServer server;
    Script script;
    QByteArray pending;
    QList<QByteArray> received;
};

// One client asking a peer on this computer for track "1", with its ends recorded.
struct Transfer {
    explicit Transfer(int port)
    {
        client.Connect(QStringLiteral("127.0.0.1"), port);
        client.RequestFile(QStringLiteral("1"));
    }
    TSocketClient client;
    QSignalSpy complete{&client, &TSocketClient::CompleteEvent};
    QSignalSpy failed{&client, &TSocketClient::FailedEvent};
};

class SocketClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetAppFolder(dir.path());
        ResetClientConfig();
        ClientConfig().SavePath = dir.path() + QStringLiteral("/Music/");
        QDir().mkpath(ClientConfig().SavePath);
        TSocketClient::SetDefaultStartInterval(20);
        TSocketClient::SetMaxFileBytes(256 * 1024 * 1024);
        TSocketClient::SetTimeouts(0, 0);
    }
    void TearDown() override { TSocketClient::SetTimeouts(0, 0); }
    QStringList partFiles() const
    {
        return QDir(ClientConfig().SavePath)
            .entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    }
    QString saved(const QString &name) const { return ClientConfig().SavePath + name; }
    static QByteArray randomBytes(int n)
    {
        QByteArray b(n, '\0');
        for (char &c : b)
            c = char(QRandomGenerator::global()->bounded(256));
        return b;
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QTemporaryDir dir;
};

// The real peer service over a program folder of its own; one transfer per audio file:
// the last block of a file is the short one (or a full one, or the only one), and a file
// may hold the peer's messages at the start of a block, even as its whole last block.
TEST_F(SocketClient, FetchesTheWholeTrackFromThePeerService)
{
    QTemporaryDir peerDir;
    const QString music = peerDir.path() + QStringLiteral("/Music/");
    const QByteArray lyric = "[00:01.00]第一行\n[00:02.00]second\n";
    const QByteArray cover = randomBytes(700);
    writeFile(music + "曲.lrc", lyric);
    writeFile(music + "cover.jpg", cover);
    const QByteArray block(256, 'b');
    const QByteArray end("!@$&7", 6), none("!@$&2", 6);
    struct Case {
        QString rid;
        QByteArray audio;
    };
    const Case cases[] = {
        {"1", randomBytes(1)},
        {"255", randomBytes(255)},
        {"256", randomBytes(256)},
        {"257", randomBytes(257)},
        {"70001", randomBytes(70001)},
        {"end-first", end + block.left(250) + block},
        {"markers-inside", block + none + block.left(250) + end.left(5) + block.left(251) + end},
        {"end-as-last-block", block + end},
        {"abort-as-last-block", block + QByteArray("!@$&6", 6)},
    };
    {
        Tt_LocalResource store(peerDir.path() + QStringLiteral("/Data/LocalRecource.xml"));
        for (const Case &c : cases) {
            const QString name = QStringLiteral("曲%1.mp3").arg(c.rid);
            writeFile(music + name, c.audio);
            store.AddLocal(c.rid, name, {}, {}, {}, {}, music + "cover.jpg", music + "曲.lrc", music + name,
                           {}, 0);
        }
    }
    PeerFileService service({peerDir.path()});
    ASSERT_TRUE(service.listen(0));

    for (const Case &c : cases) {
        SCOPED_TRACE(c.rid.toStdString());
        TSocketClient client;
        QSignalSpy complete(&client, &TSocketClient::CompleteEvent);
        QSignalSpy failed(&client, &TSocketClient::FailedEvent);
        QSignalSpy info(&client, &TSocketClient::FileInfoEvent);
        // The row's percentage at every block: the audio's progress, never more than 100.
        QList<int> percent;
        QObject::connect(&client, &TSocketClient::DataEvent, [&] { percent << client.PercentDone(); });
        client.Connect(QStringLiteral("127.0.0.1"), service.port());
        EXPECT_EQ(PeerBusy().load(), 1);
        client.RequestFile(c.rid);
        ASSERT_TRUE(complete.wait(10000));
        EXPECT_TRUE(std::is_sorted(percent.begin(), percent.end()));
        EXPECT_LE(percent.value(percent.size() - 1), 100);
        EXPECT_EQ(client.PercentDone(), 100);
        EXPECT_EQ(failed.count(), 0);
        EXPECT_EQ(client.State, TSocketClient::Finished);
        EXPECT_EQ(PeerBusy().load(), 0);
        const QString stem = QStringLiteral("曲%1").arg(c.rid);
        EXPECT_EQ(client.AudioPath, saved(stem + ".mp3"));
        EXPECT_EQ(read(client.AudioPath), c.audio);
        // The lyric and the cover go beside the audio, under its name.
        EXPECT_EQ(client.LyricPath, saved(stem + ".lrc"));
        EXPECT_EQ(read(client.LyricPath), lyric);
        EXPECT_EQ(client.CoverPath, saved(stem + ".jpg"));
        EXPECT_EQ(read(client.CoverPath), cover);
        const int audioBlocks = int((c.audio.size() + 255) / 256);
        EXPECT_EQ(client.BlocksReceived, audioBlocks + 1 + 3);
        ASSERT_EQ(info.count(), 3);
        EXPECT_EQ(info[0][0].toInt(), audioBlocks);
    }
    EXPECT_TRUE(QDir(ClientConfig().SavePath).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
}

TEST_F(SocketClient, PeerWithoutTheTrackFailsWithKindFour)
{
    ScriptedPeer peer([](QTcpSocket *s, const QByteArray &m) {
        if (m.startsWith("!@$&1m"))
            ScriptedPeer::say(s, "!@$&2");
    });
    TSocketClient client;
    QSignalSpy failed(&client, &TSocketClient::FailedEvent);
    QSignalSpy log(&client, &TSocketClient::LogEvent);
    client.Connect(QStringLiteral("127.0.0.1"), peer.port());
    client.RequestFile(QStringLiteral("300009"));
    ASSERT_TRUE(failed.wait(5000));
    EXPECT_EQ(failed[0][1].toInt(), 0);
    EXPECT_EQ(failed[0][2].toInt(), 4);
    EXPECT_EQ(peer.received.value(0), QByteArray("!@$&1m300009"));
    bool logged = false;
    for (const auto &l : log)
        logged |= l[0].toString().contains(QStringLiteral("当前邻居节点上没有要下载的文件(RID:300009)"));
    EXPECT_TRUE(logged);
    EXPECT_EQ(PeerBusy().load(), 0);
}

// File information: the count before the first "#", the name after it. Blocks are framed
// by that count, so a file whose count is no number is refused before any block is asked
// for: BlockCount stays as it was (0 at the start of a request) and is not reported.
TEST_F(SocketClient, FileInformationGivesBlockCountAndName)
{
    struct Case {
        QByteArray message;
        int blockCount;
        bool reported;
        QString name;
    };
    const Case cases[] = {
        {"!@$&012#song.mp3", 12, true, "song.mp3"},
        {"!@$&0x#a#b", 0, false, "a#b"},
        {"!@$&0#no-count", 0, false, "no-count"},
        {"!@$&07#" + QByteArray::fromHex("b8e8") + ".mp3", 7, true, QStringLiteral("歌.mp3")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.constData());
        ScriptedPeer peer([&c](QTcpSocket *s, const QByteArray &m) {
            if (m.startsWith("!@$&1m"))
                ScriptedPeer::say(s, c.message);
        });
        TSocketClient client;
        QSignalSpy info(&client, &TSocketClient::FileInfoEvent);
        QSignalSpy failed(&client, &TSocketClient::FailedEvent);
        client.Connect(QStringLiteral("127.0.0.1"), peer.port());
        client.RequestFile(QStringLiteral("R"));
        if (c.reported) {
            WAIT_UNTIL(peer.received.size() == 2, 5000);
            EXPECT_EQ(peer.received[1], QByteArray("!@$&5R"));
        } else {
            ASSERT_TRUE(failed.wait(5000));
            EXPECT_EQ(failed[0][2].toInt(), int(TSocketClient::Receive));
            EXPECT_EQ(peer.received.size(), 1);
        }
        EXPECT_EQ(client.AnnouncedName, c.name);
        EXPECT_EQ(client.BlockCount, c.blockCount);
        EXPECT_EQ(info.count(), c.reported ? 1 : 0);
    }
}

// Early ends, data out of place, unsafe names and oversized files: none of them may end
// as a finished transfer or write outside the save folder.
TEST_F(SocketClient, BadTransfersFailAndStayInsideTheSaveFolder)
{
    struct Case {
        const char *label;
        QByteArray announce;
        int blocks;
        qint64 cap;
        bool closeInstead; // the peer goes away where it would send the end
        bool expectComplete;
        QString storedAs;
    };
    const Case cases[] = {
        // One block short is not told apart from a file that ends in the end message itself.
        {"fewer blocks than announced", "!@$&04#a.mp3", 2, 0, false, false, {}},
        {"peer closes mid-file", "!@$&03#a.mp3", 2, 0, true, false, {}},
        {"backslash folder part", "!@$&01#..\\..\\evil.mp3", 1, 0, false, true, "evil.mp3"},
        {"slash folder part", "!@$&01#/tmp/sub/x.mp3", 1, 0, false, true, "x.mp3"},
        {"dot-dot name", "!@$&01#..", 1, 0, false, false, {}},
        {"empty name", "!@$&01#", 1, 0, false, false, {}},
        {"larger than the cap", "!@$&09#big.mp3", 9, 1000, false, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TSocketClient::SetMaxFileBytes(c.cap > 0 ? c.cap : 256 * 1024 * 1024);
        int sent = 0;
        ScriptedPeer peer([&](QTcpSocket *s, const QByteArray &m) {
            if (m.startsWith("!@$&1m")) {
                ScriptedPeer::say(s, c.announce);
            } else if (m.startsWith("!@$&1")) {
                ScriptedPeer::say(s, "!@$&00#other");
            } else if (m.startsWith("!@$&5") || m == "!@$&4") {
                if (m.startsWith("!@$&5") && sent > 0) {
                    ScriptedPeer::say(s, "!@$&7");
                    return;
                }
                if (sent < c.blocks) {
                    ++sent;
                    ScriptedPeer::block(s, 256, 'A' + char(sent));
                } else if (c.closeInstead) {
                    s->disconnectFromHost();
                } else {
                    ScriptedPeer::say(s, "!@$&7");
                }
            }
        });
        Transfer t(peer.port());
        WAIT_UNTIL(t.complete.count() + t.failed.count() > 0, 5000);
        EXPECT_EQ(t.complete.count(), c.expectComplete ? 1 : 0);
        EXPECT_EQ(t.failed.count(), c.expectComplete ? 0 : 1);
        EXPECT_EQ(t.client.State, c.expectComplete ? TSocketClient::Finished : TSocketClient::Failed);
        const QStringList files = QDir(ClientConfig().SavePath).entryList(QDir::Files);
        if (c.expectComplete) {
            EXPECT_EQ(t.client.AudioPath, saved(c.storedAs));
            EXPECT_TRUE(files.contains(c.storedAs));
        } else {
            EXPECT_FALSE(files.contains(QStringLiteral("a.mp3")));
            EXPECT_FALSE(files.contains(QStringLiteral("big.mp3")));
        }
        EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/evil.mp3")));
        EXPECT_TRUE(partFiles().isEmpty());
        EXPECT_EQ(PeerBusy().load(), 0);
        for (const QString &f : files)
            QFile::remove(saved(f));
    }
}

TEST_F(SocketClient, DataBeforeAnyFileInformationIsIgnoredAndNotAcknowledged)
{
    ScriptedPeer peer([](QTcpSocket *s, const QByteArray &m) {
        if (m.startsWith("!@$&1m")) {
            ScriptedPeer::block(s, 256);
            // The block must have been read on its own before the announcement follows.
            QTimer::singleShot(100, s, [s] { ScriptedPeer::say(s, "!@$&01#a.mp3"); });
        }
    });
    TSocketClient client;
    client.Connect(QStringLiteral("127.0.0.1"), peer.port());
    client.RequestFile(QStringLiteral("1"));
    WAIT_UNTIL(peer.received.size() == 2, 5000);
    EXPECT_EQ(peer.received[1], QByteArray("!@$&51"));
    EXPECT_EQ(client.BlocksReceived, 0);
}

TEST_F(SocketClient, RelativeSavePathGoesBelowTheProgramFolder)
{
    ClientConfig().SavePath = QStringLiteral("Songs\\");
    QDir(dir.path()).mkpath(QStringLiteral("Songs"));
    ScriptedPeer peer([](QTcpSocket *s, const QByteArray &m) {
        if (m.startsWith("!@$&1"))
            ScriptedPeer::say(s, "!@$&01#song.mp3");
        else if (m.startsWith("!@$&5"))
            ScriptedPeer::block(s, 10);
        else if (m == "!@$&4")
            ScriptedPeer::say(s, "!@$&7");
    });
    TSocketClient client;
    QSignalSpy complete(&client, &TSocketClient::CompleteEvent);
    client.Connect(QStringLiteral("127.0.0.1"), peer.port());
    client.RequestFile(QStringLiteral("1"));
    ASSERT_TRUE(complete.wait(5000));
    EXPECT_EQ(client.AudioPath, dir.path() + QStringLiteral("/Songs/song.mp3"));
    EXPECT_TRUE(QFile::exists(client.AudioPath));
}

// Re-pointing a client closes its first connection; that close must not count as an
// end of the transfer, and the transfer then comes from the second peer.
TEST_F(SocketClient, ConnectingToTheNextPeerIsNotTakenForAFinishedTransfer)
{
    ScriptedPeer silent(nullptr);
    QTemporaryDir peerDir;
    writeFile(peerDir.path() + "/Music/a.mp3", "audio");
    writeFile(peerDir.path() + "/Music/a.lrc", "lyric");
    {
        Tt_LocalResource store(peerDir.path() + QStringLiteral("/Data/LocalRecource.xml"));
        store.AddLocal("5", "a", {}, {}, {}, {}, peerDir.path() + "/Music/a.lrc",
                       peerDir.path() + "/Music/a.lrc", peerDir.path() + "/Music/a.mp3", {}, 0);
    }
    PeerFileService service({peerDir.path()});
    ASSERT_TRUE(service.listen(0));

    TSocketClient client;
    client.StartTimer->setInterval(60000); // stays quiet on the first peer
    QSignalSpy complete(&client, &TSocketClient::CompleteEvent);
    QSignalSpy failed(&client, &TSocketClient::FailedEvent);
    QSignalSpy connected(&client, &TSocketClient::ConnectedEvent);
    client.Connect(QStringLiteral("127.0.0.1"), silent.port());
    client.RequestFile(QStringLiteral("5"));
    ASSERT_TRUE(connected.wait(5000));
    client.StartTimer->setInterval(20);
    client.Connect(QStringLiteral("127.0.0.1"), service.port());
    client.RequestFile(QStringLiteral("5"));
    ASSERT_TRUE(complete.wait(5000));
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(complete.count(), 1);
    EXPECT_EQ(client.AudioPath, saved("a.mp3"));
}

// One client finishing clears the shared busy byte; another client that connected in the
// meantime must still start its request.
TEST_F(SocketClient, AClientConnectedWhileAnotherFinishesStillStarts)
{
    QTemporaryDir peerDir;
    writeFile(peerDir.path() + "/Music/a.mp3", "a");
    writeFile(peerDir.path() + "/Music/b.mp3", "b");
    {
        Tt_LocalResource store(peerDir.path() + QStringLiteral("/Data/LocalRecource.xml"));
        store.AddLocal("1", "a", {}, {}, {}, {}, {}, peerDir.path() + "/Music/a.mp3",
                       peerDir.path() + "/Music/a.mp3", {}, 0);
        store.AddLocal("2", "b", {}, {}, {}, {}, {}, peerDir.path() + "/Music/b.mp3",
                       peerDir.path() + "/Music/b.mp3", {}, 0);
    }
    // The third request of each track is not answered by this folder: a cover is missing.
    // Give both tracks one so both transfers can end.
    {
        Tt_LocalResource store(peerDir.path() + QStringLiteral("/Data/LocalRecource.xml"));
        for (const auto &r : store.Items())
            r->IconPath = r->Path;
        ASSERT_TRUE(store.SaveStore());
    }
    PeerFileService service({peerDir.path()});
    ASSERT_TRUE(service.listen(0));

    TSocketClient a, b;
    b.StartTimer->setInterval(60000);
    QSignalSpy aDone(&a, &TSocketClient::CompleteEvent);
    QSignalSpy bDone(&b, &TSocketClient::CompleteEvent);
    QSignalSpy bConnected(&b, &TSocketClient::ConnectedEvent);
    a.Connect(QStringLiteral("127.0.0.1"), service.port());
    b.Connect(QStringLiteral("127.0.0.1"), service.port());
    b.RequestFile(QStringLiteral("2"));
    ASSERT_TRUE(bConnected.wait(5000));
    a.RequestFile(QStringLiteral("1"));
    ASSERT_TRUE(aDone.wait(5000));
    EXPECT_EQ(PeerBusy().load(), 0);
    b.StartTimer->start(20);
    ASSERT_TRUE(bDone.wait(5000));
    EXPECT_EQ(b.State, TSocketClient::Finished);
}

// Every wait on a peer ends: one that accepts and says nothing, one that announces the
// audio and goes quiet, one that stops after three blocks. The transfer fails with a
// time-out, so the item can move on, and leaves nothing on disk.
TEST_F(SocketClient, SilentPeersEndInATimeOut)
{
    TSocketClient::SetTimeouts(2000, 300);
    struct Case {
        const char *label;
        int blocksBeforeSilence; // -1: not even the file information
    };
    const Case cases[] = {
        {"never answers", -1}, {"announces and goes quiet", 0}, {"stops after three blocks", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        int sent = 0;
        ScriptedPeer peer([&](QTcpSocket *s, const QByteArray &m) {
            if (c.blocksBeforeSilence < 0)
                return;
            if (m.startsWith("!@$&1m"))
                ScriptedPeer::say(s, "!@$&010#quiet.mp3");
            else if ((m.startsWith("!@$&5") || m == "!@$&4") && sent < c.blocksBeforeSilence && ++sent)
                ScriptedPeer::block(s, 256);
        });
        Transfer t(peer.port());
        ASSERT_TRUE(t.failed.wait(5000));
        EXPECT_EQ(t.failed[0][1].toInt(), int(TSocketClient::TimedOut));
        EXPECT_EQ(t.failed[0][2].toInt(), int(TSocketClient::Receive));
        EXPECT_EQ(t.client.State, TSocketClient::Failed);
        EXPECT_EQ(t.client.BlocksReceived, qMax(0, c.blocksBeforeSilence));
        EXPECT_EQ(PeerBusy().load(), 0);
        EXPECT_TRUE(QDir(ClientConfig().SavePath).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

// A peer that holds the audio but not its lyric or its cover, or that goes away while
// sending one of them: the complete audio is kept and the track ends without the extra.
TEST_F(SocketClient, MissingExtrasKeepTheAudio)
{
    TSocketClient::SetTimeouts(2000, 300);
    struct Case {
        const char *label;
        bool lyric, cover;
        bool coverDies;   // the peer closes in the middle of the cover
        bool coverSilent; // the peer stops answering in the middle of the cover
    };
    const Case cases[] = {
        {"no lyric", false, true, false, false},          {"no cover", true, false, false, false},
        {"neither", false, false, false, false},          {"dies in the cover", true, true, true, false},
        {"silent in the cover", true, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        char sending = 0;
        int sent = 0;
        ScriptedPeer peer([&](QTcpSocket *s, const QByteArray &m) {
            if (m.startsWith("!@$&1")) {
                sending = m.at(5);
                sent = 0;
                const bool has = sending == 'm' || (sending == 'c' && c.lyric) || (sending == 'l' && c.cover);
                ScriptedPeer::say(s, !has             ? QByteArray("!@$&2")
                                     : sending == 'm' ? QByteArray("!@$&02#song.mp3")
                                     : sending == 'c' ? QByteArray("!@$&01#any.lrc")
                                                      : QByteArray("!@$&02#any.jpg"));
            } else if (m.startsWith("!@$&5") || m == "!@$&4") {
                const int blocks = sending == 'c' ? 1 : 2;
                if (sending == 'l' && sent == 1 && c.coverDies) {
                    s->disconnectFromHost();
                } else if (sending == 'l' && sent == 1 && c.coverSilent) {
                    // says nothing more
                } else if (sent < blocks) {
                    ++sent;
                    ScriptedPeer::block(s, 256, sending);
                } else {
                    ScriptedPeer::say(s, "!@$&7");
                }
            }
        });
        Transfer t(peer.port());
        ASSERT_TRUE(t.complete.wait(5000));
        EXPECT_EQ(t.failed.count(), 0);
        EXPECT_EQ(t.client.State, TSocketClient::Finished);
        EXPECT_EQ(t.client.AudioPath, saved("song.mp3"));
        EXPECT_EQ(read(t.client.AudioPath), QByteArray(512, 'm'));
        const bool lyricArrived = c.lyric;
        const bool coverArrived = c.cover && !c.coverDies && !c.coverSilent;
        EXPECT_EQ(t.client.LyricPath, lyricArrived ? saved("song.lrc") : QString());
        EXPECT_EQ(t.client.CoverPath, coverArrived ? saved("song.jpg") : QString());
        QStringList expected{QStringLiteral("song.mp3")};
        if (coverArrived)
            expected << QStringLiteral("song.jpg");
        if (lyricArrived)
            expected << QStringLiteral("song.lrc");
        expected.sort();
        EXPECT_EQ(QDir(ClientConfig().SavePath).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        EXPECT_EQ(PeerBusy().load(), 0);
        for (const QString &f : QDir(ClientConfig().SavePath).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(saved(f));
    }
}

// What the peer sends goes to a part file as it arrives, never gathered in memory; the
// part file goes when the transfer fails.
TEST_F(SocketClient, BlocksGoToAPartFileAsTheyArrive)
{
    TSocketClient::SetTimeouts(2000, 500);
    int sent = 0;
    ScriptedPeer peer([&](QTcpSocket *s, const QByteArray &m) {
        if (m.startsWith("!@$&1m"))
            ScriptedPeer::say(s, "!@$&0100#big.mp3");
        else if ((m.startsWith("!@$&5") || m == "!@$&4") && sent < 3 && ++sent)
            ScriptedPeer::block(s, 256, 'x');
    });
    Transfer t(peer.port());
    WAIT_UNTIL(t.client.BlocksReceived == 3, 5000);
    const QStringList parts = partFiles();
    ASSERT_EQ(parts.size(), 1);
    // Named by the track, not by what the peer announced.
    EXPECT_TRUE(parts[0].startsWith(QStringLiteral(".peer-31."))) << parts[0].toStdString();
    QFile part(saved(parts[0]));
    WAIT_UNTIL(part.size() == 3 * 256, 5000);
    ASSERT_TRUE(t.failed.wait(5000));
    EXPECT_TRUE(partFiles().isEmpty());
    EXPECT_FALSE(QFile::exists(saved("big.mp3")));
}

// A peer that sends far more than a block per acknowledgement is stopped at the cap on
// one file; the part file is removed.
TEST_F(SocketClient, AFloodingPeerIsStoppedAtTheCap)
{
    TSocketClient::SetMaxFileBytes(2 * 1024 * 1024);
    ScriptedPeer peer([](QTcpSocket *s, const QByteArray &m) {
        if (m.startsWith("!@$&1m"))
            ScriptedPeer::say(s, "!@$&01000000#flood.mp3");
        else if (m.startsWith("!@$&5") || m == "!@$&4")
            s->write(QByteArray(1024 * 1024, 'f'));
    });
    Transfer t(peer.port());
    ASSERT_TRUE(t.failed.wait(10000));
    EXPECT_EQ(t.failed[0][2].toInt(), int(TSocketClient::Receive));
    EXPECT_TRUE(QDir(ClientConfig().SavePath).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The peer service reads its program folder's track list when the list changes, not at
// every request: a large list takes long to parse.
TEST_F(SocketClient, ThePeerServiceReadsItsTrackListOnlyWhenItChanges)
{
    QTemporaryDir peerDir;
    const QString music = peerDir.path() + QStringLiteral("/Music/");
    writeFile(music + "a.mp3", "first");
    writeFile(music + "b.mp3", "second");
    const QString list = peerDir.path() + QStringLiteral("/Data/LocalRecource.xml");
    {
        Tt_LocalResource store(list);
        store.AddLocal("1", "a", {}, {}, {}, {}, {}, {}, music + "a.mp3", {}, 0);
    }
    PeerFileService service({peerDir.path()});
    ASSERT_TRUE(service.listen(0));
    auto ask = [&](const QString &rid) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), service.port());
        if (!s.waitForConnected(5000))
            return QByteArray();
        s.write(QByteArray("!@$&1m") + rid.toLatin1() + QByteArray(1, '\0'));
        QByteArray answer;
        quavix::test::waitUntil(
            [&] {
                answer += s.readAll();
                return answer.contains('\0');
            },
            5000);
        return answer.left(5);
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask("1"), QByteArray("!@$&0"));
    EXPECT_EQ(ask("2"), QByteArray("!@$&2"));
    EXPECT_EQ(service.storeReads(), 1);

    {
        Tt_LocalResource store(list);
        store.AddLocal("2", "b", {}, {}, {}, {}, {}, {}, music + "b.mp3", {}, 0);
    }
    EXPECT_EQ(ask("2"), QByteArray("!@$&0"));
    EXPECT_EQ(ask("1"), QByteArray("!@$&0"));
    EXPECT_EQ(service.storeReads(), 2);
}

// A peer whose connection never comes up (its accept queue is full, so the handshake is
// never answered) ends in the connect time-out.
TEST_F(SocketClient, APeerThatNeverAcceptsEndsInTheConnectTimeOut)
{
    TSocketClient::SetTimeouts(300, 2000);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), len), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    const int port = ntohs(a.sin_port);
    // Nobody accepts: the first connections fill the queue, later handshakes go unanswered.
    QList<QTcpSocket *> fillers;
    for (int i = 0; i < 4; ++i) {
        auto *f = new QTcpSocket;
        f->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        fillers << f;
    }
    WAIT_UNTIL(std::any_of(fillers.begin(), fillers.end(),
                           [](QTcpSocket *f) { return f->state() == QAbstractSocket::ConnectedState; }),
               5000);
    Transfer t(port);
    ASSERT_TRUE(t.failed.wait(5000));
    EXPECT_EQ(t.failed[0][2].toInt(), int(TSocketClient::ConnectError));
    EXPECT_EQ(PeerBusy().load(), 0);
    qDeleteAll(fillers);
    ::close(fd);
}

TEST_F(SocketClient, RateCountsBlocksOfTheLastSecond)
{
    TSocketClient client;
    client.BlocksThisSecond = 3;
    QSignalSpy tick(client.RateTimer, &QTimer::timeout);
    ASSERT_TRUE(tick.wait(3000));
    EXPECT_EQ(client.Rate, 3 * 2048);
    EXPECT_EQ(client.BlocksThisSecond, 0);
}

// A peer that answers the audio request with an announcement and each acknowledgement,
// after a pause, with a piece of the file: one byte (a drip), a whole block, or, once the
// announced blocks are through, the end.
struct PacedPeer : ScriptedPeer {
    PacedPeer(int blocks, int pieceBytes, int pauseMs)
        : ScriptedPeer([this, blocks, pieceBytes, pauseMs](QTcpSocket *s, const QByteArray &m) {
              if (m.startsWith("!@$&1m")) {
                  say(s, "!@$&0" + QByteArray::number(blocks) + "#paced.mp3");
              } else if (m.startsWith("!@$&1")) {
                  say(s, "!@$&2");
              } else if (m.startsWith("!@$&5") || m == "!@$&4") {
                  QTimer::singleShot(pauseMs, s, [this, s, blocks, pieceBytes] {
                      if (sent++ < blocks)
                          block(s, pieceBytes);
                      else
                          say(s, "!@$&7");
                  });
              }
          })
    {
    }
    int sent = 0;
};

// A transfer that makes too little progress ends, whatever keeps it just inside the idle
// time-out: a byte at a time is never a block, whole blocks too slow miss the least rate,
// and a file quick enough for the rate but long for its size misses its deadline. A peer
// at a fair pace is through.
TEST_F(SocketClient, APeerThatMakesTooLittleProgressIsGivenUp)
{
    TSocketClient::SetTimeouts(2000, 600);
    // 1 KB a second over each second; a file may take 1 s plus its size at 4 KB a second.
    TSocketClient::SetPaceLimits(1024, 1000, 4096);
    struct Case {
        const char *label;
        int blocks, pieceBytes, pauseMs;
        bool through;
    };
    const Case cases[] = {
        {"drips a byte per acknowledgement", 100000, 1, 480, false},
        {"a block per acknowledgement, too slow", 100000, 256, 380, false},
        {"fast enough, not through by its deadline", 30, 256, 150, false},
        {"a fair pace", 8, 256, 60, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        PacedPeer peer(c.blocks, c.pieceBytes, c.pauseMs);
        Transfer t(peer.port());
        EXPECT_TRUE(quavix::test::waitUntil([&] { return t.failed.count() + t.complete.count() > 0; }, 8000));
        EXPECT_EQ(t.complete.count(), c.through ? 1 : 0);
        EXPECT_EQ(t.failed.count(), c.through ? 0 : 1);
        if (c.through) {
            EXPECT_EQ(read(t.client.AudioPath), QByteArray(c.blocks * 256, 'x'));
            QFile::remove(t.client.AudioPath);
        } else if (t.failed.count() == 1) {
            EXPECT_EQ(t.failed[0][1].toInt(), int(TSocketClient::TimedOut));
            EXPECT_EQ(t.failed[0][2].toInt(), int(TSocketClient::Receive));
        }
        EXPECT_TRUE(partFiles().isEmpty());
    }
    TSocketClient::SetPaceLimits(0, 0, 0);
}

// A flooding peer never gets more than it announced onto the disk, and what it may
// announce is bounded: by the setting, a larger file is refused before it is asked for.
TEST_F(SocketClient, AFloodingPeerWritesNoMoreThanItAnnounced)
{
    struct Case {
        const char *label;
        int blocks;
        int capMB; // [Network] PeerMaxFileMB
    };
    const Case cases[] = {{"floods a small file", 4, 300}, {"announces more than the cap", 5000, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The cap comes from the setting; the small file stays far below either.
        TSocketClient::SetMaxFileBytes(c.capMB == 1 ? 0 : 256 * 1024 * 1024);
        ClientConfig().PeerMaxFileMB = c.capMB;
        ScriptedPeer peer([&c](QTcpSocket *s, const QByteArray &m) {
            if (m.startsWith("!@$&1m"))
                ScriptedPeer::say(s, "!@$&0" + QByteArray::number(c.blocks) + "#flood.mp3");
            else if (m.startsWith("!@$&5") || m == "!@$&4")
                s->write(QByteArray(64 * 1024, 'f'));
        });
        Transfer t(peer.port());
        // The part file is watched at every turn of the event loop while the peer floods.
        qint64 largest = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (const QString &f : partFiles())
                largest = qMax(largest, QFileInfo(saved(f)).size());
        });
        watch.start(0);
        ASSERT_TRUE(t.failed.wait(10000));
        watch.stop();
        EXPECT_EQ(t.failed[0][2].toInt(), int(TSocketClient::Receive));
        EXPECT_LE(largest, qint64(c.blocks) * 256);
        if (qint64(c.blocks) * 256 > (qint64(c.capMB) << 20)) {
            EXPECT_FALSE(peer.received.contains(QByteArray("!@$&51")));
        }
        EXPECT_TRUE(QDir(ClientConfig().SavePath).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    ResetClientConfig();
    ClientConfig().SavePath = dir.path() + QStringLiteral("/Music/");
}

// Blocks are framed by the block size and the count, not by the reads: a peer that sends
// every block in two writes gives the whole file, and its lyric and cover after it.
TEST_F(SocketClient, APeerThatSplitsItsBlocksGivesTheWholeFile)
{
    const QByteArray files[] = {randomBytes(16390), "[00:01.00]lyric line\n", randomBytes(700)};
    struct {
        const QByteArray *file = nullptr;
        qsizetype at = 0;
        bool secondHalfDue = false;
        bool endDue = false;
    } sending;
    ScriptedPeer peer([&](QTcpSocket *s, const QByteArray &m) {
        if (m.startsWith("!@$&1")) {
            const int k = m.at(5) == 'm' ? 0 : m.at(5) == 'c' ? 1 : 2;
            sending.file = &files[k];
            sending.at = 0;
            const QByteArray name = k == 0 ? "split.mp3" : k == 1 ? "l.lrc" : "c.jpg";
            ScriptedPeer::say(s, "!@$&0" + QByteArray::number((files[k].size() + 255) / 256) + "#" + name);
        } else if (m.startsWith("!@$&5") || m == "!@$&4") {
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1); // each half is a segment at once
            if (sending.secondHalfDue) {
                sending.endDue = true; // the end follows the rest of the block
                return;
            }
            const QByteArray &f = *sending.file;
            if (sending.at >= f.size()) {
                ScriptedPeer::say(s, "!@$&7");
                return;
            }
            const QByteArray blockBytes = f.mid(sending.at, 256);
            sending.at += blockBytes.size();
            const qsizetype half = blockBytes.size() / 2 + 1;
            s->write(blockBytes.left(half));
            s->flush();
            sending.secondHalfDue = true;
            QTimer::singleShot(5, s, [&sending, s, rest = blockBytes.mid(half)] {
                s->write(rest);
                sending.secondHalfDue = false;
                if (sending.endDue) {
                    sending.endDue = false;
                    s->flush();
                    QTimer::singleShot(5, s, [s] { ScriptedPeer::say(s, "!@$&7"); });
                }
            });
        }
    });
    Transfer t(peer.port());
    ASSERT_TRUE(t.complete.wait(10000));
    EXPECT_EQ(t.failed.count(), 0);
    EXPECT_EQ(read(t.client.AudioPath), files[0]);
    EXPECT_EQ(read(t.client.LyricPath), files[1]);
    EXPECT_EQ(read(t.client.CoverPath), files[2]);
    EXPECT_EQ(t.client.LyricPath, saved("split.lrc"));
}

// A file whose size is not what its count announced fails, never ends as finished.
TEST_F(SocketClient, AFileThatDiffersFromItsAnnouncementFails)
{
    struct Case {
        const char *label;
        QByteArray announce;
        QList<QByteArray> blocks; // one a read, each after the previous acknowledgement
        bool through;
    };
    const QByteArray full(256, 'a');
    const Case cases[] = {
        {"no count, first block starts with the end",
         "!@$&0?#z.mp3",
         {QByteArray("!@$&7", 6) + QByteArray(100, 'z')},
         false},
        {"last block longer than a block", "!@$&02#z.mp3", {full, QByteArray(300, 'b')}, false},
        {"one block more than announced", "!@$&01#z.mp3", {full, full}, false},
        {"no audio at all", "!@$&00#z.mp3", {}, false},
        {"as announced", "!@$&02#z.mp3", {full, QByteArray(100, 'b')}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        int next = 0;
        ScriptedPeer peer([&](QTcpSocket *s, const QByteArray &m) {
            if (m.startsWith("!@$&1m"))
                ScriptedPeer::say(s, c.announce);
            else if (m.startsWith("!@$&1"))
                ScriptedPeer::say(s, "!@$&2");
            else if ((m.startsWith("!@$&5") || m == "!@$&4") && next < c.blocks.size())
                s->write(c.blocks[next++]);
            else if (m == "!@$&4")
                ScriptedPeer::say(s, "!@$&7");
        });
        Transfer t(peer.port());
        WAIT_UNTIL(t.failed.count() + t.complete.count() > 0, 5000);
        EXPECT_EQ(t.complete.count(), c.through ? 1 : 0);
        const QStringList files = QDir(ClientConfig().SavePath).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(files, c.through ? QStringList{QStringLiteral("z.mp3")} : QStringList{});
        if (c.through) {
            EXPECT_EQ(read(saved("z.mp3")), full + QByteArray(100, 'b'));
        }
        for (const QString &f : files)
            QFile::remove(saved(f));
    }
}

// A peer never replaces a file it did not send for this track: an announced name that is
// taken gets the next free one, and the lyric and the cover take the audio's name with an
// extension of their kind (the cover's by what it holds), never the one announced.
TEST_F(SocketClient, APeerNeverReplacesAFileOfTheSaveFolder)
{
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + "picture";
    const QByteArray jpeg = QByteArray("\xff\xd8\xff\xe0", 4) + "picture";
    struct Case {
        const char *label;
        QByteArray audioName, lyricName, coverName, cover;
        QString audio, lyric, coverFile;
    };
    const Case cases[] = {
        {"an existing track's name", "song.mp3", "song.lrc", "song.jpg", jpeg, "song(1).mp3", "song(1).lrc",
         "song(1).jpg"},
        {"cover announced as an ini", "other.mp3", "x.txt", "cover.ini", png, "other.mp3", "other.lrc",
         "other.png"},
        {"no extension beside an unrelated lyric", "victim", "a.lrc", "b.jpg", jpeg, "victim",
         "victim(1).lrc", "victim(1).jpg"},
    };
    const QStringList before{"song.mp3", "song.lrc", "song.jpg", "victim.lrc", "victim.jpg"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        for (const QString &f : before)
            writeFile(saved(f), "mine: " + f.toUtf8());
        // Each file is one block; which one is told by the request that came last.
        char which = 'm';
        ScriptedPeer peer([&](QTcpSocket *s, const QByteArray &m) {
            if (m.startsWith("!@$&1")) {
                which = m.at(5);
                ScriptedPeer::say(s, "!@$&01#" + (which == 'm'   ? c.audioName
                                                  : which == 'c' ? c.lyricName
                                                                 : c.coverName));
            } else if (m.startsWith("!@$&5")) {
                s->write(which == 'm' ? QByteArray("audio") : which == 'c' ? QByteArray("lyric") : c.cover);
            } else if (m == "!@$&4") {
                ScriptedPeer::say(s, "!@$&7");
            }
        });
        Transfer t(peer.port());
        ASSERT_TRUE(t.complete.wait(5000));
        for (const QString &f : before)
            EXPECT_EQ(read(saved(f)), "mine: " + f.toUtf8()) << f.toStdString();
        EXPECT_EQ(t.client.AudioPath, saved(c.audio));
        EXPECT_EQ(t.client.LyricPath, saved(c.lyric));
        EXPECT_EQ(t.client.CoverPath, saved(c.coverFile));
        EXPECT_EQ(read(t.client.AudioPath), "audio");
        EXPECT_EQ(read(t.client.LyricPath), "lyric");
        EXPECT_EQ(read(t.client.CoverPath), c.cover);
        for (const QString &f : QDir(ClientConfig().SavePath).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(saved(f));
    }
}

} // namespace
