#pragma once
// The track list controller behind the music library's content area: it owns the
// download manager, shows the download list with live state pictures and speed texts,
// runs the download commands, and shows the catalogue kinds (topics, hot albums, charts,
// search results) as a grid of panels or as a track list, with the commands on them.
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/uListModels.h"
#include "client/webapi/uShowInfoThread.h"

#include <QLabel>
#include <QMenu>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QScrollArea>
#include <QSet>
#include <QTreeView>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LResourceService;
class PListService;
class QWidget;
class TActorMusic;
class TAlbumPanel;
class TDefaultPalyList;
class TDLItem;
class TDownloadManagerService;
class TSharing;
class TExtractDLItemInfo;
class TNRLService;
class TPictureLoaderThread;

// Held while a tree list of the client is refilled; the main window takes the same lock.
// Everything that refills runs on the user-interface thread, so one recursive lock of the
// process stands in for a lock shared between processes.
QRecursiveMutex &TreeListLock();

// The report module of a view kind ("04" topics ...), empty for none.
QString ViewModule(int view);

// The speed text of a rate in bits per second: above 8192 in kilobytes per second with
// two decimals, below 1 "0b/s", else whole bytes per second.
QString SpeedText(double rate);

class TMusicTopics : public QObject {
    Q_OBJECT
public:
    enum : int {
        ViewTopics = 3,
        ViewHotAlbums = 4,
        ViewCharts = 5,
        ViewDownloads = 6,
        ViewTrackSearch = 8,
        ViewAlbumSearch = 9,
        ViewArtistSearch = 10,
    };
    static constexpr int MaxTracksPerCommand = 100;
    static constexpr int PanelWidth = 496;
    static constexpr int PanelPitch = 60;

    explicit TMusicTopics(LResourceService *localResources, QObject *parent = nullptr);
    ~TMusicTopics() override;

    int View = 0;
    int BuildingView = 0;
    bool StopFill = false;
    bool ListShown = false;
    QPointer<TAlbumPanel> OpenPanel;
    QModelIndex ClickedRow;
    LResourceService *LocalResources;
    // The default play list the play commands go to; without one they do nothing.
    TDefaultPalyList *DefaultList = nullptr;
    std::function<void(const QString &)> OnHint;
    // A message box; the window sets it.
    std::function<void(const QString &)> ShowMessage;
    // The delete confirmation: 0 cancel, 1 keep the files, 2 delete them. Unset, deletion
    // keeps the files without asking.
    std::function<int()> ConfirmDelete;
    // Brings the music library window to the front (a download arrives from outside).
    std::function<void()> BringToFront;
    // The play-list title and description dialog (see ShowPlayListInfo); unset, the
    // dialog opens over the list.
    std::function<QString(bool isNew, QString &description, const QString &info, const QString &title)>
        AskPlayListInfo;

    TDownloadManagerService *Manager() const { return m_manager.get(); }
    // The sharing companion; started by the program (not by every window that builds
    // this controller), ended with it.
    TSharing &Sharing() const { return *m_sharing; }
    PListService *PeerDirectory() const { return m_peers.get(); }
    TNRLService *Neighbours() const { return m_neighbours.get(); }
    TActorMusic *ArtistPanel() const { return m_artist; }
    const QList<TAlbumPanel *> &Panels() const { return m_panels; }
    TDownloadListModel *DownloadModel() const { return m_downloads; }
    TTrackListModel *TrackModel() const { return m_tracks; }
    TListHeader &Header() { return m_header; }
    TShowInfoLoaders &Loaders() { return *m_loaders; }
    TPictureLoaderThread *PictureLoader() const { return m_pictures; }

    // The controls the music library window lends: its list, its panel box, its panel
    // menu, the play button shown over a hovered cover and the loading picture, and the
    // mask laid over a hovered cover (its background and the clickable picture on it).
    void SetControls(QTreeView *list, QScrollArea *box, QMenu *panelMenu, TSkinImage *playButton,
                     QWidget *loading, TSkinImage *maskBackground = nullptr, TSkinImage *mask = nullptr);
    // The panel whose cover the mask is over, or null.
    TAlbumPanel *MaskedPanel() const;
    // The window goes away: its panels go with it and nothing lent is touched again.
    void ReleaseControls();
    QTreeView *List() const { return m_list; }
    QScrollArea *Box() const { return m_box; }

    // Download side.
    void ShowDownloadList();
    void BindDownloadRow(TDLItem *item, TDownloadRow *row);
    // Takes the item's name, artist and duration into its row; true when they changed.
    bool RefreshItemNames(TDownloadRow *row, TDLItem *item);
    void RefreshItemRow(void *row, TDLItem *item);
    void RefreshAllRows();
    bool CheckDownloads();
    void AddByRid(const QString &rid);
    void OnItemDetails(TExtractDLItemInfo &worker);
    // Mode 3 downloads again; any other mode downloads the selected rows of the view.
    void DownloadSelected(int mode);
    void ContinueSelected();
    void StopSelected();
    void DeleteSelected();
    void OpenFolder();
    // Sends the download menu states for the row (none: an invalid index).
    void DownloadMenuStates(const QModelIndex &row);
    // RIDs asked for whose details are still being fetched.
    bool Holds(const QString &rid) const;

    // Catalogue side.
    void ShowKind(int kind, bool forced = false);
    void OpenPanelList(TAlbumPanel *panel);
    void ShowTracks(const std::vector<TTrack *> &tracks);
    // A track search without tracks says in the list whether nothing came or nothing matched.
    void ShowSearchNote(bool noTracks, int error);
    void ShowArtistPanel(QWidget *parent);
    void HideArtistPanel();
    void Search(const QString &keyword, int pageSize, bool newSearch, bool redisplay, int kind, int page);
    void SelectPanel(TAlbumPanel *panel);
    TAlbumPanel *SelectedPanel() const;
    void ApplyPanelWidths();

    // Commands.
    void AddSelectionToDefault(int tag);
    void PlayRow(const QModelIndex &row);
    void PlayPanel(TAlbumPanel *panel);
    void AddPanelToDefault(TAlbumPanel *panel, bool play, bool fromMenu);
    void CollectAlbum(TAlbumPanel *panel);
    void PanelMenuStates(TAlbumPanel *panel);
    void TrackMenuStates(QMenu *menu, const QModelIndex &row);

    bool FirstActivity(const QString &value = {});

    // Play-list commands (signed in). The submenu gets one item per user play list
    // above its last `keep` items (the separator and "新建歌单").
    void FillPlayListMenu(QMenu *submenu, int keep = 2);
    void AddSelectionToPlayList(int index);
    void NewPlayListFromSelection();
    void SavePanelAsPlayList(TAlbumPanel *panel);
    // The selected rows as tracks (download rows give their item's fields).
    QList<TTrack> SelectedTracks() const;

    // The rows of the list that are selected, in list order.
    QList<int> SelectedRows() const;

Q_SIGNALS:
    // The content of a view has been built (panels or tracks); for the window and tests.
    void ContentShown(int view);
    // A panel's track list has been filled.
    void TracksShown(int count);
    // A play-list worker has ended and its result is in the user's lists.
    void PlayListWorkDone(int result);

private:
    void Hint(const QString &text);
    void Message(const QString &text);
    void RefreshItemTexts(TDownloadRow *row, TDLItem *item);
    void FreePanels();
    void LoaderEnded(int kind, quint64 generation);
    void BuildPanels(int kind);
    TAlbumPanel *NewPanel(int index);
    void PictureArrived(const QString &localPath);
    void ShowList(bool list);
    // The tracks of a panel's record, and whether they are there.
    std::vector<TTrack *> PanelTracks(TAlbumPanel *panel, bool *loaded = nullptr) const;
    // Runs `then` once the panel's record has its tracks (loading them when needed).
    void WithPanelTracks(TAlbumPanel *panel, std::function<void()> then);
    void SaveDefaultList();
    void AddChartToDefault(TAlbumPanel *panel);
    QString AskForPlayList(bool isNew, QString &description, const QString &info, const QString &title);

    std::unique_ptr<PListService> m_peers;
    std::unique_ptr<TNRLService> m_neighbours;
    std::unique_ptr<TSharing> m_sharing;
    std::unique_ptr<TDownloadManagerService> m_manager;
    std::unique_ptr<TShowInfoLoaders> m_loaders;
    TPictureLoaderThread *m_pictures = nullptr;
    TActorMusic *m_artist = nullptr;
    QList<TAlbumPanel *> m_panels;
    TListHeader m_header;
    TDownloadListModel *m_downloads;
    TTrackListModel *m_tracks;
    QPointer<QTreeView> m_list;
    QPointer<QScrollArea> m_box;
    QPointer<QWidget> m_grid;
    QPointer<QMenu> m_panelMenu;
    QPointer<TSkinImage> m_playButton;
    QPointer<QWidget> m_loading;
    QPointer<TSkinImage> m_maskBG;
    QPointer<TSkinImage> m_mask;
    // Says, in the track list, why a search shows no tracks.
    QPointer<QLabel> m_searchNote;
    // Items whose details are being fetched, owned here until they join the manager.
    std::vector<std::unique_ptr<TDLItem>> m_pending;
    QSet<int> m_awaiting; // kinds whose loader end is awaited
    // A search asked for while another one is still out: the loader thread reads the
    // search list's keyword and paging, so they change only once it has ended.
    struct PendingSearch {
        QString keyword;
        int pageSize, kind, page;
        bool newSearch;
    };
    std::optional<PendingSearch> m_pendingSearch;
    bool SearchRunning() const;
    quint64 m_generation = 0;    // raised with every search
    quint64 m_searchStarted = 0; // the generation the running search loader serves
};
