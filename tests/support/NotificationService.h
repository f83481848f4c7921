#pragma once
// Test helper: dunst (a notification service we did not write) on the session bus of the
// test, with a rule that writes down every notification it receives. Needs a session bus
// and a display: run the test under `xvfb-run -a dbus-run-session --`.
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace quavix::test {

struct ReceivedNotification {
    QString app, summary, body, icon, category, desktopEntry;
};

class NotificationService {
public:
    NotificationService() = default;
    ~NotificationService();
    NotificationService(const NotificationService &) = delete;
    NotificationService &operator=(const NotificationService &) = delete;

    // Why the environment cannot run the service (no bus, no display, no dunst), or empty.
    static QString Unavailable();
    // Starts dunst and waits (bounded) until it owns org.freedesktop.Notifications.
    bool Start();
    QString ErrorText() const { return m_error; }

    // Everything received so far. dunst runs its rule scripts side by side, so records of
    // notifications sent close together may come in either order.
    QList<ReceivedNotification> Received() const;
    bool WaitReceived(qsizetype count, int timeoutMs = 10000) const;

private:
    QTemporaryDir m_dir;
    QProcess m_dunst;
    QString m_log, m_error;
};

} // namespace quavix::test
