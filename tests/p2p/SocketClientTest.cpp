#include "Common_Config.h"
#include "LocalResourceService.h"
#include "PeerFileService.h"
#include "uSocketClient.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include "WaitFor.h"

#include <gtest/gtest.h>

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
    }
    QString saved(const QString &name) const { return ClientConfig().SavePath + name; }
    static QByteArray randomBytes(int n)
    {
        QByteArray b(n, '\0');
        for (char &c : b)
            c = char(QRandomGenerator::global()->bounded(256));
        return b;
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

// The real peer service over a program folder of its own; one transfer per audio size,
// since the last block of a file is the short one (or a full one, or the only one).
TEST_F(SocketClient, FetchesAudioAndLyricFromThePeerServiceAndDropsTheThirdFile)
{
    QTemporaryDir peerDir;
    const QString music = peerDir.path() + QStringLiteral("/Music/");
    const QByteArray lyric = "[00:01.00]第一行\n[00:02.00]second\n";
    const QByteArray cover = randomBytes(700);
    writeFile(music + "曲.lrc", lyric);
    writeFile(music + "cover.jpg", cover);
    const int sizes[] = {1, 255, 256, 257, 4096, 70001};
    {
        Tt_LocalResource store(peerDir.path() + QStringLiteral("/Data/LocalRecource.xml"));
        for (int size : sizes) {
            const QString name = QStringLiteral("曲%1.mp3").arg(size);
            writeFile(music + name, randomBytes(size));
            store.AddLocal(QString::number(size), name, {}, {}, {}, {}, music + "cover.jpg", music + "曲.lrc",
                           music + name, {}, 0);
        }
    }
    PeerFileService service({peerDir.path()});
    ASSERT_TRUE(service.listen(0));

    for (int size : sizes) {
        SCOPED_TRACE(size);
        TSocketClient client;
        QSignalSpy complete(&client, &TSocketClient::CompleteEvent);
        QSignalSpy failed(&client, &TSocketClient::FailedEvent);
        QSignalSpy info(&client, &TSocketClient::FileInfoEvent);
        client.Connect(QStringLiteral("127.0.0.1"), service.port());
        EXPECT_EQ(PeerBusy().load(), 1);
        client.RequestFile(QString::number(size));
        ASSERT_TRUE(complete.wait(10000));
        EXPECT_EQ(failed.count(), 0);
        EXPECT_EQ(client.State, TSocketClient::Finished);
        EXPECT_EQ(PeerBusy().load(), 0);
        const QString audioName = QStringLiteral("曲%1.mp3").arg(size);
        EXPECT_EQ(client.AudioPath, saved(audioName));
        QFile audio(client.AudioPath);
        ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
        QFile original(music + audioName);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        EXPECT_EQ(audio.readAll(), original.readAll());
        EXPECT_EQ(client.LyricPath, saved("曲.lrc"));
        QFile l(client.LyricPath);
        ASSERT_TRUE(l.open(QIODevice::ReadOnly));
        EXPECT_EQ(l.readAll(), lyric);
        EXPECT_TRUE(client.CoverPath.isEmpty());
        EXPECT_FALSE(QFile::exists(saved("cover.jpg")));
        const int audioBlocks = (size + 255) / 256;
        EXPECT_EQ(client.BlocksReceived, audioBlocks + 1 + 3);
        ASSERT_EQ(info.count(), 3);
        EXPECT_EQ(info[0][0].toInt(), audioBlocks);
    }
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

// File information: the count before the first "#", the name after it. A count that is
// no number leaves BlockCount as it was (0 at the start of a request) and is not reported.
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
        client.Connect(QStringLiteral("127.0.0.1"), peer.port());
        client.RequestFile(QStringLiteral("R"));
        WAIT_UNTIL(peer.received.size() == 2, 5000);
        EXPECT_EQ(peer.received[1], QByteArray("!@$&5R"));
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
        {"fewer blocks than announced", "!@$&03#a.mp3", 2, 0, false, false, {}},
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
        TSocketClient client;
        QSignalSpy complete(&client, &TSocketClient::CompleteEvent);
        QSignalSpy failed(&client, &TSocketClient::FailedEvent);
        client.Connect(QStringLiteral("127.0.0.1"), peer.port());
        client.RequestFile(QStringLiteral("1"));
        WAIT_UNTIL(complete.count() + failed.count() > 0, 5000);
        EXPECT_EQ(complete.count(), c.expectComplete ? 1 : 0);
        EXPECT_EQ(failed.count(), c.expectComplete ? 0 : 1);
        EXPECT_EQ(client.State, c.expectComplete ? TSocketClient::Finished : TSocketClient::Failed);
        const QStringList files = QDir(ClientConfig().SavePath).entryList(QDir::Files);
        if (c.expectComplete) {
            EXPECT_EQ(client.AudioPath, saved(c.storedAs));
            EXPECT_TRUE(files.contains(c.storedAs));
        } else {
            EXPECT_FALSE(files.contains(QStringLiteral("a.mp3")));
            EXPECT_FALSE(files.contains(QStringLiteral("big.mp3")));
        }
        EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/evil.mp3")));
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
    writeFile(peerDir.path() + "/m/a.mp3", "audio");
    writeFile(peerDir.path() + "/m/a.lrc", "lyric");
    {
        Tt_LocalResource store(peerDir.path() + QStringLiteral("/Data/LocalRecource.xml"));
        store.AddLocal("5", "a", {}, {}, {}, {}, peerDir.path() + "/m/a.lrc", peerDir.path() + "/m/a.lrc",
                       peerDir.path() + "/m/a.mp3", {}, 0);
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
    writeFile(peerDir.path() + "/m/a.mp3", "a");
    writeFile(peerDir.path() + "/m/b.mp3", "b");
    {
        Tt_LocalResource store(peerDir.path() + QStringLiteral("/Data/LocalRecource.xml"));
        store.AddLocal("1", "a", {}, {}, {}, {}, {}, peerDir.path() + "/m/a.mp3", peerDir.path() + "/m/a.mp3", {}, 0);
        store.AddLocal("2", "b", {}, {}, {}, {}, {}, peerDir.path() + "/m/b.mp3", peerDir.path() + "/m/b.mp3", {}, 0);
    }
    // The third request of each track is not answered by this folder: a cover is missing.
    // Give both tracks one so both transfers can end.
    {
        Tt_LocalResource store(peerDir.path() + QStringLiteral("/Data/LocalRecource.xml"));
        for (const auto &r : store.Items())
            r->IconPath = r->Path;
        store.SaveStore();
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

TEST_F(SocketClient, RateCountsBlocksOfTheLastSecond)
{
    TSocketClient client;
    client.BlocksThisSecond = 3;
    QSignalSpy tick(client.RateTimer, &QTimer::timeout);
    ASSERT_TRUE(tick.wait(3000));
    EXPECT_EQ(client.Rate, 3 * 2048);
    EXPECT_EQ(client.BlocksThisSecond, 0);
}

} // namespace
