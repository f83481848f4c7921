/*
 * Gives screen readers a name and a role for the controls of the main window and the music library
 * window. Each public function lists its controls in a table that `apply` walks once; picture tabs
 * with a separate caption then go through `tabNamedBy`, which takes the name from the label.
 * Control pointers and caption texts are read during the call, so the controls must exist and the
 * captions must be set beforehand. The volume is the exception: it is given as a function that
 * reads the player's current state.
 */
#include "client/ui/uAccessibleNames.h"

#include "client/ui/player/uPlayer.h"
#include "client/ui/skin/uEffectImage.h"
#include "client/ui/skin/uExBoolImage.h"
#include "client/ui/skin/uExImage.h"
#include "client/ui/skin/uPngButton.h"
#include "client/ui/skin/uSkinAccessible.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/ufrmMusicLibraiy.h"
#include "client/ui/ufrmP2PDownload.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTreeView>
#include <QTreeWidget>

namespace {

// One row of a table. Each part may be left out on its own: a null control skips the row, a
// missing name leaves the control's text alone, and NoRole leaves its role alone.
struct Named {
    QWidget *control;
    const char *name; // UTF-8; empty: the control's own tool tip or label says it
    QAccessible::Role role;
};

// Names and roles are set independently, so a row can change one and keep the other. Rows are
// handled in order; if a control were listed twice, the later row would be applied last.
void apply(std::initializer_list<Named> controls)
{
    for (const Named &n : controls) {
        if (!n.control)
            continue;
        // The pointer is tested before the first character, because many rows pass nullptr as
        // their name.
        if (n.name && *n.name)
            SetAccessibleText(n.control, QString::fromUtf8(n.name));
        if (n.role != QAccessible::NoRole)
            SetAccessibleRole(n.control, n.role);
    }
}

// A picture tab whose caption is a label drawn over it.
void tabNamedBy(QWidget *tab, const QLabel *caption)
{
    // Without a caption the tab gets no role either, so it is not announced as a tab without a
    // name.
    if (!tab || !caption)
        return;
    SetAccessibleRole(tab, QAccessible::PageTab);
    // The caption is read once, here. If the label's text changes later, this function has to run
    // again for the tab to follow.
    SetAccessibleText(tab, caption->text());
}

// For trees, line edits and scroll areas, which already have a fitting role from Qt: the row adds
// a name and `apply` leaves the role as it is.
constexpr QAccessible::Role Keep = QAccessible::NoRole;

} // namespace

// The form and its player must not be null: their members are read while the table is built,
// before the null test in `apply` can help. The single controls may be null.
void NameForAssistiveTechnology(TfrmP2PDownload *form)
{
    TfraPlayer *player = form->fraPlayer;
    // Where several pictures make up one control, one of them speaks for it. The volume's
    // background is the named slider, while its fill and its knob are plain graphics; otherwise
    // one slider would be announced three times.
    apply({
        {form->glsContent, "鸣岚音乐盒", QAccessible::Pane},
        {form->glsHeader, "标题栏", QAccessible::TitleBar},
        {form->imgHeaderBG, nullptr, QAccessible::Graphic},
        {form->imgIcon, nullptr, QAccessible::Graphic},
        {form->btnLogin, nullptr, QAccessible::Button},
        {form->btnQuestion, nullptr, QAccessible::Button},
        {form->btnDown, nullptr, QAccessible::Button},
        {form->btnMini, nullptr, QAccessible::Button},
        {form->btnClose, nullptr, QAccessible::Button},
        {player, "播放器", QAccessible::Pane},
        {player->imgPlayerBG, nullptr, QAccessible::Graphic},
        {player->ImgMuiscCoverBG, nullptr, QAccessible::Graphic},
        {player->ImgMusicCover, "专辑封面", QAccessible::Graphic},
        {player->imgPlayerProgress_BG, nullptr, QAccessible::Graphic},
        {player->imgPlayerProgress_Loaded, "已缓冲", QAccessible::ProgressBar},
        {player->imgPlayerProgress_Playing, "播放进度", QAccessible::Slider},
        {player->btnPlayerProgress, nullptr, QAccessible::Graphic},
        {player->imgPlayerVolum_BG, "音量", QAccessible::Slider},
        {player->imgPlayerVolum, nullptr, QAccessible::Graphic},
        {player->imgPlayerVolumBtn, nullptr, QAccessible::Graphic},
        {form->glsTabPage, "列表选项卡", QAccessible::PageTabList},
        {form->imgTabBarBG, nullptr, QAccessible::Graphic},
        {form->imgMenuBarBG, nullptr, QAccessible::Graphic},
        {form->imgDefPlayList, "默认列表", QAccessible::PageTab},
        // The looks of the selected tabs, under the tabs themselves.
        {form->imgDefautPlayList, nullptr, QAccessible::Graphic},
        {form->imgMyMusic, "我的音乐", QAccessible::PageTab},
        {form->imgMyMusics, nullptr, QAccessible::Graphic},
        {form->btnTurnBack, nullptr, QAccessible::Button},
        {form->imgMenuPlayingIcon, nullptr, QAccessible::Graphic},
        {form->imgSubMenuPlayingIcon, nullptr, QAccessible::Graphic},
        {form->pnlCenter, "列表", QAccessible::Pane},
        {form->cxTLDLList, "歌曲列表", Keep},
        {form->glsMusicBox, "搜索栏", QAccessible::Pane},
        {form->ImgSearch, nullptr, QAccessible::Graphic},
        {form->EdtSearchInfo, "搜索歌曲，歌手或专辑", Keep},
        {form->PBtnSearch, nullptr, QAccessible::Button},
        {form->glsBottom, "底栏", QAccessible::Pane},
    });
    // These two tabs are missing from the table because their names come from the labels drawn
    // over them.
    tabNamedBy(form->btnMyPlayList, form->labMenuList);
    tabNamedBy(form->btnMyAlbumn, form->labMenuFav);
    // A function instead of a number, so the value follows the player. Muted reads as 0 whatever
    // the volume is: at volume 70 the slider reports 70, and 0 while muted. The player is captured
    // as a bare pointer and must live as long as the slider can be asked.
    SetAccessibleValue(player->imgPlayerVolum_BG,
                       [player] { return player->Muted() ? 0 : player->Volume(); });
}

// Like the form above, the library itself must not be null, while its single controls may be.
void NameForAssistiveTechnology(TfrmMusicLibraiy *library)
{
    // Some names occur twice on purpose of the layout: a tab and its page, or a panel and the
    // button in it, share a text and are told apart by their roles. BtnMusicBase is the tab and
    // PnlMusicBase the pane of the same name.
    apply({
        {library->panContent, "音乐盒", QAccessible::Pane},
        {library->imgClose, "关闭音乐盒", QAccessible::Button},
        {library->panTable, "音乐盒选项卡", QAccessible::PageTabList},
        {library->BtnPlayNow, "正在播放", QAccessible::PageTab},
        {library->BtnMusicBase, "音乐库", QAccessible::PageTab},
        {library->BtnDownManager, "下载管理", QAccessible::PageTab},
        {library->imgPlayNow, nullptr, QAccessible::Graphic},
        {library->imgMusicBase, nullptr, QAccessible::Graphic},
        {library->imgDownManager, nullptr, QAccessible::Graphic},
        {library->PnlTop, "音乐库选项卡", QAccessible::PageTabList},
        {library->PnlMusicBase, "音乐库", QAccessible::Pane},
        {library->scrlbxView, "专辑", Keep},
        {library->cxTLDLList, "歌曲列表", Keep},
        {library->PnlSearchMusic, "搜索", QAccessible::Pane},
        {library->ImgSearch, nullptr, QAccessible::Graphic},
        {library->EdtSearchInfo, "搜索歌曲，歌手或专辑", Keep},
        {library->BtnSearch, "搜索", QAccessible::Button},
        {library->PnlShowMore, "显示更多", QAccessible::Pane},
        {library->ImgShowMore, nullptr, QAccessible::Graphic},
        {library->BtnShowMore, "显示更多", QAccessible::Button},
        {library->PnlFlash, "歌词", QAccessible::Pane},
        {library->imgMask, nullptr, QAccessible::Graphic},
        {library->imgMaskBG, nullptr, QAccessible::Graphic},
        {library->imgLoad, nullptr, QAccessible::Graphic},
        {library->pnlCC, "内容", QAccessible::Pane},
    });
    // In each pair the picture becomes the tab and the label supplies its name.
    tabNamedBy(library->ImgLyrano, library->labLyrano);
    tabNamedBy(library->imgHotSongs, library->labHotSongs);
    tabNamedBy(library->ImgHotAlbumn, library->labHotAlbumn);
    tabNamedBy(library->ImgSearchMusic, library->LabSearchMusic);
    // BtnPlayer, BtnAlbumn and BtnTrack are labels in spite of their prefix, which is why they can
    // serve as captions here.
    tabNamedBy(library->ImgSearchAtrtist, library->BtnPlayer);
    tabNamedBy(library->ImgSearchAlbumn, library->BtnAlbumn);
    tabNamedBy(library->ImgSearchTrack, library->BtnTrack);
}
