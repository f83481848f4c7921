#pragma once
// "My music" inside the main window: a scrolling grid of panels, one per list, for the
// user's play lists (kind 1) and collected albums (kind 2), and, when asked, topics (3),
// hot albums (4) and charts (5). It loads each kind in the background, shows sign-in and
// empty-state pictures when there is nothing to show, and carries the panel menu's
// commands (play, create, rename, delete, collect, save as a play list, synchronise).
#include "client/webapi/uLyranoPO.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class LResourceService;
class QAction;
class QMenu;
class QPushButton;
class QScrollArea;
class TAlbumPanel;
class TDefaultPalyList;
class TPictureLoaderThread;
class TShowInfoLoaders;
class TSkinImage;

// Layout values shared with the track list controller: how many 60-pixel rows fit the
// box (5 at start), the panel width when they all fit (280) and when a scroll bar is
// needed (270).
int &RowsThatFit();
int &WideWidth();
int &NarrowWidth();

class TfrmAlbumView : public QWidget {
    Q_OBJECT
public:
    static constexpr int RowHeight = 60;
    static constexpr int ButtonWidth = 90;
    static constexpr int ButtonHeight = 22;

    // Opens the list behind a panel (the main window's track list).
    using PanelEvent = std::function<void(TAlbumPanel *)>;
    // Plays a list: kind 1 a play list (the TPlayList itself), kind 2 a collected album's
    // tracks; the track to start with, empty for the first.
    using PlayEvent = std::function<void(int kind, TTrackList *list, const QString &trackId)>;

    explicit TfrmAlbumView(QWidget *parent = nullptr);
    ~TfrmAlbumView() override;

    // Shows a kind (1..5; any other number leaves the grid empty). Nothing happens when the
    // kind is shown already unless forced; otherwise the panels go, the loading picture
    // shows and the kind's loader runs (or is resumed), while loaders of other kinds are
    // held where they are.
    void ShowAlbumKind(int kind, bool force);
    int View() const { return m_view; }
    // Frees the panels and hides every state (a sign-out, before the kind is shown again).
    void Clear();
    // The kind whose grid is being built right now, 0 when none.
    int BuildingKind() const { return m_building; }

    // Given to every panel, present and future.
    void SetPanelOpen(PanelEvent handler);
    void SetPlayCallback(PlayEvent handler);
    // The sign-in button of the signed-out state.
    void SetLoginHandler(std::function<void()> handler);
    // Where kinds 3 to 5 are played (their tracks are added, the first one playing).
    void SetDefaultList(TDefaultPalyList *list) { m_defaultList = list; }
    void SetLocalResources(LResourceService *local) { m_localResources = local; }

    // Marks the panel's list as playing (kinds 1 and 2); nullptr clears every mark.
    void MarkPanel(TAlbumPanel *panel);
    QString MarkedList() const { return m_markedList; }

    // One page of the box: up for a positive direction (wheel forward), down otherwise.
    void ScrollPage(int direction);

    const QList<TAlbumPanel *> &Panels() const { return m_panels; }
    TShowInfoLoaders &Loaders() { return *m_loaders; }
    TAlbumPanel *SelectedPanel() const;
    void SelectPanel(TAlbumPanel *panel);
    // The state picture shown in the centre ("loading.png", "text_listLogin.png", ...),
    // empty when hidden.
    QString StatePicture() const;

    // Which items of the panel menu show, by object name, for a panel under the menu's
    // point (or none), a kind and the sign-in state.
    static QHash<QString, bool> MenuVisibility(bool panel, int kind, bool signedIn);
    // Prepares the menu for a panel (selected first) or for the empty part of the box.
    void pmAlbPopup(TAlbumPanel *panel);

    // Controls, by their names.
    QScrollArea *scrlbxView;
    TSkinImage *imgMaskBG, *imgMask, *btnPL;
    QWidget *pnlCC;
    QPushButton *btnLogin, *btnNoUse, *btnViewHotalbum, *btnViewhotmusic;
    TSkinImage *imgLoad;
    QMenu *pmAlb;
    QAction *miViewDetail, *N1, *miPlay, *miAddToPL, *N2, *miDownLoad, *N3, *miCreatePL, *miRNMyPL, *miDel,
        *miFaiva, *miFaivTo, *N4, *miReload;
    QTimer tmrShowAlbum;

public Q_SLOTS:
    void miViewDetailClick();
    void miPlayClick();
    void miCreatePLClick();
    void miRNMyPLClick();
    void miDelClick();
    void miFaivaClick();
    void miFaivToClick();
    void miReloadClick();
    void btnNoUseClick();
    void btnViewHotalbumClick();
    void btnViewhotmusicClick();

Q_SIGNALS:
    // A kind's grid (or its sign-in, empty or error state) is on screen.
    void GridShown(int kind);
    // A message box is about to show this text.
    void MessageShown(const QString &text);
    // A command that talks to the server has finished (create, rename, delete, collect,
    // save as a play list), with the server's result code.
    void CommandFinished(const QString &command, int result);
    // A play list (kind 1) or a collected album's track list (kind 2) is about to be freed
    // after its deletion: whoever plays from it lets go of it now.
    void ListRemoving(int kind, TTrackList *list);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    // Up and Down choose a panel, Enter opens it, Delete deletes it, the menu key (or
    // Shift+F10) opens the panel menu.
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The steps of miDelClick: the question, then the record dropped from the panels and the
    // user's lists once the service has deleted it.
    bool ConfirmDelete();
    void DeletedOnServer(int kind, const QString &id);
    void DropDeletedRecord(int kind, const QString &id, void *record);
    void BuildForm();
    void BuildMenu();
    void ShowState(const QString &picture, QWidget *button1 = nullptr, QWidget *button2 = nullptr);
    void HideState();
    void CentreState();
    void FreePanels();
    void DetachHover();
    void LoaderEnded(int kind);
    void tmrShowAlbumTimer();
    void BuildGrid(int kind);
    TAlbumPanel *NewPanel(int kind, int index, int width);
    void FitWidths();
    void PictureArrived(const QString &localPath);
    void CoverHover(TAlbumPanel *panel);
    void PlayPanel(TAlbumPanel *panel, bool report);
    // Runs `then` once the panel's record has its tracks (loading them when needed), as
    // long as the record is still listed then.
    void WithTracks(TAlbumPanel *panel, std::function<void()> then);
    void RemovePanel(TAlbumPanel *panel);
    void Message(const QString &text, const QString &title = QStringLiteral("提示"));
    // Runs a server call off the window's thread; `done` gets its result back here.
    void OffThread(std::function<int()> work, std::function<void(int)> done);

    int m_view = 0;
    int m_building = 0;
    std::unique_ptr<TShowInfoLoaders> m_loaders;
    QSet<int> m_awaiting; // kinds whose loader end is awaited
    TPictureLoaderThread *m_pictures = nullptr;
    QWidget *m_grid = nullptr;
    QList<TAlbumPanel *> m_panels;
    QPointer<TAlbumPanel> m_hovered;
    QString m_statePicture;
    QString m_markedList;
    int m_markedKind = 0;
    bool m_resizePending = false;
    PanelEvent m_onPanelOpen;
    PlayEvent m_onPlay;
    std::function<void()> m_onLogin;
    TDefaultPalyList *m_defaultList = nullptr;
    LResourceService *m_localResources = nullptr;
};
