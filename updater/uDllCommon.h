#pragma once
// Bindings of the transfer libraries. Every call finds its library by file name in the
// library folder (program folder + "lib/"), reusing one this process already loaded, and
// looks its export up by name. A library that cannot be loaded and an export that is
// missing or fails are reported by raising EDllError with the message the user sees.
#include <QObject>
#include <QString>
#include <stdexcept>

struct QxMessageWindow;

class EDllError : public std::runtime_error {
public:
    explicit EDllError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

namespace Dll {

// The library file names as they lie in lib/.
inline const QString Download = QStringLiteral("Download.so");
inline const QString Download2 = QStringLiteral("Download2.so");
inline const QString Upload = QStringLiteral("Upload.so");
inline const QString WsUrl = QStringLiteral("wsurl.so");
inline const QString SysInfo = QStringLiteral("GetSysInfo.so");

void SetLibraryFolder(const QString &folder);
QString LibraryFolder();

// The loaded library of that name, loading it when needed (raises EDllError).
void *Module(const QString &library);
// The export of a library; `reportedName` is the function named in the failure message.
void *Function(const QString &library, const char *exportName, const char *reportedName = nullptr);
// Unloads a library this binding loaded; the next call loads it again.
void Release(const QString &library);
bool IsLoaded(const QString &library);

QString NotFoundMessage(const QString &library);
QString CallErrorMessage(const QString &library, const QString &function);

} // namespace Dll

// The handle the download library posts its messages through, for a message target
// (a QObject that implements MessageTarget). One per target for the life of the process,
// so a transfer thread never posts through freed memory; it goes quiet once the target is gone.
QxMessageWindow *WindowHandleOf(QObject *target);

// What the updater hands to Download_EnTask and reads back with Download_ExTask.
struct TDownloadTask {
    QString Ident;
    qint32 TaskId = 0;
    QString Url;
    QString ResultText;
    QString LocalPath;
    QString Spare1;
    qint32 Spare2 = 0;
    qint16 Status = -1;
    qint32 Option = 0;
    QString Param;
    QString Spare3;
    qint32 Spare4 = 0;
    qint32 Spare5 = 0;

    void Clear() { *this = TDownloadTask(); }
};

// wsurl.so, released after the call.
QString GetAllUrl(const QString &productKey);

// Download2.so
void Download_InitObjects(QObject *window, int postProgress, int postStarted);
void Download_ProxyParam(int type, const QString &host, const QString &user, const QString &password,
                         int port);
bool Download_EnTask(TDownloadTask &task);
bool Download_ExTask(TDownloadTask &task);
void Download_TaskCancel(int taskId);

// GetSysInfo.so
QString GetCPUID();
QString GetMAC();

// Upload.so
bool Upload_ExceptionTransact(int code);
