#pragma once
// Hooks the desktop notifications onto what the client does: the player starting a track
// and the download list finishing or giving up on one. The notifier decides by the user's
// settings whether anything shows.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class TDesktopNotifier;
class TDownloadManagerService;
class TDLItem;
class TPlayQueue;

class TNotifyBinding : public QObject {
    Q_OBJECT
public:
    // Either source may be null; the notifier must outlive the binding.
    TNotifyBinding(TDesktopNotifier *notifier, TPlayQueue *queue, TDownloadManagerService *downloads,
                   QObject *parent = nullptr);

private:
    void TrackStarting(int index);
    void CoverChanged(const QString &file);
    void AnnounceTrack(const QString &picture);
    void Arrived(TDLItem *item);
    void Failed(TDLItem *item, const QString &reason);

    TDesktopNotifier *m_notifier;
    QPointer<TPlayQueue> m_queue;
    // The started track's bubble waits a moment for its picture (a local cover comes at
    // once, the artist's portrait over the network), so that one bubble shows the track
    // with its picture; a picture that is later still updates the bubble.
    static constexpr int CoverWaitMs = 3000;
    QTimer m_coverWait;
    QString m_title, m_artists;
};
