// The album view's panel menu and its commands: play, create, rename, delete, collect,
// save as a play list, synchronise, and the buttons of the sign-in and empty states.
#include "client/ui/ufrmAlbumView.h"

#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/player/uDefaultList.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/ufrmMusicLibraiy.h"
#include "client/ui/ufrmPlayListInfo.h"
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uPlayListWorkers.h"
#include "client/webapi/uShowInfoThread.h"
#include "client/webapi/uStatistics.h"
#include "client/webapi/uUserInfo.h"
#include "platform/Worker.h"

#include <QApplication>
#include <QDate>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QThread>
#include <utility>

namespace {

// The report module of a kind: the user's lists here, the catalogue kinds as in the
// music library.
QString kindModule(int kind)
{
    // Kind 1 gives "01" and kind 2 gives "02".
    if (kind == 1 || kind == 2)
        return QStringLiteral("0%1").arg(kind);
    return ViewModule(kind);
}

// The object name is more than a label: pmAlbPopup looks it up in the table of MenuVisibility, so
// the two spellings must match.
QAction *item(QMenu *menu, const char *name, const QString &caption)
{
    QAction *a = menu->addAction(caption);
    a->setObjectName(QLatin1String(name));
    return a;
}

// Named like the items, because separators are shown and hidden through the same table.
QAction *separator(QMenu *menu, const char *name)
{
    QAction *a = menu->addSeparator();
    a->setObjectName(QLatin1String(name));
    return a;
}

// The tracks behind a panel's record (kinds 1 to 5).
TTrackList *tracksOf(int kind, void *record)
{
    // A play list is itself a track list, while the other kinds hold theirs as a member. The
    // record must be of the type its kind stands for, since a void pointer cannot be checked.
    if (!record)
        return nullptr;
    switch (kind) {
    case 1:
        return static_cast<TPlayList *>(record);
    case 2:
        return &static_cast<TCollectAlbum *>(record)->Tracks;
    case 3:
        return &static_cast<TTopic *>(record)->Tracks;
    case 4:
        return &static_cast<THotAlbum *>(record)->Tracks;
    case 5:
        return &static_cast<THotSongs *>(record)->Tracks;
    }
    return nullptr;
}

// Whether the record is still one of its list's (a sign-out or a reload frees them).
bool stillListed(int kind, void *record)
{
    TUserInfo &u = UserInfo();
    const auto in = [record](const auto &snapshot) {
        // Compares addresses only and never looks into the record, so it may be asked about one
        // that has been freed.
        return std::find(snapshot.begin(), snapshot.end(), record) != snapshot.end();
    };
    switch (kind) {
    case 1:
        return in(u.PlayLists.Snapshot());
    case 2:
        return in(u.Albums.Snapshot());
    case 3:
        return in(u.Topics.Snapshot());
    case 4:
        return in(u.HotAlbums.Snapshot());
    case 5:
        return in(u.HotSongs.Snapshot());
    }
    return false;
}

// Takes a record out of its list and frees it, unless a record loader still fills it
// (that loader frees it when it is through).
template <class T> void dropRecord(TLockedList<T> &list, T *record)
{
    // Declared outside the locked block, so that the record is destroyed after the lock has been
    // released.
    std::unique_ptr<T> p;
    {
        QMutexLocker l(&list.Lock());
        // Searching and extracting happen under one lock, so the index cannot go stale in between.
        // A record that has already left the list is not touched.
        const int i = list.IndexOf(record);
        if (i < 0)
            return;
        p = list.Extract(i);
    }
    // When Retire says that a loader still works on the record, ownership is let go without
    // freeing; otherwise the pointer frees it on return.
    if (p->Retire())
        p.release();
}

// "2009-5-1 10:00:00" → "2009-5-1"; a date without a time stays whole.
QString datePart(const QString &created)
{
    const int blank = int(created.indexOf(QLatin1Char(' ')));
    return blank < 0 ? created : created.left(blank);
}

} // namespace

// Creates the entries once, in their fixed order; pmAlbPopup then only switches their visibility.
// The slots take the selected panel when they run, so the entries carry no panel of their own.
void TfrmAlbumView::BuildMenu()
{
    pmAlb = new QMenu(this);
    pmAlb->setObjectName(QStringLiteral("pmAlb"));
    miViewDetail = item(pmAlb, "miViewDetail", QStringLiteral("查看详细"));
    N1 = separator(pmAlb, "N1");
    miPlay = item(pmAlb, "miPlay", QStringLiteral("播放"));
    // Kept for the menu's shape; the default list is reached from the music box.
    miAddToPL = item(pmAlb, "miAddToPL", QStringLiteral("添加至音乐盒"));
    miAddToPL->setVisible(false);
    N2 = separator(pmAlb, "N2");
    N2->setVisible(false);
    miDownLoad = item(pmAlb, "miDownLoad", QStringLiteral("下载"));
    miDownLoad->setVisible(false);
    N3 = separator(pmAlb, "N3");
    miCreatePL = item(pmAlb, "miCreatePL", QStringLiteral("新建歌单"));
    miRNMyPL = item(pmAlb, "miRNMyPL", QStringLiteral("重命名"));
    miDel = item(pmAlb, "miDel", QStringLiteral("删除"));
    miFaiva = item(pmAlb, "miFaiva", QStringLiteral("收藏专辑"));
    miFaivTo = item(pmAlb, "miFaivTo", QStringLiteral("收藏为歌单"));
    N4 = separator(pmAlb, "N4");
    miReload = item(pmAlb, "miReload", QStringLiteral("同步"));
    connect(miViewDetail, &QAction::triggered, this, &TfrmAlbumView::miViewDetailClick);
    connect(miPlay, &QAction::triggered, this, &TfrmAlbumView::miPlayClick);
    connect(miCreatePL, &QAction::triggered, this, &TfrmAlbumView::miCreatePLClick);
    connect(miRNMyPL, &QAction::triggered, this, &TfrmAlbumView::miRNMyPLClick);
    connect(miDel, &QAction::triggered, this, &TfrmAlbumView::miDelClick);
    connect(miFaiva, &QAction::triggered, this, &TfrmAlbumView::miFaivaClick);
    connect(miFaivTo, &QAction::triggered, this, &TfrmAlbumView::miFaivToClick);
    connect(miReload, &QAction::triggered, this, &TfrmAlbumView::miReloadClick);
}

// Works from its three arguments alone, without a widget. Signed in on kind 1 with no panel, only
// miCreatePL, N4 and miReload show; a panel of kind 5 gives miViewDetail, N1, miPlay, N3 and
// miFaivTo.
QHash<QString, bool> TfrmAlbumView::MenuVisibility(bool panel, int kind, bool signedIn)
{
    const bool userKind = kind == 1 || kind == 2;
    return {
        {QStringLiteral("miViewDetail"), panel},
        {QStringLiteral("N1"), panel},
        {QStringLiteral("miPlay"), panel},
        {QStringLiteral("miAddToPL"), false},
        {QStringLiteral("N2"), false},
        {QStringLiteral("miDownLoad"), false},
        {QStringLiteral("N3"), panel},
        {QStringLiteral("miCreatePL"), kind == 1 && signedIn},
        {QStringLiteral("miRNMyPL"), panel && kind == 1 && signedIn},
        {QStringLiteral("miDel"), panel && userKind},
        {QStringLiteral("miFaiva"), panel && kind == 4 && signedIn},
        {QStringLiteral("miFaivTo"), panel && (kind == 3 || kind == 5) && signedIn},
        {QStringLiteral("N4"), signedIn && userKind},
        {QStringLiteral("miReload"), signedIn && userKind},
    };
}

// Selects the panel because the commands later ask SelectedPanel for their target. With nullptr
// the selection is left alone, and the scroll box clears it beforehand.
void TfrmAlbumView::pmAlbPopup(TAlbumPanel *panel)
{
    if (panel)
        SelectPanel(panel);
    const QHash<QString, bool> visible = MenuVisibility(panel != nullptr, m_view, UserInfo().LoggedIn);
    // An action whose name is missing from the table is hidden.
    for (QAction *a : pmAlb->actions())
        a->setVisible(visible.value(a->objectName(), false));
}

// ---- commands ----

void TfrmAlbumView::miViewDetailClick()
{
    // The menu offers this entry only for a panel, which pmAlbPopup has selected by then.
    if (m_onPanelOpen)
        m_onPanelOpen(SelectedPanel());
}

// Serves the menu entry and a click on the hover mask, which selects its panel first.
void TfrmAlbumView::miPlayClick()
{
    TAlbumPanel *panel = SelectedPanel();
    if (!panel)
        return;
    PlayPanel(panel, true);
}

// Calls back at once when the tracks are there, otherwise after the loader has ended, and not at
// all without a record or when the record has left its list. Callers must be ready for both
// timings, and what they pass should capture the kind and record rather than the panel, which a
// rebuild replaces.
void TfrmAlbumView::WithTracks(TAlbumPanel *panel, std::function<void()> then)
{
    if (!panel || !panel->Data)
        return;
    const int kind = panel->PanelKind;
    void *record = panel->Data;
    // Run only while the record is still one of its list's: a sign-out or a reload may
    // have freed it by the time its tracks arrive.
    auto run = [kind, record, then = std::move(then)] {
        if (stillListed(kind, record))
            then();
    };
    // The tracks are there, on their way, or asked for now.
    TLoaderRef *loader = nullptr;
    bool loaded = false;
    TLyranoPO *po = nullptr;
    TPlayList *pl = nullptr;
    switch (kind) {
    case 1:
        pl = static_cast<TPlayList *>(record);
        loader = &pl->Loader;
        loaded = pl->Loaded;
        break;
    case 2: {
        auto *album = static_cast<TCollectAlbum *>(record);
        po = album;
        loader = &album->Loader;
        // Collected albums keep a flag of their own for the tracks, unlike the other kinds, which
        // use Loaded.
        loaded = album->TracksLoaded;
        break;
    }
    default:
        // The cast goes through the record's real type first. Casting the void pointer straight to
        // the base would be wrong if the base did not lie at the start of the object.
        po = kind == 3   ? static_cast<TLyranoPO *>(static_cast<TTopic *>(record))
             : kind == 4 ? static_cast<TLyranoPO *>(static_cast<THotAlbum *>(record))
                         : static_cast<TLyranoPO *>(static_cast<THotSongs *>(record));
        loader = &po->Loader;
        loaded = po->Loaded;
        break;
    }
    // A loader already at work is joined rather than started a second time.
    if (QPointer<QThread> running = loader->get(); running && !running->isFinished()) {
        // The loader may end between the look and the connection: then its end is not
        // heard, and the queued look afterwards stands in for it (once in any case).
        auto once = std::make_shared<bool>(false);
        // exchange returns the old value, so the first call sees false and runs, and a second sees
        // true and does nothing. Both calls arrive on this object's thread, so a plain bool is
        // enough.
        auto runOnce = [once, run] {
            if (!std::exchange(*once, true))
                run();
        };
        // Passing this as the context brings the call to the view's thread and drops it if the
        // view is gone.
        connect(running.data(), &QThread::finished, this, runOnce);
        if (running->isFinished())
            QMetaObject::invokeMethod(this, runOnce, Qt::QueuedConnection);
        return;
    }
    if (loaded) {
        // Runs before WithTracks returns.
        run();
        return;
    }
    // Play lists have a loader of their own; the other kinds share the one that works on the
    // common base.
    if (pl)
        StartPlayListLoader(pl, &UserInfo(), this, run);
    else
        StartDetailLoader(kind, po, &UserInfo(), this, run);
}

// Plays a panel's list. The user's lists are handed to the play handler as they are, while the
// catalogue kinds have their tracks added to the default list. report is false for the hover
// button.
void TfrmAlbumView::PlayPanel(TAlbumPanel *panel, bool report)
{
    if (!panel || !panel->Data)
        return;
    const int kind = panel->PanelKind;
    void *record = panel->Data;
    // Marked at once, without waiting for the tracks, so the click shows an effect while they
    // load.
    if (kind == 1 || kind == 2)
        MarkPanel(panel);
    // Captures the kind and the record, not the panel, which may be freed before the tracks
    // arrive.
    WithTracks(panel, [this, kind, record] {
        TTrackList *tracks = tracksOf(kind, record);
        const std::vector<TTrack *> list = tracks ? tracks->Snapshot() : std::vector<TTrack *>();
        if (kind == 1 || kind == 2) {
            // The list is passed even when it is empty; the track id is then empty too.
            if (m_onPlay)
                m_onPlay(kind, tracks, list.empty() ? QString() : list.front()->TrackID);
            return;
        }
        if (!m_defaultList)
            return;
        // True for the first track alone: three tracks are added with true, false, false.
        bool first = true;
        for (const TTrack *t : list) {
            m_defaultList->AddTrack(t, first);
            first = false;
        }
        // Saved once after the loop instead of after each track.
        m_defaultList->SavePlayListOrTrace();
    });
    if (report)
        ReportStatistics(QStringLiteral("01"), kindModule(kind), QStringLiteral("002"));
}

// Asks for a name, has the server create the list and only then adds a record here, so a failed
// call leaves the user's lists as they were. An empty title ends the command before anything is
// sent.
void TfrmAlbumView::miCreatePLClick()
{
    QString description;
    const QString title = ShowPlayListInfo(this, true, description, QString());
    if (title.isEmpty())
        return;
    ReportStatistics(QStringLiteral("01"), QStringLiteral("01"), QStringLiteral("005"));
    // Copied before the worker starts, so the call uses the sign-in of this moment even if the
    // user signs out meanwhile.
    const QString token = UserInfo().Token;
    // Filled in on the worker's thread and read in the callback, so it has to outlive this method.
    auto newId = std::make_shared<QString>();
    OffThread([=] { return UserInfo().PlayLists.Add(title, description, token, *newId); },
              [=, this](int code) {
                  if (code != 0) {
                      Message(ApiError(code));
                      Q_EMIT CommandFinished(QStringLiteral("miCreatePL"), code);
                      return;
                  }
                  auto *pl = new TPlayList;
                  pl->PlayListID = *newId;
                  pl->PlayListCreateDate = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
                  pl->PlayListDesc = description;
                  pl->PlayListTitle = title;
                  pl->PlayListSize = QStringLiteral("0");
                  // A new list has no tracks, so WithTracks need not ask the server for them.
                  pl->Loaded = true;
                  {
                      TUserPlayLists &lists = UserInfo().PlayLists;
                      // Held only for the insertion and released at the end of the block, before
                      // BuildGrid reads the same list.
                      QMutexLocker l(&lists.Lock());
                      lists.Insert(0, pl);
                  }
                  // When another kind is on screen the record just waits in the list until play
                  // lists are shown again.
                  if (m_view == 1)
                      BuildGrid(1);
                  Q_EMIT CommandFinished(QStringLiteral("miCreatePL"), 0);
              });
}

// Renames the selected play list on the server first and then brings the record and its panel into
// line, without a rebuild.
void TfrmAlbumView::miRNMyPLClick()
{
    TAlbumPanel *panel = SelectedPanel();
    if (!panel || panel->PanelKind != 1 || !panel->Data)
        return;
    auto *pl = static_cast<TPlayList *>(panel->Data);
    // The id is what the callback finds the record by; a pointer could be stale by then.
    const QString id = pl->PlayListID;
    QString description = pl->PlayListDesc;
    // A list created at "2009-5-1 10:00:00" with 12 songs reads "2009-5-1创建，共有12首歌曲".
    const QString info =
        QStringLiteral("%1创建，共有%2首歌曲").arg(datePart(pl->PlayListCreateDate), pl->PlayListSize);
    const QString title = ShowPlayListInfo(this, false, description, info, pl->PlayListTitle);
    if (title.isEmpty())
        return;
    ReportStatistics(QStringLiteral("01"), QStringLiteral("01"), QStringLiteral("006"));
    const QString token = UserInfo().Token;
    OffThread([=] { return UserInfo().PlayLists.Modify(token, id, title, description); },
              [=, this](int code) {
                  if (code != 0) {
                      Message(ApiError(code));
                      Q_EMIT CommandFinished(QStringLiteral("miRNMyPL"), code);
                      return;
                  }
                  // The record and its panel, found again: either may have gone meanwhile.
                  for (TPlayList *p : UserInfo().PlayLists.Snapshot()) {
                      if (p->PlayListID != id)
                          continue;
                      p->PlayListTitle = title;
                      p->PlayListDesc = description;
                      for (TAlbumPanel *q : std::as_const(m_panels)) {
                          if (q->PanelKind == 1 && q->Data == p) {
                              q->SetTitle(title);
                              // Falls back to the song count when there is no description, as
                              // BuildGrid does for the second line.
                              q->SetSubtitle(description.isEmpty() ? q->InfoText : description);
                          }
                      }
                  }
                  Q_EMIT CommandFinished(QStringLiteral("miRNMyPL"), 0);
              });
}

// Deletes a play list or collected album on the server, and here only after the server has agreed.
// A failure shows a message and leaves the panel and the record in place.
void TfrmAlbumView::miDelClick()
{
    TAlbumPanel *panel = SelectedPanel();
    if (!panel || !panel->Data || (panel->PanelKind != 1 && panel->PanelKind != 2))
        return;
    const int kind = panel->PanelKind;
    if (!ConfirmDelete())
        return;
    const QString id = kind == 1 ? static_cast<TPlayList *>(panel->Data)->PlayListID
                                 : static_cast<TCollectAlbum *>(panel->Data)->AlbumID;
    const QString token = UserInfo().Token;
    ReportStatistics(QStringLiteral("01"), kindModule(kind), QStringLiteral("007"));
    OffThread(
        [=] {
            // The two services take their arguments in opposite order. Both are strings, so the
            // compiler would not notice a swap.
            return kind == 1 ? UserInfo().PlayLists.Delete(token, id) : UserInfo().Albums.Delete(id, token);
        },
        [=, this](int code) {
            if (code != 0) {
                Message(QStringLiteral("删除失败:") + ApiError(code));
                Q_EMIT CommandFinished(QStringLiteral("miDel"), code);
                return;
            }
            // Passes the id, not the record, because the lists may have been reloaded while the
            // server was working.
            DeletedOnServer(kind, id);
            Q_EMIT CommandFinished(QStringLiteral("miDel"), 0);
        });
}

bool TfrmAlbumView::ConfirmDelete()
{
    Q_EMIT MessageShown(QStringLiteral("确定要删除选中的条目吗？"));
    QMessageBox ask(QMessageBox::Question, QStringLiteral("确认"), QStringLiteral("确定要删除选中的条目吗？"),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setObjectName(QStringLiteral("AskDelete"));
    // Escape or closing the box counts as No, since Qt takes the only button with the No role as
    // the escape button.
    return ask.exec() != QMessageBox::No;
}

// Looks the record up again by id; if it has already gone, only the display is brought up to date.
void TfrmAlbumView::DeletedOnServer(int kind, const QString &id)
{
    TUserInfo &u = UserInfo();
    void *record = nullptr;
    if (kind == 1) {
        for (TPlayList *p : u.PlayLists.Snapshot())
            if (p->PlayListID == id)
                record = p;
    } else {
        for (TCollectAlbum *a : u.Albums.Snapshot())
            if (a->AlbumID == id)
                record = a;
    }
    if (record)
        DropDeletedRecord(kind, id, record);
    const int left = kind == 1 ? u.PlayLists.LockedCount() : u.Albums.LockedCount();
    // When the last record of the shown kind has gone, BuildGrid puts up the empty state.
    // Otherwise the widths are fitted again, as one row fewer may make the scroll bar unnecessary.
    if (m_view == kind && left == 0)
        BuildGrid(kind);
    else
        FitWidths();
}

// The order matters: the panels and the mark let go of the record first, then the listeners, and
// only then is it freed.
void TfrmAlbumView::DropDeletedRecord(int kind, const QString &id, void *record)
{
    // Goes over a copy, because RemovePanel changes m_panels.
    for (TAlbumPanel *q : QList<TAlbumPanel *>(m_panels))
        if (q->PanelKind == kind && q->Data == record)
            RemovePanel(q);
    if (m_markedKind == kind && m_markedList == id) {
        m_markedList.clear();
        m_markedKind = 0;
    }
    // Must precede dropRecord, since listeners still receive a pointer to the live track list.
    Q_EMIT ListRemoving(kind, tracksOf(kind, record));
    TUserInfo &u = UserInfo();
    if (kind == 1)
        dropRecord<TPlayList>(u.PlayLists, static_cast<TPlayList *>(record));
    else
        dropRecord<TCollectAlbum>(u.Albums, static_cast<TCollectAlbum *>(record));
}

// Collects the selected hot album. The id and name are copied first, so the worker never touches
// the record, which a reload could free.
void TfrmAlbumView::miFaivaClick()
{
    TAlbumPanel *panel = SelectedPanel();
    if (!panel || panel->PanelKind != 4 || !panel->Data)
        return;
    auto *hot = static_cast<THotAlbum *>(panel->Data);
    const QString id = hot->AlbumID;
    const QString name = hot->AlbumName;
    // The server is asked off the window's thread; the answer comes back here.
    auto outcome = std::make_shared<TUserInfo::CollectOutcome>();
    QThread *worker = QThread::create([outcome, id, name] { *outcome = UserInfo().CollectAlbum(id, name); });
    StartWorker(worker, this, [this, outcome] {
        using Kind = TUserInfo::CollectOutcome::Kind;
        // Success brings no message of its own; CommandFinished reports the code in each case.
        if (outcome->kind == Kind::AlreadyCollected)
            Message(QStringLiteral("该专辑已经被收藏。"), QStringLiteral("收藏专辑"));
        else if (outcome->kind == Kind::Failed)
            Message(outcome->message, QStringLiteral("收藏专辑"));
        Q_EMIT CommandFinished(QStringLiteral("miFaiva"), outcome->code);
    });
}

// Saves a topic's or chart's tracks as a new play list of the user. The dialog comes first, then
// the tracks are loaded if needed, and the worker that talks to the server starts only when they
// are there.
void TfrmAlbumView::miFaivToClick()
{
    TAlbumPanel *panel = SelectedPanel();
    if (!panel || !panel->Data || (panel->PanelKind != 3 && panel->PanelKind != 5))
        return;
    const int kind = panel->PanelKind;
    void *record = panel->Data;
    // The dialog starts with the name of what is saved; a topic brings its text too.
    QString description;
    QString name;
    if (kind == 3) {
        auto *topic = static_cast<TTopic *>(record);
        name = topic->Title;
        description = topic->Description;
    } else {
        name = static_cast<THotSongs *>(record)->Title;
    }
    const QString title = ShowPlayListInfo(this, true, description, QString(), name);
    if (title.isEmpty())
        return;
    ReportStatistics(QStringLiteral("01"), kindModule(kind), QStringLiteral("012"));
    // Taken now, since loading the tracks may delay the worker for some time.
    const QString token = UserInfo().Token;
    // The kind is 3 or 5 and the record is still listed when this runs, so tracksOf does not
    // return null.
    WithTracks(panel, [this, kind, record, title, description, token] {
        auto *worker = new TAddMusicToPlayList;
        for (const TTrack *t : tracksOf(kind, record)->Snapshot())
            worker->Source.append(*t);
        worker->Title = title;
        worker->Description = description;
        worker->Token = token;
        // Override cursors are stacked, so this one needs exactly one restore, which the callback
        // does.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        worker->StartThen(this, [this, worker] {
            // Restored first, so that the message box below does not appear under a wait cursor.
            QApplication::restoreOverrideCursor();
            // The new list goes first in the user's play lists when it was made, even when
            // some of its tracks did not go in.
            const bool keep = worker->NewList && (worker->Result == 0 || worker->FillState != 0);
            if (keep) {
                TUserPlayLists &lists = UserInfo().PlayLists;
                QMutexLocker l(&lists.Lock());
                // The user's lists become the owner; a list that is not kept stays with the
                // worker.
                lists.Insert(0, worker->NewList.release());
            }
            // Can follow the insertion above: a list filled only in part is kept and the error is
            // shown as well.
            if (worker->Result != 0)
                Message(QStringLiteral("添加歌单失败：") + ApiError(worker->Result));
            Q_EMIT CommandFinished(QStringLiteral("miFaivTo"), worker->Result);
        });
    });
}

// Synchronises the user's own lists; other kinds are ignored.
void TfrmAlbumView::miReloadClick()
{
    if (m_view != 1 && m_view != 2)
        return;
    // The flag is cleared before the kind is shown again, so that the list no longer counts as
    // loaded when its loader starts.
    if (m_view == 1)
        UserInfo().PlayLists.Loaded = false;
    else
        UserInfo().Albums.Loaded = false;
    ReportStatistics(QStringLiteral("01"), kindModule(m_view), QStringLiteral("008"));
    // Forced, because the kind is the one already shown and the call would otherwise return at
    // once.
    ShowAlbumKind(m_view, true);
}

// The address comes from the configuration, so it can change without touching the view.
void TfrmAlbumView::btnNoUseClick()
{
    OpenAddress(this, ClientConfig().System.userRegister);
}

void TfrmAlbumView::btnViewHotalbumClick()
{
    // The music box comes up beside the main window first when it is hidden.
    if (!IsMusicLibraryVisible()) {
        // The top-level window holding this view; its position and width tell the music box where
        // to come up.
        const QWidget *main = window();
        ShowMusicLibrary(main->x(), main->y(), main->width());
    }
    ShowCatalogue(2);
}

// The counterpart for the empty play list state: it opens the music box in the same way but
// chooses the other catalogue.
void TfrmAlbumView::btnViewhotmusicClick()
{
    if (!IsMusicLibraryVisible()) {
        const QWidget *main = window();
        ShowMusicLibrary(main->x(), main->y(), main->width());
    }
    ShowCatalogue(1);
}
