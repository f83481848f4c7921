#include "ufrmP2PDownload.h"

#include "Common_Config.h"
#include "DownloadManagerService.h"
#include "LocalResourceService.h"
#include "WindowChannel.h"
#include "tool.h"
#include "uDefaultList.h"
#include "uHintInfo.h"
#include "uMagnetic.h"
#include "uMessages.h"
#include "uMprisService.h"
#include "uMusicTopics.h"
#include "uPlayer.h"
#include "uStartup.h"
#include "uTreeListRows.h"
#include "ufrmMusicLibraiy.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

TfrmP2PDownload::TfrmP2PDownload(QWidget *parent)
    : QWidget(parent), m_channel(new WindowChannelReceiver(this)), m_log(new QListWidget(this)),
      m_status(new QLabel(this))
{
    setWindowTitle(QLatin1String(Startup::MainWindowTitle));
    resize(300, 510);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(4);

    m_local = std::make_unique<LResourceService>();
    SetLocalResourceInstance(m_local.get());
    m_player = new TfraPlayer(this);
    layout->addWidget(m_player);
    m_defaultTree = new QTreeWidget(this);
    m_defaultTree->setColumnCount(2);
    m_defaultTree->setHeaderHidden(true);
    m_defaultTree->setRootIsDecorated(false);
    m_defaultTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_defaultTree->header()->resizeSection(0, 22);
    layout->addWidget(m_defaultTree, 3);
    m_status->setText(QStringLiteral("收到的启动参数："));
    layout->addWidget(m_status);
    layout->addWidget(m_log, 1);

    m_rows = std::make_unique<TTreeListRows>(m_defaultTree);
    m_defaultList = std::make_unique<TDefaultPalyList>();
    m_defaultList->LocalResources = m_local.get();
    m_defaultList->TreeList = m_rows.get();
    m_defaultList->OnPlay = [this](const TDefaultPalyList::TTrackList *list, const QString &trackId) {
        m_player->PlayQueue(list, trackId);
    };
    m_defaultList->LoadPlayList();
    connect(m_defaultTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        m_defaultList->PlayTrack(m_rows->RowTrackID(m_defaultTree->indexOfTopLevelItem(item)));
    });

    MainWindowHandle = this;
    ClientConfig().LocalAddress = LocalIpAddress();
    m_player->InitPlayer(this);
    // Media keys, desktop media widgets and playerctl steer the player through the bus;
    // without a session bus this stays quiet.
    auto *mpris = new TMprisService(m_player->Queue(), this);
    mpris->Start();
    connect(mpris, &TMprisService::RaiseRequested, this, [this] {
        showNormal();
        raise();
        activateWindow();
    });

    m_hint = new THintInfo(QString(), this);
    m_topics = std::make_unique<TMusicTopics>(m_local.get());
    m_topics->DefaultList = m_defaultList.get();
    m_topics->OnHint = [this](const QString &text) { ShowHintText(text); };
    m_topics->Manager()->LoadList();
    m_magnet = new TMagnetic(this);
    m_magnet->Register(this);
    CreateMusicLibrary(this, m_topics.get());
    MusicLibrary()->Magnet = m_magnet;
    connect(m_player, &TfraPlayer::ShowLyric, this, &::ShowLyric);
    connect(m_player, &TfraPlayer::LyricPosition, this, &::LyricPosition);

    // A later start finds us by our title and hands its argument over.
    m_channel->listen(windowTitle(), [this](const QByteArray &record) { WMCopyData(record); });
}

TfrmP2PDownload::~TfrmP2PDownload()
{
    FreeMusicLibrary();
    m_topics.reset();
    m_player->ForgetQueue(&m_defaultList->Tracks());
    if (MainWindowHandle == this)
        MainWindowHandle = nullptr;
    SetLocalResourceInstance(nullptr);
}

void TfrmP2PDownload::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_libraryShown) {
        m_libraryShown = true;
        ShowMusicLibrary(x(), y(), frameGeometry().width());
    }
}

void TfrmP2PDownload::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    FollowMainWindow(x(), y(), frameGeometry().width());
}

void TfrmP2PDownload::ShowHintText(const QString &text)
{
    m_hint->ShowHint(text, m_defaultTree);
}

void TfrmP2PDownload::WMCopyData(const QByteArray &record)
{
    const QString text = Startup::ReadHandOverRecord(record);
    ++m_handOvers;
    std::printf("hand-over: %s\n", text.toUtf8().constData());
    std::fflush(stdout);
    m_log->addItem(
        QStringLiteral("%1  %2").arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")),
                                     text.isEmpty() ? QStringLiteral("（空）") : text));
    Q_EMIT HandOverReceived(text);
    // The first field names a track to download.
    const QString rid = text.section(QLatin1Char(','), 0, 0).trimmed();
    bool number = false;
    rid.toLongLong(&number);
    if (number && !m_topics->Holds(rid))
        m_topics->AddByRid(rid);
}

qintptr TfrmP2PDownload::handleMessage(uint, const QVariant &, const QVariant &)
{
    return 0;
}
