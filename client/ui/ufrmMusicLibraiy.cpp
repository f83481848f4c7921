/*
 * Builds the music box window, switches its tabs, and provides the free functions that create,
 * dock, show, hide and delete its single instance. A tab click shows and hides the content panels,
 * then TabLook sets the tab pictures and calls Layout, which sizes the rest from which panels are
 * visible, so visibility has to change first. The controller is lent the list, the scroll area and
 * a few pictures, fills them, and answers through callbacks the window installs and later clears.
 * Docking goes through DockedLeft, which also records in OverMain whether the box had to be laid
 * over the main window.
 */
#include "client/ui/ufrmMusicLibraiy.h"

#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/app/uMessages.h"
#include "client/download/DownloadManagerService.h"
#include "client/player/uFlashCall.h"
#include "client/ui/player/uLyricPanel.h"
#include "client/ui/skin/uEffectImage.h"
#include "client/ui/skin/uMagnetic.h"
#include "client/ui/skin/uMoveByDrag.h"
#include "client/ui/skin/uMyButton.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uActorMusic.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/uListModels.h"
#include "client/webapi/uUserInfo.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeView>
#include <QWindow>

namespace {

// A guarded pointer: it turns null by itself when the window is deleted, whoever deletes it, so
// the functions below test it before touching the window.
QPointer<TfrmMusicLibraiy> g_library;

// Right-button presses reach no control of the client. Only presses meant for widgets
// are taken: the window still hears them, so context menus open as before, and popup
// menus still close on a press outside them. The notification area's icon is Qt's own
// window embedded in the tray and opens its menu on exactly that press, so it is let by.
class TRightPressFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true swallows the press. As the filter sits on the application object it sees the
    // events of other objects too, so the type is tested first: the cast to QMouseEvent holds only
    // for mouse events.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress ||
            static_cast<QMouseEvent *>(event)->button() != Qt::RightButton)
            return false;
        // Mouse presses are also delivered to QWindow objects, which are not widgets. Letting
        // those through is what keeps the window itself hearing the press.
        auto *w = qobject_cast<QWidget *>(watched);
        if (!w)
            return false;
        QWidget *window = w->window();
        return window->windowType() != Qt::Popup && !window->inherits("QSystemTrayIconSys");
    }
};

// Installs the filter once per application object. The filter belongs to qApp and dies with it,
// which clears the static pointer, so a later application object would get a filter of its own.
void InstallRightPressFilter()
{
    static QPointer<TRightPressFilter> filter;
    if (filter || !qApp)
        return;
    filter = new TRightPressFilter(qApp);
    qApp->installEventFilter(filter);
}

// Places a label sized to its text. The font is set before adjustSize because the size is measured
// with the current font; the colour is a Windows colour value turned into a Qt one by WinColor.
QLabel *label(QWidget *parent, const QString &text, int x, int y, unsigned colour = 0, int pointSize = 9)
{
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPointSize(pointSize);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, WinColor(colour));
    l->setPalette(pal);
    l->move(x, y);
    l->adjustSize();
    return l;
}

void colourLabel(QLabel *l, unsigned colour)
{
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, WinColor(colour));
    l->setPalette(pal);
}

// Makes a stretchable picture with three looks from a file name stem: "Tab" loads Tab_L.png,
// Tab_Down_L.png and Tab_UnSelect_L.png, each with its _C and _R pieces. The look shown is picked
// later with SetImageState.
TEffectImage *effect(QWidget *parent, const QString &base, int x, int y, int w, int h)
{
    auto *e = new TEffectImage(parent);
    e->LoadPictures(eisNormal, base + QStringLiteral("_L.png"), base + QStringLiteral("_C.png"),
                    base + QStringLiteral("_R.png"));
    e->LoadPictures(eisDown, base + QStringLiteral("_Down_L.png"), base + QStringLiteral("_Down_C.png"),
                    base + QStringLiteral("_Down_R.png"));
    e->LoadPictures(eisUnSelect, base + QStringLiteral("_UnSelect_L.png"),
                    base + QStringLiteral("_UnSelect_C.png"), base + QStringLiteral("_UnSelect_R.png"));
    e->setGeometry(x, y, w, h);
    e->setCursor(Qt::PointingHandCursor);
    return e;
}

} // namespace

TSkinImage *LibraryPicture(QWidget *parent, const QString &file, int x, int y, int w, int h)
{
    auto *p = new TSkinImage(parent);
    p->LoadPicture(file);
    p->setGeometry(x, y, w, h);
    return p;
}

// A child widget does not paint its palette's window colour unless auto fill is on, so without the
// first line the colour would have no effect.
void LibraryFill(QWidget *w, unsigned colour)
{
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, WinColor(colour));
    w->setPalette(pal);
}

// The controller is kept as a plain pointer and used again in the destructor, so it has to outlive
// the window.
TfrmMusicLibraiy::TfrmMusicLibraiy(TMusicTopics *topics, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_topics(topics)
{
    setWindowTitle(QStringLiteral("LYRANO音乐盒"));
    setFixedSize(FormWidth, FormHeight);
    // The order matters: BuildFrame creates panContent, the parent of what the next two build, and
    // the controls passed to SetControls below have to exist by then.
    BuildFrame();
    BuildTabs();
    BuildContent();
    BuildMenus();
    tmrSpeed.setInterval(1000);
    TimrBC.setInterval(5000);
    connect(&tmrSpeed, &QTimer::timeout, this, &TfrmMusicLibraiy::tmrSpeedTimer);
    connect(&TimrBC, &QTimer::timeout, this, &TfrmMusicLibraiy::TimrBCTimer);
    tmrSpeed.start();

    m_topics->SetControls(cxTLDLList, scrlbxView, pmAlb, btnPL, imgLoad, imgMaskBG, imgMask);
    // These callbacks capture this window, so the destructor has to clear them before the window
    // is gone.
    m_topics->ShowMessage = [this](const QString &text) { ShowMessageBox(text); };
    m_topics->ConfirmDelete = [this] { return AskDelete(); };
    m_topics->BringToFront = [this] {
        if (isVisible()) {
            raise();
            activateWindow();
        }
    };
    // A hint handler that is already set is left in place. m_ownsHint remembers whether this
    // window installed its own, so that the destructor removes only that one.
    if (!m_topics->OnHint) {
        m_topics->OnHint = [this](const QString &text) { Q_EMIT HintText(text); };
        m_ownsHint = true;
    }
    connect(m_topics->ArtistPanel(), &TActorMusic::Message, this, &TfrmMusicLibraiy::ShowMessageBox);
    // "显示更多" is offered for a track search only while the service has more than is shown.
    connect(m_topics, &TMusicTopics::ContentShown, this, [this](int kind) {
        if (kind != 8)
            return;
        // With 50 rows shown of a total of 120 the bar appears; with 120 of 120, or with no rows,
        // it goes away.
        const int shown = m_topics->TrackModel()->rowCount();
        const bool more = shown > 0 && shown < UserInfo().SearchResults.State.TrackTotal;
        // isVisibleTo reads the bar's own setting even while the window or its parent is hidden,
        // where isVisible would give false. Layout runs only on a change, because the bar takes 45
        // pixels from the list.
        if (PnlShowMore->isVisibleTo(PnlMusicBase) != more) {
            PnlShowMore->setVisible(more);
            Layout(m_tabBarHeight);
        }
    });
    // Set only after the controls are built, so that whoever reaches the window through this
    // handle finds it complete.
    MusicLibraryHandle = this;
    InstallRightPressFilter();
    TabLook(0);
    Layout(27);
    // Downloads the last run left unfinished go on by themselves: the pass that schedules
    // them runs at once and then every five seconds until they are through.
    if (m_topics->Manager()->Items.Count() > 0) {
        TimrBC.start();
        // Put off until the event loop runs, so the constructor finishes first. The timer may have
        // been stopped by then, in which case the pass is skipped; passing this as context drops
        // the call if the window is deleted.
        QTimer::singleShot(0, this, [this] {
            if (TimrBC.isActive())
                TimrBCTimer();
        });
    }
}

// This body runs before Qt deletes the child widgets, so the controls the controller still holds
// are valid while ReleaseControls lets go of them.
TfrmMusicLibraiy::~TfrmMusicLibraiy()
{
    if (Magnet)
        Magnet->Unregister(this);
    // Another window may have taken over the handle; it is cleared only if it still points here.
    if (MusicLibraryHandle == this)
        MusicLibraryHandle = nullptr;
    // The controller outlives this window: it gives back the artist page and forgets the
    // panels and controls it was lent.
    m_topics->ShowMessage = {};
    m_topics->ConfirmDelete = {};
    m_topics->BringToFront = {};
    if (m_ownsHint)
        m_topics->OnHint = {};
    m_topics->ReleaseControls();
}

// The content panel is 495 by 506 at (2, 2) in a window of 499 by 510 and paints its own
// background, so this colour shows as a border two pixels wide.
void TfrmMusicLibraiy::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), WinColor(FormColor));
}

void TfrmMusicLibraiy::BuildFrame()
{
    panContent = new QWidget(this);
    panContent->setGeometry(2, 2, 495, 506);
    LibraryFill(panContent);
    auto *title = LibraryPicture(panContent, QStringLiteral("MusicBox_Title.png"), 0, 0, 495, 26);
    title->SetStretch(true);
    title->setObjectName(QStringLiteral("imgHeaderBG"));
    // A frameless window has no system title bar to drag it by, so the title picture takes over
    // that part.
    TMoveByDrag::Install(title);
    LabMusicBox = label(panContent, QStringLiteral("音乐盒"), 4, 5, 16777215, 10);
    QFont f = LabMusicBox->font();
    f.setBold(true);
    LabMusicBox->setFont(f);
    // Measured again because the bold text is wider than the one label() sized the control for.
    LabMusicBox->adjustSize();
    imgClose = new TSkinImage(panContent);
    imgClose->setGeometry(469, 2, 20, 20);
    imgClose->setCursor(Qt::PointingHandCursor);
    m_closeButton = new TMyButton(imgClose, QStringLiteral("btn_close_down"),
                                  QStringLiteral("btn_close_over"), QStringLiteral("btn_close"));
    connect(imgClose, &TSkinImage::Click, this, &TfrmMusicLibraiy::imgCloseClick);

    auto *footer = LibraryPicture(panContent, QStringLiteral("MusicBox_Footer.png"), 0, 506 - 25, 495, 25);
    footer->SetStretch(true);
    footer->setObjectName(QStringLiteral("imgFooter"));
    lbl1 = label(panContent, QStringLiteral("power by Tellune"), 406 - 2 - 20, 487 - 2, 8421504, 8);
    lbl1->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal, so its mouse events are sent to this window's eventFilter. The
    // other clickable labels are wired the same way.
    lbl1->installEventFilter(this);
}

void TfrmMusicLibraiy::BuildTabs()
{
    panTable = new QWidget(panContent);
    LibraryFill(panTable, 15984570);
    auto *bar = LibraryPicture(panTable, QStringLiteral("MusicBox_TabBar.png"), 0, 0, 495, 27);
    bar->SetStretch(true);
    // The tabs are 30 high in a bar of 27. The last three pixels are cut off by panTable when it
    // is 27 high, and covered by PnlTop, created later and so stacked above, when the sub-tabs
    // show.
    BtnPlayNow = effect(panTable, QStringLiteral("Tab"), 0, 0, 90, 30);
    BtnMusicBase = effect(panTable, QStringLiteral("Tab"), 90, 0, 90, 30);
    BtnDownManager = effect(panTable, QStringLiteral("Tab"), 177, 0, 90, 30);
    BtnDownManager->move(180, 0);
    // These lie over the tab backgrounds because they are created after them. They would take the
    // click, so both layers are connected to the same slot. TabLook loads their title pictures.
    imgPlayNow = LibraryPicture(panTable, {}, 0, 0, 90, 27);
    imgMusicBase = LibraryPicture(panTable, {}, 90, 0, 90, 27);
    imgDownManager = LibraryPicture(panTable, {}, 180, 0, 90, 27);
    connect(BtnPlayNow, &TSkinImage::Click, this, &TfrmMusicLibraiy::BtnPlayNowClick);
    connect(imgPlayNow, &TSkinImage::Click, this, &TfrmMusicLibraiy::BtnPlayNowClick);
    connect(BtnMusicBase, &TSkinImage::Click, this, &TfrmMusicLibraiy::BtnMusicBaseClick);
    connect(imgMusicBase, &TSkinImage::Click, this, &TfrmMusicLibraiy::BtnMusicBaseClick);
    connect(BtnDownManager, &TSkinImage::Click, this, &TfrmMusicLibraiy::BtnDownManagerClick);
    connect(imgDownManager, &TSkinImage::Click, this, &TfrmMusicLibraiy::BtnDownManagerClick);
    for (TSkinImage *t : {imgPlayNow, imgMusicBase, imgDownManager})
        t->setCursor(Qt::PointingHandCursor);

    PnlTop = new QWidget(panTable);
    PnlTop->setGeometry(0, 27, 496, 24);
    auto *menuBar = LibraryPicture(PnlTop, QStringLiteral("MenuBar_BG.png"), 0, 0, 496, 24);
    menuBar->SetStretch(true);
    BtnChange = LibraryPicture(PnlTop, QStringLiteral("btn_back.png"), 4, 1, 56, 23);
    BtnChange->setToolTip(QStringLiteral("返回歌单"));
    BtnChange->setCursor(Qt::PointingHandCursor);
    BtnChange->hide();
    connect(BtnChange, &TSkinImage::Click, this, &TfrmMusicLibraiy::BtnChangeClick);
    ImgLyrano = effect(PnlTop, QStringLiteral("SubTab"), 67, 0, 71, 24);
    imgHotSongs = effect(PnlTop, QStringLiteral("SubTab"), 137, 0, 71, 24);
    ImgHotAlbumn = effect(PnlTop, QStringLiteral("SubTab"), 207, 0, 71, 24);
    ImgSearchMusic = effect(PnlTop, QStringLiteral("SubTab"), 277, 0, 71, 24);
    labLyrano = label(PnlTop, QStringLiteral("音乐专题"), 77, 4);
    labHotSongs = label(PnlTop, QStringLiteral("排行榜"), 153, 4);
    labHotAlbumn = label(PnlTop, QStringLiteral("艺人"), 228 + 6, 4);
    LabSearchMusic = label(PnlTop, QStringLiteral("搜索"), 300, 4);
    // Each sub-tab is a background picture with a text label over it, and both have to lead to the
    // same slot. Pictures have a Click signal to connect; labels get the event filter instead.
    const std::pair<QWidget *, void (TfrmMusicLibraiy::*)()> clicks[] = {
        {ImgLyrano, &TfrmMusicLibraiy::ImgLyranoClick},
        {labLyrano, &TfrmMusicLibraiy::ImgLyranoClick},
        {imgHotSongs, &TfrmMusicLibraiy::imgHotSongsClick},
        {labHotSongs, &TfrmMusicLibraiy::imgHotSongsClick},
        {ImgHotAlbumn, &TfrmMusicLibraiy::ImgHotAlbumnClick},
        {labHotAlbumn, &TfrmMusicLibraiy::ImgHotAlbumnClick},
        {ImgSearchMusic, &TfrmMusicLibraiy::LabSearchMusicClick},
        {LabSearchMusic, &TfrmMusicLibraiy::LabSearchMusicClick}};
    for (const auto &[w, slot] : clicks) {
        if (auto *img = qobject_cast<TSkinImage *>(w)) {
            connect(img, &TSkinImage::Click, this, slot);
        } else {
            w->installEventFilter(this);
            w->setCursor(Qt::PointingHandCursor);
        }
    }
}

void TfrmMusicLibraiy::BuildContent()
{
    PnlMusicBase = new QWidget(panContent);
    LibraryFill(PnlMusicBase);

    scrlbxView = new QScrollArea(PnlMusicBase);
    scrlbxView->setFrameShape(QFrame::NoFrame);
    scrlbxView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll area receives mouse and wheel events on its viewport, not on itself, so the filter
    // goes there. The same holds for the tree view below.
    scrlbxView->viewport()->installEventFilter(this);
    LibraryFill(scrlbxView->viewport());

    cxTLDLList = new QTreeView(PnlMusicBase);
    cxTLDLList->setObjectName(QStringLiteral("cxTLDLList"));
    cxTLDLList->setRootIsDecorated(false);
    cxTLDLList->setUniformRowHeights(true);
    cxTLDLList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    cxTLDLList->setSelectionBehavior(QAbstractItemView::SelectRows);
    cxTLDLList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cxTLDLList->setFrameShape(QFrame::NoFrame);
    cxTLDLList->setAlternatingRowColors(true);
    // setItemDelegate does not take ownership; the view as parent is what frees the delegate.
    cxTLDLList->setItemDelegate(new TStatusDelegate(cxTLDLList));
    cxTLDLList->setContextMenuPolicy(Qt::CustomContextMenu);
    cxTLDLList->setStyleSheet(QStringLiteral(
        "QTreeView { alternate-background-color: #f4f9fe; selection-background-color: #cfe5fb;"
        " selection-color: #1c3d5e; }"
        "QHeaderView::section { background: #e9f2fc; color: #335577; border: 0px;"
        " border-right: 1px solid #d0e0f2; border-bottom: 1px solid #c2d8f0; padding: 3px; }"));
    cxTLDLList->setModel(m_topics->TrackModel());
    cxTLDLList->viewport()->installEventFilter(this);
    connect(cxTLDLList, &QWidget::customContextMenuRequested, this, &TfrmMusicLibraiy::ListMenu);
    connect(cxTLDLList, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &i) { m_topics->PlayRow(i); });
    cxTLDLList->hide();

    PnlSearchMusic = new QWidget(PnlMusicBase);
    LibraryFill(PnlSearchMusic, 16316149);
    ImgSearch = LibraryPicture(PnlSearchMusic, QStringLiteral("input_name_down.png"), 3, 3, 250, 25);
    ImgSearch->SetStretch(true);
    EdtSearchInfo = new QLineEdit(QStringLiteral("搜索歌曲，歌手或专辑"), PnlSearchMusic);
    EdtSearchInfo->setGeometry(8, 7, 210, 18);
    EdtSearchInfo->setFrame(false);
    EdtSearchInfo->installEventFilter(this);
    connect(EdtSearchInfo, &QLineEdit::returnPressed, this, &TfrmMusicLibraiy::BtnSearchClick);
    BtnSearch = LibraryPicture(PnlSearchMusic, QStringLiteral("btn_search_up.png"), 226, 1, 28, 28);
    BtnSearch->setCursor(Qt::PointingHandCursor);
    connect(BtnSearch, &TSkinImage::Click, this, &TfrmMusicLibraiy::BtnSearchClick);
    ImgSearchAtrtist = effect(PnlSearchMusic, QStringLiteral("Tab"), 280, 6, 71, 24);
    ImgSearchAlbumn = effect(PnlSearchMusic, QStringLiteral("Tab"), 350, 6, 71, 24);
    ImgSearchTrack = effect(PnlSearchMusic, QStringLiteral("Tab"), 420, 6, 71, 24);
    BtnPlayer = label(PnlSearchMusic, QStringLiteral("歌手"), 280, 6);
    BtnAlbumn = label(PnlSearchMusic, QStringLiteral("专辑"), 350, 6);
    BtnTrack = label(PnlSearchMusic, QStringLiteral("歌曲"), 420, 6);
    for (QLabel *b : {BtnPlayer, BtnAlbumn, BtnTrack}) {
        // label() shrank these to their text. They are stretched to the full size of the 71 by 24
        // tab beneath, so the text is centred and a click anywhere on the tab lands on the label.
        b->setGeometry(b->x(), 6, 71, 24);
        b->setAlignment(Qt::AlignCenter);
        b->setCursor(Qt::PointingHandCursor);
        b->installEventFilter(this);
    }
    connect(ImgSearchAtrtist, &TSkinImage::Click, this, &TfrmMusicLibraiy::BtnPlayerClick);
    connect(ImgSearchAlbumn, &TSkinImage::Click, this, &TfrmMusicLibraiy::BtnAlbumnClick);
    connect(ImgSearchTrack, &TSkinImage::Click, this, &TfrmMusicLibraiy::BtnTrackClick);
    PnlSearchMusic->hide();

    PnlShowMore = new QWidget(PnlMusicBase);
    LibraryFill(PnlShowMore);
    ImgShowMore = LibraryPicture(PnlShowMore, QStringLiteral("ShowMore_BG.png"), 0, 0, 495, 45);
    ImgShowMore->SetStretch(true);
    BtnShowMore = LibraryPicture(PnlShowMore, QStringLiteral("btn_showmore.png"), 187, 8, 120, 30);
    BtnShowMore->setCursor(Qt::PointingHandCursor);
    connect(BtnShowMore, &TSkinImage::Click, this, &TfrmMusicLibraiy::BtnShowMoreClick);
    PnlShowMore->hide();

    // Four labels make up one message over two lines, the second split in three at x 119, 172 and
    // 202, so that only its middle part, Label3, looks and acts like a link.
    lblNoDownload = label(PnlMusicBase, QStringLiteral("目前没有歌曲在下载"), 189, 193, 6710886);
    lblYouCan = label(PnlMusicBase, QStringLiteral("你可以在"), 119, 215, 6710886);
    Label3 = label(PnlMusicBase, QStringLiteral("乐库"), 172, 215, 13076027);
    QFont lf = Label3->font();
    lf.setUnderline(true);
    Label3->setFont(lf);
    Label3->setCursor(Qt::PointingHandCursor);
    Label3->installEventFilter(this);
    lblOrPlayList = label(PnlMusicBase, QStringLiteral("或 播放列表 选择歌曲进行下载"), 202, 215, 6710886);
    ShowNoDownloadLabels(false);

    PnlFlash = new QWidget(panContent);
    LibraryFill(PnlFlash);
    SFlashPlayer = new TLyricPanel(PnlFlash);
    PnlFlash->hide();

    // Lent to the controller to decorate panels; hidden until it places them.
    imgMask = LibraryPicture(PnlMusicBase, QStringLiteral("cover_mask.png"), 0, 0, 46, 46);
    imgMaskBG = LibraryPicture(PnlMusicBase, QStringLiteral("cover_mask.png"), 0, 0, 46, 46);
    btnPL = LibraryPicture(PnlMusicBase, QStringLiteral("btn_panel_play.png"), 0, 0, 24, 24);
    btnPL->setToolTip(QStringLiteral("播放"));
    btnPL->setCursor(Qt::PointingHandCursor);
    connect(btnPL, &TSkinImage::Click, this, [this] {
        // The tag is used as an index into the controller's panels. The range test covers a
        // negative tag and a list that has become shorter since the tag was set.
        const int i = btnPL->Tag();
        if (i >= 0 && i < m_topics->Panels().size())
            m_topics->AddPanelToDefault(m_topics->Panels().at(i), true, false);
    });
    // A click on the mask over a hovered cover plays that panel, as its play button does.
    imgMask->setToolTip(QStringLiteral("播放"));
    connect(imgMask, &TSkinImage::Click, this, [this] {
        const int i = imgMask->Tag();
        if (i >= 0 && i < m_topics->Panels().size())
            m_topics->AddPanelToDefault(m_topics->Panels().at(i), true, false);
    });
    imgLoad = LibraryPicture(PnlMusicBase, QStringLiteral("loading.png"), 0, 0, 120, 32);
    for (TSkinImage *w : {imgMask, imgMaskBG, btnPL, imgLoad})
        w->hide();

    // The state panel the album view shows; this window keeps it hidden and never uses it.
    pnlCC = new QWidget(PnlMusicBase);
    pnlCC->setObjectName(QStringLiteral("pnlCC"));
    const char *unused[] = {"btnLogin", "btnNoUse", "btnViewHotalbum", "btnViewhotmusic"};
    for (int i = 0; i < 4; ++i) {
        auto *b = new QPushButton(pnlCC);
        b->setObjectName(QLatin1String(unused[i]));
        b->setGeometry(0, i * 26, 100, 24);
    }
    pnlCC->hide();
}

// Places everything below the title for a tab bar of 27 pixels, or 51 with the sub-tab row. It
// reads whether the search and show-more bars are visible, so it has to run again after either one
// changes.
void TfrmMusicLibraiy::Layout(int tabBarHeight)
{
    m_tabBarHeight = tabBarHeight;
    panTable->setGeometry(0, 26, 495, tabBarHeight);
    // With a bar of 51 the content starts at 77 and ends at 481, which leaves 404 pixels; with 27
    // it starts at 53 and has 428.
    const int top = 26 + tabBarHeight;
    const int bottom = 506 - 25;
    PnlMusicBase->setGeometry(0, top, 495, bottom - top);
    PnlFlash->setGeometry(0, top, 495, bottom - top);
    SFlashPlayer->setGeometry(PnlFlash->rect());
    const int h = PnlMusicBase->height();
    const int searchH = PnlSearchMusic->isVisibleTo(PnlMusicBase) ? 34 : 0;
    const int moreH = PnlShowMore->isVisibleTo(PnlMusicBase) ? 45 : 0;
    PnlSearchMusic->setGeometry(0, 0, 495, 34);
    PnlShowMore->setGeometry(0, h - 45, 495, 45);
    // The scroll area and the list share one rectangle, as the tab slots show one and hide the
    // other. In a height of 404 with both bars visible they start at 34 and are 325 high.
    scrlbxView->setGeometry(0, searchH, 495, h - searchH - moreH);
    cxTLDLList->setGeometry(0, searchH, 495, h - searchH - moreH);
    imgLoad->move((495 - imgLoad->width()) / 2, searchH + 80);
    if (StartPanel)
        StartPanel->setGeometry(PnlMusicBase->rect());
    // The artist page belongs to the controller and is sized only while it sits in this window's
    // content panel.
    if (TActorMusic *artist = m_topics->ArtistPanel(); artist && artist->parentWidget() == PnlMusicBase)
        artist->setGeometry(PnlMusicBase->rect());
    // Comes last, once the scroll area has its new size.
    m_topics->ApplyPanelWidths();
}

// kind is 0 for now playing, 1 for the catalogue and 2 for the downloads. It sets the look of the
// tabs and hides the search parts, but switching the content panels is left to the caller.
void TfrmMusicLibraiy::TabLook(int kind)
{
    BtnPlayNow->SetImageState(kind == 0 ? eisNormal : eisUnSelect);
    BtnMusicBase->SetImageState(kind == 1 ? eisNormal : eisUnSelect);
    BtnDownManager->SetImageState(kind == 2 ? eisNormal : eisUnSelect);
    imgPlayNow->LoadPicture(kind == 0 ? QStringLiteral("MenuBtn_SelectTitle_Playing.png")
                                      : QStringLiteral("MenuBtn_UnSelectTitle_Playing.png"));
    imgMusicBase->LoadPicture(kind == 1 ? QStringLiteral("MenuBtn_selectTitle_MusicLibrary.png")
                                        : QStringLiteral("MenuBtn_UnselectTitle_MusicLibrary.png"));
    imgDownManager->LoadPicture(kind == 2 ? QStringLiteral("MenuBtn_selectTitle_Download.png")
                                          : QStringLiteral("MenuBtn_UnselectTitle_Download.png"));
    // Hidden before Layout is called, or the list would keep 34 pixels free for a search bar that
    // is gone.
    PnlSearchMusic->hide();
    if (StartPanel)
        StartPanel->hide();
    PnlTop->setVisible(kind == 1);
    Layout(kind == 1 ? 51 : 27);
    ShowNoDownloadLabels(kind == 2 && m_topics->DownloadModel()->rowCount() == 0);
}

// Kinds 0 to 3 choose a sub-tab; 4 to 6 choose a search category and leave the sub-tabs as they
// were last drawn.
void TfrmMusicLibraiy::SubTabLook(int kind)
{
    // The order here gives kind its meaning and is not the order on screen: 1 is the artists and 2
    // the charts, although the charts stand to the left of the artists.
    const std::pair<TEffectImage *, QLabel *> tabs[] = {{ImgLyrano, labLyrano},
                                                        {ImgHotAlbumn, labHotAlbumn},
                                                        {imgHotSongs, labHotSongs},
                                                        {ImgSearchMusic, LabSearchMusic}};
    if (kind <= 3) {
        for (int i = 0; i < 4; ++i) {
            tabs[i].first->SetImageState(i == kind ? eisNormal : eisUnSelect);
            colourLabel(tabs[i].second, i == kind ? 16777215 : 13408563);
        }
    } else {
        const std::pair<TEffectImage *, QLabel *> cats[] = {
            {ImgSearchAtrtist, BtnPlayer}, {ImgSearchAlbumn, BtnAlbumn}, {ImgSearchTrack, BtnTrack}};
        // Kind 4 is artists, 5 albums and 6 tracks, so kind 5 lights index 1. A category not
        // chosen takes the eisDown look, unlike a sub-tab, which takes eisUnSelect.
        for (int i = 0; i < 3; ++i) {
            cats[i].first->SetImageState(i == kind - 4 ? eisNormal : eisDown);
            colourLabel(cats[i].second, i == kind - 4 ? 16711680 : 8421504);
        }
    }
    // The search bar stays up for the search sub-tab and its three categories. Layout has to
    // follow, to give its 34 pixels to the list or take them back.
    PnlSearchMusic->setVisible(kind >= 3 && kind <= 6);
    Layout(m_tabBarHeight);
}

void TfrmMusicLibraiy::ShowNoDownloadLabels(bool on)
{
    for (QLabel *l : {lblNoDownload, lblYouCan, Label3, lblOrPlayList}) {
        l->setVisible(on);
        // Raised so that siblings created later, such as the search start page, do not cover the
        // message.
        if (on)
            l->raise();
    }
}

void TfrmMusicLibraiy::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    TabLook(0);
    // If no magnet has been set by the first show, registration is tried again on the next one.
    // m_registered keeps the window from being registered twice.
    if (!m_registered && Magnet) {
        Magnet->Register(this, IMHandle);
        m_registered = true;
    }
    // The last argument is 0 for shown here and 1 for hidden in hideEvent.
    SendMessage(IMHandle, UM_MUSICBOXSTATE, 0, 0);
    // Runs after TabLook(0) and overrides it, so the window ends up on the catalogue's first
    // sub-tab whenever it is shown.
    BtnMusicBaseClick();
    IsLoadComplete = true;
}

// A spontaneous hide comes from the window system, as when the window is minimised, and is not
// reported as the user closing the music box.
void TfrmMusicLibraiy::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hidden along with the main window, the music box stays the user's choice: the main
    // window brings it back when it is restored.
    if (!event->spontaneous() && !m_hidingWithMain)
        SendMessage(IMHandle, UM_MUSICBOXSTATE, 0, 1);
}

void TfrmMusicLibraiy::imgCloseClick()
{
    // A real hide: the main window's button then offers to open the music box again, and
    // opening it maps the window anew.
    hide();
}

void TfrmMusicLibraiy::BtnPlayNowClick()
{
    PnlMusicBase->hide();
    PnlTop->hide();
    PnlFlash->show();
    TabLook(0);
}

// Resets the catalogue: whichever sub-tab was open before, it ends on the first. Callers that want
// another one have to select it afterwards.
void TfrmMusicLibraiy::BtnMusicBaseClick()
{
    PnlMusicBase->show();
    cxTLDLList->hide();
    scrlbxView->show();
    PnlTop->show();
    PnlFlash->hide();
    TabLook(1);
    ImgLyranoClick();
}

void TfrmMusicLibraiy::BtnDownManagerClick()
{
    PnlMusicBase->show();
    cxTLDLList->show();
    scrlbxView->hide();
    // Hidden before TabLook lays the window out, so that the download list gets the full height.
    PnlShowMore->hide();
    PnlTop->hide();
    PnlFlash->hide();
    // The controller fills the list before TabLook runs, because TabLook counts the download rows
    // to decide whether to show the message for an empty list.
    m_topics->ShowDownloadList();
    cxTLDLList->setColumnHidden(cxc_DLState, false);
    TabLook(2);
}

// ---- the unit-level operations ----

int &SearchPageSize()
{
    static int size = 50;
    return size;
}

TfrmMusicLibraiy *MusicLibrary()
{
    return g_library;
}

// A second call keeps the existing window and ignores its topics argument; it only renews the main
// window and hides the box.
void CreateMusicLibrary(QWidget *mainWindow, TMusicTopics *topics)
{
    if (!g_library)
        g_library = new TfrmMusicLibraiy(topics);
    g_library->IMHandle = mainWindow;
    g_library->hide();
}

// Deleting null does nothing, so this may be called without a window or twice; the guarded pointer
// clears itself.
void FreeMusicLibrary()
{
    delete g_library.data();
}

int DockScreenWidth()
{
    const QScreen *s = QGuiApplication::primaryScreen();
    return s ? s->geometry().width() : 1024;
}

// x, y and width describe the main window, not the music box.
void ShowMusicLibrary(int x, int y, int width)
{
    TfrmMusicLibraiy *f = g_library;
    if (!f)
        return;
    // Painting is held back while the window is moved and its tabs are switched, so the steps in
    // between do not flicker.
    f->setUpdatesEnabled(false);
    // The box goes to the right of a main window in the left half of the screen, otherwise to its
    // left. On a screen 1920 wide with a main window 400 wide, x up to 760 means right.
    f->move(DockedLeft(x, y, width, x <= (DockScreenWidth() - width) / 2), y);
    // Remembered so that FollowMainWindow can tell whether the box was still touching the main
    // window's last position.
    f->DockX = x;
    f->DockWidth = width;
    // If the window was hidden, showEvent then moves on to the catalogue; if it was already
    // visible, no show event comes and it stays on now playing.
    f->BtnPlayNowClick();
    f->show();
    f->setUpdatesEnabled(true);
}

void HideMusicLibrary()
{
    if (g_library)
        g_library->hide();
}

void HideMusicLibraryWithMain()
{
    if (!g_library)
        return;
    // hide() calls hideEvent before it returns, so the flag is up exactly while that event is
    // handled. It has to drop again, or a later close by the user would go unreported.
    g_library->m_hidingWithMain = true;
    g_library->hide();
    g_library->m_hidingWithMain = false;
}

bool IsMusicLibraryVisible()
{
    return g_library && g_library->isVisible();
}

// Moves the box along only while it is docked; one the user has pulled more than two pixels away
// stays where it is.
void FollowMainWindow(int x, int y, int width)
{
    TfrmMusicLibraiy *f = g_library;
    if (!f)
        return;
    // The box is compared with the main window's old edges and also its new ones, in case it has
    // already been moved along. With an old x of 100 and width of 400, a box at 500 counts as
    // docked on the right; a new x of 130 then places it at 530.
    const int left = f->x();
    const bool onRight = std::abs(left - (f->DockX + f->DockWidth)) <= 2 || std::abs(left - (x + width)) <= 2;
    const bool onLeft = std::abs(left + f->width() - f->DockX) <= 2 || std::abs(left + f->width() - x) <= 2;
    // Laid over a main window too wide for it to go beside (maximised), it is still docked
    // and goes back beside the window when the window is restored.
    if (onRight || onLeft || f->OverMain) {
        // Placed here, not snapped: the magnet would pull a box laid over the main window
        // back to the main window's edge, off the screen.
        const QPoint at(DockedLeft(x, y, width, onRight || f->OverMain), y);
        if (f->Magnet)
            f->Magnet->MoveUnsnapped(f, at);
        else
            f->move(at);
        // Over the main window it must be seen, not hidden beneath it.
        if (f->OverMain && f->isVisible())
            f->raise();
    }
    // Stored even when the box was not moved, so that the next call compares with the latest
    // position.
    f->DockX = x;
    f->DockWidth = width;
}

int DockedLeft(int x, int y, int width, bool preferRight)
{
    TfrmMusicLibraiy *f = g_library;
    const int w = f ? f->width() : TfrmMusicLibraiy::FormWidth;
    // The screen is the one under the middle of the main window's top edge. If that point is off
    // every screen the primary one is used, and with no screen at all the side asked for is taken
    // untested.
    const QScreen *s = QGuiApplication::screenAt(QPoint(x + width / 2, y));
    if (!s)
        s = QGuiApplication::primaryScreen();
    if (!s)
        return preferRight ? x + width : x - w;
    const QRect desk = s->availableGeometry();
    // The music box keeps its side until the screen has no room for it there; then it goes
    // to the other side, so that it never leaves the screen while the pair is dragged.
    const bool roomRight = x + width + w <= desk.right() + 1;
    const bool roomLeft = x - w >= desk.left();
    bool right = preferRight;
    if (right && !roomRight && roomLeft)
        right = false;
    else if (!right && !roomLeft && roomRight)
        right = true;
    // A side effect callers rely on: besides returning a position, this records whether the box
    // has to lie over the main window.
    if (f)
        f->OverMain = !roomLeft && !roomRight;
    // With room on neither side the box is set against the screen's right edge: for a main window
    // filling 1920 pixels, at 1421.
    if (!roomLeft && !roomRight)
        return desk.right() + 1 - w;
    return right ? x + width : x - w;
}

// Kind 2 opens the artists; other values stay on the first sub-tab. The catalogue is opened first
// because doing so resets the sub-tab. The window itself is not shown here, and showing it later
// resets the sub-tab again.
void ShowCatalogue(int kind)
{
    if (!g_library)
        return;
    g_library->BtnMusicBaseClick();
    if (kind == 2)
        g_library->ImgHotAlbumnClick();
}

// Hands the song to the lyric panel as an XML call with three string arguments, in this order.
// Each is escaped, since a bare ampersand or angle bracket in a value would break the XML.
void ShowLyric(const QString &trackId, const QString &artistIdList, const QString &lyricLocation)
{
    if (!g_library)
        return;
    g_library->SFlashPlayer->CallFunction(
        QStringLiteral("<invoke name=\"playSong\" returntype=\"xml\"><arguments><string>") +
        trackId.toHtmlEscaped() + QStringLiteral("</string><string>") + artistIdList.toHtmlEscaped() +
        QStringLiteral("</string><string>") + lyricLocation.toHtmlEscaped() +
        QStringLiteral("</string></arguments></invoke>"));
}

// Uses the same call format with a single number, the playing position in milliseconds; plain
// digits need no escaping.
void LyricPosition(qint64 ms)
{
    if (!g_library)
        return;
    g_library->SFlashPlayer->CallFunction(
        QStringLiteral("<invoke name=\"setPosition\" returntype=\"xml\"><arguments><number>") +
        QString::number(ms) + QStringLiteral("</number></arguments></invoke>"));
}
