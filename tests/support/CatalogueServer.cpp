/*
 * Runs a catalogue service process for a test and talks to it over loopback HTTP. The constructor
 * takes the demo folder shared by the build tree, sets up a temporary data folder from it and ends
 * in start(), which learns the port from the process's output. The constructor reports no result
 * itself, so isRunning() has to be checked before use. setFault(), reset(), setGb2312() and
 * expireTokens() go through control(), which requests a path under /__control/ with rawGet().
 * stop() clears m_port but keeps m_lastPort, so startAgain() can ask for the same port.
 */
#include "tests/support/CatalogueServer.h"
#include "tests/support/EndWithTest.h"

#include "tests/support/LoopbackServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLockFile>

#include <atomic>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef QUAVIX_CATALOGUE_EXE
#error "QUAVIX_CATALOGUE_EXE must name the quavix-catalogue executable"
#endif
#ifndef QUAVIX_BINARY_DIR
#error "QUAVIX_BINARY_DIR must name the build folder"
#endif

namespace quavix::test {

namespace {

QString exe()
{
    return QStringLiteral(QUAVIX_CATALOGUE_EXE);
}

} // namespace

// Reads until the peer closes, an error occurs or the time is up, then parses whatever has
// arrived. A reply cut short after its head still counts, with a shorter body; without a complete
// head the status stays 0.
RawResponse rawGet(int port, const QByteArray &target, int timeoutMs)
{
    RawResponse r;
    const int fd = net::connectTo("127.0.0.1", static_cast<quint16>(port));
    if (fd < 0)
        return r;
    const QByteArray request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                               "\r\nConnection: close\r\n\r\n";
    if (!net::sendAll(fd, request)) {
        ::close(fd);
        return r;
    }
    QByteArray all;
    QDeadlineTimer deadline(timeoutMs);
    char buf[16384];
    while (!deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        // Waits for what is left of the whole budget, so a reply that comes in small pieces does
        // not restart the clock with each one.
        if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            break;
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        all.append(buf, n);
    }
    ::close(fd);
    const auto split = all.indexOf("\r\n\r\n");
    if (!all.startsWith("HTTP/") || split < 0)
        return r;
    r.headers = all.left(split);
    r.body = all.mid(split + 4);
    const auto space = r.headers.indexOf(' ');
    // In "HTTP/1.1 404 Not Found" the first blank is at 8, so the three characters from 9 give
    // 404.
    r.status = r.headers.mid(space + 1, 3).toInt();
    return r;
}

QString CatalogueServer::sharedDemoDir(QString *error)
{
    const QString dir = QStringLiteral(QUAVIX_BINARY_DIR "/test-data/catalogue-demo");
    QDir().mkpath(dir);
    // Test programs may run side by side (ctest -j); one of them generates.
    QLockFile lock(dir + QStringLiteral(".lock"));
    // Zero turns off the age limit for locks; otherwise a generation that takes longer than the
    // limit could lose its lock to a waiting program.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(10 * 60 * 1000)) {
        if (error)
            *error = QStringLiteral("cannot lock ") + dir;
        return {};
    }
    // Tested under the lock, so a program that waited for another one's generation finds the
    // database and generates nothing.
    if (QFile::exists(dir + QStringLiteral("/catalogue.db")))
        return dir;
    QProcess gen;
    gen.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gen.start(exe(), {QStringLiteral("--data"), dir, QStringLiteral("--demo-size"), QStringLiteral("small"),
                      QStringLiteral("--generate-only")});
    // waitForFinished() is also false when the program never started, so this one condition covers
    // a missing executable, a time-out, a crash and a non-zero exit code.
    if (!gen.waitForFinished(5 * 60 * 1000) || gen.exitStatus() != QProcess::NormalExit ||
        gen.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("demo generation failed: ") + gen.errorString();
        return {};
    }
    return dir;
}

bool CatalogueServer::exportPortraits(const QString &folder, QString *error)
{
    const QString demo = sharedDemoDir(error);
    if (demo.isEmpty())
        return false;
    // execute() returns a negative value when the program cannot start or crashes, so the
    // comparison with 0 catches those cases too.
    if (QProcess::execute(
            exe(), {QStringLiteral("--data"), demo, QStringLiteral("--export-portraits"), folder}) == 0)
        return true;
    if (error)
        *error = QStringLiteral("cannot export the portraits");
    return false;
}

CatalogueServer::CatalogueServer(const QStringList &extraArgs) : m_extraArgs(extraArgs)
{
    const QString shared = sharedDemoDir(&m_error);
    if (shared.isEmpty())
        return;
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // A private database over the shared, read-only media files.
    if (!QFile::copy(shared + QStringLiteral("/catalogue.db"),
                     m_dir->filePath(QStringLiteral("catalogue.db"))) ||
        !QFile::link(shared + QStringLiteral("/files"), m_dir->filePath(QStringLiteral("files")))) {
        m_error = QStringLiteral("cannot prepare ") + m_dir->path();
        return;
    }
    // QFile::copy() carries over the permissions of its source, so the copy of a write-protected
    // database would be write-protected as well.
    QFile::setPermissions(m_dir->filePath(QStringLiteral("catalogue.db")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString server = qEnvironmentVariable("QUAVIX_TEST_POSTGRESQL");
    if (!server.isEmpty()) {
        // The process ID keeps programs that run side by side apart, the counter the servers
        // within one program: process 4321 uses quavix_test_4321_1, then quavix_test_4321_2.
        static std::atomic<int> serial{0};
        m_database =
            server +
            QStringLiteral("/quavix_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    }
    start();
}

CatalogueServer::~CatalogueServer()
{
    // Lets the service end in an orderly way before the members go; destroying a QProcess that
    // still runs kills it at once.
    stop();
}

bool CatalogueServer::start(int port)
{
    // Cleared first, so a start that fails does not leave the port of an earlier process behind.
    m_port = 0;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    quavix::test::EndWithTest(*m_process);
    QStringList args{QStringLiteral("--port"), QString::number(port)};
    args += storeArgs();
    args += m_extraArgs;
    m_process->start(exe(), args);
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start ") + exe() + QStringLiteral(": ") + m_process->errorString();
        return false;
    }
    // The service prints "port=N" once it listens.
    QDeadlineTimer deadline(60000);
    QByteArray out;
    while (!deadline.hasExpired()) {
        // canReadLine() is false for a partial line, so a port number is not parsed with digits
        // still to come.
        while (m_process->canReadLine()) {
            const QByteArray line = m_process->readLine().trimmed();
            if (line.startsWith("port=")) {
                m_port = line.mid(5).toInt();
                m_lastPort = m_port;
                return m_port > 0;
            }
        }
        // A process that has ended will print no port, so the rest of the minute is not waited
        // out.
        if (m_process->state() != QProcess::Running)
            break;
        m_process->waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    m_error = QStringLiteral("quavix-catalogue printed no port");
    return false;
}

// Asks the process to terminate, allows it ten seconds and only then kills it. A second call finds
// no process and does nothing.
void CatalogueServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
    m_port = 0;
}

// Leaves a running server alone. m_lastPort stays 0 until a start has read a port, so a server
// that never came up is not started here.
bool CatalogueServer::startAgain()
{
    if (isRunning())
        return true;
    return m_lastPort > 0 && start(m_lastPort);
}

bool CatalogueServer::restart()
{
    // The old process has to go first, since the new one opens the same data.
    stop();
    return start();
}

QStringList CatalogueServer::storeArgs() const
{
    QStringList args{QStringLiteral("--data"), m_dir->path()};
    if (!m_database.isEmpty())
        args += {QStringLiteral("--database"), m_database};
    return args;
}

bool CatalogueServer::isRunning() const
{
    // A live process is not enough: m_port becomes positive only after the service has announced
    // that it listens.
    return m_process && m_process->state() == QProcess::Running && m_port > 0;
}

std::string CatalogueServer::hostUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string CatalogueServer::baseUrl() const
{
    return hostUrl() + "/LyranoApis/requestLyrano?method=";
}

QString CatalogueServer::dataDir() const
{
    return m_dir ? m_dir->path() : QString();
}

// The text goes into the request line as it is, without percent-encoding, so callers must pass it
// ready for use. A failed connection leaves status 0 and gives false.
bool CatalogueServer::control(const std::string &pathAndQuery)
{
    const RawResponse r = rawGet(m_port, QByteArray::fromStdString("/__control/" + pathAndQuery));
    return r.status == 200;
}

// Negative numbers are left out of the query. setFault("file", "delay", 500, 2) requests
// fault?method=file&kind=delay&arg=500&times=2.
bool CatalogueServer::setFault(const std::string &method, const std::string &kind, int arg, int times)
{
    std::string q = "fault?method=" + method + "&kind=" + kind;
    if (arg >= 0)
        q += "&arg=" + std::to_string(arg);
    if (times >= 0)
        q += "&times=" + std::to_string(times);
    return control(q);
}

bool CatalogueServer::reset()
{
    return control("reset");
}

bool CatalogueServer::setGb2312(bool on)
{
    return control(on ? "encoding?name=gb2312" : "encoding?name=utf-8");
}

bool CatalogueServer::expireTokens()
{
    return control("expire-tokens");
}

QByteArray CatalogueServer::statistics()
{
    return rawGet(m_port, "/__control/statistics").body;
}

} // namespace quavix::test
