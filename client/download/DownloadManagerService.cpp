#include "client/download/DownloadManagerService.h"

#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/download/uExtractDLItemInfo.h"
#include "client/download/uHTTPDownLoadThread.h"
#include "client/download/uResumePart.h"
#include "client/p2p/LocalResourceService.h"
#include "client/p2p/NbResourceService.h"
#include "client/p2p/PeerListService.h"
#include "client/p2p/uSocketClient.h"
#include "client/p2p/uStoreFrame.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

namespace {
bool IsFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// The values of one item as the list file keeps them, copied on the user-interface thread
// (the strings are shared, not copied) and written on the writer's.
struct ListRow {
    QString RID, MName, AlbumID, Album, ArtistID, Artist, AlbumFace, LRC, Path, Duration, UsedTime;
    bool DLFinished = false;
    int NeedTime = 0;
    int RunState = 0;
};

ListRow RowOf(const TDLItem &i)
{
    return {i.RID, i.MName, i.AlbumID,  i.Album,    i.ArtistID,   i.Artist,   i.AlbumFace,
            i.LRC, i.Path,  i.Duration, i.UsedTime, i.DLFinished, i.NeedTime, i.RunState()};
}

// The one layout of a record of DownLoadList.xml, for the writes on both threads.
void AddRow(const std::function<void(const StoreFrame::Row &)> &add, const ListRow &i)
{
    add({{"RID", i.RID},
         {"MName", i.MName},
         {"AlbumID", i.AlbumID},
         {"Album", i.Album},
         {"ArtistID", i.ArtistID},
         {"Artist", i.Artist},
         {"AlbumFace", i.AlbumFace},
         {"LRC", i.LRC},
         {"Path", i.Path},
         {"Duration", i.Duration},
         {"DLFinished", i.DLFinished ? QStringLiteral("True") : QStringLiteral("False")},
         {"UsedTime", i.UsedTime},
         {"NeedTime", QString::number(i.NeedTime)},
         {"beRefuse", QString::number(i.RunState)}});
}

// The name of a file or address without folder and without its last extension.
QString StemOf(const QString &pathOrAddress)
{
    const QString last = LastPathSegment(QString(pathOrAddress).replace(QLatin1Char('\\'), QLatin1Char('/')));
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? last.left(dot) : last;
}
} // namespace

QString DownLoadListPath()
{
    return DataFolder() + QStringLiteral("DownLoadList.xml");
}

TDownloadManagerService::TDownloadManagerService(LResourceService *localResources,
                                                 PListService *peerDirectory, TNRLService *neighbours,
                                                 QObject *parent)
    : QObject(parent), LocalResources(localResources), Neighbours(neighbours), PeerDirectory(peerDirectory),
      m_listWriter(std::make_unique<StoreFrame::BackgroundWriter>())
{
    m_listTimer = new QTimer(this);
    m_listTimer->setSingleShot(true);
    connect(m_listTimer, &QTimer::timeout, this, &TDownloadManagerService::WriteChangedList);
    LoadList();
    RemoveStaleParts();
}

TDownloadManagerService::~TDownloadManagerService()
{
    m_listTimer->stop();
    SaveList();
    m_listWriter.reset();
    Items.Clear();
}

void TDownloadManagerService::ListChanged()
{
    if (m_listTimer->isActive())
        return; // the write asked for takes this change along
    // The first change after a quiet second goes out at once; those that follow wait for
    // the second to pass, so that a burst of finished tracks is one write a second.
    const qint64 since = m_sinceListCopy.isValid() ? m_sinceListCopy.elapsed() : ListWritePauseMs;
    m_listTimer->start(int(std::max<qint64>(0, ListWritePauseMs - since)));
}

void TDownloadManagerService::WriteChangedList()
{
    m_sinceListCopy.start();
    if (LocalResources && LocalResources->Store().Changed())
        LocalResources->Store().SaveInBackground();
    auto rows = std::make_shared<std::vector<ListRow>>();
    rows->reserve(size_t(Items.Count()));
    for (const auto &i : Items)
        rows->push_back(RowOf(*i));
    // The path is taken here: the configuration belongs to this thread.
    m_listWriter->Submit([path = DownLoadListPath(), rows = std::move(rows)] {
        return StoreFrame::Save(path, [&rows](const std::function<void(const StoreFrame::Row &)> &add) {
            for (const ListRow &r : *rows)
                AddRow(add, r);
        });
    });
}

void TDownloadManagerService::WaitForListWrites()
{
    if (m_listTimer->isActive()) {
        m_listTimer->stop();
        WriteChangedList();
    }
    m_listWriter->Wait();
}

void TDownloadManagerService::Log(const QString &text)
{
    if (OnLog)
        OnLog(text);
}

bool TDownloadManagerService::Contains(const QString &rid) const
{
    for (const auto &item : Items)
        if (item->RID == rid)
            return true;
    return false;
}

void TDownloadManagerService::ShowStatus(TDLItem *item)
{
    if (item->OnStatus && item->Node)
        item->OnStatus(item->Node, item);
}

void TDownloadManagerService::AddLocal(TDLItem *item)
{
    if (!LocalResources)
        return;
    // Written with the download list (WriteChangedList), not whole for every track.
    LocalResources->Store().AddLocal(item->RID, item->MName, item->AlbumID, item->Album, item->ArtistID,
                                     item->Artist, item->AlbumFace, item->LRC, item->Path, item->Duration, 0,
                                     false);
}

void TDownloadManagerService::Arrived(TDLItem *item)
{
    if (LocalResources) {
        LocalResources->DropStale(item->RID);
        Tt_LocalResource &store = LocalResources->Store();
        TLocalResourceItem *r = store.FindLocal(item->RID);
        if (!r) {
            AddLocal(item);
        } else {
            // Extras that came after the audio complete the record, so that the track can be
            // passed on whole.
            bool changed = false;
            if (!IsFile(r->LrcPath) && IsFile(item->LRC)) {
                r->LrcPath = item->LRC;
                changed = true;
            }
            if (!IsFile(r->IconPath) && IsFile(item->AlbumFace)) {
                r->IconPath = item->AlbumFace;
                changed = true;
            }
            if (changed) {
                store.MarkChanged();
                // Unwritten, the list stays marked changed and goes out with the next save.
                (void)store.SaveStore();
            }
        }
    }
    ListChanged();
    if (OnFinished)
        OnFinished(item->MName + QStringLiteral("下载完成"));
    Q_EMIT ItemArrived(item);
}

void TDownloadManagerService::StartItem(TDLItem *item)
{
    // A record whose file was deleted meanwhile is no local copy: it goes, and the track is
    // downloaded again.
    if (LocalResources && LocalResources->DropStale(item->RID) > 0)
        Log(QStringLiteral("本地文件已不存在，重新下载RID：") + item->RID);
    const QString path = LocalResources ? LocalResources->FindLocalPath(item->RID) : QString();
    if (!path.isEmpty()) {
        item->Path = path;
        item->DLFinished = true;
        item->OnHttpFinished = [this] { Schedule(); };
        item->StartHttp(true);
    } else {
        // The sharing companion rewrites the peer files while the client runs.
        if (PeerDirectory)
            PeerDirectory->Refresh();
        if (Neighbours)
            Neighbours->Refresh();
        QList<TNResPO *> holders;
        if (Neighbours)
            Neighbours->HoldersOf(item->RID, holders);
        if (holders.isEmpty() && AwaitHolders(item))
            return;
        FindPeers(item);
    }
    // The list on disk holds the track soon after it is asked for: a run that is killed
    // does not lose it.
    RequestSave();
    Schedule();
}

bool TDownloadManagerService::AwaitHolders(TDLItem *item)
{
    if (!AskHolders || item->HoldersAsked)
        return false;
    item->HoldersAsked = true;
    item->AwaitingHolders = true;
    ShowStatus(item);
    AskHolders(item->RID,
               [manager = QPointer<TDownloadManagerService>(this), guard = QPointer<TDLItem>(item)] {
                   if (!manager || !guard || !guard->AwaitingHolders)
                       return;
                   guard->AwaitingHolders = false;
                   if (manager->Items.IndexOf(guard.data()) >= 0)
                       manager->StartItem(guard.data());
               });
    return true;
}

void TDownloadManagerService::FindPeers(TDLItem *item)
{
    QList<TNResPO *> holders;
    if (Neighbours)
        Neighbours->HoldersOf(item->RID, holders);
    item->Peers.clear();
    if (holders.isEmpty()) {
        if (PeerDirectory)
            for (const auto &p : PeerDirectory->Store().Items())
                item->Peers.append(p.get());
    } else if (PeerDirectory) {
        for (TNResPO *h : holders)
            if (TPeerPO *p = PeerDirectory->FindPeer(h->pid.toInt()))
                item->Peers.append(p);
    }
}

void TDownloadManagerService::RequestSave()
{
    // Many tracks are asked for at once, and a list can be large: one write for them all,
    // off the window's thread.
    ListChanged();
}

void TDownloadManagerService::Schedule()
{
    // A pass may be asked for from inside a pass (an arrival reports to the list
    // controller, which may start items); it then runs once more afterwards.
    if (m_scheduling) {
        m_again = true;
        return;
    }
    m_scheduling = true;
    do {
        m_again = false;
        StartQueued(TakeInEnded());
    } while (m_again);
    m_scheduling = false;
}

int TDownloadManagerService::TakeInEnded()
{
    int active = 0;
    for (int i = 0; i < Items.Count(); ++i) {
        TDLItem *item = Items[i];
        if (item->PeerClient)
            active += TakeInPeer(item) ? 1 : 0;
        else if (item->HttpPending)
            active += TakeInHttp(item) ? 1 : 0;
        else if (item->FetchPending)
            active += 1;
    }
    return active;
}

bool TDownloadManagerService::TakeInPeer(TDLItem *item)
{
    TSocketClient *client = item->PeerClient;
    if (client->State != TSocketClient::Finished)
        return client->CurrentRID == item->RID;
    item->Path = client->AudioPath;
    item->AlbumFace = client->CoverPath;
    item->LRC = client->LyricPath;
    item->DLFinished = true;
    item->ReleasePeerClient();
    item->EndTime = QDateTime::currentDateTime();
    item->Timer->stop();
    bool active = false;
    if (IsFile(item->LRC) && IsFile(item->AlbumFace)) {
        Arrived(item);
    } else {
        // The peer had the audio but not all of its extras: they come over HTTP beside it,
        // and the item arrives when they are through.
        FetchMissingExtras(item);
        active = true;
    }
    ShowStatus(item);
    return active;
}

bool TDownloadManagerService::TakeInHttp(TDLItem *item)
{
    if (!item->HttpDone)
        return true;
    if (!item->LastHttpExtrasOnly && IsFile(item->Path)) {
        Log(QStringLiteral("外网下载RID：%1， 下载时间：%2秒").arg(item->RID).arg(item->ElapsedSeconds()));
        item->DLFinished = true;
        item->Scheduled = 2;
    }
    item->HttpThread = nullptr;
    item->HttpPending = false;
    if (IsFile(item->Path)) {
        Arrived(item);
        ShowStatus(item);
    } else if (item->RunState() == 2) {
        Q_EMIT ItemFailed(item, item->OutOfSpace() ? QStringLiteral("保存文件夹所在磁盘空间不足")
                                                   : QStringLiteral("多次重试后仍无法下载"));
    }
    return false;
}

void TDownloadManagerService::StartQueued(int active)
{
    const int limit = ClientConfig().SongNum;
    for (int i = 0; i < Items.Count() && active < limit; ++i) {
        TDLItem *item = Items[i];
        if (item->DLFinished || item->RunState() > 0)
            continue;
        if (item->PeerClient || item->HttpPending || item->FetchPending)
            continue; // counted already
        if (item->AwaitingHolders)
            continue; // not yet decided; takes no slot while the directory is asked
        if (!item->Peers.isEmpty() && item->PeerIndex == 0) {
            StartPeer(item);
        } else {
            item->Scheduled = 1;
            item->OnStatus = OnStatus;
            FetchThenHttp(item);
        }
        ShowStatus(item);
        active += 1;
    }
}

void TDownloadManagerService::StartPeer(TDLItem *item)
{
    auto *client = new TSocketClient;
    client->LocalResources = LocalResources;
    client->Neighbours = Neighbours;
    client->PeerDirectory = PeerDirectory;
    connect(client, &TSocketClient::LogEvent, this, [this](const QString &line) { Log(line); });
    connect(client, &TSocketClient::CompleteEvent, this, [this](TSocketClient *) { Schedule(); });
    connect(client, &TSocketClient::FailedEvent, item,
            [item](TSocketClient *, int, int) { item->NextPeer(); });
    connect(client, &TSocketClient::FileInfoEvent, item, &TDLItem::PeerFileInfo);
    connect(client, &TSocketClient::DataEvent, item, &TDLItem::PeerData);
    item->OnStatus = OnStatus;
    // When the peers give out, the item falls back to HTTP by itself; its end must run a
    // pass like any HTTP start of the manager.
    item->OnHttpFinished = [this] { Schedule(); };
    item->OnPeersExhausted = [this, item] { FetchThenHttp(item); };
    item->PeerClient = client;
    OrderByAddress(item->Peers);
    TPeerPO *first = item->Peers.first();
    client->Connect(first ? first->ipv4_wan : QString(), first ? first->port : 0);
    client->RequestFile(item->RID);
    item->StartTime = QDateTime::currentDateTime();
    item->EndTime = item->StartTime;
    item->Scheduled = 1;
}

void TDownloadManagerService::FetchThenHttp(TDLItem *item)
{
    item->OnHttpFinished = [this] { Schedule(); };
    item->FetchPending = true;
    ShowStatus(item);
    new TExtractDLItemInfo(item, [this](TExtractDLItemInfo &fetch) {
        TDLItem *item = fetch.Item.data();
        if (!item)
            return;
        item->FetchFailed = !fetch.Succeeded;
        if (fetch.Succeeded && item->RunState() == 0 && !item->HttpPending) {
            item->FetchPending = false;
            // The list on disk names the track soon after its transfer starts: a run that
            // is killed in the middle leaves a part that the next start knows as this
            // track's and resumes, instead of a nameless item whose part is cleared away as
            // stale.
            RequestSave();
            RemoveNumberedPartsOf(*item);
            item->StartHttp(false);
        } else if (!fetch.Succeeded && item->RunState() == 0) {
            // The catalogue could not be reached. Trying again at once would spin as fast as
            // connections are refused; the item keeps its slot through a pause, as the HTTP
            // worker does between its attempts, and then goes back to the queue.
            ShowStatus(item);
            QTimer::singleShot(FetchRetryPauseMs, this, [this, item = QPointer<TDLItem>(item)] {
                if (!item)
                    return;
                item->FetchPending = false;
                Schedule();
            });
        } else {
            item->FetchPending = false;
            if (item->RunState() == 2)
                Q_EMIT ItemFailed(item, QStringLiteral("曲库中找不到这首歌曲"));
            Schedule(); // the slot is free again
        }
    });
}

void TDownloadManagerService::FetchMissingExtras(TDLItem *item)
{
    item->OnHttpFinished = [this] { Schedule(); };
    item->FetchPending = true;
    const TDLItemInfo local = item->Info();
    new TExtractDLItemInfo(item, [this, local](TExtractDLItemInfo &fetch) {
        TDLItem *item = fetch.Item.data();
        if (!item)
            return;
        item->FetchPending = false;
        // The fetch gave addresses; what is on disk already stays as it is.
        item->Path = local.Path;
        if (IsFile(local.LRC))
            item->LRC = local.LRC;
        if (IsFile(local.AlbumFace))
            item->AlbumFace = local.AlbumFace;
        if (!fetch.Succeeded || item->RunState() != 0) {
            // The catalogue cannot say where the extras are: the track stays without them,
            // as an HTTP download does when the server has no lyric.
            item->LRC = local.LRC;
            item->AlbumFace = local.AlbumFace;
            if (item->RunState() == 2)
                item->SetRunState(0); // the audio is here: the item did not fail
            Arrived(item);
            ShowStatus(item);
            Schedule();
            return;
        }
        item->StartHttp(true);
    });
}

void TDownloadManagerService::RemoveStaleParts()
{
    // Three kinds of part files lie beside the downloads. A peer transfer's one
    // (".peer-<track>.<n>.part") belongs to a single transfer and is worthless once it has
    // ended; nothing runs yet at start, so every one of them is left from a killed process
    // and goes. A numbered one of older versions ("<file>.<n>.part") goes when it is of a
    // track of the list. A resumable one ("<file>.<total>.http.part") is kept for a track
    // of the list that is still to come, and goes when its track has arrived or is in the
    // list no more.
    QSet<QString> stems, pending;
    for (const auto &i : Items) {
        const QSet<QString> own = StemsOf(*i);
        stems.unite(own);
        if (!i->DLFinished)
            pending.unite(own);
    }
    const QDir folder(SaveFolder());
    for (const QString &f : folder.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden)) {
        QString target;
        bool stale = false;
        if (TSocketClient::IsPartFileName(f)) {
            stale = true;
        } else if (IsResumePartName(f, &target)) {
            stale = !pending.contains(StemOf(target)) || QFileInfo::exists(folder.filePath(target));
        } else {
            const QRegularExpressionMatch m = NumberedPart().match(f);
            stale = m.hasMatch() && stems.contains(StemOf(m.captured(1)));
        }
        if (stale) {
            QFile::remove(folder.filePath(f));
            Log(QStringLiteral("删除未完成的临时文件：") + f);
        }
    }
}

QSet<QString> TDownloadManagerService::StemsOf(const TDLItem &item)
{
    // The names the item's files take in the save folder, without their endings.
    QSet<QString> own;
    for (const QString &f : {item.Path, item.LRC, item.AlbumFace})
        if (!f.isEmpty())
            own.insert(StemOf(f));
    if (!item.MName.isEmpty()) {
        const QString name = QStringLiteral("%1_%2");
        const QString n = CleanFileName(item.MName), a = CleanFileName(item.Artist);
        own.insert(n);
        own.insert(name.arg(n, a));
        own.insert(name.arg(a, n));
    }
    own.remove(QString());
    return own;
}

QString TDownloadManagerService::SaveFolder()
{
    // The save folder as the transfers form it, looked at only: nothing is created here.
    QString path = ClientConfig().SavePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        path = AppFolder() + path;
    return path;
}

const QRegularExpression &TDownloadManagerService::NumberedPart()
{
    static const QRegularExpression part(QStringLiteral("^(.+)\\.\\d+\\.part$"));
    return part;
}

void TDownloadManagerService::RemoveNumberedPartsOf(const TDLItem &item)
{
    // Before the item's first transfer of this run: a numbered part of its names (a lyric
    // or a cover) is left from a run killed before its list named the track, when the
    // start could not tell it as this track's.
    const QSet<QString> own = StemsOf(item);
    if (own.isEmpty())
        return;
    const QDir folder(SaveFolder());
    for (const QString &f : folder.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch m = NumberedPart().match(f);
        if (m.hasMatch() && own.contains(StemOf(m.captured(1))) && QFile::remove(folder.filePath(f)))
            Log(QStringLiteral("删除未完成的临时文件：") + f);
    }
}

void TDownloadManagerService::DiscardPartsOf(TDLItem *item)
{
    // The part of a track that is still to come is worth nothing once it leaves the list.
    QSet<QString> targets;
    if (!item->LastAudioFile.isEmpty())
        targets.insert(item->LastAudioFile);
    if (THTTPDownLoadThread *worker = item->HttpThread.data())
        targets.insert(worker->Result().AudioFile);
    if (!item->DLFinished && !item->Path.isEmpty() && !IsFile(item->Path)) {
        const TClientConfig &c = ClientConfig();
        targets.insert(THTTPDownLoadThread::AudioTarget(item->MName, item->Artist, item->Path, c.NamingStyle,
                                                        c.SavePath, AppFolder()));
    }
    for (const QString &t : targets)
        DiscardResumeParts(t);
}

void TDownloadManagerService::PauseItem(TDLItem *item)
{
    item->SetRunState(1);
    item->ReleasePeerClient();
    if (item->HttpThread)
        item->HttpThread->requestInterruption();
    item->HttpThread = nullptr;
    item->HttpPending = false;
    item->Timer->stop();
    Schedule();
}

void TDownloadManagerService::ResumeItem(TDLItem *item)
{
    item->SetRunState(0);
    StartItem(item);
}

int TDownloadManagerService::RemoveItem(TDLItem *item, int mode)
{
    int index = -1;
    for (int i = 0; i < Items.Count(); ++i)
        if (Items[i]->RID == item->RID) {
            index = i;
            break;
        }

    DiscardPartsOf(item);
    if (mode == 1) {
        item->ReleasePeerClient();
        if (item->HttpThread) {
            item->SetRunState(1);
            item->HttpThread->requestInterruption();
        }
        item->HttpThread = nullptr;
        item->HttpPending = false;
    } else if (mode == 2) {
        if (item->PeerClient) {
            item->ReleasePeerClient();
        } else if (THTTPDownLoadThread *worker = item->HttpThread.data()) {
            item->SetRunState(1);
            worker->requestInterruption();
            // The file being written is discarded by the worker itself; only when it is
            // between files does the last finished one go.
            if (worker->FileInProgress().isEmpty()) {
                const THTTPDownLoadThread::Outcome o = worker->Result();
                for (const QString &f : {o.CoverFile, o.LyricFile, o.AudioFile})
                    if (IsFile(f)) {
                        QFile::remove(f);
                        break;
                    }
            }
            item->HttpThread = nullptr;
            item->HttpPending = false;
        } else if (item->DLFinished) {
            for (const QString &f : {item->Path, item->AlbumFace, item->LRC})
                if (IsFile(f))
                    QFile::remove(f);
        }
        if (LocalResources)
            LocalResources->Store().RemoveLocal(item->RID);
    }
    if (index >= 0)
        Items.Delete(index);
    return index;
}

void TDownloadManagerService::LoadList()
{
    Items.Clear();
    StoreFrame::Load(DownLoadListPath(), [this](const Xml::Node &n) {
        auto *item = new TDLItem;
        item->OnStatus = OnStatus;
        item->RID = n.attribute("RID");
        item->MName = n.attribute("MName");
        item->AlbumID = n.attribute("AlbumID");
        item->Album = n.attribute("Album");
        item->ArtistID = n.attribute("ArtistID");
        item->Artist = n.attribute("Artist");
        item->AlbumFace = n.attribute("AlbumFace");
        item->LRC = n.attribute("LRC");
        item->Path = n.attribute("Path");
        item->Duration = n.attribute("Duration");
        item->UsedTime = n.attribute("UsedTime");
        item->DLFinished = n.attribute("DLFinished") != QLatin1String("False");
        item->NeedTime = StoreFrame::IntAttribute(n, "NeedTime");
        item->SetRunState(StoreFrame::IntAttribute(n, "beRefuse"));
        Items.Add(item);
    });
}

bool TDownloadManagerService::SaveList()
{
    // A change waiting for its write goes out with this one.
    m_listTimer->stop();
    m_listWriter->Cancel();
    return StoreFrame::Save(DownLoadListPath(),
                            [this](const std::function<void(const StoreFrame::Row &)> &add) {
                                for (const auto &i : Items)
                                    AddRow(add, RowOf(*i));
                            });
}
