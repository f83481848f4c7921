#pragma once
// The client's main window: a borderless, skinned 300x510 window with the title bar, the
// player, the default play list and "my music" (the user's play lists and collected albums),
// the search bar with the music box button and the footer. It lives in the notification
// area (closing only hides it), owns the long-lived objects of the user interface and
// receives the hand-over of every start argument.
#include "client/webapi/uLyranoPO.h"
#include "platform/Messages.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

class QAction;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMouseEvent;
class QSystemTrayIcon;
class QTreeWidget;
class QVariantAnimation;
class LResourceService;
class TAddHotSongThread;
class TAlbumPanel;
class TBoolImage;
class TDefaultPalyList;
class TEffectImage;
class TExImage;
class TMagnetic;
class TMusicTopics;
class TMyButton;
class TPlayList;
class TSkinImage;
class TStatistics;
class TTreeListRows;
class TfraPlayer;
class THintInfo;
class WindowChannelReceiver;

// A hand-over text read as the window reads it: a comma list (double quotes group an item,
// an unquoted blank also separates). Three items: track identifier, a number, a flag (0 when
// not a number); any other count: the first item alone with flag 0.
struct THandOver {
    QString TrackID;
    int Flag = 0;
    // A download is asked for: an identifier and a flag other than 1.
    bool StartsDownload() const;
};
THandOver ParseHandOver(const QString &text);
// The items of a comma list, as the hand-over reads them.
QStringList SplitCommaText(const QString &text);

class TfrmP2PDownload : public QWidget, public MessageTarget {
    Q_OBJECT
public:
    static constexpr int FormWidth = 300;
    static constexpr int FormHeight = 510;
    static constexpr unsigned FormColor = 14254379;
    static constexpr int ResizeBand = 10;
    // What the centre shows.
    enum : int { ViewPlayLists = 1, ViewAlbums = 2, ViewDefault = 12 };

    explicit TfrmP2PDownload(QWidget *parent = nullptr);
    ~TfrmP2PDownload() override;

    // A hand-over record arrived (from a later start, or our own start argument).
    void WMCopyData(const QByteArray &record);
    qintptr handleMessage(uint msg, const QVariant &wParam, const QVariant &lParam) override;

    // Operations other parts call.
    void PlayFromDefaultList(const TObjList<TTrack> *list, const QString &trackId);
    void PlayFromPanelList(int kind, const TObjList<TTrack> *list, const QString &trackId);
    void ShowPanel(QWidget *panelOrChild);
    void ShowHintText(const QString &text);

    // State, for the windows around and for tests.
    int CurrentView() const { return m_currentView; }
    int PlayingView() const { return m_playingView; }
    bool TopLevel() const { return m_topLevel; }
    bool Sliding() const;
    int HandOverCount() const { return m_handOvers; }
    QString PlayingText() const { return m_playingText; }
    int PlayingRow() const { return m_playingRow; }
    TMusicTopics *Topics() const { return m_topics.get(); }
    TfraPlayer *Player() const { return fraPlayer; }
    TDefaultPalyList *DefaultList() const { return m_defaultList.get(); }
    TTreeListRows *Rows() const { return m_rows.get(); }
    QSystemTrayIcon *TrayIcon() const { return m_tray; }
    THintInfo *Hint() const { return m_hint; }
    QAction *Action(QMenu *menu, const QString &name) const;
    // The edges a press at this point of the window resizes (none in the middle).
    Qt::Edges ResizeEdges(QPoint windowPos) const;
    // The track handed over with UM_ADDDEFAULTTRACK when the message carries none itself.
    TTrack PendingTrack;
    bool PendingPlay = false;

    // Controls, by their names.
    QWidget *glsContent;
    QWidget *glsHeader;
    TSkinImage *imgHeaderBG, *imgIcon;
    QLabel *lblName;
    TSkinImage *btnLogin, *btnQuestion, *btnDown, *btnMini, *btnClose;
    TfraPlayer *fraPlayer;
    QWidget *glsTabPage;
    TSkinImage *imgTabBarBG, *imgMenuBarBG;
    TSkinImage *imgDefPlayList, *imgMyMusic;
    TExImage *imgDefautPlayList, *imgMyMusics;
    TEffectImage *btnMyPlayList, *btnMyAlbumn;
    QLabel *labMenuList, *labMenuFav, *labReturn, *lblShowCaption;
    TSkinImage *btnTurnBack, *imgMenuPlayingIcon, *imgSubMenuPlayingIcon;
    QWidget *pnlCenter;
    QTreeWidget *cxTLDLList;
    QWidget *AlbumView;
    QWidget *glsMusicBox;
    TSkinImage *ImgSearch, *PBtnSearch;
    QLineEdit *EdtSearchInfo;
    TBoolImage *imgMusicBoxBtn;
    QWidget *glsBottom;
    QLabel *lbl1;
    QMenu *pmMusicList, *pmMFavial, *pmLL, *pmHelp;
    QTimer tmrFrmView, tmrShowInfo, TimerReport, tmrLogin;

public Q_SLOTS:
    void SelectTab(int kind);
    void btnMyPlayListClick();
    void btnMyAlbumnClick();
    void btnTurnBackClick();
    void pmMPlayingClick();
    void pmMDeleteClick();
    void pmMDownLoadClick();
    void miCreatePLClick();
    void miSettingClick();
    void miLogoutClick();
    void miExitClick();
    void btnMiniClick();
    void btnCloseClick();
    void btnMusicBoxClick();
    void PBtnSearchClick();
    void tmrLoginTimer();
    void tmrShowInfoTimer();
    void TimerReportTimer();
    // Opens the track list menu as it would open at a point of the list's viewport.
    void PopupAt(QPoint viewportPos);

Q_SIGNALS:
    void HandOverReceived(const QString &text);
    // The centre has settled after a tab, sub-tab, open or return (the slide ended).
    void ViewSettled();
    // A list's tracks were shown.
    void ListShown(int rows);
    // A message box was shown (its text).
    void MessageShown(const QString &text);
    // The delete confirmation is about to be asked (its kind).
    void DeleteConfirmAsked(int kind);
    // "退出" was chosen: the program ends when the message loop next runs.
    void ExitRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The steps of eventFilter: resizing and moving the frameless window by its edges and
    // header, the clickable tabs and labels, the list's keys. True when the event is used up.
    bool FrameMouse(QWidget *w, QMouseEvent *me);
    void ShowResizeCursor(QWidget *w, Qt::Edges edges);
    void ControlMouse(QObject *watched, QMouseEvent *me);
    bool ListKey(QKeyEvent *ke);
    // Construction (ufrmP2PDownload.cpp).
    void BuildHeader();
    void BuildTabs();
    void BuildCenter();
    void BuildBottom();
    void BuildMenus();
    void BuildTray();
    void BuildShortcuts();
    void PlayOrPause();
    void FocusSearch();
    void Layout();
    void LayoutTabs();
    void WatchForResize(QWidget *root);
    void PlaceWindows();
    // Puts the windows where they were at the last exit; false when there is no such place.
    bool PlaceAsLeft();
    void SaveSessionState();
    void ShowMessageBox(const QString &text);
    // Messages about data files, gathered while a box is pending so that several bad files
    // found at start make one box, not a stack of them.
    void QueueDataMessage(const QString &text);
    void ShowDataMessages();
    void ShowUserState();
    void ShowEverything();

    // Views and lists (ufrmP2PDownloadViews.cpp).
    void SubTab(int view);
    void ShowButtons(bool visible);
    void ShowList();
    void AddTrackRow(const TTrack &track, int row, bool playing);
    void SetRowStatus(int row, bool playing);
    void SetPlayingMarker(int view, bool show);
    void RefreshPlayingMarks();
    void StartSlide();
    void SlideStep(int step);
    void SlideEnded();
    void TabPictures(int kind);
    void TabMouse(TExImage *tab, bool down);
    void AlbumViewShowKind(int kind, bool force);
    void AlbumViewMarkPanel(TAlbumPanel *panel);
    void ForgetUserLists();
    const TObjList<TTrack> *CurrentTracks() const;
    bool CurrentIsPlayList() const;

    // Commands (ufrmP2PDownloadCommands.cpp).
    void MusicListPopup(QPoint viewportPos, QPoint globalPos);
    void RebuildFavialMenu();
    void AddSelectionToPlayList(int index);
    void OnPlayListCreated(const QString &id, const QString &title, const QString &description);
    void OnTracksAdded(const QString &playListId, const QList<TTrack> &tracks);
    void OnTracksDeleted(const QString &playListId, const QString &trackIds);
    void DownloadRows();
    void StartHotSongs(bool play);
    void ListChanged(int what);
    void AutoPlayFirst();

    WindowChannelReceiver *m_channel;
    QPointer<TAddHotSongThread> m_hotSongs;
    TMagnetic *m_magnet = nullptr;
    THintInfo *m_hint = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    // Looks for a tray that was not there at the start.
    QTimer m_trayWatch;
    static constexpr int TrayLookMs = 2000;
    QVariantAnimation *m_slide = nullptr;
    std::vector<std::unique_ptr<TMyButton>> m_buttons;
    std::unique_ptr<LResourceService> m_local;
    std::unique_ptr<TTreeListRows> m_rows;
    std::unique_ptr<TDefaultPalyList> m_defaultList;
    std::unique_ptr<TMusicTopics> m_topics;
    std::unique_ptr<TStatistics> m_statistics;

    bool m_topLevel = true;
    void *m_currentList = nullptr;
    QPointer<TAlbumPanel> m_currentPanel;
    int m_currentPanelKind = 0;
    QString m_playingText;
    int m_playingRow = -1;
    int m_currentView = ViewDefault;
    int m_playingView = ViewDefault;
    int m_handOvers = 0;
    QStringList m_dataMessages;
    bool m_dataMessagesPending = false;
    bool m_shownOnce = false;
    bool m_exiting = false;
    bool m_titlePressed = false;
    bool m_albumSignedIn = false;
    int m_tabBarHeight = 26;
};
