/*
 * Hands addresses, files and folders to the desktop and creates GUID texts. Addresses go to the
 * opener program as encoded URLs. Files to be shown are first offered to the file manager over
 * D-Bus, with the opener on the containing folder as the fallback. openFolder() also reports the
 * outcome through a callback, for which it watches the opener process instead of detaching it.
 */
#include "platform/Shell.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <memory>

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
    // True means the program was started, not that it did its work.
    return QProcess::startDetached(program, arguments, workingDir);
}

bool openAddress(const QString &address)
{
    const QString a = address.trimmed();
    if (a.isEmpty())
        return false;
    QUrl url(a, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    // Only these schemes, file addresses and plain paths are passed on; others are refused.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("mailto")) {
        return startProgram(opener(), {url.toString(QUrl::FullyEncoded)});
    }
    if (scheme == QLatin1String("file") || scheme.isEmpty()) {
        // Without a scheme the text itself is the path, so a '#' or '%' in a file name is not read
        // as URL syntax. A bare host name also lands here and fails unless such a file exists.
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
        // Blocks for up to 3 seconds; an error reply or a timeout falls through to the opener.
        const QDBusMessage reply = bus.call(msg, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return startProgram(
        opener(), {QUrl::fromLocalFile(fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath()).toString()});
}

// The outcome may come from the file manager's reply, the opener's end or the patience timer. Each
// of them goes through tell(), which passes on the first answer and drops the rest. Nothing is
// reported once context is destroyed, nor when it is null.
void openFolder(const QString &path, QObject *context, const std::function<void(bool)> &answered,
                int patienceMs)
{
    QPointer<QObject> guard(context);
    // Shared, because each connection holds its own copy of tell and they must all see the same
    // flag.
    auto told = std::make_shared<bool>(false);
    auto tell = [guard, told, answered](bool taken) {
        if (*told || !guard)
            return;
        *told = true;
        answered(taken);
    };
    const QFileInfo fi(path);
    if (path.trimmed().isEmpty() || !fi.exists()) {
        // The zero timer delivers this answer from the event loop, after openFolder() has
        // returned.
        QTimer::singleShot(0, context, [tell] { tell(false); });
        return;
    }
    if (fi.isFile()) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                              QStringLiteral("/org/freedesktop/FileManager1"),
                                                              QStringLiteral("org.freedesktop.FileManager1"),
                                                              QStringLiteral("ShowItems"));
            msg << QStringList{QUrl::fromLocalFile(fi.absoluteFilePath()).toString()} << QString();
            const QDBusMessage reply = bus.call(msg, QDBus::Block, 3000);
            if (reply.type() == QDBusMessage::ReplyMessage) {
                QTimer::singleShot(0, context, [tell] { tell(true); });
                return;
            }
        }
    }
    const QString folder = fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath();
    // Not detached, so that its end is heard: xdg-open ends with a failure when no program
    // takes a folder. It is never killed: a process still running when the client ends
    // (the opener waiting on its file manager) is left to the desktop.
    auto *process = new QProcess;
    // Kept where they can be found until they end, so a process that outlives the client
    // is left on purpose, not lost.
    static auto *running = new QSet<QProcess *>; // never destroyed: it outlives them all
    running->insert(process);
    // Runs on deletion, so the set never holds a dangling pointer.
    QObject::connect(process, &QObject::destroyed, [process] { running->remove(process); });
    process->setProgram(opener());
    process->setArguments({QUrl::fromLocalFile(folder).toString()});
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    // The handlers are connected before start(), so that an immediate failure is not missed.
    QObject::connect(process, &QProcess::finished, process,
                     [process, tell](int code, QProcess::ExitStatus status) {
                         tell(status == QProcess::NormalExit && code == 0);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, tell](QProcess::ProcessError error) {
                         // A process that failed to start never emits finished, so it must be
                         // answered for and deleted here. A crash does emit finished and is left
                         // to the handler above.
                         if (error == QProcess::FailedToStart) {
                             tell(false);
                             process->deleteLater();
                         }
                     });
    // An opener still running after patienceMs counts as success; if it fails later, that answer
    // is dropped.
    QTimer::singleShot(patienceMs, context, [tell] { tell(true); });
    process->start();
}

QString newGuidText()
{
    const QUuid id = QUuid::createUuid();
    if (id.isNull())
        return {};
    // Gives 36 characters: 32 upper-case hexadecimal digits and four hyphens.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace Shell
