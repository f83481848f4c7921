// The sharing companion (quavix-peer --directory ... --companion) against the peer
// directory program: what it registers, renews and withdraws, and what it writes into the
// peer files.
#include "client/p2p/t_LocalResource.h"
#include "client/p2p/t_NbResource.h"
#include "client/p2p/t_PeerList.h"

#include "tests/support/WaitUntil.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Ends in a slash because endpoint names such as "holders" and "register" are appended to it
// directly. Directory::url() hands the same prefix to the companion, so both sides use one path.
const QByteArray kBase = "/P2PWeb/rest/peer/";

// One HTTP exchange from a chosen loopback address (Connection: close); the answer's body,
// or a null array when the exchange failed.
QByteArray exchange(int port, const QByteArray &request, const char *source = "127.0.0.1")
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    remote.sin_port = htons(uint16_t(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ten seconds at most for each receive, so a directory that stops answering cannot hang the
    // test. The calls block without running the event loop, which does not hold up the child
    // processes.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    QByteArray all;
    // The first step that fails skips the rest and leaves the answer empty. A partial send counts
    // as a failure too, and MSG_NOSIGNAL turns a closed connection into an error instead of a
    // signal that ends the test process.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) == 0 &&
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buf[8192];
        // Reads until the server closes, which is why every request must carry "Connection:
        // close". A time-out gives -1 and ends the loop as well.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            all.append(buf, n);
    }
    ::close(fd);
    // The body starts after the blank line, four bytes on. The status line is dropped with the
    // headers, so callers judge success by the body alone.
    const qsizetype end = all.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : all.mid(end + 4);
}

// Runs the directory program on a database in a temporary folder of its own, so each test starts
// with no peers. A port of 0 means the program did not start or did not report one; tests assert
// on it before anything else. The folder is declared before the process and so outlives it.
class Directory {
public:
    explicit Directory(int ttlMs)
    {
        m_process.setProgram(QStringLiteral(QUAVIX_PEERDIR_EXE));
        m_process.setArguments({QStringLiteral("--db"), m_dir.path() + QStringLiteral("/peers.db"),
                                QStringLiteral("--ttl-ms"), QString::number(ttlMs)});
        // Errors go to the test's own error output, which leaves standard output to the port line
        // read below.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (m_process.waitForStarted(5000) && m_process.waitForReadyRead(10000)) {
            // The program announces its port on its first line: "port=40123" gives 40123 once the
            // five characters of "port=" are cut off.
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("port="))
                m_port = line.mid(5).toInt();
        }
    }
    ~Directory()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_port) + QString::fromLatin1(kBase);
    }
    // Asks the directory afresh at every call, so it can be polled. The result is empty both for a
    // track without holders and for a failed exchange.
    QStringList holders(const QString &rid) const
    {
        QStringList out;
        const QByteArray body = exchange(m_port, "GET " + kBase + "holders?rid=" + rid.toUtf8() +
                                                     " HTTP/1.1\r\nHost: d\r\n"
                                                     "Connection: close\r\n\r\n");
        for (const QByteArray &line : body.split('\n')) {
            const QList<QByteArray> parts = line.split('\t');
            if (parts.size() == 3)
                out << QString::fromLatin1(parts[1] + ':' + parts[2]);
        }
        return out;
    }
    // Registers a peer of another computer (the connection comes from `source`).
    bool add(const char *source, const QByteArray &id, int port, const QByteArray &tracks) const
    {
        // The body lists one track per line. Registering an id again replaces its tracks, and the
        // secret is the same in each call, so a test can change what a peer holds by adding it
        // twice.
        const QByteArray request = "POST " + kBase + "register?id=" + id +
                                   "&port=" + QByteArray::number(port) +
                                   " HTTP/1.1\r\nHost: d\r\nConnection: close\r\nX-Peer-Secret: "
                                   "another-installation-secret\r\nContent-Length: " +
                                   QByteArray::number(tracks.size()) + "\r\n\r\n" + tracks;
        return exchange(m_port, request, source).startsWith("pid=");
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

// A program folder with its companion.
class Companion {
public:
    // Only prepares the folder and the arguments. The process waits for start(), so that a test
    // can first put tracks or a download list in place. The short fill interval of 200 ms lets
    // changes in the directory reach the peer files well within the tests' waits.
    explicit Companion(const Directory &directory, bool serve, const QStringList &extra = {})
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("Data"));
        QDir(m_dir.path()).mkpath(QStringLiteral("Music"));
        m_args = QStringList{QStringLiteral("--folder"),    m_dir.path(),
                             QStringLiteral("--directory"), directory.url(),
                             QStringLiteral("--peer-id"),   QStringLiteral("PEER-UNDER-TEST"),
                             QStringLiteral("--companion"), QStringLiteral("--fill-interval-ms"),
                             QStringLiteral("200")} +
                 extra;
        if (!serve)
            m_args << QStringLiteral("--no-serve");
    }
    ~Companion()
    {
        // Killed without a chance to withdraw; a test that wants the orderly end calls end()
        // first, after which this does nothing.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUAVIX_PEER_SECRET"), QStringLiteral("the-secret-of-the-installation"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Output is collected only when Qt delivers this signal, in the event loop or in one of
        // the process's waitFor calls. Code that polls port() or output() must therefore let
        // events run.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_output += m_process.readAllStandardOutput(); });
        m_process.start(QStringLiteral(QUAVIX_PEER_EXE), m_args);
        m_process.waitForStarted(5000);
    }
    // The first output line is the port. -1 means the line is not complete yet, while 0 is a real
    // answer: the companion was started with --no-serve.
    int port() const
    {
        const qsizetype nl = m_output.indexOf('\n');
        return nl < 0 ? -1 : m_output.left(nl).toInt();
    }
    void say(const QByteArray &line) { m_process.write(line + '\n'); }
    // Closes its input, as the client's end does.
    bool end()
    {
        // Closing the input is the request to finish. True needs an exit with code 0 within ten
        // seconds. Call it once, on a running process: waitForFinished returns false for one
        // already finished.
        m_process.closeWriteChannel();
        return m_process.waitForFinished(10000) && m_process.exitCode() == 0;
    }
    const QByteArray &output() const { return m_output; }
    QString data(const QString &name) const { return m_dir.path() + QStringLiteral("/Data/") + name; }
    void share(const QString &rid)
    {
        const QString audio = m_dir.path() + QStringLiteral("/Music/") + rid + QStringLiteral(".mp3");
        QFile f(audio);
        if (f.open(QIODevice::WriteOnly))
            f.write("ID3");
        // The audio is closed, and so written out, before the store gets its row, because a
        // running companion may read the list at any moment and should find the file it names.
        f.close();
        Tt_LocalResource store(data(QStringLiteral("LocalRecource.xml")));
        store.AddLocal(rid, rid, {}, {}, {}, {}, {}, {}, audio, {}, 0);
    }
    void downloadList(const QStringList &rids)
    {
        // Replaces the whole list. The ids go into the XML unescaped, so they must hold no markup
        // characters.
        QFile f(data(QStringLiteral("DownLoadList.xml")));
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<program>\n");
        for (const QString &rid : rids)
            f.write("  <rool RID=\"" + rid.toUtf8() + "\"/>\n");
        f.write("</program>\n");
    }
    // The peer files as "address:port holds rid" lines, in file order.
    QStringList holdings() const
    {
        Tt_PeerList peers(data(QStringLiteral("PeerList.xml")));
        Tt_NbResource res(data(QStringLiteral("NbResource.xml")));
        QStringList out;
        for (const auto &r : res.Items()) {
            QString where = QStringLiteral("?");
            for (const auto &p : peers.Items())
                if (QString::number(p->PID) == r->pid)
                    where = QStringLiteral("%1:%2").arg(p->ipv4_wan).arg(p->port);
            out << where + QStringLiteral(" holds ") + r->rid;
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
    QStringList m_args;
    QProcess m_process;
    QByteArray m_output;
};

TEST(SharingCompanion, RegistersWhatItServesAgainOnEveryChangeAndWithdrawsAtTheEnd)
{
    // A lifetime of 60 s is far longer than the ten seconds end() may take, so the empty lists
    // right after it come from a withdrawal, not from expiry.
    Directory directory(60000);
    ASSERT_GT(directory.port(), 0);
    Companion c(directory, true);
    c.share(QStringLiteral("t1"));
    c.start();
    WAIT_UNTIL(c.port() > 0, 10000);
    const QString me = QStringLiteral("127.0.0.1:%1").arg(c.port());
    WAIT_UNTIL(directory.holders(QStringLiteral("t1")) == QStringList{me}, 20000)
        << directory.holders(QStringLiteral("t1")).join(QLatin1Char(' ')).toStdString();
    // A track that arrives meanwhile is registered too.
    c.share(QStringLiteral("t2"));
    WAIT_UNTIL(directory.holders(QStringLiteral("t2")) == QStringList{me}, 20000);
    // It never lists itself in its own peer files, even for a track of its download list.
    c.downloadList({QStringLiteral("t1")});
    c.say("want t1");
    // The "filled" line follows the writing of the files, so they can be checked at once. The
    // directory does list this companion for t1 by now, so an empty result shows that it left
    // itself out.
    WAIT_UNTIL(c.output().contains("filled t1\n"), 20000) << c.output().toStdString();
    EXPECT_EQ(c.holdings(), QStringList{});
    // The end of its input: withdrawn at once, long before the registration would expire.
    ASSERT_TRUE(c.end());
    EXPECT_EQ(directory.holders(QStringLiteral("t1")), QStringList{});
    EXPECT_EQ(directory.holders(QStringLiteral("t2")), QStringList{});
}

// The client may end while the first registration is still on its way: the withdrawal
// follows it, it never overtakes it and leaves it standing until it expires.
TEST(SharingCompanion, AnEndRightAfterTheStartLeavesNothingBehind)
{
    Directory directory(60000);
    ASSERT_GT(directory.port(), 0);
    // How far the registration gets before the input closes depends on timing, so the race is run
    // five times against the same directory, with the same peer id.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Companion c(directory, true);
        c.share(QStringLiteral("early"));
        c.start();
        // No wait for the port here: the input closes as soon as the process has started.
        ASSERT_TRUE(c.end());
        EXPECT_EQ(directory.holders(QStringLiteral("early")), QStringList{});
    }
}

TEST(SharingCompanion, StaysListedByRenewingBeforeItsRegistrationExpires)
{
    Directory directory(1500);
    ASSERT_GT(directory.port(), 0);
    Companion c(directory, true);
    c.share(QStringLiteral("t1"));
    c.start();
    WAIT_UNTIL(c.port() > 0, 10000);
    const QString me = QStringLiteral("127.0.0.1:%1").arg(c.port());
    WAIT_UNTIL(directory.holders(QStringLiteral("t1")) == QStringList{me}, 20000);
    // Over several lifetimes of a registration it stays listed without a gap.
    QElapsedTimer t;
    t.start();
    // 4500 ms is three lifetimes of 1500 ms. Without renewal the entry would be gone after the
    // first.
    while (t.elapsed() < 4500) {
        ASSERT_EQ(directory.holders(QStringLiteral("t1")), QStringList{me})
            << "after " << t.elapsed() << " ms";
        // A condition that never holds makes this a plain pause of 100 ms between two looks.
        quavix::test::waitUntil([] { return false; }, 100);
    }
}

TEST(SharingCompanion, FillsThePeerFilesForTheDownloadListAndForTracksAskedFor)
{
    Directory directory(60000);
    ASSERT_GT(directory.port(), 0);
    // Both peers are registered before the companion starts: r1 is held by one, r2 by both.
    ASSERT_TRUE(directory.add("127.0.0.2", "PEER-X", 4100, "r1\nr2\n"));
    ASSERT_TRUE(directory.add("127.0.0.3", "PEER-Y", 4200, "r2\n"));
    Companion c(directory, false);
    c.downloadList({QStringLiteral("r1")});
    c.start();
    WAIT_UNTIL(c.port() == 0, 10000) << c.output().toStdString();
    // r2 has holders too, but is neither in the download list nor asked for yet, so only r1
    // appears.
    WAIT_UNTIL(c.holdings() == QStringList{QStringLiteral("127.0.0.2:4100 holds r1")}, 20000)
        << c.holdings().join(QLatin1Char(',')).toStdString();
    // A track asked for now is answered once the files hold it.
    c.say("want r2");
    WAIT_UNTIL(c.output().contains("filled r2\n"), 20000) << c.output().toStdString();
    EXPECT_EQ(c.holdings(), (QStringList{QStringLiteral("127.0.0.2:4100 holds r1"),
                                         QStringLiteral("127.0.0.2:4100 holds r2"),
                                         QStringLiteral("127.0.0.3:4200 holds r2")}));
    // A peer that leaves the directory leaves the files at the next fill.
    ASSERT_TRUE(directory.add("127.0.0.3", "PEER-Y", 4200, "nothing-else\n"));
    // (The two files are written one after the other: wait for both.)
    const QStringList left{QStringLiteral("127.0.0.2:4100 holds r1"),
                           QStringLiteral("127.0.0.2:4100 holds r2")};
    // r2 stays in the files although it was asked for only once: later fills keep it and drop just
    // the peer that no longer holds it.
    WAIT_UNTIL(c.holdings() == left, 20000) << c.holdings().join(QLatin1Char(',')).toStdString();
    // The files keep their frame: the client's stores read them as ever.
    QFile peers(c.data(QStringLiteral("PeerList.xml")));
    ASSERT_TRUE(peers.open(QIODevice::ReadOnly));
    const QByteArray bytes = peers.readAll();
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>")) << bytes.toStdString();
    // Compared byte for byte, so the order of the attributes and the empty ones count as part of
    // the format.
    EXPECT_TRUE(bytes.contains(
        "<rool PID=\"1\" ipv4_wan=\"127.0.0.2\" ipv6_wan=\"\" ipv4_lan=\"\" priority=\"0\" port=\"4100\"/>"))
        << bytes.toStdString();
    EXPECT_TRUE(c.end());
}

} // namespace
