#include "client/app/uDesktopNotify.h"

#include "client/app/Common_Config.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
// The program's icon in the icon theme, and its desktop entry.
const QString AppIcon = QStringLiteral("cn.lyrano.Quavix");
const QString DesktopEntry = QStringLiteral("cn.lyrano.Quavix");
const QString AppName = QStringLiteral("Quavix");

// A notification body is a small markup language: texts from the catalogue are shown as
// they are, never read as tags.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

TDesktopNotifier::TDesktopNotifier(QObject *parent) : QObject(parent) {}

void TDesktopNotifier::TrackStarted(const QString &title, const QString &artists, const QString &coverFile)
{
    if (!ClientConfig().NotifyTrack)
        return;
    Send(title, escaped(artists), coverFile, QString(), m_trackId, true);
}

void TDesktopNotifier::DownloadCompleted(const QString &title, const QString &coverFile)
{
    if (!ClientConfig().NotifyDownload)
        return;
    Send(QStringLiteral("下载完成"), escaped(title), coverFile, QStringLiteral("transfer.complete"), 0,
         false);
}

void TDesktopNotifier::DownloadFailed(const QString &title, const QString &reason)
{
    if (!ClientConfig().NotifyDownload)
        return;
    QString body = escaped(title);
    if (!reason.isEmpty())
        body += QLatin1Char('\n') + escaped(reason);
    Send(QStringLiteral("下载失败"), body, QString(), QStringLiteral("transfer.error"), 0, false);
}

bool TDesktopNotifier::Send(const QString &summary, const QString &body, const QString &imageFile,
                            const QString &category, uint replaces, bool isTrack)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Q_EMIT Answered(0, QStringLiteral("no session bus"));
        return false;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), DesktopEntry);
    if (!category.isEmpty())
        hints.insert(QStringLiteral("category"), category);
    QString icon = AppIcon;
    if (!imageFile.isEmpty() && QFileInfo(imageFile).isFile()) {
        // "image-path" is the hint of the current notification protocol; servers that
        // predate it show the icon, which may also be a file address.
        const QString url = QUrl::fromLocalFile(QFileInfo(imageFile).absoluteFilePath()).toString();
        hints.insert(QStringLiteral("image-path"), url);
        icon = url;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    call << AppName << replaces << icon << summary << body << QStringList() << hints << int(-1);
    // Asking the bus to start a service that is not there would hold the answer back until
    // the bus gives up; without a running service there is simply no notification.
    call.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, isTrack] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            Q_EMIT Answered(0, reply.error().message());
            return;
        }
        if (isTrack)
            m_trackId = reply.value();
        Q_EMIT Answered(reply.value(), QString());
    });
    return true;
}
