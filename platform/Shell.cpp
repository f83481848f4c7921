#include "platform/Shell.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QUuid>

namespace Shell {

namespace {
// The desktop's opener; a test or an unusual desktop can name another one.
QString opener()
{
    const QString o = qEnvironmentVariable("QUAVIX_URL_OPENER");
    return o.isEmpty() ? QStringLiteral("xdg-open") : o;
}
} // namespace

bool startProgram(const QString &program, const QStringList &arguments, const QString &workingDir)
{
    if (program.isEmpty())
        return false;
    return QProcess::startDetached(program, arguments, workingDir);
}

bool openAddress(const QString &address)
{
    const QString a = address.trimmed();
    if (a.isEmpty())
        return false;
    QUrl url(a, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("mailto")) {
        return startProgram(opener(), {url.toString(QUrl::FullyEncoded)});
    }
    if (scheme == QLatin1String("file") || scheme.isEmpty()) {
        const QString local = scheme.isEmpty() ? a : url.toLocalFile();
        const QFileInfo fi(local);
        if (!fi.exists())
            return false;
        // A program given as the address is shown in its folder, never run.
        const QString target = (fi.isFile() && fi.isExecutable()) ? fi.absolutePath() : fi.absoluteFilePath();
        return startProgram(opener(), {QUrl::fromLocalFile(target).toString(QUrl::FullyEncoded)});
    }
    return false;
}

bool showInFolder(const QString &filePath)
{
    const QFileInfo fi(filePath);
    if (!fi.exists())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage msg = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        msg << QStringList{QUrl::fromLocalFile(fi.absoluteFilePath()).toString()} << QString();
        const QDBusMessage reply = bus.call(msg, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return startProgram(
        opener(), {QUrl::fromLocalFile(fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath()).toString()});
}

QString newGuidText()
{
    const QUuid id = QUuid::createUuid();
    if (id.isNull())
        return {};
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace Shell
