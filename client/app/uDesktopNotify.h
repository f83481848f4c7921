#pragma once
// Desktop notifications (org.freedesktop.Notifications) for a track that starts and a
// download that completes or fails, each switched by its setting ([BaseSet] NotifyTrack,
// NotifyDownload). The calls never wait: without a session bus or a notification service
// nothing shows and nothing else changes.
#include <QObject>
#include <QString>

class TDesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit TDesktopNotifier(QObject *parent = nullptr);

    // The track notification replaces the one of the track before, so skipping through a
    // list leaves one bubble. The cover (a picture file) becomes the notification's picture.
    void TrackStarted(const QString &title, const QString &artists, const QString &coverFile);
    // A finished download, or one that failed with the reason given.
    void DownloadCompleted(const QString &title, const QString &coverFile);
    void DownloadFailed(const QString &title, const QString &reason);

    // The identifier the service gave the last track notification (0: none yet).
    uint TrackNotificationId() const { return m_trackId; }

Q_SIGNALS:
    // The service's answer to each notification sent: its identifier, or 0 with the error
    // (no bus, no service). For tests and the trace; nobody needs to wait for it.
    void Answered(uint id, const QString &error);

private:
    // False when no call went out (setting off, no bus).
    bool Send(const QString &summary, const QString &body, const QString &imageFile, const QString &category,
              uint replaces, bool isTrack);

    uint m_trackId = 0;
};
