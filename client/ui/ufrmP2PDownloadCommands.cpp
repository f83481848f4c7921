// The main window's commands: the track list menu, sign-in and sign-out, the messages it
// handles, the hand-over of a start argument and the results of the play-list workers.
#include "client/ui/ufrmP2PDownload.h"

#include <cstdio>

#include "client/app/Common_Config.h"
#include "client/app/uMessages.h"
#include "client/app/uStartup.h"
#include "client/app/uTraceM.h"
#include "client/p2p/LocalResourceService.h"
#include "client/p2p/uSharing.h"
#include "client/player/uDefaultList.h"
#include "client/player/uFlashCall.h"
#include "client/ui/player/uPlayer.h"
#include "client/ui/player/uTreeListRows.h"
#include "client/ui/skin/uExBoolImage.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/ufrmMusicLibraiy.h"
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uPalyList.h"
#include "client/webapi/uStatistics.h"
#include "client/webapi/uUserInfo.h"
#include "platform/NetInfo.h"

#include "client/ui/ufrmAlbumView.h"
#include "client/ui/ufrmDelConfirm.h"
#include "client/ui/ufrmLogin.h"
#include "client/ui/ufrmPlayListInfo.h"
#include "client/ui/ufrmSetOption.h"
#include "client/webapi/uPlayListWorkers.h"
#include "platform/Worker.h"

#include <QDate>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QUrl>

namespace {

// Turns a view into the code that the reports below pass as their second argument. Every value
// other than the two named views gives "18", the code pmMPlayingClick also passes directly for the
// default list.
QString viewModule(int view)
{
    return view == TfrmP2PDownload::ViewPlayLists ? QStringLiteral("01")
           : view == TfrmP2PDownload::ViewAlbums  ? QStringLiteral("02")
                                                  : QStringLiteral("18");
}

// A track identifier handed over from outside is data for one request: a short run of
// letters, digits, "-" and "_" (the catalogue's identifiers are numbers).
bool plausibleTrackId(const QString &id)
{
    // Static, so the pattern is compiled on the first call only. An empty text fails because at
    // least one character is needed; "12/3" and a run of 65 digits fail too.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return re.match(id).hasMatch();
}

} // namespace

// ---- messages ----

qintptr TfrmP2PDownload::handleMessage(uint msg, const QVariant &wParam, const QVariant &lParam)
{
    // Messages are answered on the spot. Apart from UM_GETVIEW the result is 0, for unknown
    // messages as well, so a sender cannot tell from it whether anything was done.
    switch (msg) {
    case UM_MUSICBOXSTATE: {
        // The value 1 means the music box is hidden. The tooltip names what a click would do next,
        // while the picture shows the present state, so the two use opposite senses.
        const bool hidden = lParam.toInt() == 1;
        imgMusicBoxBtn->setToolTip(hidden ? QStringLiteral("打开音乐盒") : QStringLiteral("关闭音乐盒"));
        imgMusicBoxBtn->SetPictureValue(!hidden);
        imgMusicBoxBtn->update();
        return 0;
    }
    case UM_GETVIEW:
        return m_currentView;
    case UM_TRACKSTARTED:
        // Text and row are stored first because RefreshPlayingMarks takes no arguments and has
        // only the window's state to go by.
        m_playingText = lParam.toString();
        m_playingRow = wParam.toInt();
        RefreshPlayingMarks();
        return 0;
    case UM_LISTCHANGED:
        ListChanged(lParam.toInt());
        return 0;
    case UM_NOSEARCHDATA:
        ShowHintText(QStringLiteral("没有搜索数据"));
        return 0;
    case UM_ADDDEFAULTTRACK: {
        // The track travels in the message (wParam, the play flag in lParam); PendingTrack
        // and PendingPlay stand in for a sender that set them instead.
        const bool inW = wParam.metaType() == QMetaType::fromType<TTrack>();
        // The two arguments may also come swapped: with the track in lParam, the play flag is read
        // from wParam. If both hold a track, wParam wins.
        const bool inL = lParam.metaType() == QMetaType::fromType<TTrack>();
        const TTrack track = inW ? wParam.value<TTrack>() : inL ? lParam.value<TTrack>() : PendingTrack;
        const bool play = inW ? lParam.toBool() : inL ? wParam.toBool() : PendingPlay;
        if (!track.TrackID.isEmpty()) {
            // The same lock is held for deletions in pmMDeleteClick and for the tracks
            // StartHotSongs brings in. A track without an identifier never gets this far.
            QMutexLocker lock(&TreeListLock());
            m_defaultList->AddTrack(&track, play);
        }
        return 0;
    }
    case UM_SHOWDEFAULTLIST:
        if (!m_topLevel || m_currentView != ViewDefault)
            SelectTab(2);
        return 0;
    case UM_PLAYSELECTION:
        // pmMPlayingClick plays the current row and returns when there is none, so the first row
        // is made current here. With an empty list nothing plays.
        if (!cxTLDLList->currentItem() && cxTLDLList->topLevelItemCount() > 0)
            cxTLDLList->setCurrentItem(cxTLDLList->topLevelItem(0));
        pmMPlayingClick();
        return 0;
    default:
        return 0;
    }
}

// Redraws only what is on screen: 1 and 2 concern the overviews of play lists and albums, 3 the
// rows of an opened play list. For example, 1 arriving while a play list is open changes nothing.
void TfrmP2PDownload::ListChanged(int what)
{
    if ((what == 1 && m_currentView == ViewPlayLists && m_topLevel) ||
        (what == 2 && m_currentView == ViewAlbums && m_topLevel)) {
        AlbumViewShowKind(m_currentView, true);
    } else if (what == 3 && m_currentView == ViewPlayLists && !m_topLevel) {
        ShowList();
    }
}

void TfrmP2PDownload::WMCopyData(const QByteArray &record)
{
    const QString text = Startup::ReadHandOverRecord(record);
    // Counted and announced before the text is judged, so HandOverCount and HandOverReceived
    // include records that lead to no download.
    ++m_handOvers;
    // Written down for whoever watches the client's output (scripts, the start tests).
    std::printf("hand-over: %s\n", text.toUtf8().constData());
    // Output to a pipe or file is buffered; without the flush a watching script would see the line
    // late.
    std::fflush(stdout);
    Q_EMIT HandOverReceived(text);
    // Whoever starts the program again wants to see it, whatever else the start asks for.
    ShowEverything();
    // By the rules given at THandOver, "123,5,0" asks for a download of 123, while "123,5,1" only
    // brings the window up.
    const THandOver h = ParseHandOver(text);
    if (!h.StartsDownload())
        return;
    // Checked before the identifier reaches m_topics. The trace leaves the refused text out.
    if (!plausibleTrackId(h.TrackID)) {
        Trace(QStringLiteral("hand-over ignored: not a track identifier"));
        return;
    }
    // A track already held is not added again, so repeating the same start argument makes one
    // entry. DownloadRows applies the same test.
    if (!m_topics->Holds(h.TrackID))
        m_topics->AddByRid(h.TrackID);
}

// ---- the track list menu ----

void TfrmP2PDownload::PopupAt(QPoint viewportPos)
{
    MusicListPopup(viewportPos, cxTLDLList->viewport()->mapToGlobal(viewportPos));
}

// Needs the point twice: itemAt works in viewport coordinates, the menu opens at a screen
// position. The entries are set up from the row under the pointer, the view and the sign-in state
// each time before the menu opens.
void TfrmP2PDownload::MusicListPopup(QPoint viewportPos, QPoint globalPos)
{
    // The overviews of play lists and albums have no track rows to act on. The default list has
    // them even when m_topLevel is true.
    if (m_topLevel && m_currentView != ViewDefault)
        return;
    QTreeWidgetItem *item = cxTLDLList->itemAt(viewportPos);
    const bool overRow = item != nullptr;
    // A row that is already selected is left alone so that a selection of several rows survives:
    // with rows 2 to 4 selected, opening the menu on row 3 still acts on all three.
    if (item && !item->isSelected()) {
        cxTLDLList->setCurrentItem(item);
    }
    const bool in = UserInfo().LoggedIn;
    // Away from a row this entry is greyed but stays visible, while the three below are hidden.
    Action(pmMusicList, QStringLiteral("pmMPlaying"))->setEnabled(overRow);
    Action(pmMusicList, QStringLiteral("pmMDownLoad"))->setVisible(overRow);
    Action(pmMusicList, QStringLiteral("pmMFavial"))->setVisible(overRow && in);
    Action(pmMusicList, QStringLiteral("pmMDelete"))
        ->setVisible(overRow && (m_currentView == ViewPlayLists || m_currentView == ViewDefault));
    if (in)
        RebuildFavialMenu();
    pmMusicList->popup(globalPos);
}

// Runs before the menu opens and again after a play list is created. The entries made here are
// recognised by their object name, so a new one must carry "PLMenuItem" or it would pile up at
// each rebuild.
void TfrmP2PDownload::RebuildFavialMenu()
{
    // The play-list items inserted last time go; the separator and "新建歌单" stay.
    for (QAction *a : pmMFavial->actions())
        if (a->objectName() == QLatin1String("PLMenuItem"))
            delete a;
    // Comes after the removal, so the entries of a former session go even when nobody is signed
    // in.
    if (!UserInfo().LoggedIn)
        return;
    TUserPlayLists &lists = UserInfo().PlayLists;
    // The lists are fetched when the menu first needs them. If Loaded is still false afterwards,
    // the next rebuild tries again.
    if (!lists.Loaded)
        lists.Load(UserInfo().UserName);
    // Each new entry is inserted before this one fixed action, which keeps them in snapshot order
    // above it. With a null pointer insertAction appends instead.
    QAction *before = pmMFavial->actions().isEmpty() ? nullptr : pmMFavial->actions().first();
    const std::vector<TPlayList *> snapshot = lists.Snapshot();
    for (int i = 0; i < int(snapshot.size()); ++i) {
        auto *a = new QAction(snapshot[size_t(i)]->PlayListTitle, pmMFavial);
        a->setObjectName(QStringLiteral("PLMenuItem"));
        // The entry carries a position in this snapshot, and AddSelectionToPlayList applies it to
        // a snapshot of its own. Whatever changes the order of the lists must therefore rebuild
        // the menu.
        a->setData(i);
        connect(a, &QAction::triggered, this, [this, i] {
            if (!m_rows->SelectedRows().isEmpty())
                AddSelectionToPlayList(i);
        });
        pmMFavial->insertAction(before, a);
    }
}

void TfrmP2PDownload::pmMPlayingClick()
{
    QTreeWidgetItem *item = cxTLDLList->currentItem();
    if (!item)
        return;
    const QString trackId = m_rows->RowTrackID(cxTLDLList->indexOfTopLevelItem(item));
    // The default list plays the track itself; the tracks of an opened play list or album are
    // handed to the player as a queue that starts at the chosen one.
    if (m_currentView == ViewDefault) {
        m_playingView = ViewDefault;
        SetPlayingMarker(ViewDefault, true);
        m_defaultList->PlayTrack(trackId);
        ReportStatistics(QStringLiteral("01"), QStringLiteral("18"), QStringLiteral("009"));
    } else if (const TObjList<TTrack> *list = CurrentTracks(); list && !m_topLevel) {
        // Remembers where the music comes from, separately from m_currentView, which changes as
        // the user moves between tabs.
        m_playingView = CurrentIsPlayList() ? ViewPlayLists : ViewAlbums;
        fraPlayer->PlayQueue(list, trackId);
        SetPlayingMarker(m_playingView, true);
        ReportStatistics(QStringLiteral("01"), viewModule(m_currentView), QStringLiteral("009"));
    } else {
        // An overview with no list open has nothing to play, so the save, the report and the hint
        // are skipped.
        return;
    }
    m_defaultList->SavePlayListOrTrace();
    ShowHintText(QStringLiteral("播放音乐"));
}

void TfrmP2PDownload::pmMDeleteClick()
{
    const QList<int> rows = m_rows->SelectedRows();
    if (m_rows->RowCount() == 0 || rows.isEmpty())
        return;
    if (m_currentView != ViewDefault && m_topLevel)
        return;
    Q_EMIT DeleteConfirmAsked(3);
    // The confirmation comes before the lock is taken, so the lock is not held while the user
    // decides. An answer of 0 leaves everything as it was.
    if (ConfirmDelete(this, 3) == 0)
        return;
    {
        QMutexLocker lock(&TreeListLock());
        // Holds back repainting while several rows go. It must be paired with the call that turns
        // updates on again, so no return may be put between the two.
        cxTLDLList->setUpdatesEnabled(false);
        if (m_currentView == ViewDefault) {
            for (int i = int(rows.size()) - 1; i >= 0; --i)
                m_defaultList->RemoveTrack(m_rows->RowTrackID(rows.at(i)));
        } else if (m_currentView == ViewPlayLists && CurrentIsPlayList() && m_currentPanel) {
            QStringList ids;
            // Works from the last row up, relying on SelectedRows being in ascending order. With
            // rows 1 and 4, deleting 1 first would move the other to 3, and RowTrackID(4) would
            // name a different track.
            for (int i = int(rows.size()) - 1; i >= 0; --i) {
                ids << m_rows->RowTrackID(rows.at(i));
                m_rows->DeleteRow(rows.at(i));
            }
            auto *list = static_cast<TPlayList *>(m_currentList);
            auto *worker = new TDelMusicFromPlayList();
            // The worker gets its own copies of the identifier and token. Its callback passes on
            // the identifier, not the list pointer, and OnTracksDeleted looks the list up afresh,
            // since it may have been replaced by then.
            worker->PlayListId = list->PlayListID;
            worker->Token = UserInfo().Token;
            worker->TrackIds = ids.join(QLatin1Char(','));
            worker->StartThen(this, [this, worker] {
                if (worker->Result == 0)
                    OnTracksDeleted(worker->PlayListId, worker->TrackIds);
            });
        }
        cxTLDLList->setUpdatesEnabled(true);
    }
    m_defaultList->SavePlayListOrTrace();
    ReportStatistics(QStringLiteral("01"), viewModule(m_currentView), QStringLiteral("013"));
    ShowHintText(QStringLiteral("删除音乐"));
}

void TfrmP2PDownload::pmMDownLoadClick()
{
    DownloadRows();
    ShowHintText(QStringLiteral("下载音乐"));
    ReportStatistics(QStringLiteral("01"), viewModule(m_currentView), QStringLiteral("011"));
}

void TfrmP2PDownload::DownloadRows()
{
    // Only the host part of the configured address is tested. This comes first, so without a
    // connection no other message appears.
    if (!NetInfo::isInternetConnected(QUrl(ClientConfig().System.url).host())) {
        ShowHintText(QStringLiteral("无法连接Internet...."));
        return;
    }
    const QList<int> rows = m_rows->SelectedRows();
    if (rows.isEmpty())
        return;
    // Too large a selection is refused whole, not cut down. The message spells out 100, so it has
    // to be changed together with the constant.
    if (rows.size() > TMusicTopics::MaxTracksPerCommand) {
        ShowMessageBox(QStringLiteral("一次性下载歌曲数目不能超过100首."));
        return;
    }
    PostMessage(MusicLibraryHandle, UM_SHOWDOWNLOADS);
    for (int r : rows) {
        const QString id = m_rows->RowTrackID(r);
        if (!id.isEmpty() && !m_topics->Holds(id))
            m_topics->AddByRid(id);
    }
}

void TfrmP2PDownload::AddSelectionToPlayList(int index)
{
    // The position comes from a menu entry built earlier, so it is checked against the lists as
    // they are now.
    const std::vector<TPlayList *> lists = UserInfo().PlayLists.Snapshot();
    if (index < 0 || index >= int(lists.size()))
        return;
    QList<TTrack> tracks;
    // The rows give only identifiers; the full track data is found in the list behind them.
    // CurrentTracks may give null, which leaves tracks empty and ends the command below.
    const TObjList<TTrack> *source =
        m_currentView == ViewDefault ? &m_defaultList->Tracks() : CurrentTracks();
    for (int r : m_rows->SelectedRows()) {
        const QString id = m_rows->RowTrackID(r);
        if (!source)
            break;
        for (int i = 0; i < source->Count(); ++i)
            if (source->Items(i)->TrackID == id) {
                // Copied by value, so the worker does not depend on the source list staying as it
                // is. Only the first entry with a matching identifier is taken for each row.
                tracks.append(*source->Items(i));
                break;
            }
    }
    if (tracks.isEmpty())
        return;
    auto *worker = new TAddPlayListTracks();
    worker->PlayListId = lists[size_t(index)]->PlayListID;
    worker->PlayListIndex = index;
    worker->Source = tracks;
    worker->SourceKind = m_currentView;
    worker->Token = UserInfo().Token;
    // Identifier and title are copied now because the callback runs later, when the user's lists
    // may have been reloaded and the pointers in this snapshot may no longer hold.
    const QString playListId = worker->PlayListId;
    const QString title = lists[size_t(index)]->PlayListTitle;
    const int asked = int(tracks.size());
    worker->StartThen(this, [this, worker, playListId, title, asked] {
        // The list is on the service, out of sight: the hint bar says how it went.
        const int added = int(worker->Added.size());
        // A partial success counts: what was added goes into the local list even if the rest
        // failed. With 5 asked and 3 added, the hint gives 3 collected, 2 not, and the reason from
        // worker->Result.
        if (added > 0)
            OnTracksAdded(playListId, worker->Added);
        if (added == asked)
            ShowHintText(QStringLiteral("已收藏%1首歌曲至“%2”").arg(added).arg(title));
        else if (added > 0)
            ShowHintText(QStringLiteral("已收藏%1首歌曲至“%2”，%3首未能收藏：%4")
                             .arg(added)
                             .arg(title)
                             .arg(asked - added)
                             .arg(ApiError(worker->Result)));
        else
            ShowHintText(QStringLiteral("收藏至“%1”失败：%2").arg(title, ApiError(worker->Result)));
    });
    if (m_currentView == ViewPlayLists || m_currentView == ViewAlbums)
        ReportStatistics(QStringLiteral("01"), viewModule(m_currentView), QStringLiteral("012"));
}

void TfrmP2PDownload::miCreatePLClick()
{
    QString description;
    const QString title = ShowPlayListInfo(this, true, description, QString());
    // An empty title ends the command before anything is sent.
    if (title.isEmpty())
        return;
    auto *worker = new TAddPlayList();
    worker->Token = UserInfo().Token;
    worker->Title = title;
    worker->Description = description;
    worker->SourceKind = m_currentView;
    const QList<int> selected = m_rows->SelectedRows();
    // The first selected track goes along as Seed; with no selection Seed keeps its initial value.
    if (!selected.isEmpty())
        worker->Seed = m_rows->RowTrackID(selected.first());
    worker->StartThen(this, [this, worker] {
        if (worker->Result == 0)
            OnPlayListCreated(worker->NewId, worker->Title, worker->Description);
        else // the service's own reason, such as a character it does not take
            ShowHintText(QStringLiteral("新建歌单失败：") + ApiError(worker->Result));
    });
    if (m_currentView == ViewPlayLists || m_currentView == ViewAlbums)
        ReportStatistics(QStringLiteral("01"), viewModule(m_currentView), QStringLiteral("005"));
    // Shown at once, without waiting for the worker; its callback shows a hint of its own if the
    // creation fails.
    ShowHintText(QStringLiteral("新建歌单"));
}

// ---- worker results ----

void TfrmP2PDownload::OnPlayListCreated(const QString &id, const QString &title, const QString &description)
{
    // Enters the new play list locally from what was sent and the identifier returned, with no
    // reload of the user's lists.
    auto list = std::make_unique<TPlayList>();
    list->PlayListID = id;
    list->PlayListTitle = title;
    list->PlayListDesc = description;
    list->PlayListCreateDate = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    // The size is kept as text; OnTracksAdded converts it to a number and back.
    list->PlayListSize = QStringLiteral("0");
    list->Loaded = true;
    {
        TUserPlayLists &lists = UserInfo().PlayLists;
        // Held for the insertion only. The block ends before the refreshes below, which go through
        // the same lists again.
        QMutexLocker lock(&lists.Lock());
        // Release hands ownership to the user's lists. Position 0 puts the new play list first and
        // moves the others down by one.
        lists.Insert(0, list.release());
    }
    if (m_currentView == ViewPlayLists)
        AlbumViewShowKind(ViewPlayLists, true);
    // Needed because of that shift: the list that was at 0 is now at 1, and the old menu entries
    // would point one place too low.
    RebuildFavialMenu();
}

void TfrmP2PDownload::OnTracksAdded(const QString &playListId, const QList<TTrack> &tracks)
{
    // Found again by identifier: the user's lists may have been reloaded meanwhile.
    TPlayList *list = nullptr;
    for (TPlayList *p : UserInfo().PlayLists.Snapshot())
        if (p->PlayListID == playListId)
            list = p;
    if (!list || tracks.isEmpty())
        return;
    // The play list takes ownership of what it is given, so it gets copies of its own and the
    // worker's tracks stay untouched.
    std::vector<std::unique_ptr<TTrack>> copies;
    for (const TTrack &t : tracks)
        copies.push_back(std::make_unique<TTrack>(t));
    list->Append(std::move(copies));
    // Counts on from the stored text, not from the tracks held: "12" with 3 added becomes "15". A
    // text that is not a number counts as 0.
    const int count = list->PlayListSize.toInt() + int(tracks.size());
    list->PlayListSize = QString::number(count);
    // The subtitle is changed only if this very list is the one open. m_currentPanel is a QPointer
    // and turns null when its panel is destroyed, hence the test.
    if (m_currentView == ViewPlayLists && m_currentPanel && m_currentList == list)
        m_currentPanel->SetSubtitle(QStringLiteral("有") + QString::number(count) + QStringLiteral("首歌曲"));
}

void TfrmP2PDownload::OnTracksDeleted(const QString &playListId, const QString &trackIds)
{
    TPlayList *list = nullptr;
    for (TPlayList *p : UserInfo().PlayLists.Snapshot())
        if (p->PlayListID == playListId)
            list = p;
    // The list may have gone while the worker ran, for instance through a sign-out; then there is
    // nothing to update.
    if (!list)
        return;
    {
        QMutexLocker lock(&list->Lock());
        for (const QString &id : trackIds.split(QLatin1Char(','), Qt::SkipEmptyParts))
            for (int i = 0; i < list->Count(); ++i)
                if (list->Items(i)->TrackID == id) {
                    // Removes one entry for each identifier given, so a track held twice goes
                    // completely only if its identifier is listed twice. The break stops the
                    // search once the positions have shifted.
                    list->Delete(i);
                    break;
                }
    }
    // The entry the player holds ready to follow may be among them.
    fraPlayer->Queue()->QueueEdited(list);
}

void TfrmP2PDownload::StartHotSongs(bool play)
{
    auto *worker = new TAddHotSongThread();
    // Set before StartWorker, since the worker may run from that moment on.
    worker->PlayFirst = play;
    m_hotSongs = worker;
    StartWorker(worker);
    // The default play list exists already: the tracks come to it on this thread.
    worker->DefaultListReady({this, [this](const TTrack &track, bool playIt) {
                                  QMutexLocker lock(&TreeListLock());
                                  // A start taken for a first one (its settings lost) finds
                                  // the list filled already: no track comes twice.
                                  if (m_defaultList->AddTrackOnce(&track, playIt))
                                      m_defaultList->SavePlayListOrTrace();
                              }});
}

// ---- title bar menu ----

void TfrmP2PDownload::miSettingClick()
{
    // The companion takes these when it starts: a change restarts it. The devices as the
    // player's engine sees them now; a new choice goes to it at once.
    const bool sharing = ClientConfig().Share;
    // The values are noted before the dialog opens, because ShowOptions leaves its changes in
    // ClientConfig and the comparisons below need the old ones.
    const int uploadLimit = ClientConfig().UploadLimit;
    QList<QPair<QString, QString>> devices;
    TPlayQueue *queue = fraPlayer->Queue();
    for (const TAudioDevice &d : TPlayerEngine::ParseDeviceList(
             queue->CallEngine(FlashCall::Invoke(QStringLiteral("getAudioDevices")))))
        devices.append({d.name, d.description});
    const QString before = ClientConfig().AudioDevice;
    const bool levelledBefore = ClientConfig().LevelLoudness;
    if (ShowOptions(this, devices)) {
        // One restart covers both settings, and none happens when the dialog is confirmed with
        // both unchanged.
        if ((ClientConfig().Share != sharing || ClientConfig().UploadLimit != uploadLimit) && m_topics)
            m_topics->Sharing().Restart();
        if (ClientConfig().AudioDevice != before)
            queue->CallEngine(
                FlashCall::Invoke(QStringLiteral("setAudioDevice"), {ClientConfig().AudioDevice}));
        if (ClientConfig().LevelLoudness != levelledBefore)
            queue->CallEngine(
                FlashCall::Invoke(QStringLiteral("setLevelling"), {ClientConfig().LevelLoudness ? 1 : 0}));
    }
    // Reported for each opening of the dialog, even when it is cancelled.
    ReportStatistics(QStringLiteral("01"), QStringLiteral("10"), QStringLiteral("020"));
}

void TfrmP2PDownload::miLogoutClick()
{
    // One command serves both ways: it signs out when someone is signed in and otherwise opens the
    // sign-in dialog.
    if (UserInfo().LoggedIn) {
        // An opened list is left first because m_currentList is a plain pointer and would outlive
        // the list it points to.
        if (!m_topLevel && (m_currentView == ViewPlayLists || m_currentView == ViewAlbums))
            btnTurnBackClick();
        // The user's lists go with the session: the player lets go of any it plays.
        ForgetUserLists();
        UserInfo().Logout(UserInfo().UserID, UserInfo().Token);
    } else {
        ShowLogin(this);
    }
    ShowUserState();
    if (m_currentView == ViewPlayLists || m_currentView == ViewAlbums) {
        // The cast relies on AlbumView, declared as a QWidget, having been created as a
        // TfrmAlbumView. Clearing first keeps the panels of the former user from staying on view.
        static_cast<TfrmAlbumView *>(AlbumView)->Clear();
        AlbumViewShowKind(m_currentView, true);
    }
}

void TfrmP2PDownload::tmrLoginTimer()
{
    if (UserInfo().LoggedIn) {
        ShowUserState();
        return;
    }
    TClientConfig &c = ClientConfig();
    // All three are needed: the wish for automatic sign-in, a remembered password and a user name.
    if (c.AutoLogin && c.rmPWD && !c.userId.isEmpty()) {
        // The remembered password goes to the sign-in request only, never to a trace.
        const int rc = UserInfo().Login(c.userId, c.password);
        if (rc != 0) {
            Trace(QStringLiteral("automatic sign-in failed: %1").arg(rc));
            // Sent before the question opens, because the box blocks this method until it is
            // answered.
            Q_EMIT MessageShown(QStringLiteral("自动登录失败，是否返回登录？"));
            if (QMessageBox::question(this, QStringLiteral("确认"),
                                      QStringLiteral("自动登录失败，是否返回登录？"),
                                      QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
                miLogoutClick();
        }
        // Asks for the state again instead of testing rc: after a failure the user may have signed
        // in through the dialog that miLogoutClick opens.
        if (UserInfo().LoggedIn)
            SelectTab(1);
    }
    // Also reached without an automatic sign-in or after a failed one, so the display matches the
    // state in every case.
    ShowUserState();
}

void TfrmP2PDownload::TimerReportTimer()
{
    ReportStatistics(QStringLiteral("01"), QStringLiteral("16"), QStringLiteral("029"));
}
