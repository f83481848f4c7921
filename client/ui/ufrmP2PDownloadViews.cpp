// The main window's centre: the tabs and sub-tabs, opening a play list or an album, the
// slide between the grid and a list's tracks, and the marks of what is playing.
#include "client/ui/ufrmP2PDownload.h"

#include "client/app/tool.h"
#include "client/app/uTraceM.h"
#include "client/p2p/LocalResourceService.h"
#include "client/player/uDefaultList.h"
#include "client/ui/player/uPlayer.h"
#include "client/ui/player/uTreeListRows.h"
#include "client/ui/skin/uEffectImage.h"
#include "client/ui/skin/uExImage.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/ufrmAlbumView.h"
#include "client/webapi/uPalyList.h"
#include "client/webapi/uShowInfoThread.h"
#include "client/webapi/uStatistics.h"
#include "client/webapi/uUserInfo.h"

#include <QApplication>
#include <QLabel>
#include <QMutexLocker>
#include <QTreeWidget>
#include <QVariantAnimation>

namespace {

// Suspends a widget's drawing while the centre changes and draws it once afterwards.
class RedrawGuard {
public:
    // If drawing was already off when the guard was made, it stays off when the guard ends, so
    // guards on one widget can be nested.
    explicit RedrawGuard(QWidget *w) : m_w(w), m_was(w->updatesEnabled()) { m_w->setUpdatesEnabled(false); }
    ~RedrawGuard()
    {
        m_w->setUpdatesEnabled(m_was);
        m_w->update();
    }

private:
    QWidget *m_w;
    bool m_was;
};

void colour(QLabel *l, unsigned value)
{
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, WinColor(value));
    l->setPalette(pal);
}

} // namespace

// ---- tabs ----

void TfrmP2PDownload::TabPictures(int kind)
{
    // Kind 1 is the "my music" tab and any other value is the default list. Only the chosen tab's
    // background gets its slices here, because SelectTab hides the other one; both title pictures
    // change, since they stay visible.
    TExImage *selected = kind == 1 ? imgMyMusics : imgDefautPlayList;
    selected->LoadPictures(QStringLiteral("MenuBtn_Select_Left.png"),
                           QStringLiteral("MenuBtn_Select_Middle.png"),
                           QStringLiteral("MenuBtn_Select_Right.png"));
    imgDefPlayList->LoadPicture(kind == 1 ? QStringLiteral("MenuBtn_UnSelectTitle_DefaultList.png")
                                          : QStringLiteral("MenuBtn_SelectTitle_DefaultList.png"));
    imgMyMusic->LoadPicture(kind == 1 ? QStringLiteral("MenuBtn_SelectTitle_MyMusic.png")
                                      : QStringLiteral("MenuBtn_UnselectTitle_MyMusic.png"));
}

void TfrmP2PDownload::TabMouse(TExImage *tab, bool down)
{
    // The tag says which tab is chosen: SelectTab sets it to 1 on one tab and 0 on the other, and
    // the pressed look is picked by it.
    if (down) {
        if (tab->Tag() == 1)
            // The pressed look of the chosen tab: the music box draws its start page with the
            // "select down" left slice's name, so that slice is the normal one here.
            tab->LoadPictures(QStringLiteral("MenuBtn_Select_Left.png"),
                              QStringLiteral("MenuBtn_SelectDown_Middle.png"),
                              QStringLiteral("MenuBtn_SelectDown_Right.png"));
        else
            tab->LoadPictures(QStringLiteral("MenuBtn_UnselectDown_Left.png"),
                              QStringLiteral("MenuBtn_UnselectDown_Middle.png"),
                              QStringLiteral("MenuBtn_UnselectDown_Right.png"));
        tab->SetProgressWidth(tab->width());
        tab->show();
        // Showing the background must not cover the tab's title, so it is put directly below its
        // title picture. stackUnder() works only between widgets with the same parent.
        tab->stackUnder(tab == imgMyMusics ? imgMyMusic : imgDefPlayList);
    } else {
        tab->LoadPictures(QStringLiteral("MenuBtn_Select_Left.png"),
                          QStringLiteral("MenuBtn_Select_Middle.png"),
                          QStringLiteral("MenuBtn_Select_Right.png"));
    }
}

void TfrmP2PDownload::SelectTab(int kind)
{
    // Set before anything else: ShowList and SetRowStatus give up while this is true, so a loader
    // that finishes after the tab change does not write its tracks into the rows.
    m_topLevel = true;
    {
        RedrawGuard guard(this);
        if (m_slide->state() == QAbstractAnimation::Running)
            m_slide->stop();
        // A list that was just clicked may still be waiting on these timers. Left running,
        // tmrShowInfo would clear the rows after the other tab has filled them.
        tmrFrmView.stop();
        tmrShowInfo.stop();
        TExImage *on = kind == 1 ? imgMyMusics : imgDefautPlayList;
        TExImage *off = kind == 1 ? imgDefautPlayList : imgMyMusics;
        on->SetTag(1);
        off->SetTag(0);
        TabPictures(kind);
        on->show();
        off->hide();
        on->stackUnder(kind == 1 ? imgMyMusic : imgDefPlayList);
        // The bar is 50 high with the row of sub-tabs and 26 without it. The height is set before
        // Layout() is called at the end of this block.
        m_tabBarHeight = kind == 1 ? 50 : 26;
        // The casts give the braced list one element type; without them the loop over different
        // widget classes does not compile.
        for (QWidget *w : {static_cast<QWidget *>(btnMyPlayList), static_cast<QWidget *>(btnMyAlbumn),
                           static_cast<QWidget *>(labMenuList), static_cast<QWidget *>(labMenuFav),
                           static_cast<QWidget *>(imgMenuBarBG)})
            w->setVisible(kind == 1);
        if (kind != 1)
            for (QWidget *w :
                 {static_cast<QWidget *>(btnTurnBack), static_cast<QWidget *>(labReturn),
                  static_cast<QWidget *>(lblShowCaption), static_cast<QWidget *>(imgSubMenuPlayingIcon)})
                w->hide();
        Layout();
    }
    // "My music" opens on the play-list grid even if a list's tracks were open before: the back
    // button's work is done first, which hides the caption and brings the sub-tabs back.
    if (kind == 1) {
        if (btnTurnBack->isVisible())
            btnTurnBackClick();
        btnMyPlayListClick();
        return;
    }
    RedrawGuard guard(this);
    AlbumView->hide();
    cxTLDLList->setGeometry(0, 0, pnlCenter->width(), pnlCenter->height());
    cxTLDLList->show();
    // A slide to "my music" switched the list's menu off; the default list has one.
    cxTLDLList->setContextMenuPolicy(Qt::CustomContextMenu);
    // StartSlide disables the centre until the slide ends. A slide stopped halfway above leaves it
    // disabled, so it is enabled here.
    pnlCenter->setEnabled(true);
    pnlCenter->raise();
    m_currentView = ViewDefault;
    // With both pointers null, CurrentTracks() gives null, and tmrShowInfoTimer and ShowList
    // return without doing anything.
    m_currentPanel = nullptr;
    m_currentList = nullptr;
    {
        // The default list and the opened lists share the same rows. The default list is pointed
        // at them only while its tab is shown, and SubTab takes them away again. The lock covers
        // both the hand-over and the filling.
        QMutexLocker lock(&TreeListLock());
        m_defaultList->TreeList = m_rows.get();
        m_defaultList->LoadPlayList();
    }
    RefreshPlayingMarks();
    Q_EMIT ViewSettled();
}

// ---- sub-tabs ----

void TfrmP2PDownload::btnMyPlayListClick()
{
    SubTab(ViewPlayLists);
}

void TfrmP2PDownload::btnMyAlbumnClick()
{
    SubTab(ViewAlbums);
}

void TfrmP2PDownload::SubTab(int view)
{
    {
        RedrawGuard guard(this);
        // This has to come before m_currentView is overwritten, because leaving the default list
        // is recognised by the old value. The list is saved while it still has its rows, and only
        // then is TreeList cleared.
        if (m_currentView == ViewDefault) {
            // The rows now show other lists: the default list keeps its tracks to itself.
            m_defaultList->SavePlayListOrTrace();
            m_defaultList->TreeList = nullptr;
        }
        m_currentView = view;
        m_topLevel = true;
        btnMyPlayList->SetImageState(view == ViewPlayLists ? eisNormal : eisUnSelect);
        btnMyAlbumn->SetImageState(view == ViewAlbums ? eisNormal : eisUnSelect);
        colour(labMenuList, view == ViewPlayLists ? 16777215 : 13408563);
        colour(labMenuFav, view == ViewAlbums ? 16777215 : 13408563);
        cxTLDLList->hide();
        if (view == ViewPlayLists)
            imgSubMenuPlayingIcon->hide();
        AlbumView->show();
        AlbumViewShowKind(view, false);
    }
    // From here on Sliding() is true, as it counts this waiting timer as well as the animation
    // itself.
    tmrFrmView.start();
}

void TfrmP2PDownload::ShowButtons(bool visible)
{
    // Any other view value leaves the buttons as they are. The mark over the tabs is switched
    // together with the sub-tabs, so a caller that hides them has to refresh the playing marks
    // afterwards.
    if (m_currentView != ViewPlayLists && m_currentView != ViewAlbums && m_currentView != ViewDefault)
        return;
    for (QWidget *w : {static_cast<QWidget *>(btnMyPlayList), static_cast<QWidget *>(btnMyAlbumn),
                       static_cast<QWidget *>(labMenuList), static_cast<QWidget *>(labMenuFav),
                       static_cast<QWidget *>(imgMenuPlayingIcon)})
        w->setVisible(visible);
}

// ---- opening a list and going back ----

void TfrmP2PDownload::ShowPanel(QWidget *panelOrChild)
{
    // The click may come from a picture or label inside a panel, so the parents are climbed until
    // a TAlbumPanel is met. If there is none, w ends as null and nothing is opened.
    QWidget *w = panelOrChild;
    while (w && !qobject_cast<TAlbumPanel *>(w))
        w = w->parentWidget();
    auto *panel = qobject_cast<TAlbumPanel *>(w);
    if (!panel || (m_currentView != ViewPlayLists && m_currentView != ViewAlbums))
        return;
    m_topLevel = false;
    m_currentList = panel->Data;
    m_currentPanel = panel;
    // Recorded together with m_currentList because it decides the type that pointer is cast to.
    // m_currentView cannot serve for this: a change of sub-tab alters it while m_currentList still
    // holds the earlier list.
    m_currentPanelKind = m_currentView;
    tmrShowInfo.start();
    ReportStatistics(QStringLiteral("01"),
                     m_currentView == ViewPlayLists ? QStringLiteral("01") : QStringLiteral("02"),
                     QStringLiteral("001"));
}

bool TfrmP2PDownload::CurrentIsPlayList() const
{
    return m_currentPanelKind == ViewPlayLists;
}

const TObjList<TTrack> *TfrmP2PDownload::CurrentTracks() const
{
    // A play list is itself a list of tracks, while an album holds one in its Tracks member. Other
    // methods compare the returned address with the player's TrackQueue() to learn whether the
    // open list is the one playing, so it must be the list itself and not a copy.
    if (!m_currentPanel || !m_currentList)
        return nullptr;
    if (CurrentIsPlayList())
        return static_cast<TPlayList *>(m_currentList);
    return &static_cast<TCollectAlbum *>(m_currentList)->Tracks;
}

void TfrmP2PDownload::tmrShowInfoTimer()
{
    if (!m_currentPanel || !m_currentList)
        return;
    pnlCenter->setEnabled(false);
    {
        QMutexLocker lock(&TreeListLock());
        m_rows->Clear();
    }
    // The loader may call back after the window is gone; the QPointer is null by then and the call
    // does nothing. The callback names no list, so ShowList shows whichever list is current when
    // it runs.
    QPointer<TfrmP2PDownload> self(this);
    auto show = [self] {
        if (self)
            self->ShowList();
    };
    if (CurrentIsPlayList()) {
        auto *list = static_cast<TPlayList *>(m_currentList);
        lblShowCaption->setText(list->PlayListTitle);
        if (list->Loaded)
            ShowList();
        else
            StartPlayListLoader(list, &UserInfo(), this, show);
    } else {
        auto *album = static_cast<TCollectAlbum *>(m_currentList);
        lblShowCaption->setText(album->AlbumName);
        if (album->TracksLoaded)
            ShowList();
        else
            StartDetailLoader(2, album, &UserInfo(), this, show);
    }
    // The label first takes the width of its text, and a smaller maximum then shrinks it at once.
    // On a tab page 600 wide, the caption is held to 520.
    lblShowCaption->adjustSize();
    lblShowCaption->setMaximumWidth(glsTabPage->width() - 80);
    // The slide does not wait for the loader: the list may slide in empty and be filled by
    // ShowList when the tracks arrive.
    tmrFrmView.start();
    pnlCenter->setEnabled(true);
}

void TfrmP2PDownload::ShowList()
{
    const TObjList<TTrack> *list = CurrentTracks();
    // A loader may finish after the user went back to the grid or changed tabs; the rows are then
    // no longer this list's to fill.
    if (m_topLevel || !list)
        return;
    // Taken before the list's own lock below. Code that needs both must keep this order, or two
    // threads can block each other.
    QMutexLocker lock(&TreeListLock());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Trace(QStringLiteral("Begin show"));
    m_rows->Clear();
    cxTLDLList->setUpdatesEnabled(false);
    // m_playingRow is an index into the list being played, so it means something here only if that
    // is the very list shown. With row 3 of another album playing, row 3 of this one must stay
    // unmarked.
    const bool marking = m_currentView == m_playingView &&
                         (m_currentView == ViewPlayLists || m_currentView == ViewAlbums) &&
                         fraPlayer->TrackQueue() == list;
    std::vector<TTrack> tracks;
    {
        // The list's entries are copied under its lock: a loader may still be writing it.
        QMutexLocker listLock(CurrentIsPlayList()
                                  ? &static_cast<TPlayList *>(m_currentList)->Lock()
                                  : &static_cast<TCollectAlbum *>(m_currentList)->Tracks.Lock());
        for (int i = 0; i < list->Count(); ++i)
            tracks.push_back(*list->Items(i));
    }
    bool stopped = false;
    for (int i = 0; i < int(tracks.size()); ++i) {
        // Leaves the loop by break and not by return, so that the drawing and the cursor are still
        // restored below.
        if (m_topLevel) {
            stopped = true;
            break;
        }
        AddTrackRow(tracks[size_t(i)], i, marking && i == m_playingRow);
    }
    Trace(stopped ? QStringLiteral("End Showing") : QStringLiteral("End show"));
    cxTLDLList->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    Q_EMIT ListShown(m_rows->RowCount());
}

void TfrmP2PDownload::AddTrackRow(const TTrack &track, int row, bool playing)
{
    // The status is set on the index AddRow returns; the row argument is not used for it.
    const int at = m_rows->AddRow(track.TrackID, track.TrackName + QStringLiteral(" - ") +
                                                     ArtistsText(track.ArtistNameList));
    Q_UNUSED(row);
    SetRowStatus(at, playing);
}

void TfrmP2PDownload::SetRowStatus(int row, bool playing)
{
    // At the top level the rows may already belong to the default list, which sets its own marks.
    if (m_topLevel)
        return;
    // Failures are kept by the player's queue, so they are asked for only when that queue is the
    // list shown. The null test comes first because CurrentTracks() can be null too, and two nulls
    // would compare equal.
    const QString failure = fraPlayer->TrackQueue() && fraPlayer->TrackQueue() == CurrentTracks()
                                ? fraPlayer->Queue()->FailureOf(m_rows->RowTrackID(row))
                                : QString();
    m_rows->SetRowNote(row, playing ? QString() : failure);
    // The order of the tests sets the precedence: playing, then failed, then downloaded, and
    // online if none applies. A downloaded track that failed to play therefore shows the error
    // picture, and the local store is not asked about it.
    QString picture = QStringLiteral("status_online.bmp");
    if (playing)
        picture = QStringLiteral("status_playing.bmp");
    else if (!failure.isEmpty())
        picture = QStringLiteral("status_error.bmp");
    else if (m_local && m_local->Store().FindLocal(m_rows->RowTrackID(row)))
        picture = QStringLiteral("status_downloaded.bmp");
    m_rows->SetRowPicture(row, picture);
}

void TfrmP2PDownload::btnTurnBackClick()
{
    // Set before the timer starts, because StartSlide takes its direction from this flag.
    m_topLevel = true;
    ShowButtons(true);
    for (QWidget *w : {static_cast<QWidget *>(btnTurnBack), static_cast<QWidget *>(lblShowCaption),
                       static_cast<QWidget *>(imgSubMenuPlayingIcon), static_cast<QWidget *>(labReturn)})
        w->hide();
    tmrFrmView.start();
}

// ---- the slide between grid and list ----

bool TfrmP2PDownload::Sliding() const
{
    // Waiting timers count as sliding, since a change of view is already under way before the
    // animation begins. m_slide is tested first so that the question can be asked before it
    // exists.
    return (m_slide && m_slide->state() == QAbstractAnimation::Running) || tmrFrmView.isActive() ||
           tmrShowInfo.isActive();
}

void TfrmP2PDownload::StartSlide()
{
    const int w = pnlCenter->width();
    const int h = pnlCenter->height();
    pnlCenter->setEnabled(false);
    AlbumView->resize(w, h);
    cxTLDLList->resize(w, h);
    // The animated value is the x position of the track list. With a centre 600 wide, going back
    // runs it from 0 to 600 and opening a list runs it from 600 to 0.
    if (m_topLevel) {
        AlbumView->move(-w, 0);
        AlbumView->show();
        cxTLDLList->move(0, 0);
        cxTLDLList->show();
        m_slide->setStartValue(0);
        m_slide->setEndValue(w);
    } else {
        cxTLDLList->move(w, 0);
        cxTLDLList->show();
        m_slide->setStartValue(w);
        m_slide->setEndValue(0);
    }
    cxTLDLList->setContextMenuPolicy(m_topLevel && m_currentView != ViewDefault ? Qt::NoContextMenu
                                                                                : Qt::CustomContextMenu);
    m_slide->start();
}

void TfrmP2PDownload::SlideStep(int v)
{
    const int w = pnlCenter->width();
    // The grid keeps exactly one width to the left of the list, so the two move as one strip: with
    // w = 600 and v = 150 the grid is at -450 and the list at 150.
    AlbumView->move(v - w, 0);
    cxTLDLList->move(v, 0);
}

void TfrmP2PDownload::SlideEnded()
{
    // The sizes are read again because the window may have been resized during the slide, whose
    // end value was fixed at its start.
    const int w = pnlCenter->width();
    const int h = pnlCenter->height();
    if (m_topLevel) {
        AlbumView->setGeometry(0, 0, w, h);
        cxTLDLList->hide();
        cxTLDLList->move(0, 0);
    } else {
        cxTLDLList->setGeometry(0, 0, w, h);
        AlbumView->hide();
        labReturn->setText(m_currentView == ViewAlbums ? QStringLiteral("专辑") : QStringLiteral("列表"));
        labReturn->adjustSize();
        for (QWidget *x : {static_cast<QWidget *>(btnTurnBack), static_cast<QWidget *>(labReturn),
                           static_cast<QWidget *>(lblShowCaption)})
            x->show();
        labReturn->raise();
        cxTLDLList->setContextMenuPolicy(Qt::CustomContextMenu);
        ShowButtons(false);
    }
    pnlCenter->setEnabled(true);
    // Must follow ShowButtons(false), which hid the mark over the tab along with the sub-tabs;
    // this shows it again if the player has a queue.
    RefreshPlayingMarks();
    Q_EMIT ViewSettled();
}

// ---- playing marks ----

void TfrmP2PDownload::SetPlayingMarker(int view, bool show)
{
    if (!show) {
        imgMenuPlayingIcon->hide();
        imgSubMenuPlayingIcon->hide();
        return;
    }
    TSkinImage *title = view == ViewDefault ? imgDefPlayList : imgMyMusic;
    // Centres the mark over the title: a title 121 wide at x = 200 gives 20.5, rounded to 21, so
    // the mark stands at 221.
    imgMenuPlayingIcon->move(qRound((title->width() - 80) / 2.0) + title->x(), 7);
    // A mark over the default list's tab belongs there even while the sub-tabs hide theirs.
    imgMenuPlayingIcon->setVisible(fraPlayer->TrackQueue() != nullptr);
    imgMenuPlayingIcon->raise();
    if (view == ViewDefault) {
        imgSubMenuPlayingIcon->hide();
        AlbumViewMarkPanel(nullptr);
        return;
    }
    // The mark beside the caption needs the playing list itself to be open, not just another list
    // of the same kind. Otherwise it is hidden and the panel's mark is taken off.
    if (!m_topLevel && m_currentView == view && fraPlayer->TrackQueue() == CurrentTracks()) {
        // Placed from the caption's current width, so the caption must already have its final text
        // and size: at x = 70 and 130 wide, the mark stands at 206.
        imgSubMenuPlayingIcon->move(lblShowCaption->x() + lblShowCaption->width() + 6, 32);
        imgSubMenuPlayingIcon->show();
        imgSubMenuPlayingIcon->raise();
        AlbumViewMarkPanel(m_currentPanel);
    } else {
        imgSubMenuPlayingIcon->hide();
        AlbumViewMarkPanel(nullptr);
    }
}

void TfrmP2PDownload::RefreshPlayingMarks()
{
    SetPlayingMarker(m_playingView, true);
    if (!cxTLDLList->isVisible() && !isVisible()) {
        // Marks in the rows are set all the same: the window may be shown later.
    }
    // The rows are touched only when they are on show: the default list marks its own, an open
    // list of the playing kind is gone through row by row, and a default list that is not playing
    // has its mark cleared with -1. At the grid nothing is done to them.
    if (m_currentView == ViewDefault && m_playingView == ViewDefault) {
        m_defaultList->MarkPlaying(fraPlayer->TrackQueue() == &m_defaultList->Tracks() ? m_playingRow : -1);
    } else if ((m_currentView == ViewPlayLists || m_currentView == ViewAlbums) &&
               m_playingView == m_currentView && !m_topLevel) {
        // The rows are gone through even when another list is playing, because that is what
        // removes an old mark and renews the error and downloaded pictures.
        const bool ours = fraPlayer->TrackQueue() == CurrentTracks();
        for (int row = 0; row < m_rows->RowCount(); ++row)
            if (m_rows->RowHasTrack(row))
                SetRowStatus(row, ours && row == m_playingRow);
    } else if (m_currentView == ViewDefault) {
        m_defaultList->MarkPlaying(-1);
    }
}

void TfrmP2PDownload::PlayFromDefaultList(const TObjList<TTrack> *list, const QString &trackId)
{
    fraPlayer->PlayQueue(list, trackId);
    m_playingView = ViewDefault;
    // Comes after PlayQueue because the marker reads the player's TrackQueue() to decide whether
    // it is shown.
    SetPlayingMarker(ViewDefault, true);
}

void TfrmP2PDownload::PlayFromPanelList(int kind, const TObjList<TTrack> *list, const QString &trackId)
{
    if (kind != ViewPlayLists && kind != ViewAlbums)
        return;
    m_playingView = kind;
    fraPlayer->PlayQueue(list, trackId);
    SetPlayingMarker(kind, true);
}

// ---- the album view ----

void TfrmP2PDownload::AlbumViewShowKind(int kind, bool force)
{
    // A grid shown before a sign-in or sign-out is shown again.
    const bool in = UserInfo().LoggedIn;
    if (in != m_albumSignedIn)
        force = true;
    m_albumSignedIn = in;
    // A forced reload frees the user's lists: the player lets go of them first.
    if (force)
        ForgetUserLists();
    // The cast is unchecked, so AlbumView must really be a TfrmAlbumView.
    static_cast<TfrmAlbumView *>(AlbumView)->ShowAlbumKind(kind, force);
}

void TfrmP2PDownload::AlbumViewMarkPanel(TAlbumPanel *panel)
{
    static_cast<TfrmAlbumView *>(AlbumView)->MarkPanel(panel);
}

void TfrmP2PDownload::ForgetUserLists()
{
    // The addresses passed are the ones CurrentTracks() gives: the play list itself, but the
    // Tracks member of an album.
    for (TPlayList *p : UserInfo().PlayLists.Snapshot())
        fraPlayer->ForgetQueue(p);
    for (TCollectAlbum *a : UserInfo().Albums.Snapshot())
        fraPlayer->ForgetQueue(&a->Tracks);
}
