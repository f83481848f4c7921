#include "client/app/uStartup.h"

#include "client/app/Common_Config.h"
#include "platform/AppFolder.h"
#include "platform/AtomicFile.h"
#include "platform/Encoding.h"
#include "platform/Shell.h"
#include "platform/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Startup {

QString ApplicationTitle()
{
    return QStringLiteral("鸣岚音乐盒");
}

QString HandOverText(const QString &argument)
{
    // Character by character: QString::toUpper may change the length ("ß" becomes "SS"), and
    // the position found must be one in the argument itself.
    QString upper = argument;
    for (QChar &c : upper)
        c = c.toUpper();
    const qsizetype at = upper.indexOf(QLatin1String(HandOverPrefix));
    if (at < 0)
        return argument;
    return argument.mid(at + qsizetype(sizeof(HandOverPrefix) - 1));
}

QByteArray HandOverRecord(const QString &handOverText)
{
    QByteArray bytes = Encoding::toCp936(handOverText);
    bytes.append('\0');
    return bytes;
}

QString ReadHandOverRecord(const QByteArray &record)
{
    const qsizetype nul = record.indexOf('\0');
    return Encoding::fromCp936(nul < 0 ? record : record.left(nul));
}

QString FlashTrustFolder()
{
    return SpecialFolders::path(SpecialFolders::CSIDL_APPDATA) +
           QStringLiteral("/Macromedia/Flash Player/#Security/FlashPlayerTrust");
}

bool RegisterFlashTrust()
{
    const QString folder = FlashTrustFolder();
    if (!QFileInfo(folder).isDir())
        return false;
    const QString file = folder + QLatin1Char('/') + QLatin1String(TrustFileName);
    const QString entry = AppFolder().trimmed();
    QString text;
    QByteArray bytes;
    if (QFile::exists(file) && AtomicFile::read(file, bytes, 4 * 1024 * 1024)) {
        text = Encoding::fromCp936(bytes);
        QStringList lines = text.split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        if (!text.contains(entry))
            lines << entry;
        text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    } else if (QFile::exists(file)) {
        // Present but unreadable: leave it alone rather than replace what it lists.
        return true;
    } else {
        text = entry + QStringLiteral("\r\n");
    }
    // The answer is about the trust folder: a file that cannot be written only means the
    // player asks for trust again, and the old file stays whole.
    (void)AtomicFile::write(file, Encoding::toCp936(text));
    return true;
}

QStringList RemoveSaveLeftovers()
{
    // Every file of the Data folder the client writes whole (and so through a temporary copy).
    static const QStringList names = {
        QStringLiteral("DownLoadList.xml"),     QStringLiteral("PeerList.xml"),
        QStringLiteral("NbResource.xml"),       QStringLiteral("LocalRecource.xml"),
        QStringLiteral("DefaultPlayList.xml"),  QStringLiteral("Config.ini"),
        QStringLiteral("SearchMusic_单曲.xml"), QStringLiteral("SearchMusic_ArtistTrack.xml"),
    };
    QStringList removed = AtomicFile::removeLeftovers(DataFolder(), names);
    const QFileInfo config(ConfigPath());
    if (QDir(config.absolutePath()) != QDir(DataFolder()))
        removed += AtomicFile::removeLeftovers(config.absolutePath(), {config.fileName()});
    return removed;
}

bool StartUpdater()
{
    // The system's package manager updates a program installed for every user.
    if (PerUserFolders())
        return false;
    return Shell::startProgram(AppFolder() + QStringLiteral("Update"), {QStringLiteral("LyranoMusic")},
                               AppFolder());
}

} // namespace Startup
