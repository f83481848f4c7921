// The catalogue side of the track list controller: the kinds, their panel grids, the
// track lists behind the panels, the search and the commands on tracks and panels.
#include "client/ui/topics/uMusicTopics.h"

#include "client/app/tool.h"
#include "client/app/uMessages.h"
#include "client/app/uTraceM.h"
#include "client/download/DownloadManagerService.h"
#include "client/download/uDownLoadItem.h"
#include "client/p2p/LocalResourceService.h"
#include "client/player/uDefaultList.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/uActorMusic.h"
#include "client/ui/uAlbumPanel.h"
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uPictureLoader.h"
#include "client/webapi/uStatistics.h"
#include "client/webapi/uUserInfo.h"
#include "platform/Worker.h"

#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTreeView>

namespace {

// The three search kinds share the one SearchResults list, so they are handled apart from the
// catalogue kinds: choosing one again always loads it anew, and their loader ends are checked
// against the search generation.
bool isSearchKind(int kind)
{
    return kind == TMusicTopics::ViewTrackSearch || kind == TMusicTopics::ViewAlbumSearch ||
           kind == TMusicTopics::ViewArtistSearch;
}

// The record behind a panel and its track list.
TLyranoPO *recordOf(const TAlbumPanel *panel)
{
    // BuildPanels stores a TLyranoPO pointer in the panel, so this cast must name that same type;
    // the step down to the concrete record is left to tracksOf.
    return panel ? static_cast<TLyranoPO *>(panel->Data) : nullptr;
}

TTrackList *tracksOf(const TAlbumPanel *panel)
{
    TLyranoPO *r = recordOf(panel);
    if (!r)
        return nullptr;
    // PanelKind decides the downcast, so it must match the type of the record stored in the panel.
    // Kinds 9 and 10 both hold TSearchMusic hits; a track search (8) builds no panels and has no
    // case.
    switch (panel->PanelKind) {
    case 3:
        return &static_cast<TTopic *>(r)->Tracks;
    case 4:
        return &static_cast<THotAlbum *>(r)->Tracks;
    case 5:
        return &static_cast<THotSongs *>(r)->Tracks;
    case 9:
    case 10:
        return &static_cast<TSearchMusic *>(r)->Tracks;
    }
    return nullptr;
}

} // namespace

void TMusicTopics::HideArtistPanel()
{
    if (m_artist)
        m_artist->hide();
}

void TMusicTopics::ShowArtistPanel(QWidget *parent)
{
    if (!m_artist || !parent)
        return;
    // Reparenting hides a Qt widget, so it happens only when the parent differs, and show() has to
    // come after it.
    if (m_artist->parentWidget() != parent)
        m_artist->setParent(parent);
    m_artist->setGeometry(parent->rect());
    m_artist->show();
    m_artist->raise();
    m_artist->LoadPortraits();
    // The panel's searches run through this controller's Search, so they obey the same waiting
    // rule and generation count as any other search.
    m_artist->SetSearchHandler(
        [this](const QString &keyword, int pageSize, bool newSearch, bool redisplay, int kind, int page) {
            Search(keyword, pageSize, newSearch, redisplay, kind, page);
        });
}

// The list and the panel box are never shown together. ListShown is kept even without lent
// controls, because LoaderEnded reads it to decide whether it may fill the list behind the grid.
void TMusicTopics::ShowList(bool list)
{
    if (m_list)
        m_list->setVisible(list);
    if (m_box)
        m_box->setVisible(!list);
    ListShown = list;
}

void TMusicTopics::ReleaseControls()
{
    // This has to come first: it hands the lent play button and mask back to the grid and needs
    // the pointers cleared further down.
    FreePanels();
    // The artist panel may be a child of a widget in the closing window and would be destroyed
    // with it; without a parent it survives and ShowArtistPanel can place it again.
    if (m_artist && m_artist->parentWidget()) {
        m_artist->hide();
        m_artist->setParent(nullptr);
    }
    m_list = nullptr;
    m_box = nullptr;
    m_grid = nullptr;
    m_panelMenu = nullptr;
    m_playButton = nullptr;
    m_loading = nullptr;
    m_maskBG = nullptr;
    m_mask = nullptr;
}

// No separate record is kept of the hovered panel: it is read from the parent of the mask
// background. After FreePanels that parent is the grid, and the cast gives null.
TAlbumPanel *TMusicTopics::MaskedPanel() const
{
    if (!m_maskBG || !m_maskBG->isVisible())
        return nullptr;
    return qobject_cast<TAlbumPanel *>(m_maskBG->parentWidget());
}

void TMusicTopics::FreePanels()
{
    // The lent play button and mask live on a panel's cover while shown; take them back
    // first, or they would go with the panel.
    if (m_playButton) {
        m_playButton->hide();
        m_playButton->setParent(m_grid ? m_grid.data() : nullptr);
    }
    if (m_maskBG) {
        m_maskBG->hide();
        m_maskBG->setParent(m_grid ? m_grid.data() : nullptr);
    }
    // deleteLater keeps each panel alive until the event loop runs again, so it is hidden at once
    // to keep it from showing beneath the new content.
    for (TAlbumPanel *p : std::as_const(m_panels)) {
        p->hide();
        p->deleteLater();
    }
    m_panels.clear();
    // Track loads still under way compare their panel with OpenPanel; clearing it makes them drop
    // their result even while the old panel awaits deletion.
    OpenPanel = nullptr;
    if (m_grid)
        m_grid->resize(m_grid->width(), 0);
}

// Switches to a kind and starts or resumes its loader; the content itself is built later, in
// LoaderEnded. View is set before the loader starts, because LoaderEnded compares against it.
void TMusicTopics::ShowKind(int kind, bool forced)
{
    HideArtistPanel();
    if (isSearchKind(kind)) {
        View = kind;
    } else {
        // Choosing the catalogue kind already shown does nothing unless forced. Search kinds skip
        // this test, since the same kind may carry a new keyword.
        if (kind == View && !forced)
            return;
        View = kind;
        // The grid for this kind is being filled right now; going on would free the panels in the
        // middle of BuildPanels, so even a forced call stops here.
        if (BuildingView == kind)
            return;
    }
    m_loaders->PauseAllBut(kind);
    FreePanels();
    if (m_loading)
        m_loading->show();
    if (isSearchKind(kind) && m_loaders->Running(kind)) {
        // A search of this kind is still out: its answer is stale, so ours runs after it.
        m_awaiting.insert(kind);
        m_loaders->Start(kind, &UserInfo(), [this, kind, gen = m_generation] { LoaderEnded(kind, gen); });
        return;
    }
    // No end callback is passed this time: a second one would run LoaderEnded twice for one load
    // and put a second set of panels on the grid.
    if (m_awaiting.contains(kind) && m_loaders->Running(kind)) {
        m_loaders->Start(kind, &UserInfo()); // resumes it; its end is awaited already
        return;
    }
    m_awaiting.insert(kind);
    m_searchStarted = m_generation;
    // The generation is captured by value when the loader starts, so LoaderEnded can tell whether
    // another search was asked for in the meantime.
    m_loaders->Start(kind, &UserInfo(), [this, kind, gen = m_generation] { LoaderEnded(kind, gen); });
}

// Runs when a loader ends. A waiting search is served first, then results nobody is waiting for
// are dropped, and only what is left builds content and emits ContentShown.
void TMusicTopics::LoaderEnded(int kind, quint64 generation)
{
    m_awaiting.remove(kind);
    if (m_pendingSearch && !SearchRunning()) {
        // The request is copied and the slot emptied before Search runs, so that the same request
        // is not started again at the next loader end.
        const PendingSearch p = *m_pendingSearch;
        m_pendingSearch.reset();
        Search(p.keyword, p.pageSize, p.newSearch, false, p.kind, p.page);
        return;
    }
    if (kind != View)
        return; // another kind is shown now; this one is built when it is chosen again
    // For example, a search started at generation 1 ends after a newer request has raised the
    // count to 2: 1 differs from 2, so its results are not shown.
    if (isSearchKind(kind) && generation != m_generation)
        return; // a newer search is out; its own end builds the content
    if (m_loading)
        m_loading->hide();
    TUserInfo &u = UserInfo();
    switch (kind) {
    case 3:
    case 4:
    case 5:
    case 9:
        BuildPanels(kind);
        break;
    case 10: {
        BuildPanels(kind);
        // The tracks of the artist hits read so far wait in the list behind the grid.
        const std::vector<TTrack *> artistTracks = u.SearchResults.State.ArtistTrackPage.Snapshot();
        // Only the model is filled here and the grid stays in front. A list the user has already
        // opened is left alone, or its tracks would be replaced under them.
        if (!artistTracks.empty() && !ListShown)
            ShowTracks(artistTracks);
        break;
    }
    case 8: {
        ShowList(true);
        const std::vector<TTrack *> tracks = u.SearchResults.PageTracks.Snapshot();
        ShowTracks(tracks);
        // ShowTracks hides the note, so the note can only be set after it.
        ShowSearchNote(tracks.empty(), u.SearchResults.ErrorCode);
        break;
    }
    }
    Q_EMIT ContentShown(kind);
}

void TMusicTopics::ShowSearchNote(bool noTracks, int error)
{
    if (!m_list)
        return;
    if (!noTracks) {
        if (m_searchNote)
            m_searchNote->hide();
        return;
    }
    // The label is a child of the list's viewport. If another list has been lent since, the old
    // label is discarded and a new one made in the right viewport.
    if (!m_searchNote || m_searchNote->parentWidget() != m_list->viewport()) {
        delete m_searchNote;
        m_searchNote = new QLabel(m_list->viewport());
        m_searchNote->setObjectName(QStringLiteral("searchNote"));
        m_searchNote->setAlignment(Qt::AlignCenter);
        m_searchNote->setWordWrap(true);
    }
    // Three cases: no answer from the server, an answer with an error code, and error 0, which
    // means the search worked but matched nothing.
    m_searchNote->setText(error == ApiNothingReceived ? QStringLiteral("无法连接到服务器，请检查网络连接")
                          : error != 0 ? QStringLiteral("加载时错误： ") + ApiError(error)
                                       : QStringLiteral("没有找到相关的歌曲"));
    m_searchNote->setGeometry(0, 0, m_list->viewport()->width(), 60);
    m_searchNote->show();
    m_searchNote->raise();
}

// Creates an empty panel at its place in the grid and wires its handlers; BuildPanels fills it and
// adds it to m_panels. Panels are 58 high at a pitch of 60, so index 3 starts at 180, ends before
// 238, and the next starts at 240.
TAlbumPanel *TMusicTopics::NewPanel(int index)
{
    auto *panel = new TAlbumPanel(m_grid);
    panel->setGeometry(0, index * PanelPitch, PanelWidth, 58);
    panel->DefaultPicture = ImagesFolder() + QStringLiteral("cover_nomal.png");
    panel->SetPopupMenu(m_panelMenu);
    panel->SetClickHandler([this](TAlbumPanel *p) { SelectPanel(p); });
    panel->SetDoubleClickHandler([this](TAlbumPanel *p) { OpenPanelList(p); });
    panel->SetCoverMouseMove([this](TAlbumPanel *p) {
        if (!m_playButton)
            return;
        // The mask lies over the cover of the panel under the mouse, the play button in its
        // middle (on the mask, so that reaching the button does not leave the mask).
        const QRect c = p->Cover()->geometry();
        QWidget *holder = p;
        // In panel coordinates at first. With a 48 by 48 cover at (5, 5) and a 20 by 20 button,
        // the centre is 28 and the button goes to 18; on the mask the cover's offset of 5 is taken
        // off, giving 13.
        QPoint at = c.center() - QPoint(m_playButton->width() / 2, m_playButton->height() / 2);
        if (m_maskBG) {
            // The handler runs for mouse moves over the cover, and setParent hides the widget each
            // time, so the mask is moved only when it is on another panel or hidden.
            if (m_maskBG->parentWidget() != p || !m_maskBG->isVisible()) {
                m_maskBG->setParent(p);
                m_maskBG->setGeometry(c);
                if (m_mask) {
                    m_mask->setGeometry(m_maskBG->rect());
                    // The tag is the panel's index in m_panels at this moment, counted from 0; the
                    // play button gets the same value below.
                    m_mask->SetTag(int(m_panels.indexOf(p)));
                    m_mask->show();
                }
                m_maskBG->show();
                m_maskBG->raise();
            }
            holder = m_maskBG;
            at -= c.topLeft();
        }
        m_playButton->setParent(holder);
        m_playButton->move(at);
        m_playButton->SetTag(int(m_panels.indexOf(p)));
        m_playButton->show();
        m_playButton->raise();
    });
    connect(panel, &TAlbumPanel::MenuRequested, this, [this](TAlbumPanel *p, QPoint) {
        // The panel is selected before the menu states are sent, so SelectedPanel already names
        // the panel whose menu was asked for.
        SelectPanel(p);
        PanelMenuStates(p);
    });
    return panel;
}

void TMusicTopics::BuildPanels(int kind)
{
    if (!m_grid)
        return;
    // Marks the build as running so that ShowKind refuses to start the same kind again; every way
    // out after this point must set it back to 0.
    BuildingView = kind;
    TUserInfo &u = UserInfo();
    // The record types of all kinds are brought into this one shape, so that a single loop can
    // build the grid.
    struct Entry {
        TLyranoPO *record;
        QString title, subtitle, info, picture;
    };
    std::vector<Entry> entries;
    int error = 0;
    switch (kind) {
    case 3:
        for (TTopic *t : u.Topics.Snapshot())
            entries.push_back({t, t->Title, QStringLiteral("创建时间：") + t->CreateDate, {}, t->ImageUrl});
        error = u.Topics.ErrorCode;
        break;
    case 4:
        for (THotAlbum *a : u.HotAlbums.Snapshot())
            entries.push_back({a, a->AlbumName, QStringLiteral("表演者：") + ArtistsText(a->ArtistNameList),
                               QStringLiteral("发行时间：") + a->Album.ReleaseDate, a->SmallImageUrl});
        error = u.HotAlbums.ErrorCode;
        break;
    case 5:
        for (THotSongs *h : u.HotSongs.Snapshot())
            entries.push_back({h, h->Title, QStringLiteral("有300首歌曲"), {}, {}});
        error = u.HotSongs.ErrorCode;
        break;
    case 9:
    case 10:
        for (TSearchMusic *s : u.SearchResults.Snapshot()) {
            if (kind == 9)
                entries.push_back({s,
                                   s->AlbumName,
                                   QStringLiteral("表演者：") + ArtistsText(s->ArtistNameList),
                                   {},
                                   s->MiddleImageUrl.isEmpty() ? s->ImageUrl : s->MiddleImageUrl});
            else
                entries.push_back({s, s->ArtistName, s->EnglishName, {}, s->ImageUrl});
        }
        error = u.SearchResults.ErrorCode;
        break;
    }
    // An error is reported only when nothing was read. If some records arrived before the error,
    // they are shown without a message.
    if (entries.empty() && error != 0) {
        BuildingView = 0;
        FreePanels();
        Message(error == ApiNothingReceived ? QStringLiteral("无法连接到服务器，请检查网络连接")
                                            : QStringLiteral("加载时错误： ") + ApiError(error));
        return;
    }
    m_grid->setUpdatesEnabled(false);
    m_grid->resize(PanelWidth, int(entries.size()) * PanelPitch);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        TAlbumPanel *panel = NewPanel(int(i));
        panel->PanelKind = kind;
        panel->SetData(e.record);
        panel->SetTitle(e.title);
        panel->SetSubtitle(e.subtitle);
        panel->SetInfo(e.info);
        panel->SetPicture(e.picture);
        // The picture is also queued for the loader; when its file arrives, PictureArrived finds
        // the panel by file name. Charts have no picture of their own.
        if (kind != 5 && !e.picture.isEmpty())
            m_pictures->Add(e.picture);
        panel->show();
        m_panels.append(panel);
    }
    // Must follow the loop, because the width depends on how many panels m_panels holds.
    ApplyPanelWidths();
    m_grid->setUpdatesEnabled(true);
    if (m_box && m_box->verticalScrollBar())
        m_box->verticalScrollBar()->setValue(0);
    BuildingView = 0;
}

void TMusicTopics::ApplyPanelWidths()
{
    if (!m_box || !m_grid)
        return;
    const int height = m_box->viewport()->height();
    // Room for the scroll bar is kept only when the panels do not fit. A viewport 500 high holds
    // 500 / 60 = 8 whole panels: with 8 panels only 2 pixels are taken off, with 9 the bar's width
    // as well.
    const int width =
        m_box->width() -
        (height / PanelPitch < m_panels.size() ? 2 + m_box->verticalScrollBar()->sizeHint().width() : 2);
    m_grid->resize(std::max(width, 0), int(m_panels.size()) * PanelPitch);
    for (TAlbumPanel *p : std::as_const(m_panels))
        p->resize(std::max(width, 0), p->height());
}

void TMusicTopics::PictureArrived(const QString &localPath)
{
    // The arrived path is local while a panel may hold a web address, so only the last segments
    // are compared. Setting a panel's own location again makes it take up the picture, and several
    // panels may share one.
    const QString name = LastPathSegment(localPath);
    for (TAlbumPanel *p : std::as_const(m_panels))
        if (LastPathSegment(p->PictureLocation) == name)
            p->SetPicture(p->PictureLocation);
}

// Selection is kept in the panels' tags, 1 for the selected one and 0 for the rest. A null panel
// clears it.
void TMusicTopics::SelectPanel(TAlbumPanel *panel)
{
    for (TAlbumPanel *p : std::as_const(m_panels))
        p->SetTag(p == panel ? 1 : 0);
}

TAlbumPanel *TMusicTopics::SelectedPanel() const
{
    for (TAlbumPanel *p : m_panels)
        if (p->Tag() == 1)
            return p;
    return nullptr;
}

std::vector<TTrack *> TMusicTopics::PanelTracks(TAlbumPanel *panel, bool *loaded) const
{
    TLyranoPO *r = recordOf(panel);
    TTrackList *tracks = tracksOf(panel);
    if (loaded)
        *loaded = r && r->Loaded && !r->Loader.running();
    return tracks ? tracks->Snapshot() : std::vector<TTrack *>();
}

// There are three ways to `then`: wait for a loader already running, call it at once, or start a
// loader. It can therefore run before this method returns, and callers must set their state first.
// Without a record it never runs.
void TMusicTopics::WithPanelTracks(TAlbumPanel *panel, std::function<void()> then)
{
    TLyranoPO *record = recordOf(panel);
    if (!record)
        return;
    QPointer<TAlbumPanel> guard(panel);
    // Callers capture the bare panel pointer in `then`; this guard is what keeps it from running
    // after the panel has been destroyed.
    auto run = [guard, then = std::move(then)] {
        if (guard)
            then();
    };
    if (QPointer<QThread> loader = record->Loader.get(); loader && !loader->isFinished()) {
        // With the controller as context, the call arrives on the controller's thread and is
        // dropped if the controller is gone.
        connect(loader.data(), &QThread::finished, this, run);
        return;
    }
    bool loaded = false;
    PanelTracks(panel, &loaded);
    // Search hits start no detail loader here, even when not marked as loaded; `then` works with
    // the tracks they have.
    if (loaded || isSearchKind(panel->PanelKind)) {
        run();
        return;
    }
    StartDetailLoader(panel->PanelKind, record, &UserInfo(), this, run);
}

void TMusicTopics::OpenPanelList(TAlbumPanel *panel)
{
    if (!panel)
        return;
    ShowList(true);
    PostMessage(MusicLibraryHandle, UM_BACKBUTTON);
    // A stop left over from an earlier fill would make ShowTracks end before its first row.
    StopFill = false;
    // Set before WithPanelTracks, whose callback may run at once and compares against it.
    OpenPanel = panel;
    {
        QMutexLocker lock(&TreeListLock());
        // Emptied now rather than when the tracks arrive, so the previous panel's tracks are not
        // seen under the new one while it loads.
        m_tracks->Clear();
        if (m_list && m_list->model() != m_tracks)
            m_list->setModel(m_tracks);
    }
    WithPanelTracks(panel, [this, panel] {
        // If panel A is opened and then B, and A's load ends last, OpenPanel is B and A's tracks
        // are not shown.
        if (OpenPanel == panel)
            ShowTracks(PanelTracks(panel));
    });
    ReportStatistics(QStringLiteral("01"), ViewModule(panel->PanelKind), QStringLiteral("001"));
}

void TMusicTopics::ShowTracks(const std::vector<TTrack *> &tracks)
{
    QMutexLocker lock(&TreeListLock());
    Trace(QStringLiteral("Begin show"));
    if (m_searchNote)
        m_searchNote->hide();
    if (m_list && m_list->model() != m_tracks)
        m_list->setModel(m_tracks);
    m_tracks->Clear();
    SendMessage(MusicLibraryHandle, UM_LISTCOLUMNS, 0, QStringLiteral("专辑名称"));
    m_tracks->BeginUpdate();
    bool stopped = false;
    // The tracks on disk, looked up once rather than a scan of the store per track.
    QSet<QString> local;
    if (LocalResources && !tracks.empty()) {
        const auto &items = LocalResources->Store().Items();
        local.reserve(items.Count());
        for (const auto &r : items)
            local.insert(r->RID);
    }
    for (const TTrack *t : tracks) {
        // Checked before each track, so a stop keeps the rows added so far; TracksShown then
        // reports that smaller number.
        if (StopFill) {
            stopped = true;
            break;
        }
        const bool onDisk = local.contains(t->TrackID);
        m_tracks->AddRow(*t, onDisk ? QStringLiteral("status_downloaded.bmp")
                                    : QStringLiteral("status_online.bmp"));
    }
    m_tracks->EndUpdate();
    Trace(stopped ? QStringLiteral("End Showing") : QStringLiteral("End show"));
    Q_EMIT TracksShown(m_tracks->rowCount());
}

bool TMusicTopics::SearchRunning() const
{
    // All three kinds are asked, because they fill the same SearchResults list and a search of one
    // kind must not change it under another.
    for (int kind : {int(ViewTrackSearch), int(ViewAlbumSearch), int(ViewArtistSearch)})
        if (m_loaders->Running(kind))
            return true;
    return false;
}

// Starts a search, parks it while another is running, or, with redisplay, only reloads the tracks
// of the open hit under the new paging.
void TMusicTopics::Search(const QString &keyword, int pageSize, bool newSearch, bool redisplay, int kind,
                          int page)
{
    if (!redisplay && SearchRunning()) {
        // The newest search waits for the one still out and replaces any that waited.
        m_pendingSearch = PendingSearch{keyword, pageSize, kind, page, newSearch};
        // Makes the running search out of date, so its end does not build content for a request
        // that has been replaced.
        ++m_generation;
        HideArtistPanel();
        View = kind;
        FreePanels();
        if (m_loading)
            m_loading->show();
        return;
    }
    TSearchMusicList &list = UserInfo().SearchResults;
    list.PerPage = pageSize + 1;
    list.Page = page;
    list.SearchAll = newSearch;
    // Keyword, kind and generation stay as they are here, since the hits themselves do not change.
    // With no panel open, only the paging is updated.
    if (redisplay) {
        if (TAlbumPanel *panel = OpenPanel) {
            // The open hit's tracks again, with the new page size.
            if (TLyranoPO *record = recordOf(panel); record && !record->Loader.running()) {
                StartDetailLoader(panel->PanelKind, record, &UserInfo(), this,
                                  [this, guard = QPointer(panel)] {
                                      if (guard && OpenPanel == guard)
                                          ShowTracks(PanelTracks(guard));
                                  });
            }
        }
        return;
    }
    // The count, kind and keyword must be in place before ShowKind, which captures the count and
    // starts the loader thread that reads the list.
    ++m_generation;
    list.Kind = kind;
    list.Keyword = keyword;
    ShowKind(kind);
    ReportStatistics(QStringLiteral("01"), QStringLiteral("08"), QStringLiteral("020"));
}

void TMusicTopics::SaveDefaultList()
{
    if (DefaultList)
        DefaultList->SavePlayListOrTrace();
}

void TMusicTopics::PlayRow(const QModelIndex &row)
{
    if (!row.isValid() || !DefaultList)
        return;
    if (View == ViewDownloads) {
        const TDownloadRow *r = m_downloads->Row(row.row());
        // An unfinished download adds no track. A finished one has its track built from the item's
        // fields, as download rows hold an item and not a track.
        if (r && r->Item->DLFinished) {
            const TTrack track = DownloadItemTrack(*r->Item);
            DefaultList->AddTrack(&track, true, TDefaultPalyList::TRowCaption::NameOnly);
        }
    } else if (const TTrackRow *r = m_tracks->Row(row.row())) {
        DefaultList->AddTrack(&r->Track, true);
    }
    SaveDefaultList();
    Hint(QStringLiteral("播放音乐"));
    ReportStatistics(QStringLiteral("01"), ViewModule(View), QStringLiteral("009"));
}

// Tag 1 plays, any other value only adds. With rows 2, 5 and 7 and tag 1, row 2 is added as the
// one to play and the others follow it.
void TMusicTopics::AddSelectionToDefault(int tag)
{
    const QList<int> rows = SelectedRows();
    bool first = true;
    for (int r : rows) {
        if (View == ViewDownloads) {
            const TDownloadRow *row = m_downloads->Row(r);
            if (!row || !row->Item->DLFinished)
                break;
            if (DefaultList) {
                const TTrack track = DownloadItemTrack(*row->Item);
                DefaultList->AddTrack(&track, tag == 1 && first, TDefaultPalyList::TRowCaption::NameOnly);
            }
        } else if (const TTrackRow *row = m_tracks->Row(r)) {
            if (DefaultList)
                DefaultList->AddTrack(&row->Track, tag == 1 && first);
        }
        first = false;
        if (tag == 1)
            Hint(QStringLiteral("播放音乐"));
    }
    if (tag != 1)
        Hint(QStringLiteral("添加音乐至默认列表"));
    SaveDefaultList();
    ReportStatistics(QStringLiteral("01"), ViewModule(View),
                     tag == 1 ? QStringLiteral("009") : QStringLiteral("010"));
}

void TMusicTopics::PlayPanel(TAlbumPanel *panel)
{
    WithPanelTracks(panel, [this, panel] {
        bool first = true;
        for (TTrack *t : PanelTracks(panel)) {
            if (t->TrackID.isEmpty() || !DefaultList)
                continue;
            DefaultList->AddTrack(t, first);
            // Cleared only after a track was really added: if the first track has no id, the
            // second becomes the one that starts playing.
            first = false;
        }
        if (panel->PanelKind == 9 || panel->PanelKind == 10)
            PostMessage(MainWindowHandle, UM_PLAYSELECTION);
        SaveDefaultList();
        Hint(QStringLiteral("播放音乐"));
    });
}

void TMusicTopics::AddPanelToDefault(TAlbumPanel *panel, bool play, bool fromMenu)
{
    // Read before the tracks are loaded, so the callback need not ask the panel again; a null
    // panel gives 0 and ends in WithPanelTracks without effect.
    const int kind = panel ? panel->PanelKind : 0;
    if (fromMenu && kind == ViewCharts) {
        AddChartToDefault(panel);
        return;
    }
    WithPanelTracks(panel, [this, panel, play, fromMenu, kind] {
        bool first = true;
        for (TTrack *t : PanelTracks(panel)) {
            if (!DefaultList)
                break;
            // Tracks of search hits (9 and 10) are only added, even when play is set; for other
            // kinds the first track starts.
            DefaultList->AddTrack(t, play && first && kind != 9 && kind != 10);
            first = false;
        }
        SaveDefaultList();
        if (fromMenu) {
            SendMessage(MainWindowHandle, UM_LISTCHANGED, 0, 3);
            Hint(QStringLiteral("添加音乐至默认列表"));
        }
        ReportStatistics(QStringLiteral("01"), ViewModule(kind),
                         play ? QStringLiteral("002") : QStringLiteral("003"));
    });
}

void TMusicTopics::CollectAlbum(TAlbumPanel *panel)
{
    // Only album search hits can be collected; for other panels, or none, the method ends without
    // a hint.
    auto *hit = panel && panel->PanelKind == 9 ? static_cast<TSearchMusic *>(recordOf(panel)) : nullptr;
    if (!hit)
        return;
    Hint(QStringLiteral("收藏专辑"));
    // Id and name are copied so that the worker thread does not touch the hit, which belongs to a
    // list a new search may refill.
    const QString id = hit->AlbumID;
    const QString name = hit->AlbumName;
    // The server is asked off the window's thread; the answer comes back here.
    auto outcome = std::make_shared<TUserInfo::CollectOutcome>();
    QThread *worker = QThread::create([outcome, id, name] { *outcome = UserInfo().CollectAlbum(id, name); });
    StartWorker(worker, this, [this, outcome] {
        if (outcome->kind == TUserInfo::CollectOutcome::Kind::AlreadyCollected)
            Message(QStringLiteral("该专辑已经被收藏。"));
        else if (outcome->kind == TUserInfo::CollectOutcome::Kind::Failed)
            Message(outcome->message);
        else
            SendMessage(MainWindowHandle, UM_LISTCHANGED, 0, 2);
    });
}

void TMusicTopics::PanelMenuStates(TAlbumPanel *panel)
{
    const bool p = panel != nullptr;
    const bool signedIn = UserInfo().LoggedIn;
    // The position in this array is the index sent with the message, so order and count must stay
    // in step with the receiver and the loop's 7. With a panel in view 9, entries 0 and 4 are on;
    // without a panel only 2 and 6 can be.
    const bool states[] = {p,
                           p && View == 1,
                           View == 1,
                           p && (View == 1 || View == 2),
                           p && View == 9,
                           p && (View == 3 || View == 5) && signedIn,
                           signedIn && (View == 1 || View == 2)};
    for (int i = 0; i < 7; ++i)
        SendMessage(MusicLibraryHandle, UM_PANELMENU, states[i], i);
}

void TMusicTopics::TrackMenuStates(QMenu *menu, const QModelIndex &row)
{
    if (!menu)
        return;
    const bool hasRow = row.isValid();
    // Actions are found by object name and others stay as they are. Without a row, play and add
    // are greyed out, while download and collect disappear.
    for (QAction *a : menu->actions()) {
        const QString name = a->objectName();
        if (name == QLatin1String("mniPlay") || name == QLatin1String("mniAddDefault"))
            a->setEnabled(hasRow);
        else if (name == QLatin1String("mniDownload"))
            a->setVisible(hasRow);
        else if (name == QLatin1String("mniCollectTo"))
            a->setVisible(hasRow && UserInfo().LoggedIn);
    }
}
