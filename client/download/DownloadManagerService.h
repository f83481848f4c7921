#pragma once
// Owns every download item, keeps them in Data/DownLoadList.xml and decides in one
// scheduling pass which items run and over which channel: a local copy, a peer, or HTTP.
#include "client/app/uCommon.h"
#include "client/download/uDownLoadItem.h"

#include <QElapsedTimer>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>

class LResourceService;
class PListService;
class TNRLService;
class TSocketClient;
class QTimer;
namespace StoreFrame {
class BackgroundWriter;
}

class TDLItemList : public TObjList<TDLItem> {};

QString DownLoadListPath();

class TDownloadManagerService : public QObject {
    Q_OBJECT
public:
    // How long an item whose detail fetch failed waits before it is queued again.
    static constexpr int FetchRetryPauseMs = 1000;

    TDownloadManagerService(LResourceService *localResources, PListService *peerDirectory,
                            TNRLService *neighbours, QObject *parent = nullptr);
    ~TDownloadManagerService() override;

    TDLItemList Items;
    LResourceService *LocalResources;
    std::function<void(const QString &)> OnLog;
    TNRLService *Neighbours;
    std::function<void(void *, TDLItem *)> OnStatus;
    PListService *PeerDirectory;
    std::function<void(const QString &)> OnFinished;
    // When set, asked for the holders of a track the peer files name nobody for, before
    // the item gets a channel: the sharing companion then looks the track up in the peer
    // directory and fills the files. The item waits until `done` runs; the caller bounds
    // the wait (done runs in any case).
    std::function<void(const QString &rid, std::function<void()> done)> AskHolders;

    void Schedule();
    // The item must already be in Items.
    void StartItem(TDLItem *item);
    // Mode 1 keeps the files, mode 2 deletes them; the part file of an unfinished download
    // goes in both. Returns the index the item had, or -1.
    int RemoveItem(TDLItem *item, int mode);
    bool Contains(const QString &rid) const;
    // Pausing stops the item's transfer and keeps what is on disk; resuming queues it again
    // (an item whose peers were tried before goes straight to HTTP).
    void PauseItem(TDLItem *item);
    void ResumeItem(TDLItem *item);
    void LoadList();
    // Writes the list now, on this thread, after a write under way (removals, exit).
    bool SaveList();
    // The list changed: it is written within about a second, off this thread, the changes
    // of that second in one write. A finished track is no longer a write of the whole list
    // on the user-interface thread; a kill loses at most the last second.
    void ListChanged();
    // Waits for the writes that ListChanged() asked for.
    void WaitForListWrites();
    // The shortest time between two writes asked for by ListChanged().
    static constexpr int ListWritePauseMs = 1000;
    void Log(const QString &text);

Q_SIGNALS:
    // A track is on disk and recorded (audio, and what of its lyric and cover there is).
    void ItemArrived(TDLItem *item);
    // A track gave up for good (it is marked failed); reason says why, for the user.
    void ItemFailed(TDLItem *item, const QString &reason);

private:
    // The steps of a pass: take in the transfers that ended, counting those still running;
    // then start queued items while fewer than [DLSet] SongNum run.
    int TakeInEnded();
    // Each returns whether the item still holds a slot.
    bool TakeInPeer(TDLItem *item);
    bool TakeInHttp(TDLItem *item);
    void StartQueued(int active);
    void FetchThenHttp(TDLItem *item);
    // Fetches the details of an item whose audio came from a peer without its lyric or
    // cover, then the missing ones over HTTP.
    void FetchMissingExtras(TDLItem *item);
    void RemoveStaleParts();
    void RemoveNumberedPartsOf(const TDLItem &item);
    static QSet<QString> StemsOf(const TDLItem &item);
    static QString SaveFolder();
    static const QRegularExpression &NumberedPart();
    // The peers to ask for the item's track: those said to hold it, else every known one.
    void FindPeers(TDLItem *item);
    // Saves the list a moment later, once for whatever happens meanwhile.
    void RequestSave();
    void DiscardPartsOf(TDLItem *item);
    void StartPeer(TDLItem *item);
    // Asks AskHolders about the item once; true while the item waits for the answer.
    bool AwaitHolders(TDLItem *item);
    void AddLocal(TDLItem *item);
    void Arrived(TDLItem *item);
    void ShowStatus(TDLItem *item);
    void WriteChangedList();
    bool m_scheduling = false;
    QTimer *m_listTimer = nullptr;
    QElapsedTimer m_sinceListCopy;
    std::unique_ptr<StoreFrame::BackgroundWriter> m_listWriter;
    bool m_again = false;
};
