/*
 * Runs the update service as a child process, learns its ports from its output and steers it over
 * HTTP. The constructor blocks until every requested port is reported or waiting ends, and a
 * failure stays behind as m_error, so isRunning() has to be checked before use. Fault, reset, call
 * count and last request all go through control(), which finds the listener by its index in
 * m_ports.
 */
#include "tests/support/UpdateServiceProcess.h"
#include "tests/support/EndWithTest.h"

#include "tests/support/CatalogueServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

namespace quavix::test {

UpdateService::UpdateService(const QString &releaseFolder, int listeners, const QStringList &extraArgs)
{
    QStringList args{QStringLiteral("--release"), releaseFolder};
    // Port 0 lets the system pick a free port for each listener, so the real numbers have to be
    // read back from the output.
    for (int i = 0; i < listeners; ++i)
        args << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0");
    args << extraArgs;
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(QStringLiteral(QUAVIX_UPDATE_EXE));
    m_process->setArguments(args);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    quavix::test::EndWithTest(*m_process);
    m_process->start();
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("quavix-update did not start");
        return;
    }
    QByteArray out;
    QDeadlineTimer deadline(20000);
    while (m_ports.size() < listeners && !deadline.hasExpired()) {
        if (!m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            // A failed wait may only mean that time ran out; the loop's own deadline handles that,
            // and only a process that is no longer running ends it early.
            if (m_process->state() != QProcess::Running)
                break;
            continue;
        }
        out += m_process->readAllStandardOutput();
        // The whole output is parsed again after each read, so without clearing, ports from
        // earlier reads would be listed twice.
        m_ports.clear();
        for (const QByteArray &line : out.split('\n'))
            if (line.startsWith("port="))
                m_ports << line.mid(5).toInt();
    }
    if (m_ports.size() < listeners)
        m_error =
            QStringLiteral("quavix-update: ") + QString::fromLocal8Bit(m_process->readAllStandardError());
}

UpdateService::~UpdateService()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

bool UpdateService::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running && !m_ports.isEmpty() && m_error.isEmpty();
}

QString UpdateService::address(int listener) const
{
    return QStringLiteral("http://127.0.0.1:%1/ProductUpdateService/services/ProductUpdate_v1")
        .arg(port(listener));
}

QByteArray UpdateService::control(int listener, const QByteArray &pathAndQuery, bool *ok) const
{
    const RawResponse r = rawGet(port(listener), "/__control/" + pathAndQuery);
    if (ok)
        *ok = r.status == 200;
    return r.body;
}

bool UpdateService::setFault(int listener, const QString &kind, int arg, int times)
{
    // setFault(1, "delay", 1500, 1) requests /__control/fault?kind=delay&arg=1500&times=1;
    // negative numbers are left out, while 0 is sent.
    QByteArray q = "fault?kind=" + kind.toUtf8();
    if (arg >= 0)
        q += "&arg=" + QByteArray::number(arg);
    if (times >= 0)
        q += "&times=" + QByteArray::number(times);
    bool ok = false;
    control(listener, q, &ok);
    return ok;
}

bool UpdateService::reset(int listener)
{
    bool ok = false;
    control(listener, "reset", &ok);
    return ok;
}

int UpdateService::calls(int listener) const
{
    bool ok = false;
    const QByteArray body = control(listener, "calls", &ok);
    // -1 tells a failed request from a listener that has had 0 calls.
    return ok ? body.trimmed().toInt() : -1;
}

QByteArray UpdateService::lastRequest(int listener) const
{
    return control(listener, "last-request");
}

bool UpdateService::writeRelease(const QString &folder, const QByteArray &xml)
{
    QDir().mkpath(folder);
    QFile f(QDir(folder).filePath(QStringLiteral("release.xml")));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(xml) == xml.size();
}

} // namespace quavix::test
