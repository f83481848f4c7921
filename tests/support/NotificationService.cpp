/*
 * Runs a real dunst process on the session bus and reads back what it was sent. Start() writes a
 * shell script and a configuration whose rule runs that script for each notification; the script
 * appends a record to a log, which Received() parses and WaitReceived() polls. Check Unavailable()
 * before Start(), as dunst needs a bus and a display. The script, configuration and log live in
 * m_dir and go with it.
 */
#include "tests/support/NotificationService.h"
#include "tests/support/EndWithTest.h"

#include "tests/support/WaitUntil.h"
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QStandardPaths>

namespace quavix::test {

namespace {
const QString ServiceName = QStringLiteral("org.freedesktop.Notifications");
}

NotificationService::~NotificationService()
{
    if (m_dunst.state() != QProcess::NotRunning) {
        // Asks politely first and kills after five seconds. m_dunst is declared after m_dir and so
        // destroyed before it, which means the process is gone before its folder is removed.
        m_dunst.terminate();
        if (!m_dunst.waitForFinished(5000))
            m_dunst.kill();
    }
}

QString NotificationService::Unavailable()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("needs a session bus and a display (run under xvfb-run dbus-run-session)");
    if (QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty())
        return QStringLiteral("dunst is not installed (scripts/setup installs it)");
    return {};
}

bool NotificationService::Start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString script = m_dir.filePath(QStringLiteral("received.sh"));
    QFile s(script);
    if (!s.open(QIODevice::WriteOnly)) {
        m_error = s.errorString();
        return false;
    }
    // Octal 037 separates the six fields and 036 ends a record, so line breaks inside a body do no
    // harm. "$0" is the script's own path, which makes the log the same file as m_log below.
    s.write("#!/bin/sh\n"
            "printf '%s\\037%s\\037%s\\037%s\\037%s\\037%s\\036' \"$DUNST_APP_NAME\" \"$DUNST_SUMMARY\" "
            "\"$DUNST_BODY\" \"$DUNST_ICON_PATH\" \"$DUNST_CATEGORY\" \"$DUNST_DESKTOP_ENTRY\" >> "
            "\"$0.log\"\n");
    s.close();
    // dunst runs the file as a program, so it needs the execute permission.
    s.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_log = script + QStringLiteral(".log");
    const QString config = m_dir.filePath(QStringLiteral("dunstrc"));
    QFile c(config);
    if (!c.open(QIODevice::WriteOnly)) {
        m_error = c.errorString();
        return false;
    }
    c.write(QStringLiteral("[global]\nmarkup = full\n[received]\nappname = \"*\"\nscript = %1\n")
                .arg(script)
                .toUtf8());
    c.close();
    // dunst's error messages appear in the test's own output.
    m_dunst.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    quavix::test::EndWithTest(m_dunst);
    m_dunst.start(QStringLiteral("dunst"), {QStringLiteral("-config"), config});
    if (!m_dunst.waitForStarted(5000)) {
        m_error = QStringLiteral("dunst did not start: ") + m_dunst.errorString();
        return false;
    }
    // A started process does not own the bus name yet, and a notification sent before then would
    // not reach it.
    const bool owned = waitUntil(
        [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(ServiceName).value(); },
        10000);
    if (!owned)
        m_error = QStringLiteral("dunst did not take the notification service");
    return owned;
}

QList<ReceivedNotification> NotificationService::Received() const
{
    QFile f(m_log);
    QList<ReceivedNotification> out;
    // The script creates the log with the first notification, so a log that cannot be opened
    // counts as nothing received.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &record : f.readAll().split('\x1e')) {
        const QList<QByteArray> v = record.split('\x1f');
        // The piece after the last record's end mark is empty and splits into one field, so it is
        // skipped here.
        if (v.size() == 6)
            out.append({QString::fromUtf8(v[0]), QString::fromUtf8(v[1]), QString::fromUtf8(v[2]),
                        QString::fromUtf8(v[3]), QString::fromUtf8(v[4]), QString::fromUtf8(v[5])});
    }
    return out;
}

// The count covers everything since Start(), not just what arrives during the wait; each poll
// reads the log again.
bool NotificationService::WaitReceived(qsizetype count, int timeoutMs) const
{
    return waitUntil([&] { return Received().size() >= count; }, timeoutMs);
}

} // namespace quavix::test
