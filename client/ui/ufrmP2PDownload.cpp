/*
 * Builds and runs the player's main window. The constructor makes the widgets first, then the
 * services, and joins player, default list, album view and library window by callbacks and plain
 * pointers, so the destructor has to take them apart in a fixed order. Layout() places the
 * children at each resize, and the visible library window follows moves and resizes. The first
 * show restores the last session, and the destructor stores it before anything is torn down. Mouse
 * and key events of the child widgets pass through eventFilter(), which serves the frame, the tabs
 * and the list. Closing hides or minimises the window; miExitClick() ends the program.
 */
#include "client/ui/ufrmP2PDownload.h"

#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/app/uDesktopNotify.h"
#include "client/app/uMessages.h"
#include "client/app/uStartup.h"
#include "client/app/uTraceM.h"
#include "client/download/DownloadManagerService.h"
#include "client/p2p/LocalResourceService.h"
#include "client/p2p/uStoreFrame.h"
#include "client/player/uDefaultList.h"
#include "client/player/uMprisService.h"
#include "client/ui/player/uPlayer.h"
#include "client/ui/player/uTreeListRows.h"
#include "client/ui/skin/uEffectImage.h"
#include "client/ui/skin/uExBoolImage.h"
#include "client/ui/skin/uExImage.h"
#include "client/ui/skin/uHintInfo.h"
#include "client/ui/skin/uMagnetic.h"
#include "client/ui/skin/uMyButton.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/uDialogCommon.h"
#include "client/ui/uListModels.h"
#include "client/ui/uNotifyBinding.h"
#include "client/ui/ufrmAlbumView.h"
#include "client/ui/ufrmMusicLibraiy.h"
#include "client/webapi/uPlayListWorkers.h"
#include "client/webapi/uStatistics.h"
#include "client/webapi/uUserInfo.h"
#include "platform/WindowChannel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTreeWidget>
#include <QVariantAnimation>
#include <QWindow>
#include <algorithm>
#include <functional>

namespace {

// The font is set before adjustSize(), which fits the label to its text. A later setText() needs
// another adjustSize(), as ShowUserState() does for lblName.
QLabel *label(QWidget *parent, const QString &text, int x, int y, unsigned colour, int pointSize = 9)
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

// An empty file name leaves the picture blank for a later LoadPicture(): imgMenuBarBG is made so
// and gets its image in showEvent().
TSkinImage *picture(QWidget *parent, const QString &file, int x, int y, int w, int h, bool stretch = false)
{
    auto *p = new TSkinImage(parent);
    if (!file.isEmpty())
        p->LoadPicture(file);
    p->SetStretch(stretch);
    p->setGeometry(x, y, w, h);
    return p;
}

// The prompt is real text in the field, not a placeholder, and is recognised by comparing the
// whole string. The field has to be filled from this constant, or the clearing and the check for
// an empty search no longer work.
const QString SearchPrompt = QStringLiteral("搜索歌曲，歌手或专辑");

} // namespace

// ---- hand-over ----

bool THandOver::StartsDownload() const
{
    // The text T5,x,1 starts no download, while T5,x,2 and T5,x,y do, the last because
    // ParseHandOver() takes a flag that is not a number as 0.
    return !TrackID.isEmpty() && Flag != 1;
}

// Splits a text at commas or blanks; double quotes keep both inside an item. The text a, "b ""c"""
// d gives three items: a, then b "c", then d. Two commas in a row give an empty item between them,
// and an empty or blank text gives an empty list.
QStringList SplitCommaText(const QString &text)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Counts any character up to the space as blank, tabs and line ends included. The bounds test
    // comes first, so it can be asked about the position just past the end.
    auto blank = [&](qsizetype at) { return at < n && text.at(at).unicode() <= ' '; };
    while (blank(i))
        ++i;
    while (i < n) {
        QString item;
        if (text.at(i) == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (text.at(i) == QLatin1Char('"')) {
                    // Two quotes in a row inside a quoted item stand for one quote character; a
                    // single one closes the item. If the closing quote is absent, the item runs to
                    // the end of the text.
                    if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text.at(i++);
            }
        } else {
            while (i < n && text.at(i) != QLatin1Char(',') && !blank(i))
                item += text.at(i++);
        }
        items << item;
        while (blank(i))
            ++i;
        // The comma is optional: after a blank or a closing quote the next item starts without
        // one. Skipping it also keeps the loop moving, since an item that begins at a comma has
        // read no character.
        if (i < n && text.at(i) == QLatin1Char(',')) {
            ++i;
            while (blank(i))
                ++i;
            if (i == n)
                items << QString(); // a trailing comma leaves an empty last item
        }
    }
    return items;
}

// With exactly three items the first is the id and the third the flag, and the middle one is not
// used. With another count the first item alone is taken and Flag keeps its initial value. An
// empty text leaves the whole result as constructed.
THandOver ParseHandOver(const QString &text)
{
    THandOver h;
    const QStringList items = SplitCommaText(text);
    if (items.size() == 3) {
        h.TrackID = items.at(0);
        bool ok = false;
        const int flag = items.at(2).toInt(&ok);
        h.Flag = ok ? flag : 0;
    } else if (!items.isEmpty()) {
        h.TrackID = items.at(0);
    }
    return h;
}

// ---- creation and destruction ----

TfrmP2PDownload::TfrmP2PDownload(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_channel(new WindowChannelReceiver(this))
{
    // Has to be set before listen() is called further down, which uses windowTitle() as the name
    // of the channel.
    setWindowTitle(QLatin1String(Startup::MainWindowTitle));
    setMinimumSize(FormWidth, FormHeight);
    resize(FormWidth, FormHeight);
    setFocusPolicy(Qt::NoFocus);

    // Workers and other units post to the window from here on.
    MainWindowHandle = this;
    m_magnet = new TMagnetic(this);

    glsContent = new QWidget(this);
    LibraryFill(glsContent);
    // The order of these calls matters: fraPlayer sits between header and tabs, m_rows later wraps
    // the tree made in BuildCenter(), and BuildTray() takes pmLL from BuildMenus() as its context
    // menu.
    BuildHeader();
    fraPlayer = new TfraPlayer(glsContent);
    fraPlayer->move(0, 26);
    BuildTabs();
    BuildCenter();
    BuildBottom();
    BuildMenus();
    BuildTray();

    ClientConfig().LocalAddress = LocalIpAddress();
    m_local = std::make_unique<LResourceService>();
    SetLocalResourceInstance(m_local.get());

    m_rows = std::make_unique<TTreeListRows>(cxTLDLList);
    m_defaultList = std::make_unique<TDefaultPalyList>();
    // The pointers given to the default list and to m_topics do not own what they point to. The
    // destructor therefore frees m_topics before m_defaultList, while m_local stays until the
    // members themselves are destroyed.
    m_defaultList->LocalResources = m_local.get();
    m_defaultList->TreeList = m_rows.get();
    m_defaultList->OnPlay = [this](const TDefaultPalyList::TTrackList *list, const QString &trackId) {
        PlayFromDefaultList(list, trackId);
    };

    // The album view was made in BuildCenter(), before the default list existed, so it gets the
    // list and the local resources here.
    static_cast<TfrmAlbumView *>(AlbumView)->SetDefaultList(m_defaultList.get());
    static_cast<TfrmAlbumView *>(AlbumView)->SetLocalResources(m_local.get());
    m_hint = new THintInfo(QString(), this);
    m_topics = std::make_unique<TMusicTopics>(m_local.get());
    m_topics->DefaultList = m_defaultList.get();
    m_topics->OnHint = [this](const QString &text) { ShowHintText(text); };
    m_topics->Manager()->LoadList();
    // The library window works on this same m_topics object, so it is created after it and has to
    // be freed before it.
    CreateMusicLibrary(this, m_topics.get());
    MusicLibrary()->Magnet = m_magnet;
    connect(MusicLibrary(), &TfrmMusicLibraiy::MessageShown, this, &TfrmP2PDownload::MessageShown);

    TPlayerEngineSettings engineSettings;
    // Trimmed, so that blanks around a value in the settings do not become part of the output or
    // device name.
    engineSettings.audioOutput = ClientConfig().AudioOutput.trimmed();
    engineSettings.audioDevice = ClientConfig().AudioDevice.trimmed();
    engineSettings.levelLoudness = ClientConfig().LevelLoudness;
    engineSettings.equalizerGains = ClientConfig().EqualizerGains;
    // Beside the lists, as small as they are: one line per track measured.
    engineSettings.loudnessCacheFile = DataFolder() + QStringLiteral("Loudness.ini");
    fraPlayer->InitPlayer(this, engineSettings);
    // The player sounds and steps as the user left it at the last exit.
    fraPlayer->SetVolumeLevel(ClientConfig().SessionVolume, ClientConfig().SessionMuted);
    fraPlayer->SetPlayMode(ClientConfig().SessionPlayMode);
    connect(fraPlayer->Engine(), &TPlayerEngine::UserHint, this, &TfrmP2PDownload::ShowHintText);
    // A track the player gave up on is marked in its row with the reason, and the hint bar
    // says which one and why; when the whole list has failed it says the player stopped.
    m_defaultList->FailureOf = [this](const QString &trackId) {
        // The queue's failures count for the default list while the player is on that very list,
        // which the comparison of addresses tells. When another list plays, a failed track with
        // the same id leaves no mark here.
        return fraPlayer->TrackQueue() == &m_defaultList->Tracks() ? fraPlayer->Queue()->FailureOf(trackId)
                                                                   : QString();
    };
    connect(fraPlayer->Queue(), &TPlayQueue::TrackFailed, this,
            [this](int index, const QString &, const QString &reason) {
                // The index is checked against the list the player has now. Without a list, or
                // with an index past its end, the hint leaves out the track's name.
                const TTrack *t = fraPlayer->TrackQueue() && index < fraPlayer->TrackQueue()->Count()
                                      ? fraPlayer->TrackQueue()->Items(index)
                                      : nullptr;
                ShowHintText(
                    (t ? t->TrackName + QStringLiteral(" 无法播放：") : QStringLiteral("无法播放：")) +
                    reason);
                RefreshPlayingMarks();
            });
    connect(fraPlayer->Queue(), &TPlayQueue::QueueFailed, this, [this](const QString &text) {
        // Nothing plays now: no row keeps the playing mark over its failure.
        m_playingRow = -1;
        ShowHintText(text);
        RefreshPlayingMarks();
    });
    connect(fraPlayer, &TfraPlayer::ShowLyric, this, &::ShowLyric);
    connect(fraPlayer, &TfraPlayer::LyricPosition, this, &::LyricPosition);
    // Media keys, desktop media widgets and playerctl steer the player through the bus;
    // without a session bus this stays quiet.
    auto *mpris = new TMprisService(fraPlayer->Queue(), this);
    mpris->Start();
    connect(mpris, &TMprisService::RaiseRequested, this, &TfrmP2PDownload::ShowEverything);
    // Desktop notifications of a started track and of a download that arrived or gave up;
    // the options dialog switches each kind.
    new TNotifyBinding(new TDesktopNotifier(this), fraPlayer->Queue(), m_topics->Manager(), this);

    tmrFrmView.setSingleShot(true);
    tmrFrmView.setInterval(10);
    tmrShowInfo.setSingleShot(true);
    tmrShowInfo.setInterval(50);
    // Ten minutes, and the one timer of these four that repeats. The others are single-shot and
    // have to be started each time they are needed, as showEvent() does with tmrLogin.
    TimerReport.setInterval(600000);
    tmrLogin.setSingleShot(true);
    tmrLogin.setInterval(600);
    connect(&tmrFrmView, &QTimer::timeout, this, &TfrmP2PDownload::StartSlide);
    connect(&tmrShowInfo, &QTimer::timeout, this, &TfrmP2PDownload::tmrShowInfoTimer);
    connect(&TimerReport, &QTimer::timeout, this, &TfrmP2PDownload::TimerReportTimer);
    connect(&tmrLogin, &QTimer::timeout, this, &TfrmP2PDownload::tmrLoginTimer);

    // 2 is the tab of the default list and 1 that of "my music", as connected in BuildTabs().
    SelectTab(2);
    // Message boxes and dialogs open over the window they belong to.
    CentreDialogsOnTheirWindows();

    m_statistics = std::make_unique<TStatistics>(true, ClientConfig().System.Statistics);
    // Registered before the first report below. The reporter is a plain pointer to an object owned
    // here, so the destructor withdraws it before m_statistics is freed.
    SetStatisticsReporter(m_statistics.get());
    ReportStatistics(QStringLiteral("02"), QStringLiteral("14"), QStringLiteral("027"));
    // Asked before the value is set to 0 below; the other way round the report of the first
    // activity could be lost.
    if (m_topics->FirstActivity())
        ReportStatistics(QStringLiteral("02"), QStringLiteral("17"), QStringLiteral("030"));
    m_topics->FirstActivity(QStringLiteral("0"));
    TimerReport.start();

    Layout();
    // Walks the children that exist now, so it comes after the whole form is built; a widget added
    // later is not watched for resizing unless it is passed in too.
    WatchForResize(this);
    // A later start finds us by our title and hands its argument over.
    m_channel->listen(windowTitle(), [this](const QByteArray &record) { WMCopyData(record); });
    // Once the window is up: what was found wrong with the settings and the list files
    // while it was being built (and later) is shown over it, naming each file.
    QTimer::singleShot(0, this, [this] {
        if (!ConfigProblem().isEmpty())
            QueueDataMessage(ConfigProblem());
        QPointer<TfrmP2PDownload> self(this);
        // The reporter shows nothing itself. The queued call brings the text to the window in a
        // later turn of its event loop, and the guarded pointer is tested again there, since the
        // window may have gone in between.
        StoreFrame::SetErrorReporter([self](const QString &text) {
            if (TfrmP2PDownload *w = self.data())
                QMetaObject::invokeMethod(
                    w,
                    [self, text] {
                        if (self)
                            self->QueueDataMessage(text);
                    },
                    Qt::QueuedConnection);
        });
    });
}

// Collects texts so that one box shows them together. A text already waiting is dropped, and one
// timer shot serves the whole batch: A, B and A again within one turn of the event loop give a
// single box with A and B.
void TfrmP2PDownload::QueueDataMessage(const QString &text)
{
    if (!m_dataMessages.contains(text))
        m_dataMessages << text;
    if (m_dataMessagesPending)
        return;
    m_dataMessagesPending = true;
    QTimer::singleShot(0, this, &TfrmP2PDownload::ShowDataMessages);
}

void TfrmP2PDownload::ShowDataMessages()
{
    // The flag and the list are reset before the box opens, so a text that comes in while it is up
    // starts a batch of its own instead of being lost.
    m_dataMessagesPending = false;
    const QStringList texts = std::exchange(m_dataMessages, {});
    if (!texts.isEmpty())
        ShowMessageBox(texts.join(QStringLiteral("\n\n")));
}

TfrmP2PDownload::~TfrmP2PDownload()
{
    // Every way out (退出, a signal, the session's end) passes here, with the windows and
    // the player still as the user left them.
    SaveSessionState();
    // What the saves at exit find goes to the log, not to a window that is going.
    StoreFrame::SetErrorReporter({});
    if (m_hotSongs) {
        // The first-start filler hands its tracks to this window: it ends before the window.
        m_hotSongs->Stop();
        // Blocks until the thread has ended, so the request to stop has to come first.
        m_hotSongs->wait();
    }
    if (m_tray)
        m_tray->hide();
    TimerReport.stop();
    tmrLogin.stop();
    tmrShowInfo.stop();
    // Withdrawn first, so that no report is sent to the object while it is being stopped and
    // freed.
    SetStatisticsReporter(nullptr);
    if (m_statistics)
        m_statistics->Stop();
    m_statistics.reset();
    if (m_slide)
        m_slide->stop();
    if (m_magnet)
        m_magnet->Unregister(this);
    // The library window uses m_topics, so it goes before m_topics.reset() below.
    FreeMusicLibrary();
    // The player must not keep a list that goes now.
    fraPlayer->ForgetQueue(m_defaultList->Tracks().Count() >= 0 ? &m_defaultList->Tracks() : nullptr);
    // The tracks on show may belong to another list than the default one, so the player is told to
    // let go of that list too.
    if (const TObjList<TTrack> *list = CurrentTracks())
        fraPlayer->ForgetQueue(list);
    m_topics.reset();
    m_defaultList.reset();
    // A handle that has been set to another window in the meantime is left alone.
    if (MainWindowHandle == this)
        MainWindowHandle = nullptr;
    SetLocalResourceInstance(nullptr);
}

// ---- building the form ----

void TfrmP2PDownload::BuildHeader()
{
    glsHeader = new QWidget(glsContent);
    glsHeader->setObjectName(QStringLiteral("glsHeader"));
    imgHeaderBG = picture(glsHeader, QStringLiteral("MusicBox_Title.png"), 0, 0, 296, 26, true);
    imgHeaderBG->setObjectName(QStringLiteral("imgHeaderBG"));
    imgIcon = picture(glsHeader, QStringLiteral("Main_Icon.png"), 8, 4, 20, 20);
    imgIcon->setCursor(Qt::PointingHandCursor);
    imgIcon->setToolTip(QStringLiteral("鸣岚音乐盒"));
    // lblName and btnLogin start at the same x, 37; ShowUserState() shows one of them and hides
    // the other.
    lblName = label(glsHeader, QStringLiteral("登录"), 37, 6, 16777215, 10);
    QFont bold = lblName->font();
    bold.setBold(true);
    lblName->setFont(bold);
    btnLogin = new TSkinImage(glsHeader);
    btnLogin->setGeometry(37, 3, 40, 20);
    btnLogin->setCursor(Qt::PointingHandCursor);
    btnLogin->setToolTip(QStringLiteral("登录"));
    // Builds a button from one base name and takes the pressed and hovered images from that name
    // with _down and _over added. The TMyButton made for it is kept in m_buttons, so it lives as
    // long as the window's members do.
    auto button = [this](const QString &base, const QString &hint, int x) {
        auto *b = new TSkinImage(glsHeader);
        b->setGeometry(x, 3, 20, 20);
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(hint);
        m_buttons.push_back(std::make_unique<TMyButton>(b, base + QStringLiteral("_down"),
                                                        base + QStringLiteral("_over"), base));
        return b;
    };
    m_buttons.push_back(std::make_unique<TMyButton>(btnLogin, QStringLiteral("btn_signin_down"),
                                                    QStringLiteral("btn_signin_over"),
                                                    QStringLiteral("btn_signin")));
    // The x positions fit a content width of 296. Layout() places the buttons by their distance
    // from the right edge, which gives the same values there: 296 - 86 = 210 for btnQuestion and
    // 296 - 24 = 272 for btnClose. A changed position has to change in both places.
    btnQuestion = button(QStringLiteral("btn_question"), QStringLiteral("意见反馈"), 210);
    btnDown = button(QStringLiteral("btn_menu"), QStringLiteral("设置"), 230);
    btnMini = button(QStringLiteral("btn_mini"), QStringLiteral("最小化"), 251);
    btnClose = button(QStringLiteral("btn_close"), QStringLiteral("关闭窗口"), 272);

    // The address is read at the click and not when the button is built, so a value that has
    // changed since is used.
    connect(imgIcon, &TSkinImage::Click, this,
            [this] { OpenAddress(this, ClientConfig().System.homePageUrl); });
    connect(btnQuestion, &TSkinImage::Click, this,
            [this] { OpenAddress(this, ClientConfig().System.feedbackUrl); });
    connect(btnLogin, &TSkinImage::Click, this, &TfrmP2PDownload::miLogoutClick);
    connect(btnDown, &TSkinImage::Click, this, [this] {
        // Below the button, horizontally at its centre.
        pmLL->popup(btnDown->mapToGlobal(QPoint(btnDown->width() / 2, btnDown->height())));
    });
    connect(btnMini, &TSkinImage::Click, this, &TfrmP2PDownload::btnMiniClick);
    connect(btnClose, &TSkinImage::Click, this, &TfrmP2PDownload::btnCloseClick);
    // The picture covers the title bar, so both are watched to let a drag in FrameMouse() start on
    // either.
    for (QWidget *w : {static_cast<QWidget *>(glsHeader), static_cast<QWidget *>(imgHeaderBG)})
        w->installEventFilter(this);
}

// Each main tab is made of two widgets in the same place: a TExImage as highlight and, made later
// and so lying above it, a TSkinImage for the caption. Both are connected to SelectTab(), so a
// click counts whichever of them gets it.
void TfrmP2PDownload::BuildTabs()
{
    glsTabPage = new QWidget(glsContent);
    LibraryFill(glsTabPage);
    imgTabBarBG = picture(glsTabPage, QStringLiteral("MusicBox_TabBar.png"), 0, 0, 296, 27, true);
    imgMenuBarBG = picture(glsTabPage, QString(), 0, 27, 296, 24, true);
    auto tab = [this](int x, int y) {
        auto *t = new TExImage(glsTabPage);
        t->setGeometry(x, y, 146, 27);
        t->installEventFilter(this);
        return t;
    };
    imgDefautPlayList = tab(1, 0);
    imgMyMusics = tab(149, 1);
    imgDefPlayList = picture(glsTabPage, QString(), 1, 0, 146, 27);
    imgMyMusic = picture(glsTabPage, QString(), 149, 1, 146, 27);
    for (TSkinImage *t : {imgDefPlayList, imgMyMusic}) {
        t->SetCenter(true);
        t->setCursor(Qt::PointingHandCursor);
        t->installEventFilter(this);
    }
    imgDefPlayList->SetTag(10);
    imgMyMusic->SetTag(20);
    connect(imgDefPlayList, &TSkinImage::Click, this, [this] { SelectTab(2); });
    connect(imgDefautPlayList, &TSkinImage::Click, this, [this] { SelectTab(2); });
    connect(imgMyMusic, &TSkinImage::Click, this, [this] { SelectTab(1); });
    connect(imgMyMusics, &TSkinImage::Click, this, [this] { SelectTab(1); });

    // Each of the three states is put together from a left end, a centre and a right end, whose
    // file names are made from one base.
    auto sub = [this](int x) {
        auto *e = new TEffectImage(glsTabPage);
        const QString base = QStringLiteral("SubTab");
        e->LoadPictures(eisNormal, base + QStringLiteral("_L.png"), base + QStringLiteral("_C.png"),
                        base + QStringLiteral("_R.png"));
        e->LoadPictures(eisDown, base + QStringLiteral("_Down_L.png"), base + QStringLiteral("_Down_C.png"),
                        base + QStringLiteral("_Down_R.png"));
        e->LoadPictures(eisUnSelect, base + QStringLiteral("_UnSelect_L.png"),
                        base + QStringLiteral("_UnSelect_C.png"), base + QStringLiteral("_UnSelect_R.png"));
        e->setGeometry(x, 26, 58, 23);
        e->setCursor(Qt::PointingHandCursor);
        return e;
    };
    btnMyPlayList = sub(89);
    btnMyAlbumn = sub(149);
    labMenuList = label(glsTabPage, QStringLiteral("列表"), 105, 30, 16777215);
    labMenuFav = label(glsTabPage, QStringLiteral("专辑"), 166, 30, 13408563);
    btnTurnBack = picture(glsTabPage, QStringLiteral("btn_return.png"), 1, 27, 56, 23);
    btnTurnBack->setToolTip(QStringLiteral("返回"));
    btnTurnBack->setCursor(Qt::PointingHandCursor);
    labReturn = label(glsTabPage, QStringLiteral("列表"), 19, 30, 2250138);
    lblShowCaption = label(glsTabPage, QString(), 60, 31, 2250138);
    QFont bold = lblShowCaption->font();
    bold.setBold(true);
    lblShowCaption->setFont(bold);
    imgMenuPlayingIcon = picture(glsTabPage, QStringLiteral("Icon_tab_playing.png"), 29, 7, 12, 12);
    imgSubMenuPlayingIcon = picture(glsTabPage, QStringLiteral("Icon_list_playing.png"), 158, 32, 14, 14);
    imgSubMenuPlayingIcon->SetStretch(true);
    for (QLabel *l : {labMenuList, labMenuFav, labReturn})
        l->setCursor(Qt::PointingHandCursor);
    connect(btnMyPlayList, &TSkinImage::Click, this, &TfrmP2PDownload::btnMyPlayListClick);
    connect(btnMyAlbumn, &TSkinImage::Click, this, &TfrmP2PDownload::btnMyAlbumnClick);
    connect(btnTurnBack, &TSkinImage::Click, this, &TfrmP2PDownload::btnTurnBackClick);
    // A QLabel has no click signal; the filter passes its mouse events to ControlMouse(), which
    // acts on the release.
    for (QLabel *l : {labMenuList, labMenuFav, labReturn})
        l->installEventFilter(this);
    for (QWidget *w : {static_cast<QWidget *>(btnTurnBack), static_cast<QWidget *>(labReturn),
                       static_cast<QWidget *>(lblShowCaption), static_cast<QWidget *>(imgSubMenuPlayingIcon)})
        w->hide();
}

// The track list and the album view are both children of pnlCenter and get the same rectangle in
// Layout(), so showing one means hiding the other. The album view starts hidden.
void TfrmP2PDownload::BuildCenter()
{
    pnlCenter = new QWidget(glsContent);
    LibraryFill(pnlCenter);
    cxTLDLList = new QTreeWidget(pnlCenter);
    cxTLDLList->setObjectName(QStringLiteral("cxTLDLList"));
    cxTLDLList->setColumnCount(2);
    cxTLDLList->setHeaderHidden(true);
    cxTLDLList->setRootIsDecorated(false);
    // The style sheet below fixes the row height at 26 pixels, so the tree may measure one row and
    // use the result for the rest, which keeps long lists quick.
    cxTLDLList->setUniformRowHeights(true);
    cxTLDLList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    cxTLDLList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cxTLDLList->setFrameShape(QFrame::NoFrame);
    cxTLDLList->setAlternatingRowColors(true);
    cxTLDLList->setIconSize(QSize(16, 16));
    cxTLDLList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Column 0 is the narrow status column of 20 pixels; column 1, the last section, stretches
    // over the remaining width.
    cxTLDLList->setItemDelegateForColumn(0, new TStatusDelegate(cxTLDLList));
    cxTLDLList->header()->setStretchLastSection(true);
    cxTLDLList->header()->resizeSection(0, 20);
    cxTLDLList->setStyleSheet(QStringLiteral("QTreeView::item { height: 26px; }"));
    QPalette pal = cxTLDLList->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::AlternateBase, WinColor(16579061));
    pal.setColor(QPalette::Text, WinColor(6710886));
    pal.setColor(QPalette::Highlight, WinColor(13105663));
    pal.setColor(QPalette::HighlightedText, WinColor(6710886));
    cxTLDLList->setPalette(pal);
    // Key events go to the tree itself and not to its viewport, so the filter that feeds ListKey()
    // is installed on the tree.
    cxTLDLList->installEventFilter(this);
    connect(cxTLDLList, &QWidget::customContextMenuRequested, this,
            [this](QPoint pos) { MusicListPopup(pos, cxTLDLList->viewport()->mapToGlobal(pos)); });
    // A double-click goes the same way as the menu's play entry and the Enter key, through
    // pmMPlayingClick().
    connect(cxTLDLList, &QTreeWidget::itemDoubleClicked, this, [this] { pmMPlayingClick(); });

    // The album view (grid of play-list and album tiles) lives here, hidden until "my music".
    auto *view = new TfrmAlbumView(pnlCenter);
    // These callbacks are how the view hands work to this window: opening a panel, playing a list
    // and logging in.
    view->SetPanelOpen([this](TAlbumPanel *panel) { ShowPanel(panel); });
    view->SetPlayCallback([this](int kind, TTrackList *list, const QString &trackId) {
        PlayFromPanelList(kind, list, trackId);
    });
    view->SetLoginHandler([this] { miLogoutClick(); });
    // A list deleted there is freed: the player lets go of it first.
    connect(view, &TfrmAlbumView::ListRemoving, this,
            [this](int, TTrackList *list) { fraPlayer->ForgetQueue(list); });
    connect(view, &TfrmAlbumView::MessageShown, this, &TfrmP2PDownload::MessageShown);
    AlbumView = view;
    AlbumView->setObjectName(QStringLiteral("AlbumView"));
    AlbumView->hide();

    // Its values go to SlideStep() and its end to SlideEnded(). As long as Sliding() is true,
    // Layout() leaves the two pages where the slide has put them.
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(160);
    connect(m_slide, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { SlideStep(v.toInt()); });
    connect(m_slide, &QVariantAnimation::finished, this, &TfrmP2PDownload::SlideEnded);
}

void TfrmP2PDownload::BuildBottom()
{
    glsMusicBox = new QWidget(glsContent);
    LibraryFill(glsMusicBox, 16579061);
    ImgSearch = picture(glsMusicBox, QStringLiteral("Main_SearchBox.png"), 3, 3, 223, 25, true);
    EdtSearchInfo = new QLineEdit(SearchPrompt, glsMusicBox);
    EdtSearchInfo->setObjectName(QStringLiteral("EdtSearchInfo"));
    EdtSearchInfo->setGeometry(8, 8, 185, 17);
    EdtSearchInfo->setFrame(false);
    EdtSearchInfo->setMaxLength(100);
    EdtSearchInfo->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: #999999; }"));
    EdtSearchInfo->installEventFilter(this);
    connect(EdtSearchInfo, &QLineEdit::returnPressed, this, &TfrmP2PDownload::PBtnSearchClick);
    // textEdited comes from typing and not from setText(), so the grey of the prompt changes to
    // the darker text colour at the user's first edit.
    connect(EdtSearchInfo, &QLineEdit::textEdited, this, [this] {
        EdtSearchInfo->setStyleSheet(
            QStringLiteral("QLineEdit { background: transparent; color: #333333; }"));
    });
    PBtnSearch = picture(glsMusicBox, QStringLiteral("btn_search_up.png"), 201, 3, 25, 25);
    PBtnSearch->SetCenter(true);
    PBtnSearch->setCursor(Qt::PointingHandCursor);
    PBtnSearch->setToolTip(QStringLiteral("搜索"));
    connect(PBtnSearch, &TSkinImage::Click, this, &TfrmP2PDownload::PBtnSearchClick);
    imgMusicBoxBtn = new TBoolImage(glsMusicBox);
    imgMusicBoxBtn->SetPictureFalse(SkinPicture(QStringLiteral("btn_musicbox_open.png")));
    imgMusicBoxBtn->SetPictureTrue(SkinPicture(QStringLiteral("btn_musicbox_close.png")));
    imgMusicBoxBtn->setGeometry(233, 3, 62, 26);
    imgMusicBoxBtn->setCursor(Qt::PointingHandCursor);
    imgMusicBoxBtn->setToolTip(QStringLiteral("打开音乐盒"));
    // The toggle flips itself on a click; the window's state decides what it shows.
    connect(imgMusicBoxBtn, &TSkinImage::Click, this, &TfrmP2PDownload::btnMusicBoxClick);
    imgMusicBoxBtn->installEventFilter(this);

    glsBottom = new QWidget(glsContent);
    // Has to be the first child made in glsBottom: Layout() stretches children().first() to the
    // full width and takes it to be this picture.
    auto *footer = picture(glsBottom, QStringLiteral("MusicBox_Footer.png"), 0, 0, 296, 25, true);
    footer->setObjectName(QStringLiteral("imgFooter"));
    lbl1 = label(glsBottom, QStringLiteral("有奖用户调查"), 8, 5, 8421504, 9);
    lbl1->setCursor(Qt::PointingHandCursor);
    lbl1->installEventFilter(this);
}

// Entries get object names so that Action() can find them whatever their caption says. pmLL serves
// twice, below btnDown in the title bar and as the menu of the tray icon.
void TfrmP2PDownload::BuildMenus()
{
    pmMusicList = new QMenu(this);
    auto add = [](QMenu *m, const QString &name, const QString &text, int tag = 0) {
        QAction *a = m->addAction(text);
        a->setObjectName(name);
        a->setData(tag);
        return a;
    };
    connect(add(pmMusicList, QStringLiteral("pmMPlaying"), QStringLiteral("播放"), 1), &QAction::triggered,
            this, &TfrmP2PDownload::pmMPlayingClick);
    pmMFavial = pmMusicList->addMenu(QStringLiteral("收藏至>>"));
    pmMFavial->menuAction()->setObjectName(QStringLiteral("pmMFavial"));
    pmMFavial->addSeparator()->setObjectName(QStringLiteral("N1"));
    connect(add(pmMFavial, QStringLiteral("miCreatePL"), QStringLiteral("新建歌单")), &QAction::triggered,
            this, &TfrmP2PDownload::miCreatePLClick);
    connect(add(pmMusicList, QStringLiteral("pmMDownLoad"), QStringLiteral("下载")), &QAction::triggered,
            this, &TfrmP2PDownload::pmMDownLoadClick);
    connect(add(pmMusicList, QStringLiteral("pmMDelete"), QStringLiteral("删除")), &QAction::triggered, this,
            &TfrmP2PDownload::pmMDeleteClick);

    pmLL = new QMenu(this);
    add(pmLL, QStringLiteral("miViewUserInfo"), QStringLiteral("查看个人资料"))->setVisible(false);
    connect(add(pmLL, QStringLiteral("miSetting"), QStringLiteral("设置")), &QAction::triggered, this,
            &TfrmP2PDownload::miSettingClick);
    connect(add(pmLL, QStringLiteral("miLogout"), QStringLiteral("登录")), &QAction::triggered, this,
            &TfrmP2PDownload::miLogoutClick);
    pmHelp = pmLL->addMenu(QStringLiteral("帮助"));
    pmHelp->menuAction()->setObjectName(QStringLiteral("miHelp"));
    // Puts its entries into pmHelp, so it has to follow the addMenu() call above.
    BuildShortcuts();
    pmLL->addSeparator();
    connect(add(pmLL, QStringLiteral("miExit"), QStringLiteral("退出")), &QAction::triggered, this,
            &TfrmP2PDownload::miExitClick);
    // One entry stands for logging in and logging out, so its caption is set from the login state
    // at each opening, whether from the button or from the tray.
    connect(pmLL, &QMenu::aboutToShow, this, [this] {
        Action(pmLL, QStringLiteral("miLogout"))
            ->setText(UserInfo().LoggedIn ? QStringLiteral("注销") : QStringLiteral("登录"));
    });
    const QString style =
        QStringLiteral("QMenu { background: white; border: 1px solid #7aaee4; padding: 2px; }"
                       "QMenu::item { padding: 4px 24px 4px 20px; color: #333333; }"
                       "QMenu::item:selected { background: #d6eafc; color: #16569e; }"
                       "QMenu::item:disabled { color: #aaaaaa; }"
                       "QMenu::separator { height: 1px; background: #d6e6f6; margin: 3px 6px; }");
    for (QMenu *m : {pmMusicList, pmMFavial, pmLL, pmHelp})
        m->setStyleSheet(style);
}

void TfrmP2PDownload::BuildShortcuts()
{
    // The keys work in both windows (not while a dialog is open over them) and are listed,
    // each with its key, in the help menu, where choosing one does the same. A search bar
    // keeps the keys it types and edits with; a focused player button keeps Space.
    auto key = [this](const char *name, const QString &text, const QKeySequence &sequence,
                      const std::function<void()> &what) {
        // One action serves both the key and the help menu, so the two can't drift apart. It is
        // added to the window as well, because the key has to work while the menu is closed.
        auto *a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(sequence);
        a->setShortcutContext(Qt::ApplicationShortcut);
        addAction(a);
        pmHelp->addAction(a);
        connect(a, &QAction::triggered, this, what);
        return a;
    };
    key("keyPlayPause", QStringLiteral("播放 / 暂停"), QKeySequence(Qt::Key_Space),
        [this] { PlayOrPause(); });
    key("keyPrevious", QStringLiteral("上一首"), QKeySequence(Qt::CTRL | Qt::Key_Left),
        [this] { fraPlayer->btnPlayerBtn_PreClick(); });
    key("keyNext", QStringLiteral("下一首"), QKeySequence(Qt::CTRL | Qt::Key_Right),
        [this] { fraPlayer->btnPlayerBtn_NextClick(); });
    key("keyBack", QStringLiteral("后退 5 秒"), QKeySequence(Qt::Key_Left),
        [this] { fraPlayer->SeekBy(-5000); });
    key("keyForward", QStringLiteral("前进 5 秒"), QKeySequence(Qt::Key_Right),
        [this] { fraPlayer->SeekBy(5000); });
    key("keyLouder", QStringLiteral("增大音量"), QKeySequence(Qt::CTRL | Qt::Key_Up),
        [this] { fraPlayer->StepVolume(10); });
    key("keySofter", QStringLiteral("减小音量"), QKeySequence(Qt::CTRL | Qt::Key_Down),
        [this] { fraPlayer->StepVolume(-10); });
    key("keySearch", QStringLiteral("搜索"), QKeySequence(Qt::CTRL | Qt::Key_F), [this] { FocusSearch(); });
    // Escape is each dialog's own; it is listed so that it can be found.
    QAction *escape = pmHelp->addAction(QStringLiteral("关闭对话框\tEsc"));
    escape->setObjectName(QStringLiteral("keyCloseDialog"));
    // Disabled, as it is there to be read. The tab in its text puts Esc in the menu's key column
    // without registering a shortcut that would compete with the dialogs' own handling.
    escape->setEnabled(false);
}

// Tries three cases in order: a player state other than 0 goes to the play button's handler, a
// queue already loaded is started, and otherwise the default list plays from its current row.
// Without a current item indexOfTopLevelItem() gives -1, which max() turns into row 0. With no
// rows nothing happens.
void TfrmP2PDownload::PlayOrPause()
{
    // Before anything has played, Space starts the default list as a double-click would.
    if (fraPlayer->PlayState() != 0)
        fraPlayer->btnPlayerBtn_PlayClick();
    else if (fraPlayer->TrackQueue())
        fraPlayer->Queue()->Play();
    else if (m_rows->RowCount() > 0)
        m_defaultList->PlayTrack(
            m_rows->RowTrackID(std::max(0, cxTLDLList->indexOfTopLevelItem(cxTLDLList->currentItem()))));
}

void TfrmP2PDownload::FocusSearch()
{
    ShowEverything();
    // The window is brought up first, because a hidden one can't take the keyboard. Setting the
    // focus may already clear the prompt through eventFilter(); selectAll() then finds an empty
    // field and does nothing.
    EdtSearchInfo->setFocus(Qt::ShortcutFocusReason);
    // The prompt gives way as it does to a click; a search typed before is there to retype.
    if (EdtSearchInfo->text() == SearchPrompt)
        EdtSearchInfo->clear();
    else
        EdtSearchInfo->selectAll();
}

// Runs from the constructor and, if there is no tray yet, again from m_trayWatch until one is
// found. Once m_tray exists, further calls return at once, so no second icon appears.
void TfrmP2PDownload::BuildTray()
{
    if (m_tray)
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // A panel that starts after the client (both started with the session) brings
        // its tray later, and Qt does not tell: look again now and then, so the icon
        // comes with the tray.
        if (!m_trayWatch.isActive()) {
            m_trayWatch.setInterval(TrayLookMs);
            // UniqueConnection keeps a repeated pass from adding the same connection again, which
            // would run the check twice per tick.
            connect(&m_trayWatch, &QTimer::timeout, this, &TfrmP2PDownload::BuildTray, Qt::UniqueConnection);
            m_trayWatch.start();
        }
        return;
    }
    m_trayWatch.stop();
    m_tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
    m_tray->setToolTip(Startup::ApplicationTitle().left(63));
    m_tray->setContextMenu(pmLL);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A right click comes with a different reason and is left to the context menu.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            ShowEverything();
    });
    m_tray->show();
}

// Finds an entry by object name: the menu's own entry first, then its entries in order, going down
// into a submenu before moving on. Action(pmLL, "keyNext") therefore finds the shortcut listed in
// pmHelp. It returns nullptr when nothing matches, and the pmLL handler in BuildMenus() uses the
// result unchecked.
QAction *TfrmP2PDownload::Action(QMenu *menu, const QString &name) const
{
    if (menu->menuAction()->objectName() == name)
        return menu->menuAction();
    for (QAction *a : menu->actions()) {
        if (a->objectName() == name)
            return a;
        if (a->menu())
            if (QAction *inner = Action(a->menu(), name))
                return inner;
    }
    return nullptr;
}

// ---- placement ----

void TfrmP2PDownload::Layout()
{
    // A border of 2 pixels stays free on each side, so a window 300 wide gives w = 296. The
    // positions below are relative to glsContent or to one of its parts, not to the window.
    const int w = width() - 4;
    const int h = height() - 4;
    glsContent->setGeometry(2, 2, w, h);
    glsHeader->setGeometry(0, 0, w, 26);
    imgHeaderBG->setGeometry(0, 0, w, 26);
    // The title bar buttons keep their distance from the right edge.
    btnQuestion->move(w - 86, 3);
    btnDown->move(w - 66, 3);
    btnMini->move(w - 45, 3);
    btnClose->move(w - 24, 3);
    // The player gets at least 298 pixels, even where w - 2 is less: w = 296 would give 294.
    fraPlayer->setGeometry(1, 26, std::max(298, w - 2), 75);
    glsTabPage->setGeometry(0, 101, w, m_tabBarHeight);
    imgTabBarBG->setGeometry(0, 0, w, 27);
    imgMenuBarBG->setGeometry(0, 26, w, 24);
    LayoutTabs();
    // This is the lower edge of the centre, with 25 pixels of footer and 31 of search bar taken
    // off. With h = 596 and a tab bar of 51 it is 540, and the centre is 540 - 101 - 51 = 388
    // high. max() below keeps the height from going negative in a very low window.
    const int bottom = h - 25 - 31;
    pnlCenter->setGeometry(0, 101 + m_tabBarHeight, w, std::max(0, bottom - 101 - m_tabBarHeight));
    // During a slide the pages are on their way between two places; setting their geometry here
    // would make them jump.
    if (!Sliding()) {
        cxTLDLList->setGeometry(0, 0, pnlCenter->width(), pnlCenter->height());
        AlbumView->setGeometry(0, 0, pnlCenter->width(), pnlCenter->height());
    }
    glsMusicBox->setGeometry(0, bottom, w, 31);
    ImgSearch->setGeometry(3, 3, w - 73, 25);
    EdtSearchInfo->setGeometry(8, 8, w - 111, 17);
    PBtnSearch->move(w - 95, 3);
    imgMusicBoxBtn->move(w - 63, 3);
    glsBottom->setGeometry(0, h - 25, w, 25);
    if (!glsBottom->children().isEmpty())
        static_cast<QWidget *>(glsBottom->children().first())->setGeometry(0, 0, w, 25);
}

// Leaves 1 pixel at the left edge and 2 between the tabs. At w = 296, half is 146, and the second
// tab starts at 149 with a width of 146. At w = 297, half is rounded up to 147, and the second tab
// starts at 150, again 146 wide. Caption and highlight of a tab get the same rectangle.
void TfrmP2PDownload::LayoutTabs()
{
    const int w = glsTabPage->width();
    const int half = qRound((w - 4) / 2.0);
    imgDefPlayList->setGeometry(1, 0, half, 27);
    imgDefautPlayList->setGeometry(1, 0, half, 27);
    imgMyMusic->setGeometry(imgDefPlayList->x() + half + 2, 1, w - half - 4, 27);
    imgMyMusics->setGeometry(imgMyMusic->geometry());
    imgDefautPlayList->SetProgressWidth(imgDefautPlayList->width());
    imgMyMusics->SetProgressWidth(imgMyMusics->width());
    // The playing marker is placed in relation to the tabs, so it is set again after they have
    // moved, with the visibility it has now.
    if (m_playingView == ViewDefault || m_playingView == ViewPlayLists || m_playingView == ViewAlbums)
        SetPlayingMarker(m_playingView, imgMenuPlayingIcon->isVisible());
}

void TfrmP2PDownload::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Layout();
    // A hint sits where the list's bottom was; after a resize it would float mid-window.
    if (m_hint && event->oldSize().isValid() && event->oldSize() != event->size())
        m_hint->HideHint();
    // The library window stands beside this one, so a new width shifts it just as a move does. The
    // frame's width is passed, so that a border around the window would count too.
    if (IsMusicLibraryVisible())
        FollowMainWindow(x(), y(), frameGeometry().width());
}

void TfrmP2PDownload::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (IsMusicLibraryVisible())
        FollowMainWindow(x(), y(), frameGeometry().width());
}

// glsContent covers the window except for the border that Layout() leaves, so that border is what
// remains visible of this fill.
void TfrmP2PDownload::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), WinColor(FormColor));
}

// Takes a point in window coordinates and returns no edge for one inside the window and two edges
// for a corner. With a width of 300 and a band of 5, for example, x from 0 to 4 is the left edge
// and 295 to 299 the right one.
Qt::Edges TfrmP2PDownload::ResizeEdges(QPoint pos) const
{
    Qt::Edges edges;
    if (pos.x() < ResizeBand)
        edges |= Qt::LeftEdge;
    else if (pos.x() >= width() - ResizeBand)
        edges |= Qt::RightEdge;
    if (pos.y() < ResizeBand)
        edges |= Qt::TopEdge;
    else if (pos.y() >= height() - ResizeBand)
        edges |= Qt::BottomEdge;
    return edges;
}

// Goes down the widget tree from root. Mouse tracking makes moves arrive with no button held,
// which FrameMouse() needs to change the cursor over the edges.
void TfrmP2PDownload::WatchForResize(QWidget *root)
{
    // The resize band runs over the skin pictures at the window's edges, not over the
    // controls the user types or scrolls in.
    root->setMouseTracking(true);
    if (root != this)
        root->installEventFilter(this);
    for (QObject *child : root->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        // Skipping a widget skips its whole subtree. Children that are windows of their own, such
        // as the menus, are left out as well.
        if (!w || w->isWindow() || qobject_cast<QAbstractScrollArea *>(w) || qobject_cast<QLineEdit *>(w) ||
            w == fraPlayer)
            continue;
        WatchForResize(w);
    }
}

// Centres this window and the library as a pair: on a desktop 1920 wide, widths of 300 and 600
// give (1920 - 300 - 600) / 2 = 510. If they don't fit, the left or top edge of the screen is
// used. The library goes to the right of the frame, and its DockX and DockWidth are updated along
// with it.
void TfrmP2PDownload::PlaceWindows()
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect desk = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int libraryWidth = MusicLibrary() ? MusicLibrary()->width() : 0;
    const int left = width() + libraryWidth < desk.width() ? (desk.width() - width() - libraryWidth) / 2 : 0;
    const int top = height() < desk.height() ? (desk.height() - height()) / 2 : 0;
    move(desk.x() + left, desk.y() + top);
    if (MusicLibrary()) {
        MusicLibrary()->move(x() + frameGeometry().width(), y());
        MusicLibrary()->DockX = x();
        MusicLibrary()->DockWidth = frameGeometry().width();
    }
}

// ---- showing, hiding, closing ----

void TfrmP2PDownload::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for instance when a minimised window is
    // restored, and must not repeat the steps below.
    if (event->spontaneous())
        return;
    imgMenuBarBG->LoadPicture(QStringLiteral("MenuBar_BG.png"));
    if (!m_shownOnce) {
        // Set before the work starts, so that a show event arriving during it doesn't run it a
        // second time.
        m_shownOnce = true;
        m_magnet->SnapDistance = 15;
        m_magnet->Register(this);
        ShowUserState();
        // The music box opens beside the main window, unless the user had closed it.
        if (ClientConfig().SessionMusicBox && !IsMusicLibraryVisible())
            btnMusicBoxClick();
        // Without a usable saved place the windows are centred. Both ways move the library along,
        // so this follows the opening of the music box.
        if (!PlaceAsLeft())
            PlaceWindows();
        // The keyboard starts in the list, where Space plays, not in the search bar.
        cxTLDLList->setFocus(Qt::OtherFocusReason);
        m_playingView = ViewDefault;
        if (ClientConfig().IsFirstRun) {
            StartHotSongs(ClientConfig().AutoPlaying);
            ClientConfig().IsFirstRun = false;
            // Unstored, the next start is a first run once more and only plays the hot list again.
            if (!SaveSettings())
                Trace(QStringLiteral("设置未能保存"));
        } else {
            AutoPlayFirst();
        }
    }
    // Stands outside the first-show block, so tmrLoginTimer() runs 600 ms after every show the
    // program makes, also after one from the tray.
    tmrLogin.start();
}

void TfrmP2PDownload::AutoPlayFirst()
{
    if (m_currentView != ViewDefault)
        return;
    // The track of the last exit comes back where it was, paused unless the user wants the
    // player to start by itself; it counts only while it is still in the default list.
    const QString last = ClientConfig().SessionTrackID;
    if (!last.isEmpty())
        for (int row = 0; row < m_rows->RowCount(); ++row)
            if (m_rows->RowTrackID(row) == last) {
                // Has to come before PlayTrack(), because it sets the position and the playing or
                // paused state for the start that follows.
                fraPlayer->ResumeNextStart(ClientConfig().SessionPosition, ClientConfig().AutoPlaying);
                m_defaultList->PlayTrack(last);
                return;
            }
    // Reached when no track was saved or the saved one is no longer in the list: with AutoPlaying
    // the first row starts, otherwise the player stays silent.
    if (ClientConfig().AutoPlaying && m_rows->RowCount() > 0)
        m_defaultList->PlayTrack(m_rows->RowTrackID(0));
}

bool TfrmP2PDownload::PlaceAsLeft()
{
    // The place of the last exit, on the screen it was on. A screen that has gone (or a
    // smaller one in its place) never leaves the window off it: it is kept inside, or,
    // with its screen gone, placed as on a first start.
    const TClientConfig &c = ClientConfig();
    if (c.SessionScreen.isEmpty())
        return false;
    const QList<QScreen *> screens = QGuiApplication::screens();
    const auto it = std::find_if(screens.begin(), screens.end(),
                                 [&c](const QScreen *s) { return s->name() == c.SessionScreen; });
    if (it == screens.end())
        return false;
    const QRect desk = (*it)->availableGeometry();
    const QSize size = frameGeometry().size();
    // right() and bottom() are the last pixels inside the rectangle, hence the + 1. On a desktop
    // from 0 to 1919, a window 300 wide can start at 1620 at most, so a saved 1800 becomes 1620.
    // The inner max() matters when the window is larger than the screen, as std::clamp() needs an
    // upper bound that is not below the lower one.
    const int x =
        std::clamp(c.SessionWindowX, desk.left(), std::max(desk.left(), desk.right() + 1 - size.width()));
    const int y =
        std::clamp(c.SessionWindowY, desk.top(), std::max(desk.top(), desk.bottom() + 1 - size.height()));
    move(x, y);
    if (MusicLibrary()) {
        MusicLibrary()->move(DockedLeft(x, y, size.width(), true), y);
        MusicLibrary()->DockX = x;
        MusicLibrary()->DockWidth = size.width();
    }
    return true;
}

// Reads the player, its queue and the music box button, so it has to run while they still exist. A
// failure to store is written to the trace and does not stop the exit.
void TfrmP2PDownload::SaveSessionState()
{
    TClientConfig &c = ClientConfig();
    c.SessionVolume = fraPlayer->Volume();
    c.SessionMuted = fraPlayer->Muted();
    c.SessionPlayMode = fraPlayer->PlayMode();
    // A window never shown has no place of its own to keep.
    if (m_shownOnce) {
        const QScreen *s = screen();
        c.SessionScreen = s ? s->name() : QString();
        c.SessionWindowX = x();
        c.SessionWindowY = y();
        // The button's state is kept and not the library's visibility, because closing or
        // minimising hides the library together with this window although the user had it open.
        c.SessionMusicBox = imgMusicBoxBtn->PictureValue();
    }
    const TTrack *track = fraPlayer->Queue()->CurrentTrack();
    c.SessionTrackID = track ? track->TrackID : QString();
    // Without a current track the position is 0, so that no old position is stored beside an empty
    // id.
    c.SessionPosition = track ? fraPlayer->LastPosition() : 0;
    if (!SaveSession())
        Trace(QStringLiteral("播放器状态未能保存"));
}

void TfrmP2PDownload::closeEvent(QCloseEvent *event)
{
    // miExitClick() sets the flag before quit(). In Qt 6, quit() first closes the windows and is
    // called off when one of them ignores the close event.
    if (m_exiting) {
        event->accept();
        return;
    }
    // Closing keeps the program running in the notification area; only "退出" ends it.
    event->ignore();
    btnCloseClick();
}

void TfrmP2PDownload::btnCloseClick()
{
    HideMusicLibraryWithMain();
    // Both tests are needed: m_tray is null as long as no tray was found, and a tray that was
    // there may have gone since the icon was made.
    if (m_tray && QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
    } else {
        // Without a notification area a hidden window could not be brought back.
        showMinimized();
    }
}

void TfrmP2PDownload::btnMiniClick()
{
    HideMusicLibraryWithMain();
    showMinimized();
}

void TfrmP2PDownload::ShowEverything()
{
    showNormal();
    raise();
    activateWindow();
    // The button still tells whether the user wants the library, so it comes back if it was open
    // when the window was hidden and stays away if it was not.
    if (MusicLibrary() && !MusicLibrary()->isVisible() && imgMusicBoxBtn->PictureValue())
        ShowMusicLibrary(x(), y(), frameGeometry().width());
    // An open modal dialog is raised last, or it could lie under the windows just brought up while
    // still blocking them.
    if (QWidget *login = QApplication::activeModalWidget())
        login->raise();
}

// The logout takes the user's id and token and comes first. m_exiting has to be set before quit(),
// so that closeEvent() accepts the close. The session is stored later, in the destructor.
void TfrmP2PDownload::miExitClick()
{
    if (UserInfo().LoggedIn)
        UserInfo().Logout(UserInfo().UserID, UserInfo().Token);
    m_exiting = true;
    FreeMusicLibrary();
    hide();
    Q_EMIT ExitRequested();
    QApplication::quit();
}

void TfrmP2PDownload::ShowMessageBox(const QString &text)
{
    // Written down for whoever watches the client's output (scripts, the start tests).
    std::printf("message: %s\n",
                QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n")).toUtf8().constData());
    // Line breaks were written as a backslash and an n, so each message is one line of output. The
    // flush sends it off before the box opens, as output to a pipe is otherwise held back in a
    // buffer.
    std::fflush(stdout);
    Q_EMIT MessageShown(text);
    InformationBox(this, Startup::ApplicationTitle(), text);
}

// The hint goes over the page in use: the album view at the top level of the play lists or albums,
// otherwise the track list. If that page is not visible, pnlCenter stands in for it.
void TfrmP2PDownload::ShowHintText(const QString &text)
{
    QWidget *over = m_topLevel && (m_currentView == ViewPlayLists || m_currentView == ViewAlbums)
                        ? AlbumView
                        : static_cast<QWidget *>(cxTLDLList);
    m_hint->ShowHint(text, over->isVisible() ? over : pnlCenter);
}

void TfrmP2PDownload::ShowUserState()
{
    const bool in = UserInfo().LoggedIn;
    lblName->setText(in ? UserInfo().UserName : QStringLiteral("登录"));
    lblName->adjustSize();
    lblName->setVisible(in);
    btnLogin->setVisible(!in);
}

// ---- search and music box ----

void TfrmP2PDownload::PBtnSearchClick()
{
    const QString text = EdtSearchInfo->text().trimmed();
    if (text.isEmpty() || text == SearchPrompt) {
        ShowMessageBox(QStringLiteral("请输入关键字进行搜索！"));
        return;
    }
    TfrmMusicLibraiy *library = MusicLibrary();
    if (!library)
        return;
    // btnMusicBoxClick() toggles, so it is called while the library is hidden; with a visible
    // library it would close it.
    if (!library->isVisible())
        btnMusicBoxClick();
    library->BtnMusicBaseClick();
    library->LabSearchMusicClick();
    // The text goes in after LabSearchMusicClick() has opened the search tab and before
    // BtnSearchClick(), which reads the keyword from this field.
    library->EdtSearchInfo->setText(text);
    library->BtnSearchClick();
}

// The library's real visibility decides and not the button's picture, because showEvent() and
// PBtnSearchClick() call this without a click that flips the button. For the same reason both
// branches set the picture themselves. Tooltip and hint name what the next click will do.
void TfrmP2PDownload::btnMusicBoxClick()
{
    if (IsMusicLibraryVisible()) {
        HideMusicLibrary();
        imgMusicBoxBtn->SetPictureValue(false);
        imgMusicBoxBtn->setToolTip(QStringLiteral("打开音乐盒"));
        ShowHintText(QStringLiteral("打开音乐盒"));
        ReportStatistics(QStringLiteral("01"), QStringLiteral("07"), QStringLiteral("019"));
    } else {
        ShowMusicLibrary(x(), y(), frameGeometry().width());
        imgMusicBoxBtn->SetPictureValue(true);
        imgMusicBoxBtn->setToolTip(QStringLiteral("关闭音乐盒"));
        ShowHintText(QStringLiteral("关闭音乐盒"));
        ReportStatistics(QStringLiteral("01"), QStringLiteral("07"), QStringLiteral("018"));
    }
}

// ---- mouse and keys ----

bool TfrmP2PDownload::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    auto *w = qobject_cast<QWidget *>(watched);
    // The frame comes first and swallows the event if it takes it. The type tests stand before the
    // cast, which is valid for mouse events alone, and the window() test leaves out events of
    // other windows.
    if (w && w->window() == this && (type == QEvent::MouseButtonPress || type == QEvent::MouseMove) &&
        FrameMouse(w, static_cast<QMouseEvent *>(event)))
        return true;
    // A press on the title that ends without a move was a plain click, so the pending drag is
    // dropped.
    if (type == QEvent::MouseButtonRelease && m_titlePressed &&
        (watched == glsHeader || watched == imgHeaderBG))
        m_titlePressed = false;
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
        // Its work does not end the event, which still goes on to the widget, so that the pictures
        // can send their own Click signal.
        ControlMouse(watched, static_cast<QMouseEvent *>(event));
    } else if (type == QEvent::Leave && (watched == imgDefautPlayList || watched == imgMyMusics)) {
        // A highlight whose Tag is 0 was there for the pointer and goes with it; another Tag keeps
        // the highlight in place.
        auto *tab = static_cast<TExImage *>(watched);
        if (tab->Tag() == 0)
            tab->hide();
    } else if (type == QEvent::FocusIn && watched == EdtSearchInfo && EdtSearchInfo->text() == SearchPrompt) {
        // Covers focus that arrives by the keyboard, where there is no mouse press for
        // ControlMouse() to see.
        EdtSearchInfo->clear();
    } else if (type == QEvent::KeyPress && watched == cxTLDLList &&
               ListKey(static_cast<QKeyEvent *>(event))) {
        // A handled key stops here; otherwise the tree would act on it as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Returns true when the frame has used up the event. The resize border is tried before the title,
// so a press at the very top of the title resizes the window instead of moving it.
bool TfrmP2PDownload::FrameMouse(QWidget *w, QMouseEvent *me)
{
    // The list and the search field keep their own cursor and clicks.
    if (w == cxTLDLList || w == EdtSearchInfo)
        return false;
    // The position is relative to the widget under the pointer and is mapped to the window,
    // because ResizeEdges() compares it with the window's size.
    const Qt::Edges edges = ResizeEdges(w->mapTo(this, me->position().toPoint()));
    if (me->type() == QEvent::MouseMove && me->buttons() == Qt::NoButton)
        ShowResizeCursor(w, edges);
    if (me->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
        // startSystemResize() returns false where the platform can't do it; the press then goes on
        // to the title test below and otherwise to the widget.
        if (edges && windowHandle() && windowHandle()->startSystemResize(edges))
            return true;
        // The window manager's move waits for the pointer to move with the button held:
        // started on a tap's press, it would begin after the button is up and leave the
        // window following the pointer.
        if (w == glsHeader || w == imgHeaderBG) {
            m_titlePressed = true;
            return true;
        }
    }
    if (me->type() == QEvent::MouseMove && m_titlePressed && (w == glsHeader || w == imgHeaderBG)) {
        // Cleared before the move starts, so one press starts at most one move, even if the
        // release never arrives here.
        m_titlePressed = false;
        // The event carries the buttons as they were when it was sent, mouseButtons() those known
        // now. Both must show the left button held, or the move would begin after the release.
        if ((me->buttons() & Qt::LeftButton) && (QGuiApplication::mouseButtons() & Qt::LeftButton) &&
            windowHandle())
            windowHandle()->startSystemMove();
        return true;
    }
    return false;
}

// Chooses by index: 0 for no edge, 1 horizontal, 2 vertical, 3 and 4 for the diagonals. The
// corners are compared in full before the single edges, since the test for left or right would
// match a corner too: top and left together give 3, left alone gives 1.
void TfrmP2PDownload::ShowResizeCursor(QWidget *w, Qt::Edges edges)
{
    static const Qt::CursorShape shapes[] = {Qt::ArrowCursor, Qt::SizeHorCursor, Qt::SizeVerCursor,
                                             Qt::SizeFDiagCursor, Qt::SizeBDiagCursor};
    int shape = 0;
    if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
        shape = 3;
    else if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
        shape = 4;
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        shape = 1;
    else if (edges)
        shape = 2;
    // Away from the edges the widget's own cursor is removed so that it takes its parent's, but a
    // pointing hand is kept because it marks something clickable.
    if (shape)
        w->setCursor(shapes[shape]);
    else if (w->cursor().shape() != Qt::PointingHandCursor)
        w->unsetCursor();
}

// Tabs are told of the press and of the release. The labels act on the release of the left button,
// and the search field reacts to the press.
void TfrmP2PDownload::ControlMouse(QObject *watched, QMouseEvent *me)
{
    const bool press = me->type() == QEvent::MouseButtonPress;
    if (watched == imgDefPlayList || watched == imgDefautPlayList || watched == imgMyMusic ||
        watched == imgMyMusics) {
        // Caption and highlight of a tab both lead to the highlight widget, which is the one
        // TabMouse() gets.
        TExImage *tab =
            (watched == imgDefPlayList || watched == imgDefautPlayList) ? imgDefautPlayList : imgMyMusics;
        TabMouse(tab, press);
    } else if (!press && me->button() == Qt::LeftButton) {
        if (watched == labMenuList)
            btnMyPlayListClick();
        else if (watched == labMenuFav)
            btnMyAlbumnClick();
        else if (watched == labReturn)
            btnTurnBackClick();
        else if (watched == lbl1) {
            OpenAddress(this, ClientConfig().System.mainbottomad);
            ReportStatistics(QStringLiteral("01"), QStringLiteral("11"), QStringLiteral("023"));
        }
    }
    // The prompt alone is cleared; a keyword typed before stays for editing.
    if (watched == EdtSearchInfo && press && EdtSearchInfo->text() == SearchPrompt)
        EdtSearchInfo->clear();
}

// Returns true for a key it has handled. Others, such as the arrow keys, go on to the tree, which
// moves the current row with them.
bool TfrmP2PDownload::ListKey(QKeyEvent *ke)
{
    switch (ke->key()) {
    case Qt::Key_Delete:
        pmMDeleteClick();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        pmMPlayingClick();
        return true;
    case Qt::Key_Space:
        fraPlayer->btnPlayerBtn_PlayClick();
        return true;
    case Qt::Key_Menu: {
        // The menu opens at the middle of the current row. If that gives no valid rectangle, as in
        // an empty list, it opens at (4, 4) in the viewport.
        const QRect r = cxTLDLList->visualItemRect(cxTLDLList->currentItem());
        const QPoint at = r.isValid() ? r.center() : QPoint(4, 4);
        MusicListPopup(at, cxTLDLList->viewport()->mapToGlobal(at));
        return true;
    }
    default:
        return false;
    }
}
