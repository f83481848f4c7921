/*
 * Runs a pulseaudio child process from a generated script and questions it through short-lived
 * pactl children. The PulseServer constructor blocks until a sink can be listed, or leaves the
 * reason in m_error. Each client gets the private socket's address in its own environment. A
 * Recorder has parec write the sink's monitor to a raw file, which finish() turns into floats for
 * Rms() and ToneLevel() to measure. The Recorder connects as it is constructed, so the server has
 * to be up by then.
 */
#include "tests/support/PulseServer.h"

#include "tests/support/EndWithTest.h"
#include "tests/support/WaitUntil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <cmath>

namespace quavix::test {

namespace {

// The address goes into a copy of the environment, so the test process's own PULSE_SERVER stays as
// it was.
QProcessEnvironment clientEnvironment(const QByteArray &server)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(server));
    return env;
}

} // namespace

PulseServer::PulseServer()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    QDir d(m_dir.path());
    d.mkpath(QStringLiteral("run"));
    d.mkpath(QStringLiteral("home"));
    QFile::setPermissions(d.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Only what the tests need: the socket and a null sink, no device modules, no
    // autospawn, no session bus.
    QFile script(d.filePath(QStringLiteral("server.pa")));
    if (!script.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the server script");
        return;
    }
    // The socket path has to agree with serverAddress(), and the sink name with the
    // "quavix_test.monitor" that Recorder opens. Anonymous access lets clients connect without
    // sharing a cookie with the server.
    script.write("load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                 QFile::encodeName(d.filePath(QStringLiteral("run/native"))) +
                 "\n"
                 "load-module module-null-sink sink_name=quavix_test rate=" +
                 QByteArray::number(SampleRate) +
                 " channels=2\n"
                 "set-default-sink quavix_test\n");
    // Closing flushes the script to disk before the server reads it.
    script.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), d.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), d.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), d.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), d.filePath(QStringLiteral("home")));
    // The child would otherwise inherit the desktop's bus and server from the copied environment.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("PULSE_SERVER"));
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(env);
    m_process->setWorkingDirectory(m_dir.path());
    // The server logs to stderr, so merging the channels is what brings its messages into
    // server.log, read back below when it does not answer.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(d.filePath(QStringLiteral("server.log")));
    // As root (CI, containers) the server needs --system=no said outright and module
    // loading allowed for the script.
    m_process->setArguments(
        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--system=no"),
         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
         QStringLiteral("--disallow-module-loading=no"), QStringLiteral("--use-pid-file=no"),
         QStringLiteral("--log-target=stderr"), QStringLiteral("-F"), script.fileName()});
    m_process->setProgram(QStringLiteral("pulseaudio"));
    EndWithTest(*m_process);
    m_process->start();
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("pulseaudio did not start (is it installed?)");
        m_process.reset();
        return;
    }
    // A started process is not yet listening, so pactl is tried until it lists a sink. The loop
    // ends early if the server exits. The deadline is checked only between tries, so a pactl call
    // that hangs can run past it.
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
        if (!pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).isEmpty())
            return;
        QThread::msleep(50);
    }
    QFile log(d.filePath(QStringLiteral("server.log")));
    log.open(QIODevice::ReadOnly);
    // The log text is copied into the message because the file goes away with the temporary
    // folder.
    m_error = QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(log.readAll());
    stop();
}

PulseServer::~PulseServer()
{
    stop();
}

// Does nothing without a process, so the destructor may follow an explicit call. The server gets
// five seconds to end by itself before it is killed.
void PulseServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

bool PulseServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running && m_error.isEmpty();
}

// Built from the folder alone, so the address is the same before, during and after the server's
// run.
QByteArray PulseServer::serverAddress() const
{
    return "unix:" + QFile::encodeName(QDir(m_dir.path()).filePath(QStringLiteral("run/native")));
}

// Blocks for up to about ten seconds. A time-out, a crash and a non-zero exit code all give an
// empty result, which looks the same as a successful command that prints nothing.
QByteArray PulseServer::pactl(const QStringList &args) const
{
    QProcess p;
    p.setProcessEnvironment(clientEnvironment(serverAddress()));
    EndWithTest(p);
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return QByteArray();
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? p.readAllStandardOutput()
                                                                       : QByteArray();
}

// Gives one entry per stream, so a process with two streams appears twice. Streams without the
// property are passed over, and a failed pactl gives an empty list.
std::vector<qint64> PulseServer::streamProcessIds() const
{
    std::vector<qint64> ids;
    const QString text = QString::fromUtf8(pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}));
    static const QRegularExpression pid(QStringLiteral("application\\.process\\.id = \"(\\d+)\""));
    for (auto it = pid.globalMatch(text); it.hasNext();)
        ids.push_back(it.next().captured(1).toLongLong());
    return ids;
}

PulseServer::Recorder::Recorder(const PulseServer &server)
{
    m_process.setProcessEnvironment(clientEnvironment(server.serverAddress()));
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("monitor.raw")));
    EndWithTest(m_process);
    // Small fragments, so what was heard up to the end is in the file when parec stops.
    m_process.start(QStringLiteral("parec"),
                    {QStringLiteral("--device=quavix_test.monitor"), QStringLiteral("--format=s16le"),
                     QStringLiteral("--rate=") + QString::number(SampleRate), QStringLiteral("--channels=1"),
                     QStringLiteral("--latency-msec=20")});
    // The result is not kept; a parec that could not start shows in isRunning().
    m_process.waitForStarted(10000);
}

PulseServer::Recorder::~Recorder()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool PulseServer::Recorder::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

// parec is asked to end before the file is read, and killed only if it does not. A second call
// reads the same file again; a file that cannot be opened gives no samples.
std::vector<float> PulseServer::Recorder::finish()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QFile raw(m_dir.filePath(QStringLiteral("monitor.raw")));
    std::vector<float> samples;
    if (!raw.open(QIODevice::ReadOnly))
        return samples;
    const QByteArray bytes = raw.readAll();
    samples.reserve(size_t(bytes.size() / 2));
    // Samples are little-endian 16-bit, and an odd last byte is dropped. Going through quint8
    // keeps a negative char from spreading its sign into the high byte. Bytes 00 C0 make 0xC000,
    // which is -16384 and so -0.5.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto v = qint16(quint16(quint8(bytes[i])) | quint16(quint8(bytes[i + 1])) << 8);
        samples.push_back(float(v) / 32768.0f);
    }
    return samples;
}

double Rms(const std::vector<float> &samples, size_t from, size_t to)
{
    // The end is cut to the recording's length, so a caller may pass a larger one; an empty range
    // gives 0. Samples 0.5 and -0.5 give 0.5.
    to = std::min(to, samples.size());
    if (from >= to)
        return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

double ToneLevel(const std::vector<float> &samples, size_t from, size_t to, double frequency, int sampleRate)
{
    to = std::min(to, samples.size());
    if (from >= to)
        return 0;
    const double w = 2.0 * M_PI * frequency / sampleRate;
    // The whole loop needs just this one factor, with s1 and s2 holding the last two states of the
    // filter.
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        const double s = samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Rounding can leave this slightly below zero, hence the clamp before the root. With A = 0.5
    // and N = 1000 the power is 250 squared, and 2 * 250 / 1000 gives back 0.5.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A pure tone of amplitude A over N samples gives a power of (A N / 2)^2.
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(to - from);
}

} // namespace quavix::test
