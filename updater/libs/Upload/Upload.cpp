// The journal upload library: hands the updater's journals to the collector named by the
// installation ([update] LogUploadAddress in the program folder's Install.ini), one HTTP POST
// per journal file.
#include "platform/IniFile.h"
#include "updater/libs/common/LibraryPlace.h"
#include "updater/libs/common/TransferApi.h"
#include "updater/libs/common/TransferHttp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The only transaction the updater asks for: send the journals of the Log folder.
constexpr int SendJournals = 2;
constexpr qint64 MaxJournalSize = 8 * 1024 * 1024;

bool sendJournals()
{
    const void *self = reinterpret_cast<const void *>(&sendJournals);
    const QString settings = LibraryPlace::installSettingsOf(self);
    const QByteArray address =
        IniFile::read(settings, QStringLiteral("update"), QStringLiteral("LogUploadAddress"))
            .trimmed()
            .toUtf8();
    if (address.isEmpty())
        return false;
    const QDir logDir(LibraryPlace::programFolderOf(self) + QStringLiteral("Log"));
    const QStringList files = logDir.entryList({QStringLiteral("*_Log.xml")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile f(logDir.filePath(name));
        if (f.size() > MaxJournalSize || !f.open(QIODevice::ReadOnly))
            return false;
        TransferHttp::Request req;
        req.url = address;
        req.post = true;
        req.postBody = f.readAll();
        req.headers = {QByteArrayLiteral("Content-Type: text/xml"), "X-Journal-Name: " + name.toUtf8()};
        req.maxBytes = 64 * 1024;
        if (!TransferHttp::perform(req).ok())
            return false;
    }
    return true;
}

} // namespace

extern "C" QX_EXPORT int Upload_ExceptionTransact(int code)
{
    try {
        return (code == SendJournals && sendJournals()) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
