/*
 * Answers questions about this machine's network from Qt's interface list, the host name lookup
 * and the adapter folders under /sys/class/net. Each function queries the system afresh and keeps
 * nothing between calls.
 */
#include "platform/NetInfo.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

namespace NetInfo {

QString hostAddress()
{
    const auto ifaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : ifaces) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &e : iface.addressEntries()) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return e.ip().toString();
        }
    }
    // Reached only when no active interface has an IPv4 address; this lookup blocks the calling
    // thread.
    const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
    for (const QHostAddress &a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a.toString();
    }
    return {};
}

QString adapterAddress(int index)
{
    QDir dir(QStringLiteral("/sys/class/net"));
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    names.removeAll(QStringLiteral("lo"));
    int seen = 0;
    for (const QString &name : names) {
        QFile f(dir.filePath(name) + QStringLiteral("/address"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QString mac = QString::fromLatin1(f.readAll()).trimmed().remove(QLatin1Char(':')).toUpper();
        if (mac.size() != 12 || mac == QStringLiteral("000000000000"))
            continue;
        // Only adapters with a usable address are counted. If the second of three names has an
        // empty address, index 1 returns the third. A negative index matches nothing and gives an
        // empty text.
        if (seen++ == index)
            return mac;
    }
    return {};
}

bool isInternetConnected(const QString &serviceHost)
{
    if (!serviceHost.isEmpty()) {
        QHostAddress a;
        // A service on this machine needs no network. Other host names are not resolved here; they
        // fall through to the interface check.
        if (serviceHost.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
            (a.setAddress(serviceHost) && a.isLoopback()))
            return true;
    }
    const auto ifaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : ifaces) {
        const auto flags = iface.flags();
        if ((flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::IsRunning) &&
            !(flags & QNetworkInterface::IsLoopBack) && !iface.addressEntries().isEmpty())
            return true;
    }
    return false;
}

} // namespace NetInfo
