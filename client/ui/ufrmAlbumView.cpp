// The album view's form: its controls, the loaders of each kind, the grid of panels, the
// sign-in and empty states, the hover play button and the playing mark.
#include "client/ui/ufrmAlbumView.h"

#include "client/app/tool.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/uDialogCommon.h"
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uPictureLoader.h"
#include "client/webapi/uShowInfoThread.h"
#include "client/webapi/uUserInfo.h"
#include "platform/Worker.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QWheelEvent>

// Shows one kind of list at a time as a scrolling column of panels. ShowAlbumKind clears the old
// panels, puts up the loading picture and starts or resumes that kind's loader. When the loader
// ends, LoaderEnded arms a short timer, whose handler has BuildGrid turn the records held by
// UserInfo() into panels or show a sign-in, empty or error state instead. m_view is the kind asked
// for and m_building the kind under construction, so a build can tell that it has been overtaken.
// Panels carry bare pointers to the records, and FreePanels clears these before the panels go.
int &RowsThatFit()
{
    static int rows = 5;
    return rows;
}

// Handed out by reference because ShowAlbumKind overwrites the starting value with the view's
// width less 2: a view 300 wide gives 298.
int &WideWidth()
{
    static int width = 280;
    return width;
}

// Overwritten together with WideWidth, with the view's width less 18: a view 300 wide gives 282.
int &NarrowWidth()
{
    static int width = 270;
    return width;
}

namespace {

// Width of pnlCC. It has room for two buttons side by side: they start at 24 and 126, and the
// second ends at 216, so 24 pixels stay free on both sides.
constexpr int StateWidth = 240;
// Used for the bar's style sheet and again in FitWidths, so the panels and the bar agree on the
// space between them.
constexpr int ScrollBarWidth = 10;
// Where the play button sits inside a hovered panel.
const QPoint PlayButtonPos(24, 22);

// Makes a button that stays hidden when its parent is shown, because it is hidden explicitly;
// ShowState turns on the ones a state needs.
QPushButton *stateButton(QWidget *parent, const QString &name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setFixedSize(TfrmAlbumView::ButtonWidth, TfrmAlbumView::ButtonHeight);
    b->setCursor(Qt::PointingHandCursor);
    // Reached by Tab but not by a click, so a mouse click leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::TabFocus);
    b->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; border: 1px solid #16569e; border-radius: 4px;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5ca8f0, stop:1 #2b82d9); }"
        "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #78b9f4,"
        " stop:1 #3a90e2); }"
        "QPushButton:pressed { background: #16569e; }"
        "QPushButton:focus { border: 1px solid #0e3a70; }"));
    b->hide();
    return b;
}

} // namespace

TfrmAlbumView::TfrmAlbumView(QWidget *parent)
    : QWidget(parent), m_loaders(std::make_unique<TShowInfoLoaders>())
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    // Must come before BuildForm, which copies this palette to the scroll box's viewport and to
    // the grid.
    setPalette(pal);
    setFocusPolicy(Qt::StrongFocus);
    BuildForm();
    BuildMenu();

    tmrShowAlbum.setInterval(30);
    // Single shot, and starting it again while it runs restarts it, so several requests within 30
    // ms end in one build.
    tmrShowAlbum.setSingleShot(true);
    connect(&tmrShowAlbum, &QTimer::timeout, this, &TfrmAlbumView::tmrShowAlbumTimer);

    // Has no parent object, so the destructor deletes it by hand.
    m_pictures = new TPictureLoaderThread;
    // The loader reports on its own thread; the panels are taken care of on ours.
    m_pictures->SetOnLoaded(this, [this](const QString &path) { PictureArrived(path); });
    m_pictures->start();
    // Nothing appears yet, because pnlCC is still hidden; the next ShowState decides anew which
    // buttons show.
    btnLogin->show();
    btnNoUse->show();
}

// Takes things down in the order of their dependence: the timer first, so that no build starts,
// then the loaders, whose end calls back into this object, then the panels, and the picture thread
// last.
TfrmAlbumView::~TfrmAlbumView()
{
    tmrShowAlbum.stop();
    m_loaders->WaitAll();
    FreePanels();
    delete m_pictures; // asks it to end and waits for the picture in hand
}

// Creates the controls and wires them, but leaves most of the geometry to resizeEvent, ShowState
// and CoverHover. The grid starts without panels.
void TfrmAlbumView::BuildForm()
{
    scrlbxView = new QScrollArea(this);
    scrlbxView->setObjectName(QStringLiteral("scrlbxView"));
    scrlbxView->setFrameShape(QFrame::NoFrame);
    scrlbxView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The grid's size is set by BuildGrid, FitWidths and the panel removals; a resizable widget
    // would be stretched by the scroll area instead.
    scrlbxView->setWidgetResizable(false);
    scrlbxView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Flat and narrow: a panel one scroll bar narrower than the box still fits beside it.
    scrlbxView->verticalScrollBar()->setStyleSheet(
        QStringLiteral(
            "QScrollBar:vertical { width: %1px; background: #f2f7fd; margin: 0; border: 0; }"
            "QScrollBar::handle:vertical { background: #b9d4f0; min-height: 24px; border-radius: 4px;"
            " margin: 1px; }"
            "QScrollBar::handle:vertical:hover { background: #8fbbe8; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(ScrollBarWidth));
    scrlbxView->viewport()->setAutoFillBackground(true);
    scrlbxView->viewport()->setPalette(palette());
    // Wheel turns over the box and its panels reach the viewport, where eventFilter turns them
    // into whole pages.
    scrlbxView->viewport()->installEventFilter(this);
    // Has no parent here; setWidget below makes the scroll area its owner.
    m_grid = new QWidget;
    m_grid->setObjectName(QStringLiteral("AlbumGrid"));
    m_grid->setAutoFillBackground(true);
    m_grid->setPalette(palette());
    scrlbxView->setWidget(m_grid);
    connect(scrlbxView, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The empty part of the box: the menu for no panel.
        SelectPanel(nullptr);
        // Sets which entries are visible, so it has to come before the menu pops up.
        pmAlbPopup(nullptr);
        pmAlb->popup(scrlbxView->mapToGlobal(pos));
    });

    // The hover pictures: the play button and the clickable mask live inside the mask
    // background, so moving onto them does not count as leaving it.
    imgMaskBG = new TSkinImage(this);
    imgMaskBG->setObjectName(QStringLiteral("imgMaskBG"));
    imgMaskBG->LoadPicture(QStringLiteral("cover_mask.png"));
    imgMaskBG->SetStretch(true);
    imgMask = new TSkinImage(imgMaskBG);
    imgMask->setObjectName(QStringLiteral("imgMask"));
    imgMask->setCursor(Qt::PointingHandCursor);
    btnPL = new TSkinImage(imgMaskBG);
    btnPL->setObjectName(QStringLiteral("btnPL"));
    btnPL->LoadPicture(QStringLiteral("btn_panel_play.png"));
    btnPL->resize(24, 24);
    btnPL->setToolTip(QStringLiteral("播放"));
    btnPL->setCursor(Qt::PointingHandCursor);
    // A click on the cover selects the hovered panel and goes through miPlayClick, which also
    // reports the play. Without a hovered panel the current selection is played.
    connect(imgMask, &TSkinImage::Click, this, [this] {
        if (m_hovered)
            SelectPanel(m_hovered);
        miPlayClick();
    });
    // Unlike a click on the mask, the button plays without changing the selection and without a
    // report.
    connect(btnPL, &TSkinImage::Click, this, [this] { PlayPanel(m_hovered, false); });
    connect(imgMaskBG, &TSkinImage::MouseLeave, this, &TfrmAlbumView::DetachHover);
    imgMaskBG->hide();

    pnlCC = new QWidget(this);
    pnlCC->setObjectName(QStringLiteral("pnlCC"));
    imgLoad = new TSkinImage(pnlCC);
    imgLoad->setObjectName(QStringLiteral("imgLoad"));
    btnLogin = stateButton(pnlCC, QStringLiteral("btnLogin"), QStringLiteral("登录"));
    btnNoUse = stateButton(pnlCC, QStringLiteral("btnNoUse"), QStringLiteral("注册帐号"));
    btnViewHotalbum = stateButton(pnlCC, QStringLiteral("btnViewHotalbum"), QStringLiteral("看看热门专辑"));
    btnViewhotmusic = stateButton(pnlCC, QStringLiteral("btnViewhotmusic"), QStringLiteral("看看热门歌曲"));
    connect(btnLogin, &QPushButton::clicked, this, [this] {
        if (m_onLogin)
            m_onLogin();
    });
    connect(btnNoUse, &QPushButton::clicked, this, &TfrmAlbumView::btnNoUseClick);
    connect(btnViewHotalbum, &QPushButton::clicked, this, &TfrmAlbumView::btnViewHotalbumClick);
    connect(btnViewhotmusic, &QPushButton::clicked, this, &TfrmAlbumView::btnViewhotmusicClick);
    pnlCC->hide();
}

// ---- states ----

void TfrmAlbumView::ShowState(const QString &picture, QWidget *button1, QWidget *button2)
{
    m_statePicture = picture;
    imgLoad->LoadPicture(picture);
    // A picture that cannot be loaded still gets a place of 120 by 32, so the buttons below it
    // keep a sensible position.
    const QSize size = imgLoad->Picture().isNull() ? QSize(120, 32) : SkinPictureSize(imgLoad->Picture());
    imgLoad->setGeometry((StateWidth - size.width()) / 2, 0, size.width(), size.height());
    imgLoad->show();
    for (QWidget *b : {static_cast<QWidget *>(btnLogin), static_cast<QWidget *>(btnNoUse),
                       static_cast<QWidget *>(btnViewHotalbum), static_cast<QWidget *>(btnViewhotmusic)})
        b->setVisible(b == button1 || b == button2);
    const int top = size.height() + 14;
    if (button1 && button2) {
        // With buttons 90 wide, the pair starts at 240 / 2 - 90 - 6 = 24 and at 126, with a gap of
        // 12 between them.
        button1->move(StateWidth / 2 - ButtonWidth - 6, top);
        button2->move(StateWidth / 2 + 6, top);
    } else if (button1) {
        // A single button is centred: (240 - 90) / 2 = 75.
        button1->move((StateWidth - ButtonWidth) / 2, top);
    }
    // A picture 32 high puts the buttons at 46 and makes the panel 46 + 22 + 2 = 70 high; without
    // buttons it is just 32 high.
    pnlCC->resize(StateWidth, button1 ? top + ButtonHeight + 2 : size.height());
    // Needs the panel's new size, so it follows the resize.
    CentreState();
    pnlCC->show();
    pnlCC->raise();
}

void TfrmAlbumView::HideState()
{
    m_statePicture.clear();
    imgLoad->hide();
    pnlCC->hide();
}

// Visibility is asked relative to the parents, so the answer is right even while the view itself
// is hidden, for instance behind another page.
QString TfrmAlbumView::StatePicture() const
{
    return pnlCC->isVisibleTo(this) && imgLoad->isVisibleTo(pnlCC) ? m_statePicture : QString();
}

// Never goes below 0: in a view 200 wide, (200 - 240) / 2 would be -20, and the panel starts at
// the left edge instead.
void TfrmAlbumView::CentreState()
{
    pnlCC->move(std::max(0, (width() - pnlCC->width()) / 2), std::max(0, (height() - pnlCC->height()) / 2));
}

// ---- kinds and loaders ----

void TfrmAlbumView::ShowAlbumKind(int kind, bool force)
{
    if (kind == m_view && !force)
        return;
    // Set before the loaders are touched, because LoaderEnded and a build under way compare their
    // own kind with it.
    m_view = kind;
    if (m_building == kind)
        return;
    for (QWidget *b : {btnLogin, btnNoUse, btnViewHotalbum, btnViewhotmusic})
        b->hide();
    // The box fills the view (no frame, no horizontal bar), so the view's own size counts:
    // it is right even while the view is hidden and its children are not laid out yet.
    if (width() > 18 && height() > 0) {
        // A view of 300 by 400 gives widths of 298 and 282 and 400 / 60 = 6 whole rows. A view too
        // small to measure keeps the earlier values.
        WideWidth() = width() - 2;
        NarrowWidth() = width() - 18;
        RowsThatFit() = height() / RowHeight;
    }
    m_loaders->PauseAllBut(kind);
    FreePanels();
    if (kind < 1 || kind > 5) {
        // The main window's other views: nothing to show here.
        tmrShowAlbum.stop();
        HideState();
        return;
    }
    ShowState(QStringLiteral("loading.png"));
    // The user's lists are only asked for while someone is signed in; signed out, the
    // timer shows the sign-in state at once.
    if ((kind == 1 || kind == 2) && !UserInfo().LoggedIn) {
        tmrShowAlbum.start();
        return;
    }
    if (m_awaiting.contains(kind) && m_loaders->Running(kind)) {
        m_loaders->Start(kind, &UserInfo()); // resumes it; its end is awaited already
        return;
    }
    // Entered before the start, so that LoaderEnded finds it to remove however soon the loader
    // ends.
    m_awaiting.insert(kind);
    // The kind is captured by value, since m_view may have moved on by the time the loader ends.
    m_loaders->Start(kind, &UserInfo(), [this, kind] { LoaderEnded(kind); });
}

// Leaves m_view as it is, so showing the same kind again afterwards needs force.
void TfrmAlbumView::Clear()
{
    tmrShowAlbum.stop();
    FreePanels();
    HideState();
}

void TfrmAlbumView::LoaderEnded(int kind)
{
    // Removed even when the kind is no longer shown; otherwise a later start would take the old
    // callback as still to come.
    m_awaiting.remove(kind);
    // A kind that is no longer shown is built when it is chosen again.
    if (kind == m_view)
        tmrShowAlbum.start();
}

void TfrmAlbumView::tmrShowAlbumTimer()
{
    // A loader of the shown kind still at work ends with its own build.
    if (m_loaders->Running(m_view))
        return;
    BuildGrid(m_view);
}

// ---- the grid ----

namespace {

// One row to be built, with its texts already put together. The record's real type follows from
// the kind, so whoever casts it back must know the kind.
struct GridEntry {
    void *record;
    QString id, title, second, third, picture;
};

// The id a playing mark is kept by. Only play lists and collected albums have one here; for other
// kinds, no panel or no record it is empty, which MarkPanel takes as clearing the mark.
QString kindId(const TAlbumPanel *panel)
{
    if (!panel || !panel->Data)
        return {};
    if (panel->PanelKind == 1)
        return static_cast<TPlayList *>(panel->Data)->PlayListID;
    if (panel->PanelKind == 2)
        return static_cast<TCollectAlbum *>(panel->Data)->AlbumID;
    return {};
}

} // namespace

// Gathers the rows first, then decides between a state and a grid. GridShown is sent for each
// outcome except a kind out of range and a build given up halfway. It may also be called directly,
// without the timer, after a list was created or deleted.
void TfrmAlbumView::BuildGrid(int kind)
{
    if (kind < 1 || kind > 5)
        return;
    TUserInfo &u = UserInfo();
    // Asked again here, because the user may have signed in or out since ShowAlbumKind looked.
    if ((kind == 1 || kind == 2) && !u.LoggedIn) {
        FreePanels();
        ShowState(kind == 1 ? QStringLiteral("text_listLogin.png") : QStringLiteral("text_albumLogin.png"),
                  btnLogin, btnNoUse);
        Q_EMIT GridShown(kind);
        return;
    }
    std::vector<GridEntry> entries;
    int error = 0;
    switch (kind) {
    case 1:
        for (TPlayList *p : u.PlayLists.Snapshot())
            entries.push_back({p,
                               p->PlayListID,
                               p->PlayListTitle,
                               p->PlayListDesc,
                               QStringLiteral("有") + p->PlayListSize + QStringLiteral("首歌曲"),
                               {}});
        error = u.PlayLists.ErrorCode;
        break;
    case 2:
        for (TCollectAlbum *a : u.Albums.Snapshot()) {
            TCollectAlbum f;
            a->CopyFieldsTo(f);
            entries.push_back({a, f.AlbumID, f.AlbumName,
                               QStringLiteral("表演者：") + ArtistsText(f.ArtistNameList),
                               QStringLiteral("发行时间：") + f.ReleaseDate, f.SmallImageUrl});
        }
        error = u.Albums.ErrorCode;
        break;
    case 3:
        for (TTopic *t : u.Topics.Snapshot())
            entries.push_back(
                {t, t->TopicID, t->Title, QStringLiteral("创建时间：") + t->CreateDate, {}, t->ImageUrl});
        error = u.Topics.ErrorCode;
        break;
    case 4:
        for (THotAlbum *a : u.HotAlbums.Snapshot())
            entries.push_back({a, a->AlbumID, a->AlbumName,
                               QStringLiteral("表演者：") + ArtistsText(a->ArtistNameList),
                               QStringLiteral("发行时间：") + a->Album.ReleaseDate, a->SmallImageUrl});
        error = u.HotAlbums.ErrorCode;
        break;
    case 5:
        // Charts have no id and no second text, so the song count ends up on the second line as
        // well as in the info text.
        for (THotSongs *h : u.HotSongs.Snapshot())
            entries.push_back({h, {}, h->Title, {}, QStringLiteral("有300首歌曲"), {}});
        error = u.HotSongs.ErrorCode;
        break;
    }
    // A list that failed to load says so, also for the user's own lists: an empty list
    // that only looks empty because the server could not be asked is no "nothing collected".
    if (entries.empty() && error != 0) {
        FreePanels();
        HideState();
        Message(QStringLiteral("加载时错误： ") + ApiError(error));
        Q_EMIT GridShown(kind);
        return;
    }
    // Only the user's own lists have an empty state; an empty catalogue kind without an error goes
    // on to a grid of no rows.
    if (entries.empty() && (kind == 1 || kind == 2)) {
        FreePanels();
        ShowState(QStringLiteral("text_nocollection.png"), kind == 1 ? btnViewhotmusic : btnViewHotalbum);
        Q_EMIT GridShown(kind);
        return;
    }
    // From here until it is set back to 0, resizeEvent only notes that the size changed, as the
    // column is incomplete.
    m_building = kind;
    // Needed here too: a direct call after a list was created finds the old panels still standing.
    FreePanels();
    HideState();
    // With the starting values, 5 entries get panels 280 wide, while 6 no longer fit and get 270
    // to leave room for the scroll bar.
    const int width = int(entries.size()) > RowsThatFit() ? NarrowWidth() : WideWidth();
    m_grid->setUpdatesEnabled(false);
    // The height must match the rows exactly, as it sets how far the box scrolls: 6 entries make
    // 360.
    m_grid->resize(std::max(width, scrlbxView->viewport()->width()), int(entries.size()) * RowHeight);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (m_view != kind) {
            // Another kind was asked for meanwhile: what was made goes.
            FreePanels();
            m_grid->setUpdatesEnabled(true);
            m_building = 0;
            return;
        }
        const GridEntry &e = entries[i];
        TAlbumPanel *panel = NewPanel(kind, int(i), width);
        panel->SetData(e.record);
        panel->SetTitle(e.title);
        // The second line carries the third text where there is no second one.
        panel->SetSubtitle(e.second.isEmpty() ? e.third : e.second);
        panel->SetInfo(e.third);
        panel->SetPicture(e.picture);
        if (!e.picture.isEmpty())
            m_pictures->Add(e.picture);
        // Puts the playing mark back after a rebuild. The kind is compared as well, because play
        // lists and albums share the one m_markedList.
        if ((kind == 1 || kind == 2) && !m_markedList.isEmpty() && kind == m_markedKind &&
            e.id == m_markedList)
            panel->SetPlaying(true);
        panel->show();
        m_panels.append(panel);
    }
    m_grid->setUpdatesEnabled(true);
    scrlbxView->verticalScrollBar()->setValue(0);
    m_building = 0;
    // Makes up for a resize that came during the build, now that the panels are there.
    if (m_resizePending) {
        m_resizePending = false;
        FitWidths();
    }
    // Sent last, when m_building is 0 again and the panels have their final width.
    Q_EMIT GridShown(kind);
}

// Makes a panel owned by the grid and wires its handlers to this view. BuildGrid fills in the
// record and the texts and shows it.
TAlbumPanel *TfrmAlbumView::NewPanel(int kind, int index, int width)
{
    auto *panel = new TAlbumPanel(m_grid);
    // 58 high in a row of 60 leaves a gap of 2 pixels: index 3 starts at 180 and ends at 238.
    panel->setGeometry(0, index * RowHeight, width, 58);
    panel->PanelKind = kind;
    panel->DefaultPicture = ImagesFolder() + QStringLiteral("cover_nomal.png");
    panel->SetPopupMenu(pmAlb);
    panel->SetClickHandler([this](TAlbumPanel *p) {
        SelectPanel(p);
        // Brings the keyboard to the view, so that the arrow keys, Enter and Delete work on the
        // panel just clicked.
        setFocus(Qt::MouseFocusReason);
    });
    // Looks up m_onPanelOpen at the time of the click, so a handler set later also serves panels
    // made earlier.
    panel->SetDoubleClickHandler([this](TAlbumPanel *p) {
        if (m_onPanelOpen)
            m_onPanelOpen(p);
    });
    panel->SetCoverMouseMove([this](TAlbumPanel *p) { CoverHover(p); });
    connect(panel, &TAlbumPanel::MenuRequested, this, [this](TAlbumPanel *p, QPoint) { pmAlbPopup(p); });
    return panel;
}

// Drops the panels but not their records. The hover pictures must be detached first, since a panel
// takes its children with it when it is destroyed.
void TfrmAlbumView::FreePanels()
{
    DetachHover();
    for (TAlbumPanel *p : std::as_const(m_panels)) {
        p->hide();
        // The panel lives on until the event loop deletes it, and its record may be freed sooner.
        p->SetData(nullptr);
        // Deferred because the call may come out of one of the panel's own events.
        p->deleteLater();
    }
    m_panels.clear();
    m_grid->resize(m_grid->width(), 0);
}

// Takes one panel out and closes the gap without a rebuild, so the scroll position and selection
// of the others are not reset. A panel that is not listed is ignored.
void TfrmAlbumView::RemovePanel(TAlbumPanel *panel)
{
    const int i = int(m_panels.indexOf(panel));
    if (i < 0)
        return;
    DetachHover();
    m_panels.removeAt(i);
    // After the removal, index i is already the panel below. Taking out the second of four moves
    // the ones at 120 and 180 to 60 and 120.
    for (int j = i; j < m_panels.size(); ++j)
        m_panels[j]->move(0, m_panels[j]->y() - RowHeight);
    panel->hide();
    panel->SetData(nullptr);
    panel->deleteLater();
    m_grid->resize(m_grid->width(), int(m_panels.size()) * RowHeight);
}

// Sets the grid and the panels to the view's present width. Panels keep their height and place, so
// it can be called at any time outside a build.
void TfrmAlbumView::FitWidths()
{
    const int rows = height() / RowHeight;
    // In a view of 300 by 400 six rows fit: six panels become 298 wide, a seventh brings the
    // scroll bar and makes them 288.
    const int width = this->width() - 2 - (rows < m_panels.size() ? ScrollBarWidth : 0);
    m_grid->resize(std::max(width, 0), int(m_panels.size()) * RowHeight);
    for (TAlbumPanel *p : std::as_const(m_panels))
        p->resize(std::max(width, 0), p->height());
}

void TfrmAlbumView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    scrlbxView->setGeometry(rect());
    CentreState();
    if (m_building)
        m_resizePending = true;
    else
        FitWidths();
}

void TfrmAlbumView::PictureArrived(const QString &localPath)
{
    // Only the file name is compared, as the panel may hold a remote address and the loader
    // reports a local file. Several panels with the same picture are all refreshed; a picture
    // whose panels are gone matches nothing.
    const QString name = LastPathSegment(localPath);
    for (TAlbumPanel *p : std::as_const(m_panels))
        if (LastPathSegment(p->PictureLocation) == name)
            p->SetPicture(p->PictureLocation);
}

// ---- selection, hover, marks, wheel ----

void TfrmAlbumView::SelectPanel(TAlbumPanel *panel)
{
    // The selection lives only in the panels' tags, 1 for the chosen one and 0 for the rest.
    // Passing nullptr clears it, and it is lost when the panels are freed.
    for (TAlbumPanel *p : std::as_const(m_panels))
        p->SetTag(p == panel ? 1 : 0);
}

TAlbumPanel *TfrmAlbumView::SelectedPanel() const
{
    for (TAlbumPanel *p : m_panels)
        if (p->Tag() == 1)
            return p;
    return nullptr;
}

// Moves the one set of hover pictures onto the cover of the panel under the mouse, so panels need
// no play button of their own.
void TfrmAlbumView::CoverHover(TAlbumPanel *panel)
{
    // Mouse moves arrive in quick succession; nothing is done again while the mask already sits on
    // this panel.
    if (!panel || (m_hovered == panel && imgMaskBG->isVisible()))
        return;
    m_hovered = panel;
    const QRect cover = panel->Cover()->geometry();
    // Changing the parent hides a widget in Qt, hence the show at the end.
    imgMaskBG->setParent(panel);
    imgMaskBG->setGeometry(cover);
    imgMask->setGeometry(imgMaskBG->rect());
    // PlayButtonPos counts from the panel's corner, the button from the mask's: a cover at (10, 5)
    // puts it at (14, 17).
    btnPL->move(PlayButtonPos - cover.topLeft());
    // imgMask covers the same area and has its own click handler, so the button must stay above
    // it.
    btnPL->raise();
    imgMask->show();
    btnPL->show();
    imgMaskBG->show();
    imgMaskBG->raise();
}

void TfrmAlbumView::DetachHover()
{
    // The hover pictures go back to the form before any panel they sit on is freed.
    imgMaskBG->hide();
    if (imgMaskBG->parentWidget() != this)
        imgMaskBG->setParent(this);
    m_hovered = nullptr;
}

// Remembers the list by id and kind rather than by panel, so that BuildGrid can mark it again
// after a rebuild. An empty id never reaches the panel pointer, which makes nullptr a valid
// argument.
void TfrmAlbumView::MarkPanel(TAlbumPanel *panel)
{
    m_markedList = kindId(panel);
    m_markedKind = m_markedList.isEmpty() ? 0 : panel->PanelKind;
    for (TAlbumPanel *p : std::as_const(m_panels))
        p->SetPlaying(!m_markedList.isEmpty() && p->PanelKind == m_markedKind && kindId(p) == m_markedList);
}

// The scroll bar keeps the step within its range, so paging past either end does nothing.
void TfrmAlbumView::ScrollPage(int direction)
{
    scrlbxView->verticalScrollBar()->triggerAction(direction > 0 ? QAbstractSlider::SliderPageStepSub
                                                                 : QAbstractSlider::SliderPageStepAdd);
}

// Serves turns that the scroll box does not take, such as those over the state panel. One event
// moves one page however large its delta, and a purely sideways turn is accepted without moving.
void TfrmAlbumView::wheelEvent(QWheelEvent *event)
{
    if (event->angleDelta().y() != 0)
        ScrollPage(event->angleDelta().y());
    event->accept();
}

void TfrmAlbumView::keyPressEvent(QKeyEvent *event)
{
    TAlbumPanel *selected = SelectedPanel();
    // -1 when nothing is selected; then both Up, max(-2, 0), and Down, min(0, last), choose the
    // first panel. At either end the selection stays where it is.
    const int at = selected ? int(m_panels.indexOf(selected)) : -1;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (m_panels.isEmpty())
            break;
        const int next =
            event->key() == Qt::Key_Up ? std::max(at - 1, 0) : std::min(at + 1, int(m_panels.size()) - 1);
        SelectPanel(m_panels.at(next));
        scrlbxView->ensureWidgetVisible(m_panels.at(next), 0, 0);
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selected && m_onPanelOpen)
            m_onPanelOpen(selected);
        return;
    case Qt::Key_Delete:
        if (selected && (selected->PanelKind == 1 || selected->PanelKind == 2))
            miDelClick();
        return;
    case Qt::Key_Menu:
    case Qt::Key_F10:
        // F10 without Shift goes on to the base class.
        if (event->key() == Qt::Key_F10 && !(event->modifiers() & Qt::ShiftModifier))
            break;
        pmAlbPopup(selected);
        pmAlb->popup(selected ? selected->mapToGlobal(QPoint(selected->width() / 2, selected->height() / 2))
                              : mapToGlobal(rect().center()));
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TfrmAlbumView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == scrlbxView->viewport() && event->type() == QEvent::Wheel) {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        if (wheel->angleDelta().y() != 0)
            ScrollPage(wheel->angleDelta().y());
        // Taken here, so that the scroll area does not add its own scrolling to the page.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Handlers are tested before each call, so an empty one simply switches the reaction off.
void TfrmAlbumView::SetPanelOpen(PanelEvent handler)
{
    m_onPanelOpen = std::move(handler);
}

void TfrmAlbumView::SetPlayCallback(PlayEvent handler)
{
    m_onPlay = std::move(handler);
}

void TfrmAlbumView::SetLoginHandler(std::function<void()> handler)
{
    m_onLogin = std::move(handler);
}

// ---- helpers of the commands ----

void TfrmAlbumView::Message(const QString &text, const QString &title)
{
    Q_EMIT MessageShown(text);
    InformationBox(this, title, text);
}

void TfrmAlbumView::OffThread(std::function<int()> work, std::function<void(int)> done)
{
    // Shared by the worker, which writes it, and the callback, which reads it, since both outlive
    // this call. It starts at -1 because callers take 0 for success.
    auto result = std::make_shared<int>(-1);
    QThread *t = QThread::create([result, work = std::move(work)] { *result = work(); });
    StartWorker(t, this, [result, done = std::move(done)] { done(*result); });
}
