#include "ufrmP2PDownload.h"

#include "Common_Config.h"
#include "WindowChannel.h"
#include "tool.h"
#include "uMessages.h"
#include "uStartup.h"

#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <cstdio>

TfrmP2PDownload::TfrmP2PDownload(QWidget *parent)
    : QWidget(parent), m_channel(new WindowChannelReceiver(this)), m_log(new QListWidget(this)),
      m_status(new QLabel(this))
{
    setWindowTitle(QLatin1String(Startup::MainWindowTitle));
    resize(760, 520);
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(Startup::ApplicationTitle(), this);
    QFont f = heading->font();
    f.setPointSize(f.pointSize() + 6);
    f.setBold(true);
    heading->setFont(f);
    heading->setStyleSheet(QStringLiteral("color: rgb(43,130,217);"));
    layout->addWidget(heading);
    m_status->setText(QStringLiteral("程序目录：%1").arg(AppFolder()));
    layout->addWidget(m_status);
    layout->addWidget(new QLabel(QStringLiteral("收到的启动参数："), this));
    layout->addWidget(m_log, 1);

    MainWindowHandle = this;
    ClientConfig().LocalAddress = LocalIpAddress();
    // A later start finds us by our title and hands its argument over.
    m_channel->listen(windowTitle(), [this](const QByteArray &record) { WMCopyData(record); });
}

TfrmP2PDownload::~TfrmP2PDownload()
{
    if (MainWindowHandle == this)
        MainWindowHandle = nullptr;
}

void TfrmP2PDownload::WMCopyData(const QByteArray &record)
{
    const QString text = Startup::ReadHandOverRecord(record);
    ++m_handOvers;
    std::printf("hand-over: %s\n", text.toUtf8().constData());
    std::fflush(stdout);
    m_log->addItem(QStringLiteral("%1  %2").arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")),
                                                 text.isEmpty() ? QStringLiteral("（空）") : text));
    Q_EMIT HandOverReceived(text);
}

qintptr TfrmP2PDownload::handleMessage(uint, const QVariant &, const QVariant &)
{
    return 0;
}
