/*
 * Runs one download from the item's side: it starts the HTTP worker, walks the list of peers, and
 * turns the outcome into paths, times and display text. A peer transfer moves along the candidates
 * through NextPeer and falls back to HTTP when they run out. The HTTP worker reports once, at its
 * end, and its result is copied into the item before the finish handler runs. While a transfer is
 * going, a timer refreshes either the visible row or the used time. The free functions below build
 * file names, target paths and durations.
 */
#include "client/download/uDownLoadItem.h"

#include "client/app/Common_Config.h"
#include "client/download/uExtractDLItemInfo.h"
#include "client/download/uHTTPDownLoadThread.h"
#include "client/p2p/t_PeerList.h"
#include "client/p2p/uSocketClient.h"
#include "client/webapi/uLyranoPO.h"
#include "platform/Worker.h"

#include <QDir>
#include <QTimer>
#include <cmath>

TDLItem::TDLItem(QObject *parent) : QObject(parent)
{
    Timer = new QTimer(this);
    Timer->setInterval(100);
    connect(Timer, &QTimer::timeout, this, &TDLItem::TimerTick);
}

std::function<bool()> TDLItem::ListShown;

// A state of 1 or 2 is left as it is, so a failed item is not turned into a paused one. HttpThread
// is a QPointer and reads null once the worker has freed itself.
TDLItem::~TDLItem()
{
    // A worker still running sees the stop request through the shared control block.
    if (HttpThread && RunState() == 0)
        SetRunState(1);
    if (HttpThread)
        HttpThread->requestInterruption();
    ReleasePeerClient();
}

TDLItemInfo TDLItem::Info() const
{
    return {RID, MName, AlbumID, Album, ArtistID, Artist, AlbumFace, LRC, Path, Duration};
}

void TDLItem::SetInfo(const TDLItemInfo &i)
{
    RID = i.RID;
    MName = i.MName;
    AlbumID = i.AlbumID;
    Album = i.Album;
    ArtistID = i.ArtistID;
    Artist = i.Artist;
    AlbumFace = i.AlbumFace;
    LRC = i.LRC;
    Path = i.Path;
    Duration = i.Duration;
}

// Works on a copy and writes it back even after a failure, so details read before the failing call
// are kept. It blocks the caller, also while another fetch holds Busy.
bool TDLItem::FetchInfo()
{
    TDLItemInfo info = Info();
    const bool ok = FetchItemDetails(info, *m_control, false);
    SetInfo(info);
    return ok;
}

void TDLItem::StartHttp(bool extrasOnly)
{
    HttpDone = false;
    auto *worker = new THTTPDownLoadThread(this, extrasOnly);
    HttpThread = worker;
    HttpPending = true;
    Timer->start();
    StartWorker(worker, this, [this, worker] { HttpThreadEnded(worker); });
}

void TDLItem::HttpThreadEnded(THTTPDownLoadThread *worker)
{
    Timer->stop();
    const THTTPDownLoadThread::Outcome o = worker->Result();
    LastHttpExtrasOnly = worker->ExtrasOnly;
    LastAudioFile = o.AudioFile;
    LastLyricFile = o.LyricFile;
    LastCoverFile = o.CoverFile;
    // Only the worker this item still waits for may write its results back; one that was
    // stopped and dropped (paused, then resumed) ends without a say.
    if (HttpThread == worker) {
        Path = o.Path;
        LRC = o.LRC;
        AlbumFace = o.AlbumFace;
        // A run for lyric and cover alone keeps the StartTime of the audio transfer.
        if (!worker->ExtrasOnly)
            StartTime = o.StartTime;
        if (o.EndTime.isValid())
            EndTime = o.EndTime;
        HttpDone = true;
    }
    // Comes last, so that the handler already finds the paths, the times and HttpDone set.
    if (HttpThread == worker && OnHttpFinished)
        OnHttpFinished();
}

// The index moves before it is used, so candidate 0 is never started here. With three peers, calls
// from index 0 try 1, then 2, and the third call finds none left. A null record is skipped by
// calling again.
void TDLItem::NextPeer()
{
    PeerIndex += 1;
    if (PeerIndex < Peers.size()) {
        TPeerPO *peer = Peers[PeerIndex];
        if (peer && PeerClient) {
            PeerClient->Connect(peer->ipv4_wan, peer->port);
            PeerClient->RequestFile(RID);
        } else {
            NextPeer();
        }
        return;
    }
    ReleasePeerClient();
    if (OnPeersExhausted)
        OnPeersExhausted();
    else
        StartHttp(false);
}

// May be called repeatedly. Signals are cut first, so nothing Abandon() sets off reaches the item,
// and deletion is deferred because the call can come from the client's own handler.
void TDLItem::ReleasePeerClient()
{
    if (!PeerClient)
        return;
    PeerClient->disconnect(this);
    // Its part file goes now: the deferred deletion never runs when this happens as the
    // program ends, after the event loop.
    PeerClient->Abandon();
    PeerClient->deleteLater();
    PeerClient = nullptr;
}

int TDLItem::ElapsedSeconds() const
{
    return int(RoundedSeconds(StartTime, EndTime));
}

void TDLItem::PeerFileInfo(int)
{
    Timer->start();
}

void TDLItem::PeerData(int) {}

void TDLItem::TimerTick()
{
    if (HttpThread && !HttpThread->ExtrasOnly)
        StartTime = HttpThread->CurrentStartTime();
    // When the row is refreshed, UsedTime is not updated here; the handler gets the item itself.
    if (OnStatus && ListShown && ListShown() && Node)
        OnStatus(Node, this);
    else
        UsedTime = FormatDuration(RoundedSeconds(StartTime, QDateTime::currentDateTime()));
}

// Different names can become equal ("A B" and "AB"), and a name made up of removed characters,
// such as "?", comes back empty.
QString CleanFileName(const QString &name)
{
    QString s = name;
    while (s.contains(QLatin1Char(' ')))
        s.remove(QLatin1Char(' '));
    static const QString removed[] = {
        QStringLiteral("/"),  QStringLiteral("／"), QStringLiteral("\\"), QStringLiteral("、"),
        QStringLiteral("＊"), QStringLiteral("*"),  QStringLiteral("?"),  QStringLiteral("？"),
        QStringLiteral("“"),  QStringLiteral("”"),  QStringLiteral("\""), QStringLiteral("："),
        QStringLiteral(":"),  QStringLiteral("<"),  QStringLiteral("《"), QStringLiteral("》"),
        QStringLiteral(">"),  QStringLiteral("|"),  QStringLiteral("｜")};
    for (const QString &c : removed)
        s.remove(c);
    return s;
}

QString FormatDuration(qint64 seconds)
{
    auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (seconds < 60)
        return QStringLiteral("00:") + two(seconds);
    // Hours are not padded, and the rest goes through the same function: 3605 gives "1:" and then
    // "00:05".
    if (seconds >= 3600)
        return QString::number(seconds / 3600) + QLatin1Char(':') + FormatDuration(seconds % 3600);
    return two(seconds / 60) + QLatin1Char(':') + two(seconds % 60);
}

QString SaveFolderPath(const QString &name)
{
    return SaveFolderPath(name, ClientConfig().SavePath);
}

QString SaveFolderPath(const QString &name, const QString &savePath)
{
    return SaveFolderPath(name, savePath, AppFolder());
}

// A relative or empty savePath is appended to appFolder without a separator, so appFolder must end
// in a slash: "Music\New" below "C:/App/" gives "C:/App/Music/New/" plus the name. Only an
// absolute folder is created here.
QString SaveFolderPath(const QString &name, const QString &savePath, const QString &appFolder)
{
    QString folder = savePath;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    auto joined = [&name](QString f) {
        if (!f.endsWith(QLatin1Char('/')))
            f += QLatin1Char('/');
        return f + name;
    };
    const bool absolute = !folder.isEmpty() && QDir::isAbsolutePath(folder);
    if (!absolute)
        return joined(appFolder + folder);
    if (QDir().mkpath(folder))
        return joined(folder);
    // A folder that cannot be created: the name goes below the program folder, where
    // creating the file then fails and the attempt counts as failed.
    while (folder.startsWith(QLatin1Char('/')))
        folder.remove(0, 1);
    return joined(appFolder + folder);
}

qint64 RoundedSeconds(const QDateTime &from, const QDateTime &to)
{
    if (!from.isValid() || !to.isValid())
        return 0;
    // With the default rounding mode 2500 ms gives 2 and 3500 ms gives 4. The result is negative
    // when the end lies before the start.
    return qint64(std::nearbyint(double(from.msecsTo(to)) / 1000.0));
}

TTrack DownloadItemTrack(const TDLItem &item)
{
    TTrack t;
    t.TrackID = item.RID;
    t.TrackName = item.MName;
    t.Duration = item.Duration;
    // Once the lyric is on disk, this is its local path rather than an address.
    t.LyricUrl = item.LRC;
    t.AlbumID = item.AlbumID;
    t.AlbumName = item.Album;
    t.ArtistIDList = item.ArtistID;
    t.ArtistNameList = item.Artist;
    return t;
}
