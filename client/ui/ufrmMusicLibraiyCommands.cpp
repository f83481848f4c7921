// The music library window's messages, search, menus and timers.
#include "client/ui/ufrmMusicLibraiy.h"

#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/app/uMessages.h"
#include "client/download/DownloadManagerService.h"
#include "client/player/uDefaultList.h"
#include "client/ui/skin/uEffectImage.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uActorMusic.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/uDialogCommon.h"
#include "client/ui/uListModels.h"
#include "client/ui/ufrmDelConfirm.h"
#include "client/webapi/uUserInfo.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeView>
#include <QWheelEvent>
#include <QWindow>

namespace {

// The two prompts differ in their first comma, full-width here and ASCII in the next line. Both
// are compared by exact text to tell an untouched field from a typed keyword, so they can't be
// merged, and a change of wording must also reach the place that fills the field.
const QString SearchBarPrompt = QStringLiteral("搜索歌曲，歌手或专辑");
const QString StartPagePrompt = QStringLiteral("搜索歌曲,歌手或专辑");

// Gives the entry an object name, by which Action() and PanelMenuAction() recognise it. The
// caption can be reworded freely, while a changed name also has to change in the lookups and in
// handleMessage().
QAction *add(QMenu *menu, const QString &name, const QString &caption)
{
    QAction *a = menu->addAction(caption);
    a->setObjectName(name);
    return a;
}

} // namespace

// Looks through the direct entries of one menu and returns nullptr when no name matches. It does
// not go into submenus, but a submenu's own entry is found because BuildMenus() names its
// menuAction(). The connect calls in BuildMenus() use the result unchecked, so the entry has to be
// added under that very name first.
QAction *TfrmMusicLibraiy::Action(QMenu *menu, const QString &name) const
{
    for (QAction *a : menu->actions())
        if (a->objectName() == name)
            return a;
    return nullptr;
}

// Two ways of wiring are used: pmAlb sends its clicks through one handler that branches on the
// object name, while the entries of pmMusicList and pmDownload have connections of their own. A
// new pmAlb entry thus needs a branch in PanelMenuAction(), a new one in the others a connect
// here.
void TfrmMusicLibraiy::BuildMenus()
{
    pmAlb = new QMenu(this);
    pmAlb->setObjectName(QStringLiteral("pmAlb"));
    add(pmAlb, QStringLiteral("mniDetails"), QStringLiteral("查看详细"));
    pmAlb->addSeparator()->setObjectName(QStringLiteral("N1"));
    add(pmAlb, QStringLiteral("mniPlay"), QStringLiteral("播放"));
    add(pmAlb, QStringLiteral("mniAddDefault"), QStringLiteral("添加至默认列表"));
    pmAlb->addSeparator()->setObjectName(QStringLiteral("N2"));
    add(pmAlb, QStringLiteral("mniDownload"), QStringLiteral("下载"))->setVisible(false);
    pmAlb->addSeparator()->setObjectName(QStringLiteral("N3"));
    add(pmAlb, QStringLiteral("mniNewList"), QStringLiteral("新建歌单"));
    add(pmAlb, QStringLiteral("mniRename"), QStringLiteral("重命名"));
    add(pmAlb, QStringLiteral("mniDelete"), QStringLiteral("删除"));
    add(pmAlb, QStringLiteral("mniCollectAlbum"), QStringLiteral("收藏专辑"));
    add(pmAlb, QStringLiteral("mniSaveAsList"), QStringLiteral("收藏为列表"));
    add(pmAlb, QStringLiteral("mniSync"), QStringLiteral("同步"));
    connect(pmAlb, &QMenu::triggered, this, [this](QAction *a) { PanelMenuAction(a->objectName()); });

    pmMusicList = new QMenu(this);
    pmMusicList->setObjectName(QStringLiteral("pmMusicList"));
    add(pmMusicList, QStringLiteral("mniPlay"), QStringLiteral("播放"))->setData(1);
    add(pmMusicList, QStringLiteral("mniAddDefault"), QStringLiteral("添加至默认列表"))->setData(2);
    mniCollectTo = pmMusicList->addMenu(QStringLiteral("收藏至>>"));
    mniCollectTo->menuAction()->setObjectName(QStringLiteral("mniCollectTo"));
    mniCollectTo->addSeparator();
    connect(mniCollectTo->addAction(QStringLiteral("新建歌单")), &QAction::triggered, this,
            [this] { m_topics->NewPlayListFromSelection(); });
    // The play lists are put in when the submenu is about to open, not when it is built, so
    // FillPlayListMenu() works from the state at that moment.
    connect(mniCollectTo, &QMenu::aboutToShow, this, [this] { m_topics->FillPlayListMenu(mniCollectTo); });
    add(pmMusicList, QStringLiteral("mniDownload"), QStringLiteral("下载"));
    add(pmMusicList, QStringLiteral("mniDelete"), QStringLiteral("删除"))->setVisible(false);
    connect(Action(pmMusicList, QStringLiteral("mniPlay")), &QAction::triggered, this,
            [this] { m_topics->PlayRow(m_topics->ClickedRow); });
    connect(Action(pmMusicList, QStringLiteral("mniAddDefault")), &QAction::triggered, this, [this] {
        m_topics->AddSelectionToDefault(0);
        // The user sees where the tracks went.
        SendMessage(IMHandle, UM_SHOWDEFAULTLIST, 0, 0);
    });
    connect(Action(pmMusicList, QStringLiteral("mniDownload")), &QAction::triggered, this, [this] {
        // TimrBCTimer() stops this timer once there is nothing left to watch, so a command that
        // starts downloads has to start it again.
        TimrBC.start();
        m_topics->DownloadSelected(2);
    });

    pmDownload = new QMenu(this);
    pmDownload->setObjectName(QStringLiteral("pmDownload"));
    add(pmDownload, QStringLiteral("mniDLPlay"), QStringLiteral("播放"));
    add(pmDownload, QStringLiteral("mniReDownload"), QStringLiteral("重新下载"));
    add(pmDownload, QStringLiteral("mniOpenFolder"), QStringLiteral("打开所在文件夹"));
    add(pmDownload, QStringLiteral("mniStop"), QStringLiteral("停止下载"));
    add(pmDownload, QStringLiteral("mniContinue"), QStringLiteral("继续下载"));
    mniCollectToDownload = pmDownload->addMenu(QStringLiteral("收藏到"));
    mniCollectToDownload->menuAction()->setObjectName(QStringLiteral("mniCollect"));
    mniCollectToDownload->addSeparator();
    connect(mniCollectToDownload->addAction(QStringLiteral("新建歌单")), &QAction::triggered, this,
            [this] { m_topics->NewPlayListFromSelection(); });
    connect(mniCollectToDownload, &QMenu::aboutToShow, this,
            [this] { m_topics->FillPlayListMenu(mniCollectToDownload); });
    add(pmDownload, QStringLiteral("mniDeleteTasks"), QStringLiteral("删除所选任务"));
    connect(Action(pmDownload, QStringLiteral("mniDLPlay")), &QAction::triggered, this,
            [this] { m_topics->PlayRow(m_topics->ClickedRow); });
    connect(Action(pmDownload, QStringLiteral("mniReDownload")), &QAction::triggered, this, [this] {
        TimrBC.start();
        m_topics->DownloadSelected(3);
    });
    connect(Action(pmDownload, QStringLiteral("mniOpenFolder")), &QAction::triggered, this,
            [this] { m_topics->OpenFolder(); });
    connect(Action(pmDownload, QStringLiteral("mniStop")), &QAction::triggered, this,
            [this] { m_topics->StopSelected(); });
    connect(Action(pmDownload, QStringLiteral("mniContinue")), &QAction::triggered, this, [this] {
        TimrBC.start();
        m_topics->ContinueSelected();
        // Continued downloads change while they run; tmrSpeed has their rows refreshed through
        // RefreshAllRows().
        tmrSpeed.start();
    });
    connect(Action(pmDownload, QStringLiteral("mniDeleteTasks")), &QAction::triggered, this, [this] {
        m_topics->DeleteSelected();
        // The count is read after the deletion: at 0 the list gives way to the no-download labels,
        // at 1 or more it stays.
        const bool rows = m_topics->DownloadModel()->rowCount() > 0;
        cxTLDLList->setVisible(rows);
        ShowNoDownloadLabels(!rows);
    });
}

// Sets the column widths afresh, which also undoes a width the user has dragged in the Interactive
// columns. handleMessage() calls it after changing which columns are hidden.
void TfrmMusicLibraiy::ColumnLayout()
{
    // The title takes what the other columns leave.
    QHeaderView *h = cxTLDLList->header();
    h->setStretchLastSection(false);
    h->setMinimumSectionSize(20);
    h->setSectionResizeMode(cxc_SPar, QHeaderView::Fixed);
    h->resizeSection(cxc_SPar, 22);
    h->setSectionResizeMode(cxc_FileName, QHeaderView::Stretch);
    // The array is indexed by the column number itself, so column 2 gets 90 and column 7 gets 80.
    // It must have an entry for each number below ListColumnCount; a column added later needs a
    // width here, or the loop reads past the end.
    const int widths[] = {0, 0, 90, 60, 60, 60, 70, 80};
    for (int c = cxc_Artist; c < ListColumnCount; ++c) {
        h->setSectionResizeMode(c, QHeaderView::Interactive);
        h->resizeSection(c, widths[c]);
    }
}

// ClickedRow is stored before the menu opens because the play entries read it when they are chosen
// later. A click below the last row stores an invalid index, and the menu still opens with its
// states worked out for that.
void TfrmMusicLibraiy::ListMenu(const QPoint &pos)
{
    const QModelIndex row = cxTLDLList->indexAt(pos);
    m_topics->ClickedRow = row;
    // A right click inside a multiple selection keeps it, so the commands can work on the whole
    // selection; a row outside the selection becomes current first.
    if (row.isValid() && !cxTLDLList->selectionModel()->isRowSelected(row.row(), {}))
        cxTLDLList->setCurrentIndex(row);
    QMenu *menu = m_topics->View == TMusicTopics::ViewDownloads ? pmDownload : pmMusicList;
    if (menu == pmDownload)
        m_topics->DownloadMenuStates(row);
    else
        m_topics->TrackMenuStates(pmMusicList, row);
    // The position is in the viewport's coordinates, below the column header, so it is mapped
    // through the viewport; through the tree it would be off by the header's height. popup()
    // returns at once, and the choice arrives later through the triggered signals.
    menu->popup(cxTLDLList->viewport()->mapToGlobal(pos));
}

// Runs a tile menu command on the panel that is selected when the choice is made, not on one
// handed in. Without a selected panel nothing happens.
void TfrmMusicLibraiy::PanelMenuAction(const QString &name)
{
    TAlbumPanel *panel = m_topics->SelectedPanel();
    if (!panel)
        return;
    if (name == QLatin1String("mniDetails"))
        m_topics->OpenPanelList(panel);
    else if (name == QLatin1String("mniPlay"))
        m_topics->PlayPanel(panel);
    else if (name == QLatin1String("mniAddDefault")) {
        m_topics->AddPanelToDefault(panel, false, true);
        SendMessage(IMHandle, UM_SHOWDEFAULTLIST, 0, 0);
    } else if (name == QLatin1String("mniDownload")) {
        TimrBC.start();
        m_topics->DownloadSelected(0);
    } else if (name == QLatin1String("mniCollectAlbum"))
        m_topics->CollectAlbum(panel);
    else if (name == QLatin1String("mniSaveAsList"))
        m_topics->SavePanelAsPlayList(panel);
}

void TfrmMusicLibraiy::ShowMessageBox(const QString &text)
{
    // The signal goes out ahead of the box, so a listener has the text before the box appears; the
    // main window passes it on as its own MessageShown.
    Q_EMIT MessageShown(text);
    InformationBox(this, QStringLiteral("提示"), text);
}

int TfrmMusicLibraiy::AskDelete()
{
    return ConfirmDelete(this, 0);
}

// For the messages that switch something, wParam 1 means on and any other value off. lParam is a
// group number in the menu messages, a result kind in UM_SEARCHCOUNTS and text in UM_LISTCOLUMNS
// and UM_SEARCHTEXT. Messages not listed are ignored, and the result is 0 in every case.
qintptr TfrmMusicLibraiy::handleMessage(uint msg, const QVariant &wParam, const QVariant &lParam)
{
    const bool on = wParam.toInt() == 1;
    switch (msg) {
    case UM_PANELMENU: {
        auto set = [this, on](const char *name) {
            if (QAction *a = Action(pmAlb, QLatin1String(name)))
                a->setVisible(on);
        };
        switch (lParam.toInt()) {
        // Group 0 is the basic part of the menu. Its names follow wParam, but the N2 separator and
        // mniDownload are hidden whichever way the group is switched.
        case 0:
            for (const char *n : {"mniDetails", "N1", "N3", "mniPlay", "mniAddDefault"})
                set(n);
            if (QAction *a = Action(pmAlb, QStringLiteral("N2")))
                a->setVisible(false);
            Action(pmAlb, QStringLiteral("mniDownload"))->setVisible(false);
            break;
        case 1:
            set("mniRename");
            break;
        case 2:
            set("mniNewList");
            break;
        case 3:
            set("mniDelete");
            break;
        case 4:
            set("mniCollectAlbum");
            break;
        case 5:
            set("mniSaveAsList");
            break;
        case 6:
            set("mniSync");
            break;
        }
        return 0;
    }
    // Switches the detail columns together; cxc_SPar and cxc_FileName are left alone, so switching
    // off leaves the plain titles. The text in lParam becomes the caption of cxc_zj.
    case UM_LISTCOLUMNS:
        cxTLDLList->setColumnHidden(cxc_zj, !on);
        cxTLDLList->setColumnHidden(cxc_Artist, !on);
        m_topics->Header().SetZjCaption(lParam.toString());
        for (int c : {int(cxc_DLState), int(cxc_NeedTime), int(cxc_Dural), int(cxc_Gene)})
            cxTLDLList->setColumnHidden(c, !on);
        ColumnLayout();
        return 0;
    case UM_SHOWDOWNLOADS:
        m_topics->Header().SetZjCaption(QStringLiteral("用时"));
        cxTLDLList->setColumnHidden(cxc_zj, true);
        cxTLDLList->setColumnHidden(cxc_DLState, false);
        for (int c : {int(cxc_NeedTime), int(cxc_Dural), int(cxc_Gene)})
            cxTLDLList->setColumnHidden(c, true);
        TimrBC.start();
        // While the tile view is up the list stays hidden, so the message does not cover the
        // tiles; the columns are already arranged for when the list is shown.
        if (!scrlbxView->isVisible())
            cxTLDLList->show();
        ShowNoDownloadLabels(false);
        return 0;
    case UM_SHOWLIST:
        cxTLDLList->setUpdatesEnabled(false);
        // The header takes its columns from the model, so hiding and sizing come after setModel().
        // Updates are off meanwhile to keep the half-arranged list from being painted.
        cxTLDLList->setModel(m_topics->DownloadModel());
        cxTLDLList->setColumnHidden(cxc_Artist, true);
        cxTLDLList->setColumnHidden(cxc_zj, true);
        for (int c : {int(cxc_NeedTime), int(cxc_Dural), int(cxc_Gene)})
            cxTLDLList->setColumnHidden(c, true);
        cxTLDLList->setColumnHidden(cxc_DLState, false);
        ColumnLayout();
        cxTLDLList->show();
        cxTLDLList->setUpdatesEnabled(true);
        return 0;
    case UM_DOWNLOADMENU: {
        auto set = [this, on](const char *name) {
            if (QAction *a = Action(pmDownload, QLatin1String(name)))
                a->setVisible(on);
        };
        switch (lParam.toInt()) {
        case 0:
            set("mniDLPlay");
            set("mniOpenFolder");
            break;
        case 1:
            set("mniReDownload");
            break;
        // mniCollect is the name of a submenu's menuAction(), so hiding it takes the whole submenu
        // out of the menu.
        case 2:
            set("mniCollect");
            break;
        case 3:
            set("mniContinue");
            break;
        case 4:
            set("mniStop");
            break;
        // Group 100 switches nearly the whole download menu at once. mniStop is left out and keeps
        // its state until group 4 sets it, while mniDownload of the other menu, pmMusicList,
        // follows along.
        case 100:
            for (const char *n : {"mniDLPlay", "mniReDownload", "mniOpenFolder", "mniContinue", "mniCollect",
                                  "mniDeleteTasks"})
                set(n);
            if (QAction *a = Action(pmMusicList, QStringLiteral("mniDownload")))
                a->setVisible(on);
            break;
        }
        return 0;
    }
    case UM_BACKBUTTON:
        // Going back makes sense while the track list covers the tiles, so the button follows the
        // list's visibility.
        BtnChange->setVisible(cxTLDLList->isVisible());
        return 0;
    case UM_SEARCHCOUNTS: {
        // The totals come from the stored search state, not from the message, so they have to be
        // stored before it is sent. The kinds are numbered as in CategorySearch(): 10 for artists,
        // 9 for albums, 8 for tracks.
        const TSearchState &s = UserInfo().SearchResults.State;
        switch (lParam.toInt()) {
        case 10:
            BtnPlayer->setText(QStringLiteral("歌手(%1)").arg(int(s.ArtistTotal)));
            break;
        case 9:
            BtnAlbumn->setText(QStringLiteral("专辑(%1)").arg(int(s.AlbumTotal)));
            break;
        case 8:
            BtnTrack->setText(QStringLiteral("歌曲(%1)").arg(int(s.TrackTotal)));
            break;
        }
        return 0;
    }
    // Sets the window up for a track search whose keyword arrives in lParam, but does not call
    // Search() itself. BtnChangeClick() puts up the tiles and hides the list and the show-more
    // bar, so these are switched after it; switched earlier, they would be undone.
    case UM_SEARCHTEXT:
        m_topics->TrackModel()->Clear();
        EdtSearchInfo->setText(lParam.toString());
        m_searchStarted = true;
        m_searchKind = 8;
        m_searchPage = 1;
        SubTabLook(3);
        BtnChangeClick();
        SubTabLook(6);
        cxTLDLList->show();
        scrlbxView->hide();
        PnlShowMore->show();
        Layout(m_tabBarHeight);
        return 0;
    }
    return 0;
}

// Turns presses on labels and other watched widgets into clicks. Returning true keeps the press
// from the widget; returning false lets it go on, which the line edits need to place their cursor.
bool TfrmMusicLibraiy::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(event);
        // Presses other than right ones record the row here; for a right press ListMenu() does it.
        // A press on the empty area yields an invalid index.
        if (watched == cxTLDLList->viewport() && me->button() != Qt::RightButton) {
            m_topics->ClickedRow = cxTLDLList->indexAt(me->position().toPoint());
            return false;
        }
        if (me->button() != Qt::LeftButton)
            return false;
        if (watched == EdtSearchInfo) {
            EdtSearchInfo->clear();
            return false;
        }
        if (watched == StartEdit) {
            StartEdit->clear();
            return false;
        }
        if (watched == lbl1) {
            OpenAddress(this, ClientConfig().System.tellune);
            return true;
        }
        // Pairs a watched widget with the method its click runs. A new clickable widget needs a
        // line here and this object installed as its event filter.
        const std::pair<QObject *, void (TfrmMusicLibraiy::*)()> clicks[] = {
            {labLyrano, &TfrmMusicLibraiy::ImgLyranoClick},
            {labHotSongs, &TfrmMusicLibraiy::imgHotSongsClick},
            {labHotAlbumn, &TfrmMusicLibraiy::ImgHotAlbumnClick},
            {LabSearchMusic, &TfrmMusicLibraiy::LabSearchMusicClick},
            {Label3, &TfrmMusicLibraiy::BtnMusicBaseClick},
            {BtnPlayer, &TfrmMusicLibraiy::BtnPlayerClick},
            {BtnAlbumn, &TfrmMusicLibraiy::BtnAlbumnClick},
            {BtnTrack, &TfrmMusicLibraiy::BtnTrackClick}};
        for (const auto &[w, slot] : clicks)
            if (watched == w) {
                (this->*slot)();
                return true;
            }
    } else if (type == QEvent::Wheel && watched == scrlbxView->viewport()) {
        QScrollBar *bar = scrlbxView->verticalScrollBar();
        // One wheel event moves a full page, as the sign of the turn counts and not its size.
        // setValue() keeps within the range: at value 500 with a page of 400, two upward steps
        // give 100 and then 0.
        const int step =
            static_cast<QWheelEvent *>(event)->angleDelta().y() > 0 ? -bar->pageStep() : bar->pageStep();
        bar->setValue(bar->value() + step);
        return true;
    } else if (type == QEvent::Resize && watched == scrlbxView->viewport()) {
        // The tiles are fitted to the new width, and the event then still goes to the base class.
        m_topics->ApplyPanelWidths();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- catalogue sub-tabs ----

void TfrmMusicLibraiy::BtnChangeClick()
{
    cxTLDLList->setContextMenuPolicy(Qt::CustomContextMenu);
    // This is the common reset behind the sub-tabs: tiles up, and the list, back button, start
    // page and show-more bar away. Callers that want the list or the start page have to show it
    // after this call.
    cxTLDLList->hide();
    scrlbxView->show();
    m_topics->ListShown = false;
    BtnChange->setVisible(false);
    // The start page is built on first use, so it may not exist yet.
    if (StartPanel)
        StartPanel->hide();
    PnlShowMore->hide();
    ShowNoDownloadLabels(false);
    // Back from the results, the next search starts a page of its own again.
    SearchPageSize() = 50;
    Layout(m_tabBarHeight);
}

// The look of the tab is set, the view reset and the content loaded in that order; the two methods
// below follow the same pattern with their own numbers.
void TfrmMusicLibraiy::ImgLyranoClick()
{
    SubTabLook(0);
    BtnChangeClick();
    m_topics->ShowKind(TMusicTopics::ViewTopics);
}

void TfrmMusicLibraiy::imgHotSongsClick()
{
    SubTabLook(2);
    BtnChangeClick();
    m_topics->ShowKind(TMusicTopics::ViewCharts);
}

void TfrmMusicLibraiy::ImgHotAlbumnClick()
{
    SubTabLook(1);
    BtnChangeClick();
    // BtnChangeClick() has just shown the tile view. The artist panel takes its place, so it is
    // hidden again.
    scrlbxView->hide();
    m_topics->ShowArtistPanel(PnlMusicBase);
}

// After an earlier search the keyword still in the field is searched again as tracks from page 1,
// with the page size of 50 that BtnChangeClick() has set. As long as no search was started, the
// start page comes up instead.
void TfrmMusicLibraiy::LabSearchMusicClick()
{
    SubTabLook(3);
    BtnChangeClick();
    m_topics->HideArtistPanel();
    if (m_searchStarted) {
        m_topics->TrackModel()->Clear();
        cxTLDLList->show();
        scrlbxView->hide();
        m_searchKind = 8;
        m_searchPage = 1;
        SubTabLook(6);
        PnlShowMore->show();
        Layout(m_tabBarHeight);
        m_topics->Search(EdtSearchInfo->text(), SearchPageSize(), true, false, 8, 1);
    } else {
        BuildStartPage();
        // The start page has a search field of its own, so the bar is hidden until StartSearch()
        // or RunSearch() brings it back.
        PnlSearchMusic->hide();
        StartPanel->show();
        StartPanel->raise();
        Layout(m_tabBarHeight);
    }
}

// Builds the page once; later calls return at once and so keep what StartEdit holds.
void TfrmMusicLibraiy::BuildStartPage()
{
    if (StartPanel)
        return;
    StartPanel = new QWidget(PnlMusicBase);
    StartPanel->setObjectName(QStringLiteral("StartPanel"));
    LibraryFill(StartPanel, 16316149);
    auto *back = LibraryPicture(StartPanel, QStringLiteral("MenuBtn_SelectDown_Left.png"), 0, 0, 495, 400);
    back->SetStretch(true);
    // The footer sits on the bottom edge of the 400-pixel page: 400 - 143 puts its top at 257.
    auto *footer = LibraryPicture(StartPanel, QStringLiteral("Search_BG.jpg"), 0, 400 - 143, 495, 143);
    footer->SetStretch(true);
    footer->setObjectName(QStringLiteral("StartFooter"));
    auto *title = LibraryPicture(StartPanel, QStringLiteral("Search_title.jpg"), 140, 83, 196, 49);
    title->setObjectName(QStringLiteral("StartTitle"));
    auto *input = LibraryPicture(StartPanel, QStringLiteral("search_input.png"), 105, 160, 282, 36);
    input->setObjectName(QStringLiteral("StartInput"));
    input->setCursor(Qt::PointingHandCursor);
    // StartEdit covers the picture from x 110 to 318 while the picture runs on to 387, so the part
    // right of the text acts as the search button.
    connect(input, &TSkinImage::Click, this, &TfrmMusicLibraiy::StartSearch);
    StartEdit = new QLineEdit(StartPagePrompt, StartPanel);
    StartEdit->setObjectName(QStringLiteral("StartEdit"));
    StartEdit->setGeometry(110, 166, 208, 25);
    StartEdit->setFrame(false);
    QFont f(QStringLiteral("宋体"));
    f.setPointSize(10);
    StartEdit->setFont(f);
    QPalette pal = StartEdit->palette();
    pal.setColor(QPalette::Text, WinColor(8421504));
    StartEdit->setPalette(pal);
    StartEdit->installEventFilter(this);
    connect(StartEdit, &QLineEdit::returnPressed, this, &TfrmMusicLibraiy::StartSearch);
    StartPanel->hide();
}

// Tells three cases apart: the untouched prompt is cleared and the field focused without a
// message, an empty field gets the message, and other text starts a track search. The prompt needs
// its own test because it is real text and would otherwise be searched for.
void TfrmMusicLibraiy::StartSearch()
{
    const QString text = StartEdit->text();
    if (text == StartPagePrompt) {
        StartEdit->clear();
        StartEdit->setFocus();
        return;
    }
    if (text.isEmpty()) {
        ShowMessageBox(QStringLiteral("请输入关键字进行搜索."));
        StartEdit->setFocus();
        return;
    }
    // From here on the bar's field is the source of the keyword: paging and the category tabs read
    // EdtSearchInfo, not the start page.
    EdtSearchInfo->setText(text);
    StartPanel->hide();
    PnlSearchMusic->show();
    m_searchPage = 1;
    m_searchKind = 8;
    m_searchStarted = true;
    m_topics->TrackModel()->Clear();
    cxTLDLList->show();
    scrlbxView->hide();
    SubTabLook(6);
    PnlShowMore->show();
    Layout(m_tabBarHeight);
    SearchPageSize() = 50;
    m_topics->Search(text, SearchPageSize(), true, false, 8, 1);
}

// The trimmed copy serves the check, so a field of blanks counts as empty; RunSearch() reads the
// field again as it stands. Page and size are reset before RunSearch() because it passes on their
// current values.
void TfrmMusicLibraiy::BtnSearchClick()
{
    const QString text = EdtSearchInfo->text().trimmed();
    if (text.isEmpty() || text == SearchBarPrompt) {
        ShowMessageBox(QStringLiteral("请输入关键字进行搜索！"));
        return;
    }
    PnlShowMore->hide();
    m_searchPage = 1;
    m_searchKind = 8;
    SearchPageSize() = 50;
    RunSearch();
}

void TfrmMusicLibraiy::RunSearch()
{
    // A search from the main window's bar comes before the start page was ever used: the
    // results take the start page's place instead of loading underneath it.
    if (StartPanel)
        StartPanel->hide();
    PnlSearchMusic->show();
    m_searchStarted = true;
    m_topics->TrackModel()->Clear();
    cxTLDLList->show();
    scrlbxView->hide();
    SubTabLook(6);
    PnlShowMore->show();
    Layout(m_tabBarHeight);
    m_topics->Search(EdtSearchInfo->text(), SearchPageSize(), true, false, 8, m_searchPage);
}

// Shows one kind of result for the keyword already in the field. The kind goes to Search(), look
// picks the tab's appearance, and panelView chooses the tiles, for artists and albums, or the
// list, for tracks. The page restarts at 1, but the page size is kept, so a size grown to 70 by
// BtnShowMoreClick() still applies.
void TfrmMusicLibraiy::CategorySearch(int kind, int look, bool panelView)
{
    SubTabLook(look);
    cxTLDLList->setVisible(!panelView);
    scrlbxView->setVisible(panelView);
    BtnChange->setVisible(false);
    m_searchKind = kind;
    m_searchPage = 1;
    PnlShowMore->show();
    Layout(m_tabBarHeight);
    m_topics->Search(EdtSearchInfo->text(), SearchPageSize(), false, false, kind, 1);
}

void TfrmMusicLibraiy::BtnTrackClick()
{
    CategorySearch(8, 6, false);
}

void TfrmMusicLibraiy::BtnPlayerClick()
{
    CategorySearch(10, 4, true);
}

void TfrmMusicLibraiy::BtnAlbumnClick()
{
    CategorySearch(9, 5, true);
}

void TfrmMusicLibraiy::BtnShowMoreClick()
{
    const bool redisplay = cxTLDLList->isVisible() && m_searchKind != 8 && m_searchKind != 10;
    if (m_searchKind == 0)
        m_searchKind = 8;
    ++m_searchPage;
    // This is a reference to the shared page size, so the new value stays for later calls. Kinds 8
    // and 10 grow by 20 with each page: from page 1 at 50, the clicks ask for page 2 at 70 and
    // page 3 at 90. Kind 9 keeps 50, and the page alone moves on.
    int &size = SearchPageSize();
    if (m_searchKind == 8)
        size += 20;
    else if (redisplay)
        size = 50;
    else if (m_searchKind == 10)
        size += 20;
    else
        size = 50;
    m_topics->Search(EdtSearchInfo->text(), size, false, redisplay, m_searchKind, m_searchPage);
}

// ---- timers ----

void TfrmMusicLibraiy::tmrSpeedTimer()
{
    m_topics->RefreshAllRows();
}

// Polls the downloads until there are none or CheckDownloads() returns true, then stops itself.
// The count is tested first, so an empty list stops the timer without the check.
void TfrmMusicLibraiy::TimrBCTimer()
{
    if (m_topics->Manager()->Items.Count() == 0 || m_topics->CheckDownloads())
        TimrBC.stop();
}
