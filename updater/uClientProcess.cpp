/*
 * Finds processes by resolving the exe link of each numeric entry in /proc and comparing it with
 * the client's file name or full path. ClientProcesses does the search and ClientRunning picks one
 * entry from its result. EndClient signals that whole list, polls until the processes are gone or
 * the time is up, then kills the rest.
 */
#include "updater/uClientProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

qint64 ClientRunning(const QString &clientProgram)
{
    // QDir sorts entries by name, so the last one is last as text: 999 wins over 1000.
    const QList<qint64> all = ClientProcesses(clientProgram);
    return all.isEmpty() ? 0 : all.last();
}

QList<qint64> ClientProcesses(const QString &clientProgram)
{
    QList<qint64> found;
    if (clientProgram.isEmpty())
        return found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QString exe = QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe"));
        // A program file replaced while it runs still names the process.
        if (exe.endsWith(QLatin1String(" (deleted)")))
            exe.chop(10);
        if (exe.isEmpty())
            continue;
        if (QFileInfo(exe).fileName().compare(clientProgram, Qt::CaseInsensitive) == 0 ||
            exe.compare(clientProgram, Qt::CaseInsensitive) == 0)
            found << pid;
    }
    return found;
}

void EndClient(const QString &clientProgram, int graceMs)
{
    // The calling process may match the name too; without this it would send SIGTERM to itself.
    const qint64 self = ::getpid();
    QList<qint64> running = ClientProcesses(clientProgram);
    running.removeAll(self);
    for (const qint64 pid : std::as_const(running))
        ::kill(pid_t(pid), SIGTERM);
    QElapsedTimer clock;
    clock.start();
    // With graceMs at 0 the loop is skipped and SIGKILL follows SIGTERM at once.
    while (!running.isEmpty() && clock.elapsed() < graceMs) {
        QThread::msleep(20);
        for (auto it = running.begin(); it != running.end();) {
            // A child of ours stays a zombie until reaped; reaping here is harmless otherwise.
            ::waitpid(pid_t(*it), nullptr, WNOHANG);
            // Signal 0 only tests that the process exists. A zombie still passes that test, but
            // its exe link no longer resolves, so it counts as ended.
            if (::kill(pid_t(*it), 0) != 0 || !QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(*it)) ||
                QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(*it)).isEmpty())
                it = running.erase(it);
            else
                ++it;
        }
    }
    for (const qint64 pid : std::as_const(running))
        ::kill(pid_t(pid), SIGKILL);
}
