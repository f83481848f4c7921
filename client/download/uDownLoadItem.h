#pragma once
// One download entry: the track's catalogue details, where it is fetched from, where its
// files end up, its run state and timing, and the transfer working on it right now.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QTimer;
class TSocketClient;
class TPeerPO;
class THTTPDownLoadThread;
class TTrack;

// The part of an item that worker threads share with it. Workers hold it by shared
// pointer, so an item may be removed while a worker still runs: the worker sees the stop
// request here and never touches the freed item.
struct TDLControl {
    std::atomic<int> RunState{0};  // 0 active or queued, 1 paused, 2 failed
    std::atomic<bool> Busy{false}; // a detail fetch is running
    // The last transfer failed because the save folder's file system was full.
    std::atomic<bool> OutOfSpace{false};
};

// The catalogue details of an item, copied out for a fetch on another thread and back.
struct TDLItemInfo {
    QString RID, MName, AlbumID, Album, ArtistID, Artist, AlbumFace, LRC, Path, Duration;
};

class TDLItem : public QObject {
    Q_OBJECT
public:
    explicit TDLItem(QObject *parent = nullptr);
    ~TDLItem() override;

    QString RID;
    QString MName;
    QString AlbumID;
    QString Album;
    QString ArtistID;
    QString Artist;
    QString AlbumFace; // cover address; its local path once on disk
    QString LRC;       // lyric address; its local path once on disk
    QString Path;      // download address; the local audio path once on disk
    QString Duration;
    quint8 Scheduled = 0; // 0 not started, 1 a transfer was started, 2 arrived over HTTP
    bool HttpDone = false;
    bool DLFinished = false;
    TSocketClient *PeerClient = nullptr;      // owned while set; released after its handler returns
    QPointer<THTTPDownLoadThread> HttpThread; // not owned: the worker frees itself
    // An HTTP transfer was started and its end has not been taken in by the manager yet.
    // Unlike HttpThread it stays set after the worker has freed itself.
    bool HttpPending = false;
    void *Node = nullptr;   // the row showing the item, opaque here
    QList<TPeerPO *> Peers; // candidates in order; the records are not owned
    int PeerIndex = 0;
    QDateTime StartTime;
    QDateTime EndTime;
    int NeedTime = 0;
    std::function<void(void *, TDLItem *)> OnStatus;
    // Whether the download list is on screen, so that each second refreshes an item's row
    // rather than only its used time. Set once by the windows (client/ui); unset, it is
    // never on screen.
    static std::function<bool()> ListShown;
    std::function<void()> OnHttpFinished;
    // When set, NextPeer hands the HTTP start to it once the peers are exhausted (the
    // manager fetches a fresh download address first); otherwise NextPeer starts HTTP itself.
    std::function<void()> OnPeersExhausted;
    QString UsedTime = QStringLiteral("---");
    QTimer *Timer = nullptr;

    // What the last HTTP worker left behind, copied when it ended so that nobody needs the
    // freed worker to know them.
    bool LastHttpExtrasOnly = false;
    QString LastAudioFile, LastLyricFile, LastCoverFile;

    // A detail fetch for an HTTP start is in flight: the item counts as active and is
    // never started a second time.
    bool FetchPending = false;
    // The manager asked for the holders of the track and waits for the answer before it
    // chooses a channel (once per item).
    bool HoldersAsked = false;
    bool AwaitingHolders = false;
    // The last detail fetch found no catalogue: the item waits to try again (its row says so).
    bool FetchFailed = false;

    int RunState() const { return m_control->RunState.load(); }
    void SetRunState(int n)
    {
        if (n == 0) // a new try: what the last one ran into is past
            m_control->OutOfSpace.store(false);
        m_control->RunState.store(n);
    }
    bool OutOfSpace() const { return m_control->OutOfSpace.load(); }
    bool Busy() const { return m_control->Busy.load(); }
    const std::shared_ptr<TDLControl> &Control() const { return m_control; }

    // Fetches the catalogue details on the calling thread.
    bool FetchInfo();
    TDLItemInfo Info() const;
    void SetInfo(const TDLItemInfo &info);

    void StartHttp(bool extrasOnly);
    // Moves the peer transfer on to the next candidate, or to HTTP when none is left.
    void NextPeer();
    int ElapsedSeconds() const;

    // Handlers given to the item's peer transfer client.
    void PeerFileInfo(int blockCount);
    void PeerData(int blocksReceived);

    // Releases the peer transfer client (after its own handler has returned).
    void ReleasePeerClient();

private:
    void HttpThreadEnded(THTTPDownLoadThread *worker);
    void TimerTick();

    std::shared_ptr<TDLControl> m_control = std::make_shared<TDLControl>();
};

// Removes blanks and the characters no file name may hold (and their full-width forms).
QString CleanFileName(const QString &name);
// 7 -> "00:07", 125 -> "02:05", 3725 -> "1:02:05".
QString FormatDuration(qint64 seconds);
// Where a downloaded file of that name goes, from [BaseSet] SavePath.
QString SaveFolderPath(const QString &name);
QString SaveFolderPath(const QString &name, const QString &savePath);
QString SaveFolderPath(const QString &name, const QString &savePath, const QString &appFolder);
// Whole seconds between two times, halves to even.
qint64 RoundedSeconds(const QDateTime &from, const QDateTime &to);
// The play-list track of a finished download (its catalogue details; the file is found
// through the local resources by its track id).
TTrack DownloadItemTrack(const TDLItem &item);
