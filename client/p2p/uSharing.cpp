/*
 * Runs a companion program as a child process and talks to it in text lines. Start passes the
 * settings as arguments; the child's first output line is its port, and later "filled" lines name
 * tracks that are done. Want queues a callback per track in m_waiting, and settle releases it on
 * the answer, on a timeout or when the child ends. A callback gets no result, so it has to look
 * for itself whether the file came.
 */
#include "client/p2p/uSharing.h"

#include "client/app/Common_Config.h"
#include "platform/AppFolder.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {
QString g_program;
int g_wantTimeoutMs = 3000;
} // namespace

void TSharing::SetProgram(const QString &path)
{
    g_program = path;
}

void TSharing::SetWantTimeout(int ms)
{
    g_wantTimeoutMs = ms;
}

TSharing::TSharing(QObject *parent) : QObject(parent)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &TSharing::onOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, [this] {
        const QList<QByteArray> lines = m_process.readAllStandardError().split('\n');
        for (const QByteArray &line : lines)
            if (!line.trimmed().isEmpty())
                Q_EMIT Log(QString::fromUtf8(line.trimmed()));
    });
    connect(&m_process, &QProcess::finished, this, [this] {
        // Nobody is left to fill the files: every waiting item goes on with what it has.
        const QStringList rids = m_waiting.keys();
        // Works on a copy of the keys, because settle removes entries and a callback may add some.
        for (const QString &rid : rids)
            settle(rid);
    });
}

TSharing::~TSharing()
{
    Stop();
}

bool TSharing::Start()
{
    // A running child keeps its old arguments; changed settings need Restart.
    if (Running())
        return true;
    const TClientConfig &c = ClientConfig();
    if (c.System.p2purl.trimmed().isEmpty() || c.System.localPeerId.trimmed().isEmpty())
        return false;
    const QString program = g_program.isEmpty() ? AppFolder() + QStringLiteral("quavix-peer") : g_program;
    if (!QFileInfo(program).isExecutable()) {
        Q_EMIT Log(QStringLiteral("共享程序不存在：") + program);
        return false;
    }
    QString save = c.SavePath;
    save.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList args{QStringLiteral("--folder"),      AppFolder(),
                     QStringLiteral("--data"),        DataFolder(),
                     QStringLiteral("--save-folder"), save,
                     QStringLiteral("--port"),        QString::number(qBound(0, c.SharePort, 65535)),
                     QStringLiteral("--directory"),   c.System.p2purl.trimmed(),
                     QStringLiteral("--peer-id"),     c.System.localPeerId.trimmed(),
                     QStringLiteral("--companion"),   QStringLiteral("--any-address")};
    if (!c.Share)
        args << QStringLiteral("--no-serve");
    // [DLSet] UploadLimit, in KB a second, for everything served.
    args << QStringLiteral("--upload-limit") << QString::number(qMax(0, c.UploadLimit));
    // Widened before multiplying, since an int would overflow above 2147483 seconds; 30 gives
    // 30000.
    if (c.ShareFillSeconds > 0)
        args << QStringLiteral("--fill-interval-ms") << QString::number(qint64(c.ShareFillSeconds) * 1000);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUAVIX_PEER_SECRET"), c.System.peerSecret);
    m_process.setProcessEnvironment(env);
    // Half a line left by an earlier run would otherwise be joined to the new port line.
    m_pending.clear();
    m_portRead = false;
    m_port = 0;
    m_process.start(program, args);
    if (!m_process.waitForStarted(5000)) {
        Q_EMIT Log(QStringLiteral("共享程序无法启动：") + m_process.errorString());
        return false;
    }
    return true;
}

void TSharing::Stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The end of its input tells the companion to withdraw from the directory and end.
    m_process.closeWriteChannel();
    // When the child ends in here, finished is emitted and the waiting callbacks run before Stop
    // returns. The two waits can block for up to five seconds.
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    m_port = 0;
}

bool TSharing::Restart()
{
    Stop();
    return Start();
}

void TSharing::onOutput()
{
    m_pending += m_process.readAllStandardOutput();
    // A read may end in mid-line, so the rest waits in m_pending. "51413\nfilled abc\nfil" reports
    // port 51413, settles abc and keeps "fil".
    for (qsizetype nl; (nl = m_pending.indexOf('\n')) >= 0;) {
        const QByteArray line = m_pending.left(nl).trimmed();
        m_pending.remove(0, nl + 1);
        if (!m_portRead) {
            m_portRead = true;
            m_port = line.toInt();
            Q_EMIT PortKnown(m_port);
        } else if (line.startsWith("filled ")) {
            settle(QString::fromUtf8(line.mid(7)));
        }
    }
}

void TSharing::settle(const QString &rid)
{
    // Taken out before the calls, so each callback runs once and one that calls Want again starts
    // a new list.
    const QList<std::function<void()>> done = m_waiting.take(rid);
    for (const auto &f : done)
        f();
}

void TSharing::Want(const QString &rid, std::function<void()> done)
{
    // A line break in the RID would split the command in two. In these cases done runs before Want
    // returns.
    if (!Running() || rid.isEmpty() || rid.contains(QLatin1Char('\n'))) {
        done();
        return;
    }
    // Only the first ask of a track goes to the companion; later ones wait for its answer.
    auto &list = m_waiting[rid];
    list.append(std::move(done));
    if (list.size() == 1)
        m_process.write("want " + rid.toUtf8() + '\n');
    // Every queued ask has its own timer, and the first to fire releases all callbacks then
    // waiting for the track.
    QTimer::singleShot(g_wantTimeoutMs, this, [this, rid] { settle(rid); });
}
