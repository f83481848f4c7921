/*
 * Drives a music list and its downloads: it fills the download list, carries out the commands on
 * the selected rows, and turns the state of an item into its row's picture and texts. A new track
 * waits in m_pending while a worker fetches its details; OnItemDetails then gives it a row and
 * passes it on to the download manager. The manager reports back through OnStatus, which leads to
 * RefreshItemRow. View tells which model the selected rows belong to, and several commands do
 * nothing unless it is ViewDownloads.
 */
#include "client/ui/topics/uMusicTopics.h"

#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/app/uMessages.h"
#include "client/app/uTraceM.h"
#include "client/download/DownloadManagerService.h"
#include "client/download/uExtractDLItemInfo.h"
#include "client/download/uHTTPDownLoadThread.h"
#include "client/p2p/LocalResourceService.h"
#include "client/p2p/NbResourceService.h"
#include "client/p2p/PeerListService.h"
#include "client/p2p/uSharing.h"
#include "client/p2p/uSocketClient.h"
#include "client/ui/topics/uWindowBinding.h"
#include "client/ui/uActorMusic.h"
#include "client/ui/uAlbumPanel.h"
#include "client/webapi/uPictureLoader.h"
#include "client/webapi/uStatistics.h"
#include "client/webapi/uUserInfo.h"
#include "platform/IniFile.h"
#include "platform/NetInfo.h"
#include "platform/Shell.h"

#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QScrollArea>
#include <QThread>
#include <QTreeView>
#include <QUrl>
#include <cmath>

// One lock for the whole program, made on first use. It is recursive, so code that holds it may
// call something that takes it again on the same thread. ShowDownloadList, OnItemDetails and
// DeleteSelected hold it while they change rows.
QRecursiveMutex &TreeListLock()
{
    static QRecursiveMutex lock;
    return lock;
}

// The module code that goes into the statistics for a view: view 4 gives "05", and views 8 to 10
// share "08". Other views give an empty string.
QString ViewModule(int view)
{
    switch (view) {
    case 3:
        return QStringLiteral("04");
    case 4:
        return QStringLiteral("05");
    case 5:
        return QStringLiteral("06");
    case 6:
        return QStringLiteral("03");
    case 8:
    case 9:
    case 10:
        return QStringLiteral("08");
    }
    return {};
}

// The rate is divided by 8 for the text, and by a further 1024 above 8192. So 80 gives "10b/s" and
// 16384 gives "2.00Kb/s", while exactly 8192 still gives "1024b/s".
QString SpeedText(double rate)
{
    if (rate > 8192)
        return QString::asprintf("%.2fKb/s", rate / 8192);
    if (rate < 1)
        return QStringLiteral("0b/s");
    return QStringLiteral("%1b/s").arg(qint64(std::nearbyint(rate / 8)));
}

namespace {

bool online()
{
    return NetInfo::isInternetConnected(QUrl(ClientConfig().System.url).host());
}

// Puts placeholders where the details should be and keeps the RID, by which the track can still be
// asked for. Duration is replaced only on request, so a known one can be kept.
void fillUnknown(TDLItem *item, bool withDuration)
{
    const QString unknown = QStringLiteral("未知");
    item->RID = item->RID.isEmpty() ? QStringLiteral("0") : item->RID;
    item->ArtistID = QStringLiteral("0");
    item->AlbumID = QStringLiteral("0");
    if (withDuration)
        item->Duration = QStringLiteral("0");
    item->MName = unknown;
    item->Artist = unknown;
    item->Album = unknown;
    item->LRC.clear();
    item->AlbumFace.clear();
    item->Path.clear();
}

} // namespace

// Both list models are built on the same m_header. The manager receives plain pointers to m_peers
// and m_neighbours, so these two must outlive it.
TMusicTopics::TMusicTopics(LResourceService *localResources, QObject *parent)
    : QObject(parent), LocalResources(localResources), m_peers(std::make_unique<PListService>()),
      m_neighbours(std::make_unique<TNRLService>()), m_loaders(std::make_unique<TShowInfoLoaders>()),
      m_downloads(new TDownloadListModel(&m_header, this)), m_tracks(new TTrackListModel(&m_header, this))
{
    m_pictures = new TPictureLoaderThread;
    // The loader reports on its own thread; the panels are taken care of on ours.
    QPointer<TMusicTopics> self(this);
    m_pictures->SetOnLoaded([self](const QString &path) {
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, path] {
                    if (self)
                        self->PictureArrived(path);
                },
                Qt::QueuedConnection);
    });
    m_pictures->start();
    m_manager = std::make_unique<TDownloadManagerService>(localResources, m_peers.get(), m_neighbours.get());
    m_manager->OnFinished = [this](const QString &text) { Hint(text); };
    m_manager->OnStatus = [this](void *row, TDLItem *item) { RefreshItemRow(row, item); };
    m_sharing = std::make_unique<TSharing>();
    connect(m_sharing.get(), &TSharing::Log, this, [](const QString &line) { Trace(line); });
    // A track the peer files name no holder for is looked up in the directory first (the
    // companion answers within a bounded time, at once when it does not run).
    m_manager->AskHolders = [this](const QString &rid, std::function<void()> done) {
        m_sharing->Want(rid, std::move(done));
    };
    // The searches this controller starts, and the download items' timers, reach the windows
    // through this one binding.
    new TWindowBinding(&UserInfo().SearchResults, this);
    // Made without a parent, so it would be a window of its own if shown; the destructor deletes
    // it only if it still has no parent then.
    m_artist = new TActorMusic;
    m_artist->hide();
}

// The order matters. AskHolders calls into m_sharing, so it is cleared before m_sharing goes. The
// manager goes next, while m_peers and m_neighbours, which it was given as plain pointers, still
// exist; they are members and end after this body.
TMusicTopics::~TMusicTopics()
{
    m_loaders->WaitAll();
    FreePanels();
    delete m_pictures; // asks it to end and waits for the picture in hand
    // The manager may still be waiting for an answer; the companion answers no more.
    m_manager->AskHolders = nullptr;
    m_sharing.reset(); // withdraws from the directory
    m_manager.reset();
    if (m_artist && !m_artist->parent())
        delete m_artist;
}

void TMusicTopics::SetControls(QTreeView *list, QScrollArea *box, QMenu *panelMenu, TSkinImage *playButton,
                               QWidget *loading, TSkinImage *maskBackground, TSkinImage *mask)
{
    m_list = list;
    m_box = box;
    m_panelMenu = panelMenu;
    m_playButton = playButton;
    m_loading = loading;
    m_maskBG = maskBackground;
    m_mask = mask;
    if (m_maskBG) {
        m_maskBG->SetStretch(true);
        if (m_mask) {
            // As a child of the cover background, the mask does not cause a leave when the pointer
            // moves onto it. As a sibling it would, and the handler below would hide the cover
            // under the pointer.
            m_mask->setParent(m_maskBG);
            m_mask->SetStretch(true);
            m_mask->setCursor(Qt::PointingHandCursor);
        }
        // The pointer leaving the mask leaves the cover: the mask and the play button go.
        connect(m_maskBG, &TSkinImage::MouseLeave, this, [this] {
            if (m_maskBG)
                m_maskBG->hide();
            if (m_playButton)
                m_playButton->hide();
        });
    }
    if (m_box) {
        m_grid = new QWidget;
        m_grid->setAutoFillBackground(true);
        QPalette pal = m_grid->palette();
        pal.setColor(QPalette::Window, Qt::white);
        m_grid->setPalette(pal);
        // The scroll area takes ownership of the grid. With resizing off, the grid keeps the size
        // it is given and the area scrolls over it.
        m_box->setWidget(m_grid);
        m_box->setWidgetResizable(false);
    }
}

// The callback is optional: with none set the text is dropped. Message works the same way.
void TMusicTopics::Hint(const QString &text)
{
    if (OnHint)
        OnHint(text);
}

void TMusicTopics::Message(const QString &text)
{
    if (ShowMessage)
        ShowMessage(text);
}

// Row numbers in ascending order, since Qt promises none for a selection; empty without a list or
// a selection model. The numbers hold only until a row is removed, so commands that remove rows
// turn them into row pointers first.
QList<int> TMusicTopics::SelectedRows() const
{
    QList<int> rows;
    if (!m_list || !m_list->selectionModel())
        return rows;
    for (const QModelIndex &i : m_list->selectionModel()->selectedRows())
        rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Looks at the manager's items and also at the tracks whose details are still being fetched.
// Without the second look, a command repeated during the fetch would add the same track twice.
bool TMusicTopics::Holds(const QString &rid) const
{
    if (m_manager->Contains(rid))
        return true;
    for (const auto &p : m_pending)
        if (p->RID == rid)
            return true;
    return false;
}

// ---- the download list ----

void TMusicTopics::ShowDownloadList()
{
    HideArtistPanel();
    SendMessage(MusicLibraryHandle, UM_SHOWLIST);
    View = ViewDownloads;
    QMutexLocker lock(&TreeListLock());
    m_downloads->Clear();
    if (m_list) {
        // Setting a model gives the view a new selection model, so it is done only when the view
        // shows another one.
        if (m_list->model() != m_downloads)
            m_list->setModel(m_downloads);
        // An empty list is hidden; OnItemDetails shows it again when it adds a row.
        m_list->setVisible(m_manager->Items.Count() > 0);
    }
    m_downloads->BeginUpdate();
    for (int i = 0; i < m_manager->Items.Count(); ++i) {
        TDLItem *item = m_manager->Items[i];
        // Set again for each item, since only those made by AddByRid received it there.
        item->OnStatus = m_manager->OnStatus;
        BindDownloadRow(item, m_downloads->AddRow(item));
    }
    m_downloads->EndUpdate();
}

// Links item and row in both directions, so that a report about the item finds its row and a
// command on the row finds its item. State -1 matches no picture number, which makes the refresh
// below fill in the row whatever it showed before.
void TMusicTopics::BindDownloadRow(TDLItem *item, TDownloadRow *row)
{
    if (!item || !row)
        return;
    row->Item = item;
    item->Node = row;
    row->State = -1;
    // An item without details is not fetched here: that would hold the window for as long
    // as the catalogue takes. Its own fetch brings them, and the row takes them on its next
    // refresh.
    RefreshItemNames(row, item);
    RefreshItemRow(row, item);
}

// Returns true only if the title, artist or duration differs from what the row holds, so the
// caller knows whether a repaint is due. An empty name or artist is shown as unknown, but the item
// itself is left unchanged.
bool TMusicTopics::RefreshItemNames(TDownloadRow *row, TDLItem *item)
{
    const QString unknown = QStringLiteral("未知");
    const QString name = item->MName.isEmpty() ? unknown : item->MName;
    const QString artist = item->Artist.isEmpty() ? unknown : item->Artist;
    const QString title = name + QStringLiteral(" - ") + artist;
    if (row->Title == title && row->Artist == artist && row->Duration == item->Duration)
        return false;
    row->Title = title;
    row->Artist = artist;
    row->Duration = item->Duration;
    return true;
}

// Picks a picture number for the item, brings the row's texts up to date and tells the model only
// if something differs. The number is kept in row->State to compare with next time. Waiting,
// number 9, is the starting point and stays when no case below applies.
void TMusicTopics::RefreshItemRow(void *node, TDLItem *item)
{
    auto *row = static_cast<TDownloadRow *>(node);
    if (!row || !item || View != ViewDownloads || m_downloads->Row(row->Index) != row)
        return;
    int number = 9;
    QString picture = QStringLiteral("status_waitting.bmp");
    // The first case that fits wins, so a stopped or failed item keeps its own picture even while
    // a transfer object is still attached to it.
    if (item->RunState() == 1) {
        number = 8;
        picture = QStringLiteral("status_stop.bmp");
    } else if (item->RunState() == 2) {
        number = 5;
        picture = QStringLiteral("status_error.bmp");
    } else if (item->DLFinished) {
        number = 0;
        picture = QStringLiteral("status_downloaded.bmp");
    } else if (item->PeerClient || item->HttpThread) {
        const int percent =
            item->PeerClient ? item->PeerClient->PercentDone() : item->HttpThread->PercentDone();
        // 76 and more gives number 4, 31 to 75 gives 3, and 1 to 30 gives 2. At 0 a scheduled item
        // gets 1, and one not yet scheduled still shows as waiting.
        if (percent >= 76) {
            number = 4;
            picture = QStringLiteral("status_downloading_3.bmp");
        } else if (percent > 30) {
            number = 3;
            picture = QStringLiteral("status_downloading_2.bmp");
        } else if (percent > 0) {
            number = 2;
            picture = QStringLiteral("status_downloading_1.bmp");
        } else if (item->Scheduled == 1) {
            number = 1;
            picture = QStringLiteral("status_downloading_0.bmp");
        }
    }
    // The details may have come since the row was made, and a waiting row tells why it
    // waits: both change without the picture changing.
    const bool named = RefreshItemNames(row, item);
    // A transfer's speed and time texts have their own timer (RefreshAllRows); they are
    // not worked out again on every report.
    const QString stateText = row->StateText;
    const bool transferring = (item->PeerClient || item->HttpThread) && !item->DLFinished;
    if (number != row->State || !transferring)
        RefreshItemTexts(row, item);
    if (number == row->State && !named && stateText == row->StateText)
        return;
    row->State = number;
    row->Picture = picture;
    m_downloads->RowChanged(row);
}

// Only writes the texts into the row; telling the model is left to the caller. An item that is
// finished or has no transfer gets a text for its state and no remaining time. With a transfer,
// the state column shows the speed instead.
void TMusicTopics::RefreshItemTexts(TDownloadRow *row, TDLItem *item)
{
    const bool transferring = item->PeerClient || item->HttpThread;
    if (!transferring || item->DLFinished) {
        // From the most particular case to the most general: a full disk is also run state 2, so
        // it has to be tested before the plain download error. Run states below 1 count as
        // waiting, which leaves the last case for a stopped item.
        if (item->DLFinished)
            row->StateText = QStringLiteral("下载完成");
        else if (item->RunState() == 2 && item->OutOfSpace())
            row->StateText = QStringLiteral("磁盘空间不足");
        else if (item->RunState() == 2)
            row->StateText = QStringLiteral("下载错误");
        else if (item->RunState() < 1 && item->FetchFailed)
            // Also while the next attempt is under way: it is the retry the text promises.
            row->StateText = QStringLiteral("无法连接服务器，稍后重试");
        else if (item->RunState() < 1 && item->FetchPending)
            row->StateText = QStringLiteral("正在获取歌曲信息");
        else if (item->RunState() < 1)
            row->StateText = QStringLiteral("等待下载");
        else
            row->StateText = QStringLiteral("暂停下载");
        row->NeedTime = QStringLiteral("---");
        row->Used = item->UsedTime;
        return;
    }
    row->StateText = QStringLiteral("下载中");
    double rate = 0;
    qint64 remaining = 0;
    if (TSocketClient *peer = item->PeerClient) {
        rate = peer->Rate;
        if (rate >= 1)
            remaining = qint64(std::nearbyint((peer->BlockCount - peer->BlocksReceived) / rate * 1024));
    } else if (THTTPDownLoadThread *http = item->HttpThread.data()) {
        // Scaled to the unit SpeedText expects: a sample of 2 gives 16384, shown as "2.00Kb/s".
        rate = std::nearbyint(http->SpeedSample() * 1024 * 8);
        if (rate >= 1)
            remaining =
                qint64(std::nearbyint(double(http->WorkMax - http->WorkCount) / rate * 1024 * 8 / 500));
    }
    row->StateText = SpeedText(rate);
    // Kept on the item as well as in the row, so that the time used can still be shown once the
    // transfer object is gone.
    if (item->StartTime.isValid())
        item->UsedTime = FormatDuration(RoundedSeconds(item->StartTime, QDateTime::currentDateTime()));
    row->Used = item->UsedTime;
    // With no usable estimate, for instance at a rate below 1, the last one grows by a second at
    // each refresh: 12 becomes 13. The result is stored on the item as the base for the next time.
    if (remaining < 1)
        remaining = item->NeedTime + 1;
    item->NeedTime = int(remaining);
    row->NeedTime = FormatDuration(remaining);
}

void TMusicTopics::RefreshAllRows()
{
    if (View != ViewDownloads)
        return;
    QWidget *viewport = m_list ? m_list->viewport() : nullptr;
    const bool drawing = viewport && viewport->updatesEnabled();
    // Painting is held back so that the whole pass costs one repaint and not one per row. It is
    // switched on again only if it was on before, which leaves a caller's own hold in place.
    if (drawing)
        viewport->setUpdatesEnabled(false);
    // The end is found by asking for rows until there is none, and View is tested at each step, so
    // the loop follows a list that shrinks or is left during the pass.
    for (int i = 0; View == ViewDownloads; ++i) {
        TDownloadRow *row = m_downloads->Row(i);
        if (!row)
            break;
        RefreshItemRow(row, row->Item);
    }
    if (drawing)
        viewport->setUpdatesEnabled(true);
}

// Gives the manager its turn to schedule, then tells whether all items have HttpDone set. An empty
// list gives false, so having nothing to do does not count as having finished.
bool TMusicTopics::CheckDownloads()
{
    m_manager->Schedule();
    if (m_manager->Items.Count() == 0)
        return false;
    for (int i = 0; i < m_manager->Items.Count(); ++i)
        if (!m_manager->Items[i]->HttpDone)
            return false;
    return true;
}

// The item stays in m_pending, owned by this object, until OnItemDetails takes it out. There is no
// test for duplicates here: DownloadSelected asks Holds first, or removes the old item before it
// calls.
void TMusicTopics::AddByRid(const QString &rid)
{
    if (rid.isEmpty())
        return;
    if (BringToFront)
        BringToFront();
    auto owned = std::make_unique<TDLItem>();
    TDLItem *item = owned.get();
    item->RID = rid;
    item->OnStatus = m_manager->OnStatus;
    m_pending.push_back(std::move(owned));
    QPointer<TMusicTopics> self(this);
    new TExtractDLItemInfo(item, [self](TExtractDLItemInfo &worker) {
        // The answer may come after this object is gone; the guarded pointer then drops it.
        if (self)
            self->OnItemDetails(worker);
    });
}

void TMusicTopics::OnItemDetails(TExtractDLItemInfo &worker)
{
    TDLItem *item = worker.Item.data();
    auto it =
        std::find_if(m_pending.begin(), m_pending.end(), [item](const auto &p) { return p.get() == item; });
    // The pointer is only compared with the pending items until a match proves that the item is
    // still ours. An answer for an item that is not pending is ignored.
    if (!item || it == m_pending.end())
        return;
    std::unique_ptr<TDLItem> owned = std::move(*it);
    m_pending.erase(it);
    if (!worker.Succeeded) {
        fillUnknown(item, false);
        item->FetchFailed = true;
    }
    // The row comes at once either way: a track whose details did not come waits in the
    // list, saying so, until a later fetch brings them.
    if (View == ViewDownloads) {
        QMutexLocker lock(&TreeListLock());
        BindDownloadRow(item, m_downloads->AddRow(item));
        if (m_list)
            m_list->setVisible(true);
    }
    // Ownership leaves this object here, and from now on Holds finds the track through the
    // manager. The item is added before it is started, so the manager already has it in its list
    // when the work begins.
    m_manager->Items.Add(owned.release());
    m_manager->StartItem(item);
}

// Starts the selected tracks, from the download list or from a track list. Tracks that are already
// held are not added again. In the download list, a stopped or failed item is set back to run
// state 0, and mode 3 replaces a held track: its item and row are removed and the track is added
// anew.
void TMusicTopics::DownloadSelected(int mode)
{
    if (!online()) {
        Hint(QStringLiteral("无法连接Internet...."));
        return;
    }
    PostMessage(MusicLibraryHandle, UM_SHOWDOWNLOADS);
    if (!m_list || !m_list->currentIndex().isValid())
        return;
    const QList<int> rows = SelectedRows();
    // Too large a selection is refused as a whole; no part of it is started.
    if (rows.size() > MaxTracksPerCommand) {
        Message(QStringLiteral("一次性下载歌曲数目不能超过100首."));
        return;
    }
    if (View == ViewDownloads) {
        // Rows may go while we work: hold them by identity, not by place.
        QList<TDownloadRow *> chosen;
        for (int r : rows)
            chosen.append(m_downloads->Row(r));
        for (TDownloadRow *row : chosen) {
            if (!row || m_downloads->Row(row->Index) != row)
                continue;
            TDLItem *item = row->Item;
            if (item->RunState() != 0) {
                BindDownloadRow(item, row);
                item->SetRunState(0);
            }
            // A copy, because AddByRid needs it after RemoveItem has taken the item away.
            const QString rid = item->RID;
            if (rid.isEmpty())
                continue;
            if (!Holds(rid)) {
                AddByRid(rid);
            } else if (mode == 3) {
                m_manager->RemoveItem(item, 2);
                m_downloads->RemoveRow(row);
                AddByRid(rid);
            }
        }
    } else {
        for (int r : rows) {
            const TTrackRow *row = m_tracks->Row(r);
            if (!row || row->Track.TrackID.isEmpty())
                continue;
            if (!Holds(row->Track.TrackID))
                AddByRid(row->Track.TrackID);
        }
    }
    Hint(QStringLiteral("下载音乐"));
    switch (View) {
    case 3:
    case 4:
    case 5:
        ReportStatistics(QStringLiteral("01"), ViewModule(View), QStringLiteral("011"));
        break;
    case 6:
        ReportStatistics(QStringLiteral("01"), QStringLiteral("03"), QStringLiteral("014"));
        break;
    }
}

void TMusicTopics::ContinueSelected()
{
    if (!online()) {
        Hint(QStringLiteral("无法连接Internet...."));
        return;
    }
    if (View != ViewDownloads)
        return;
    for (int r : SelectedRows()) {
        TDownloadRow *row = m_downloads->Row(r);
        // Finished tracks are skipped, so a mixed selection can be resumed in one go.
        if (!row || row->Item->DLFinished)
            continue;
        m_manager->ResumeItem(row->Item);
        RefreshItemRow(row, row->Item);
    }
}

// Works as a switch for each row by itself: a waiting or running item is paused, while a stopped
// or failed one, run state 1 or 2, is resumed. A mixed selection therefore goes both ways.
void TMusicTopics::StopSelected()
{
    if (View != ViewDownloads || !m_list || !m_list->currentIndex().isValid())
        return;
    for (int r : SelectedRows()) {
        TDownloadRow *row = m_downloads->Row(r);
        if (!row || row->Item->DLFinished)
            continue;
        TDLItem *item = row->Item;
        if (item->RunState() <= 0)
            m_manager->PauseItem(item);
        else
            m_manager->ResumeItem(item);
        RefreshItemRow(row, item);
    }
}

void TMusicTopics::DeleteSelected()
{
    if (View != ViewDownloads || !m_list || !m_list->currentIndex().isValid())
        return;
    // 0 means the user changed their mind. Without a ConfirmDelete callback mode 1 is used and
    // nothing is asked. The selection is read only after the answer, so it is the one in force
    // when the question closes.
    const int mode = ConfirmDelete ? ConfirmDelete() : 1;
    if (mode == 0)
        return;
    // Pointers, not numbers: with rows 1 and 2 chosen, removing row 1 moves the other one up to 1,
    // and the number 2 would then name a different row.
    QList<TDownloadRow *> chosen;
    for (int r : SelectedRows())
        chosen.append(m_downloads->Row(r));
    QMutexLocker lock(&TreeListLock());
    for (TDownloadRow *row : chosen) {
        if (!row)
            continue;
        // The manager goes first because the item is reached through the row. The list is saved
        // once, after the loop.
        m_manager->RemoveItem(row->Item, mode);
        m_downloads->RemoveRow(row);
    }
    m_manager->SaveList();
    ReportStatistics(QStringLiteral("01"), QStringLiteral("03"),
                     mode == 1 ? QStringLiteral("016") : QStringLiteral("017"));
}

void TMusicTopics::OpenFolder()
{
    const TDownloadRow *row =
        View == ViewDownloads && ClickedRow.isValid() ? m_downloads->Row(ClickedRow.row()) : nullptr;
    // A finished track is shown selected in its folder; otherwise the downloads folder opens.
    const QString target =
        row && row->Item->DLFinished ? row->Item->Path : NativeFolder(ClientConfig().SavePath);
    const QFileInfo fi(target);
    // Used only in the hint below. For a finished track it is the folder around the file:
    // /music/a.mp3 gives /music.
    const QString folder = QDir::toNativeSeparators(fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath());
    if (target.isEmpty() || !fi.exists()) {
        Hint(QStringLiteral("文件夹“%1”不存在").arg(QDir::toNativeSeparators(target)));
    } else {
        // Nothing on the screen would say that no file manager took the folder.
        Shell::openFolder(target, this, [this, folder](bool taken) {
            if (!taken)
                Hint(QStringLiteral("没有文件管理器响应，无法打开文件夹“%1”").arg(folder));
        });
    }
    ReportStatistics(QStringLiteral("01"), QStringLiteral("03"), QStringLiteral("015"));
}

// Sends one message per menu number, with the flag first and the number after it. Number 100 says
// whether there is a row at all, and without one nothing more is sent. A stopped, unfinished item
// turns on 3 and turns off 0, 1, 2 and 4; a failed one turns on only 1; a waiting one only 4.
void TMusicTopics::DownloadMenuStates(const QModelIndex &index)
{
    const TDownloadRow *row =
        index.isValid() && View == ViewDownloads ? m_downloads->Row(index.row()) : nullptr;
    SendMessage(MusicLibraryHandle, UM_DOWNLOADMENU, row != nullptr, 100);
    if (!row)
        return;
    const TDLItem *item = row->Item;
    const bool finished = item->DLFinished;
    const int state = item->RunState();
    const bool signedIn = UserInfo().LoggedIn;
    SendMessage(MusicLibraryHandle, UM_DOWNLOADMENU, finished, 0);
    SendMessage(MusicLibraryHandle, UM_DOWNLOADMENU, finished || state == 2, 1);
    SendMessage(MusicLibraryHandle, UM_DOWNLOADMENU, finished && signedIn, 2);
    SendMessage(MusicLibraryHandle, UM_DOWNLOADMENU, state == 1, 3);
    SendMessage(MusicLibraryHandle, UM_DOWNLOADMENU, (!finished && state < 1) || (finished && state >= 1), 4);
}

// True while the file holds "1" for the key. With an empty file, FirstActivity("0") writes "1",
// reads it back, stores "0" and returns true; the next call finds "0" and returns false. An empty
// value stores nothing after the test, so the next call gets true again.
bool TMusicTopics::FirstActivity(const QString &value)
{
    // The settings file wherever it lives (the user's own folder for a system installation).
    const QString path = ConfigPath();
    const QString section = QStringLiteral("ActOnLine");
    const QString key = QStringLiteral("FirstAct");
    // What counts is what the file holds afterwards, read back below: a value that could not
    // be written leaves the activity not the first.
    if (IniFile::read(path, section, key).isEmpty())
        (void)IniFile::write(path, section, key, QStringLiteral("1"));
    const bool first = IniFile::read(path, section, key) == QStringLiteral("1");
    // Unstored, the file keeps its value and the next activity asks again.
    if (!value.isEmpty())
        (void)IniFile::write(path, section, key, value);
    return first;
}
