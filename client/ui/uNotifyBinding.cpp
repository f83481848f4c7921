/*
 * Turns signals of the play queue and the download service into desktop notifications. A starting
 * track is held back: its title and artists are stored and a single-shot timer runs, and either a
 * cover or the timeout leads to AnnounceTrack. Downloads need no such state and are passed on
 * directly.
 */
#include "client/ui/uNotifyBinding.h"

#include "client/app/tool.h"
#include "client/app/uDesktopNotify.h"
#include "client/download/DownloadManagerService.h"
#include "client/download/uDownLoadItem.h"
#include "client/player/uPlayQueue.h"
#include "client/webapi/uLyranoPO.h"

#include <QFileInfo>

TNotifyBinding::TNotifyBinding(TDesktopNotifier *notifier, TPlayQueue *queue,
                               TDownloadManagerService *downloads, QObject *parent)
    : QObject(parent), m_notifier(notifier), m_queue(queue)
{
    m_coverWait.setSingleShot(true);
    m_coverWait.setInterval(CoverWaitMs);
    connect(&m_coverWait, &QTimer::timeout, this, [this] { AnnounceTrack(QString()); });
    if (queue) {
        connect(queue, &TPlayQueue::TrackStarting, this, &TNotifyBinding::TrackStarting);
        connect(queue, &TPlayQueue::CoverChanged, this, &TNotifyBinding::CoverChanged);
    }
    if (downloads) {
        connect(downloads, &TDownloadManagerService::ItemArrived, this, &TNotifyBinding::Arrived);
        connect(downloads, &TDownloadManagerService::ItemFailed, this, &TNotifyBinding::Failed);
    }
}

void TNotifyBinding::TrackStarting(int index)
{
    // Asked by index: the queue counts the entry as current only once it is under way.
    const auto *list = m_queue ? m_queue->TrackQueue() : nullptr;
    const TTrack *track = list && index >= 0 && index < list->Count() ? list->Items(index) : nullptr;
    // Dropping the previous track first keeps its timeout or a late cover from announcing it when
    // the new index has no entry.
    m_coverWait.stop();
    m_title.clear();
    if (track) {
        m_title = track->TrackName;
        m_artists = ArtistsText(track->ArtistNameList);
        m_coverWait.start();
    }
}

// The title stays set after an announcement, so a cover arriving after the timeout announces the
// same track again, now with its picture.
void TNotifyBinding::CoverChanged(const QString &file)
{
    // An empty file is the default picture: the artist's portrait may still come.
    if (!file.isEmpty() && !m_title.isEmpty())
        AnnounceTrack(file);
}

void TNotifyBinding::AnnounceTrack(const QString &picture)
{
    // Without this, a cover that came in time would be followed by a second announcement without
    // one.
    m_coverWait.stop();
    m_notifier->TrackStarted(m_title, m_artists, picture);
}

void TNotifyBinding::Arrived(TDLItem *item)
{
    // A path that is not an existing file is passed on as no cover.
    const QString cover = QFileInfo(item->AlbumFace).isFile() ? item->AlbumFace : QString();
    m_notifier->DownloadCompleted(item->MName.isEmpty() ? item->RID : item->MName, cover);
}

void TNotifyBinding::Failed(TDLItem *item, const QString &reason)
{
    m_notifier->DownloadFailed(item->MName.isEmpty() ? item->RID : item->MName, reason);
}
