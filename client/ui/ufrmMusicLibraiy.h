#pragma once
// The music box: a borderless, skinned window beside the main window with three tabs:
// now playing (the lyric panel), the catalogue (topics, charts, artists and search) and
// the downloads. It is a view: the track list controller fills it and carries out every
// command, and talks back through the numbered messages handled here.
#include "platform/Messages.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QScrollArea;
class QTreeView;
class TEffectImage;
class TLyricPanel;
class TMagnetic;
class TMusicTopics;
class TMyButton;
class TSkinImage;

class TfrmMusicLibraiy : public QWidget, public MessageTarget {
    Q_OBJECT
public:
    static constexpr int FormWidth = 499;
    static constexpr int FormHeight = 510;
    static constexpr unsigned FormColor = 14254379;

    explicit TfrmMusicLibraiy(TMusicTopics *topics, QWidget *parent = nullptr);
    ~TfrmMusicLibraiy() override;

    QPointer<QWidget> IMHandle; // the main window, told when this window shows and hides
    bool IsLoadComplete = false;
    // Puts windows side by side; the window registers once when first shown.
    TMagnetic *Magnet = nullptr;

    qintptr handleMessage(uint msg, const QVariant &wParam, const QVariant &lParam) override;

    TMusicTopics *Topics() const { return m_topics; }
    int SearchKind() const { return m_searchKind; }
    int SearchPage() const { return m_searchPage; }
    bool SearchStarted() const { return m_searchStarted; }
    int DockX = 0;
    int DockWidth = 0;
    // Docked, but laid over the main window at the screen's edge (no room beside it).
    bool OverMain = false;

    // Controls, by their names.
    QWidget *panContent;
    QLabel *LabMusicBox;
    TSkinImage *imgClose;
    QWidget *panTable;
    TEffectImage *BtnPlayNow, *BtnMusicBase, *BtnDownManager;
    TSkinImage *imgPlayNow, *imgMusicBase, *imgDownManager;
    QWidget *PnlTop;
    TSkinImage *BtnChange;
    TEffectImage *ImgLyrano, *imgHotSongs, *ImgHotAlbumn, *ImgSearchMusic;
    QLabel *labLyrano, *labHotSongs, *labHotAlbumn, *LabSearchMusic;
    QWidget *PnlMusicBase;
    QScrollArea *scrlbxView;
    QTreeView *cxTLDLList;
    QWidget *PnlSearchMusic;
    TSkinImage *ImgSearch;
    QLineEdit *EdtSearchInfo;
    TSkinImage *BtnSearch;
    TEffectImage *ImgSearchAtrtist, *ImgSearchAlbumn, *ImgSearchTrack;
    QLabel *BtnPlayer, *BtnAlbumn, *BtnTrack;
    QWidget *PnlShowMore;
    TSkinImage *ImgShowMore;
    TSkinImage *BtnShowMore;
    QLabel *lblNoDownload, *lblYouCan, *Label3, *lblOrPlayList;
    QWidget *PnlFlash;
    TLyricPanel *SFlashPlayer;
    TSkinImage *imgMask, *imgMaskBG, *btnPL, *imgLoad;
    QWidget *pnlCC;
    QLabel *lbl1;
    QMenu *pmAlb, *pmMusicList, *pmDownload;
    QMenu *mniCollectTo, *mniCollectToDownload;
    QTimer tmrSpeed, TimrBC;
    // The search start page, built on first use.
    QWidget *StartPanel = nullptr;
    QLineEdit *StartEdit = nullptr;
    QPointer<QWidget> ClickedRowOwner;

    // The action of a menu by its object name.
    QAction *Action(QMenu *menu, const QString &name) const;

public Q_SLOTS:
    void BtnPlayNowClick();
    void BtnMusicBaseClick();
    void BtnDownManagerClick();
    void ImgLyranoClick();
    void imgHotSongsClick();
    void ImgHotAlbumnClick();
    void LabSearchMusicClick();
    void BtnChangeClick();
    void BtnSearchClick();
    void BtnTrackClick();
    void BtnPlayerClick();
    void BtnAlbumnClick();
    void BtnShowMoreClick();
    void StartSearch();
    void imgCloseClick();
    void tmrSpeedTimer();
    void TimrBCTimer();

Q_SIGNALS:
    // A short hint for the user (until the main window shows them itself).
    void HintText(const QString &text);
    void MessageShown(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildFrame();
    void BuildTabs();
    void BuildContent();
    void BuildMenus();
    void BuildStartPage();
    void Layout(int tabBarHeight);
    void TabLook(int kind);
    void SubTabLook(int kind);
    void RunSearch();
    void CategorySearch(int kind, int look, bool panelView);
    void ShowNoDownloadLabels(bool on);
    void ListMenu(const QPoint &pos);
    void ColumnLayout();
    void PanelMenuAction(const QString &name);
    void ShowMessageBox(const QString &text);
    int AskDelete();

    TMusicTopics *m_topics;
    TMyButton *m_closeButton = nullptr;
    int m_searchKind = 0;
    int m_searchPage = 1;
    bool m_searchStarted = false;
    bool m_registered = false;
    bool m_hidingWithMain = false;
    friend void HideMusicLibraryWithMain();
    bool m_ownsHint = false;
    int m_tabBarHeight = 27;
};

// A skin picture control placed in a parent, and a plain background colour (a Windows
// colour value), as the window's parts are built.
TSkinImage *LibraryPicture(QWidget *parent, const QString &file, int x, int y, int w, int h);
void LibraryFill(QWidget *w, unsigned colour = 16777215);

// The page size of the next search request: 50 at start and after a new search, grown by
// the show-more button.
int &SearchPageSize();

// The one music library window of the process (unit-level operations).
TfrmMusicLibraiy *MusicLibrary();
void CreateMusicLibrary(QWidget *mainWindow, TMusicTopics *topics);
void FreeMusicLibrary();
void ShowMusicLibrary(int x, int y, int width);
void HideMusicLibrary();
// Hides it as the main window goes away: the main window's button keeps its state, so the
// music box comes back with the main window.
void HideMusicLibraryWithMain();
bool IsMusicLibraryVisible();
void FollowMainWindow(int x, int y, int width);
// Where the music box's left edge goes when docked beside a main window at x..x+width, on
// the side asked for unless the screen has no room there.
int DockedLeft(int x, int y, int width, bool preferRight);
void ShowCatalogue(int kind);
void ShowLyric(const QString &trackId, const QString &artistIdList, const QString &lyricLocation);
void LyricPosition(qint64 ms);
// The screen's width the docking rule compares against (the primary screen's).
int DockScreenWidth();
