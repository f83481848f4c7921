// Three installations, each in a network namespace of its own on one bridge, share a track
// through the peer directory: nobody writes a peer file, the companions fill them.
#include "tests/support/CatalogueServer.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using quavix::test::CatalogueServer;

namespace {

// The one track the whole test is about. It goes to --get, into the awaited "arrived" text and
// into the directory query, so these places have to use the same value.
const QString kRid = QStringLiteral("300055");
// The bridge holds .1, so the namespaces count from .2. Every Config.ini names this address for
// the catalogue and the directory, which is why both servers are started with a bind address of
// 0.0.0.0.
const QString kBridgeAddress = QStringLiteral("10.213.0.1");

// Runs a command to its end and returns true only for a normal exit with code 0. A command that
// cannot start or takes longer than 15 seconds gives false and leaves output untouched; p then
// ends what is still running when it goes out of scope.
bool run(const QStringList &command, QString *output = nullptr)
{
    QProcess p;
    // Tools such as ip report their errors on stderr; merging the channels brings that text into
    // output, from where it becomes the reason for skipping the test.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(15000))
        return false;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The inode behind /proc/<pid>/ns/net identifies a network namespace: two processes in the same
// one see the same number. 0 stands for a path that could not be read.
ino_t netnsOf(const char *path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

// A bridge in this process's own network namespace and three namespaces on it, at
// 10.213.0.2, .3 and .4; everything goes with the object.
class Network {
public:
    Network()
    {
        // Only inside a namespace of the test's own (in_own_network.sh says so): the
        // computer's own network is never touched.
        const ino_t self = netnsOf("/proc/self/ns/net");
        // The script's variable alone is not enough: a namespace equal to that of process 1 is
        // refused as well, and so is one whose inode cannot be read.
        if (qEnvironmentVariable("QUAVIX_OWN_NETWORK") != QLatin1String("1") || self == 0 ||
            self == netnsOf("/proc/1/ns/net")) {
            m_why = QStringLiteral("the test does not run in a network namespace of its own");
            return;
        }
        // Named namespaces are entries in a directory that runs in other network namespaces can
        // share, so their names carry the process id. Interface names such as qvxbr exist per
        // network namespace and need no tag.
        const QString tag = QString::number(::getpid());
        QString out;
        // The bridge is also the probe for the needed rights: where ip is missing or not
        // permitted, this first step fails and its output tells why the test is skipped.
        if (!run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"),
                  QStringLiteral("qvxbr"), QStringLiteral("type"), QStringLiteral("bridge")},
                 &out)) {
            m_why = QStringLiteral("no bridge: ") + out;
            return;
        }
        run({QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"),
             kBridgeAddress + QStringLiteral("/24"), QStringLiteral("dev"), QStringLiteral("qvxbr")});
        run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("qvxbr"),
             QStringLiteral("up")});
        for (int i = 0; i < 3; ++i) {
            // For i = 0 and process id 4711 this gives the namespace qvx4711a, the bridge's end of
            // the cable qvxah and the address 10.213.0.2.
            const QString ns = QStringLiteral("qvx%1%2").arg(tag).arg(QLatin1Char('a' + i));
            const QString host = QStringLiteral("qvx%1h").arg(QLatin1Char('a' + i));
            const QString address = QStringLiteral("10.213.0.%1").arg(2 + i);
            // The order matters: the namespace has to exist before the veth pair puts its eth0 end
            // straight into it, and eth0 before it can get an address. The loopback interface of a
            // new namespace is down, so it is brought up too.
            const QStringList steps[] = {
                {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), ns},
                {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"), host,
                 QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                 QStringLiteral("name"), QStringLiteral("eth0"), QStringLiteral("netns"), ns},
                {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), host,
                 QStringLiteral("master"), QStringLiteral("qvxbr"), QStringLiteral("up")},
                {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns,
                 QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"),
                 address + QStringLiteral("/24"), QStringLiteral("dev"), QStringLiteral("eth0")},
                {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns,
                 QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth0"),
                 QStringLiteral("up")},
                {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns,
                 QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                 QStringLiteral("up")},
            };
            for (const QStringList &step : steps) {
                if (!run(step, &out)) {
                    m_why = step.join(QLatin1Char(' ')) + QStringLiteral(": ") + out;
                    // When "ip netns add" itself failed there is no namespace to remove. After any
                    // later step there is one, so its name is recorded for the destructor although
                    // the set-up stops here.
                    if (step[2] == QLatin1String("add") && step[1] == QLatin1String("netns"))
                        return;
                    m_names << ns;
                    return;
                }
            }
            m_names << ns;
            m_addresses << address;
        }
        // The namespaces reach the bridge's address before anything runs there.
        for (const QString &ns : std::as_const(m_names))
            if (!run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns,
                      QStringLiteral("ping"), QStringLiteral("-c1"), QStringLiteral("-W5"), kBridgeAddress},
                     &out)) {
                // ping may be missing; the installations' own requests then show it.
                break;
            }
        // Reached only when all three namespaces are complete; every earlier return leaves this
        // false with the reason in m_why.
        m_ready = true;
    }
    ~Network()
    {
        // Deleting a namespace takes its eth0 along, and with it the peer end on the bridge, so
        // the host ends need no commands of their own. m_names also holds a namespace that was
        // only half set up.
        for (const QString &ns : std::as_const(m_names))
            run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), ns});
        run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("qvxbr")});
    }
    bool ready() const { return m_ready; }
    QString why() const { return m_why; }
    // An index without an entry gives an empty text here and in address(), so callers check
    // ready() first.
    QString ns(int i) const { return m_names.value(i); }
    QString address(int i) const { return m_addresses.value(i); }

private:
    bool m_ready = false;
    QString m_why;
    QStringList m_names, m_addresses;
};

// The peer directory as a process of its own, with its database in a temporary folder, so each
// test run begins without holders. A start that fails shows only as port() being 0.
class Directory {
public:
    Directory()
    {
        m_process.setProgram(QStringLiteral(QUAVIX_PEERDIR_EXE));
        m_process.setArguments({QStringLiteral("--db"), m_dir.path() + QStringLiteral("/peers.db"),
                                QStringLiteral("--bind"), QStringLiteral("0.0.0.0"),
                                QStringLiteral("--ttl-ms"), QStringLiteral("20000")});
        // Only stderr is passed through to the test's output; stdout stays readable here because
        // the port is announced on it.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        // The process reports its port in its first line: "port=41234" gives 41234. A line of
        // another form, or none within the ten seconds, leaves 0.
        if (m_process.waitForStarted(5000) && m_process.waitForReadyRead(10000)) {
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
    // The holders the directory names for a track, as "address:port" texts.
    QStringList holders(const QString &rid) const
    {
        // Asked from the test's own process, not from an installation. A request that fails and a
        // track without holders can both end as an empty list, so the waits on this list are
        // backed by other checks.
        const auto answer =
            quavix::test::rawGet(m_port, "/P2PWeb/rest/peer/holders?rid=" + rid.toUtf8(), 5000);
        QStringList out;
        for (const QByteArray &line : answer.body.split('\n')) {
            const QList<QByteArray> parts = line.split('\t');
            if (parts.size() == 3)
                out << QString::fromLatin1(parts[1] + ':' + parts[2]);
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

// One installation: a program folder with its settings, and the client's download side
// with its sharing companion running in a namespace.
class Installation {
public:
    // Prepares the folder and its settings but starts nothing. The settings need the servers' real
    // ports, so both servers have to be up before an installation is built.
    Installation(const QString &ns, int cataloguePort, int directoryPort, bool share) : m_ns(ns)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("Data"));
        configure(cataloguePort, directoryPort, share);
    }
    ~Installation() { stop(); }

    // Replaces the whole settings file and leaves the rest of the folder, such as music already
    // saved. The test calls it between stop() and start(), so the next start begins with the new
    // values.
    void configure(int cataloguePort, int directoryPort, bool share)
    {
        QFile ini(m_dir.path() + QStringLiteral("/Data/Config.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            return;
        const QString host = QStringLiteral("http://%1:").arg(kBridgeAddress);
        ini.write(QStringLiteral("[webServices]\nurl=%1%2/LyranoApis/requestLyrano?method=\n"
                                 "[peerInfo]\np2purl=%1%3/P2PWeb/rest/peer/\n"
                                 "[BaseSet]\nSavePath=%4/Music/\n"
                                 "[DLSet]\nShare=%5\nSharePort=7510\nShareFillSeconds=1\n"
                                 "[Player]\nAudioOutput=null\n")
                      .arg(host)
                      .arg(cataloguePort)
                      .arg(directoryPort)
                      .arg(m_dir.path())
                      .arg(share ? 1 : 0)
                      .toUtf8());
    }

    // Starts the program inside the namespace through "ip netns exec". With a track id it also
    // fetches that track; without one it just runs with its companion.
    void start(const QString &rid = {})
    {
        // Text from an earlier start must not satisfy a later wait: B is started twice, and the
        // second time the test looks for a new line in this text.
        m_output.clear();
        m_process = std::make_unique<QProcess>();
        QStringList args{QStringLiteral("netns"),
                         QStringLiteral("exec"),
                         m_ns,
                         QStringLiteral(QUAVIX_INSTALLATION_EXE),
                         QStringLiteral("--folder"),
                         m_dir.path(),
                         QStringLiteral("--companion"),
                         QStringLiteral(QUAVIX_PEER_EXE)};
        if (!rid.isEmpty())
            args << QStringLiteral("--get") << rid;
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The text grows only while Qt handles the process's events, so a caller has to wait with
        // events being processed rather than sleep. The lambda holds this, so the object has to
        // stay where it was built.
        QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput,
                         [this] { m_output += QString::fromUtf8(m_process->readAllStandardOutput()); });
        m_process->start(QStringLiteral("ip"), args);
        m_process->waitForStarted(5000);
    }
    // Ends it as the client ends: its companion withdraws from the directory.
    void stop()
    {
        // Makes a second call harmless: the test stops installations itself and the destructor
        // calls stop() again.
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        // End of input is the request to end. Killing comes only after ten seconds, since a killed
        // program has no chance to withdraw from the directory, and the test waits for A's
        // withdrawal.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    const QString &output() const { return m_output; }
    QString folder() const { return m_dir.path(); }
    // Returns the content only if exactly one mp3 file is there. None, several or an unreadable
    // one all give an empty array, so the test first makes sure that A's copy is not empty before
    // comparing others with it.
    QByteArray savedAudio() const
    {
        const QStringList files =
            QDir(m_dir.path() + QStringLiteral("/Music")).entryList({QStringLiteral("*.mp3")});
        if (files.size() != 1)
            return {};
        QFile f(m_dir.path() + QStringLiteral("/Music/") + files.first());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray file(const QString &name) const
    {
        // A file that is missing reads the same as an empty one, which is how the test checks that
        // B begins without a peer list.
        QFile f(m_dir.path() + QStringLiteral("/Data/") + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QString m_ns;
    std::unique_ptr<QProcess> m_process;
    QString m_output;
};

// How often the catalogue handed out the track's audio file.
int audioDownloads(const CatalogueServer &server)
{
    const auto log = quavix::test::rawGet(server.port(), "/__control/file-log", 5000);
    int n = 0;
    // A line counts if it begins with "audio/" and ends in status 200 or 206, so "audio/x.mp3|206"
    // adds one. Each ranged answer counts separately; failed requests do not count.
    for (const QByteArray &line : log.body.split('\n'))
        if (line.startsWith("audio/") && (line.endsWith("|200") || line.endsWith("|206")))
            ++n;
    return n;
}

TEST(Sharing, ATrackGoesFromInstallationToInstallationThroughTheDirectory)
{
    // Declared first and so destroyed last: the installations running in the namespaces and the
    // two servers end before the network is taken down.
    Network net;
    if (!net.ready())
        GTEST_SKIP() << "network namespaces are not available here: " << net.why().toStdString();
    CatalogueServer server({QStringLiteral("--bind"), QStringLiteral("0.0.0.0")});
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    Directory directory;
    ASSERT_GT(directory.port(), 0);

    Installation a(net.ns(0), server.port(), directory.port(), true);
    Installation b(net.ns(1), server.port(), directory.port(), true);
    Installation c(net.ns(2), server.port(), directory.port(), true);
    const QString arrived = QStringLiteral("arrived ") + kRid;

    // A: nobody holds the track yet; it comes over HTTP.
    a.start(kRid);
    WAIT_UNTIL(a.output().contains(arrived), 30000) << "A saw: " << a.output().toStdString();
    // The baseline for the rest of the test: while this count stays at 1, no later installation
    // got its audio from the catalogue.
    ASSERT_EQ(audioDownloads(server), 1);
    const QByteArray original = a.savedAudio();
    ASSERT_FALSE(original.isEmpty());
    // A shares what it got: the directory names it, at its own address.
    WAIT_UNTIL(directory.holders(kRid).contains(net.address(0) + QStringLiteral(":7510")), 20000)
        << "holders: " << directory.holders(kRid).join(QLatin1Char(' ')).toStdString();

    // B starts afterwards with no peer files at all and gets the track from A.
    EXPECT_TRUE(b.file(QStringLiteral("PeerList.xml")).isEmpty());
    b.start(kRid);
    WAIT_UNTIL(b.output().contains(arrived), 30000) << "B saw: " << b.output().toStdString();
    // The unchanged count shows that the track did not come over HTTP; the peer list checked below
    // shows that B had learned A's address.
    EXPECT_EQ(audioDownloads(server), 1) << "B took the track from the catalogue";
    EXPECT_EQ(b.savedAudio(), original);
    EXPECT_TRUE(b.file(QStringLiteral("PeerList.xml")).contains(net.address(0).toUtf8()))
        << b.file(QStringLiteral("PeerList.xml")).toStdString();
    // B has to be listed before A ends, or C could find no holder and fall back to HTTP.
    WAIT_UNTIL(directory.holders(kRid).contains(net.address(1) + QStringLiteral(":7510")), 20000);

    // A ends (and withdraws); C gets the track from B.
    a.stop();
    // C starts only when A's entry is gone, so that B is the one holder it can be sent to.
    WAIT_UNTIL(!directory.holders(kRid).contains(net.address(0) + QStringLiteral(":7510")), 20000)
        << "A did not withdraw";
    c.start(kRid);
    WAIT_UNTIL(c.output().contains(arrived), 30000) << "C saw: " << c.output().toStdString();
    EXPECT_EQ(audioDownloads(server), 1) << "C took the track from the catalogue";
    EXPECT_EQ(c.savedAudio(), original);
    EXPECT_TRUE(c.file(QStringLiteral("PeerList.xml")).contains(net.address(1).toUtf8()));
    // Frees the namespace, with its address and port 7510, for c2, and takes C out of the
    // directory before the holders are expected to be none.
    c.stop();

    // B with sharing off: it serves nothing and is not in the directory; a new C falls back
    // to HTTP.
    b.stop();
    // B still has the track in its folder; only the Share value changes. It is started without a
    // track id, so it asks for nothing itself.
    b.configure(server.port(), directory.port(), false);
    b.start();
    WAIT_UNTIL(b.output().contains(QStringLiteral("port=0")), 20000) << "B saw: " << b.output().toStdString();
    // Checked only after B has reported port=0, since before that an empty list would merely mean
    // that B was not up yet.
    EXPECT_EQ(directory.holders(kRid), QStringList{});
    // A new object has a new temporary folder, so the track C saved earlier is not there and has
    // to be fetched again. With no holder left, the count goes from 1 to 2.
    Installation c2(net.ns(2), server.port(), directory.port(), true);
    c2.start(kRid);
    WAIT_UNTIL(c2.output().contains(arrived), 30000) << "C saw: " << c2.output().toStdString();
    EXPECT_EQ(audioDownloads(server), 2);
    EXPECT_EQ(c2.savedAudio(), original);
}

} // namespace
