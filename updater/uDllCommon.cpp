/*
 * Loads the updater's shared libraries on demand and wraps their C exports in functions that take
 * and return Qt types. A wrapper gets its export through fn, Dll::Function and Dll::Module, which
 * opens the library on first use and keeps the handle in a registry guarded by a mutex. Text
 * crosses the border as CP936. A library that does not load or an export that is absent raises
 * EDllError, while a failure reported by the call itself becomes a false result or an exception,
 * depending on the wrapper.
 */
#include "updater/uDllCommon.h"

#include "platform/Encoding.h"
#include "platform/Messages.h"
#include "updater/libs/common/TransferApi.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QVariant>
#include <dlfcn.h>
#include <memory>
#include <vector>

namespace Dll {

namespace {

struct Registry {
    QMutex mutex;
    QString folder;
    QHash<QString, void *> loaded; // by full path
};

Registry &registry()
{
    static Registry r;
    return r;
}

// Takes the registry's mutex through LibraryFolder. QMutex is not recursive, so call this before
// locking the registry, as the functions below do.
QString pathOf(const QString &library)
{
    return LibraryFolder() + library;
}

} // namespace

// Set the folder before loading anything: handles are stored by full path, so after a change
// Release and IsLoaded look under the new path and do not find the earlier ones.
void SetLibraryFolder(const QString &folder)
{
    QString dir = QDir(folder).absolutePath();
    // pathOf simply appends the library name, so the folder has to end in a slash.
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    QMutexLocker lock(&registry().mutex);
    registry().folder = dir;
}

QString LibraryFolder()
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    // The default is stored on first use, so it stays the same even if the application object is
    // created later.
    if (r.folder.isEmpty()) {
        const QString app =
            QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
        r.folder = app + QStringLiteral("/lib/");
    }
    return r.folder;
}

QString NotFoundMessage(const QString &library)
{
    return QStringLiteral("Module %1 is not found.").arg(library);
}

QString CallErrorMessage(const QString &library, const QString &function)
{
    return QStringLiteral("Call Module %1 function %2 is Error!").arg(library, function);
}

void *Module(const QString &library)
{
    const QString path = pathOf(library);
    Registry &r = registry();
    // Held across dlopen, so two threads asking for the same library open it once and the single
    // dlclose in Release matches.
    QMutexLocker lock(&r.mutex);
    if (void *h = r.loaded.value(path))
        return h;
    // RTLD_NOW makes unresolved symbols fail here, as an EDllError, and not in the middle of a
    // later call. RTLD_LOCAL keeps one library's symbols from being used to resolve another's.
    void *h = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        throw EDllError(NotFoundMessage(library));
    r.loaded.insert(path, h);
    return h;
}

void *Function(const QString &library, const char *exportName, const char *reportedName)
{
    void *h = Module(library);
    void *f = dlsym(h, exportName);
    if (!f)
        throw EDllError(CallErrorMessage(library, QLatin1String(reportedName ? reportedName : exportName)));
    return f;
}

// Does nothing when the library is not loaded. Function pointers obtained from it earlier must not
// be used afterwards.
void Release(const QString &library)
{
    const QString path = pathOf(library);
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    if (void *h = r.loaded.take(path))
        dlclose(h);
}

bool IsLoaded(const QString &library)
{
    const QString path = pathOf(library);
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return r.loaded.contains(path);
}

} // namespace Dll

namespace {

// The C struct handed to the libraries, extended with the Qt object its messages go to.
// postToTarget casts back to this type, so it may only be installed on a TargetWindow.
struct TargetWindow : QxMessageWindow {
    QMutex mutex;
    QPointer<QObject> target;
};

int postToTarget(QxMessageWindow *window, unsigned int msg, intptr_t wParam, intptr_t lParam)
{
    auto *w = static_cast<TargetWindow *>(window);
    // The destroyed handler in WindowHandleOf takes the same lock, so it waits while a message is
    // being posted.
    QMutexLocker lock(&w->mutex);
    return PostMessage(w->target.data(), msg, QVariant::fromValue(qint64(wParam)),
                       QVariant::fromValue(qint64(lParam)))
               ? 1
               : 0;
}

// The cast is unchecked: F has to match the export's real signature.
template <class F> F fn(const QString &library, const char *name, const char *reported = nullptr)
{
    return reinterpret_cast<F>(Dll::Function(library, name, reported));
}

QString textOut(const char *s)
{
    return s ? Encoding::fromCp936(QByteArray(s)) : QString();
}

} // namespace

// Returns the same handle for the same object. Entries stay in the list after their object is
// destroyed, so a handle a library still holds keeps pointing to valid memory. A new object at a
// reused address gets its own entry, because the old one's target is null by then.
QxMessageWindow *WindowHandleOf(QObject *target)
{
    static QMutex mutex;
    static std::vector<std::unique_ptr<TargetWindow>> windows;
    if (!target)
        return nullptr;
    QMutexLocker lock(&mutex);
    for (auto &w : windows) {
        QMutexLocker l(&w->mutex);
        if (w->target == target)
            return w.get();
    }
    auto w = std::make_unique<TargetWindow>();
    w->post = postToTarget;
    w->target = target;
    // The raw pointer stays good after the move below, since only the unique_ptr moves and not the
    // window it owns.
    QObject::connect(target, &QObject::destroyed, [raw = w.get()] {
        QMutexLocker l(&raw->mutex);
        raw->target = nullptr;
    });
    windows.push_back(std::move(w));
    return windows.back().get();
}

QString GetAllUrl(const QString &productKey)
{
    // The destructor runs on each way out, including the exceptions below, so the next call loads
    // the library afresh.
    struct ReleaseAfter {
        ~ReleaseAfter() { Dll::Release(Dll::WsUrl); }
    } release;
    auto f = fn<GetAllUrl_t>(Dll::WsUrl, "GetAllUrl");
    const char *answer = f(Encoding::toCp936(productKey).constData());
    if (!answer)
        throw EDllError(Dll::CallErrorMessage(Dll::WsUrl, QStringLiteral("GetAllUrl")));
    // Copied before the library goes away with the storage it answered in.
    return textOut(answer);
}

void Download_InitObjects(QObject *window, int postProgress, int postStarted)
{
    fn<Download_InitObjects_t>(Dll::Download2, "Download_InitObjects")(WindowHandleOf(window), postProgress,
                                                                       postStarted);
}

void Download_ProxyParam(int type, const QString &host, const QString &user, const QString &password,
                         int port)
{
    // The converted byte arrays are temporaries that live until this statement ends; the pointers
    // are valid only during the call.
    fn<Download_ProxyParam_t>(Dll::Download2, "Download_ProxyParam")(
        type, Encoding::toCp936(host).constData(), Encoding::toCp936(user).constData(),
        Encoding::toCp936(password).constData(), port);
}

bool Download_EnTask(TDownloadTask &task)
{
    auto f = fn<Download_EnTask_t>(Dll::Download2, "Download_EnTask");
    int id = 0;
    const int ok =
        f(&id, Encoding::toCp936(task.Url).constData(), Encoding::toCp936(task.LocalPath).constData(),
          Encoding::toCp936(task.Param).constData(), "", task.Option);
    // Stored even when the call fails; it is then 0 unless the library wrote something else.
    task.TaskId = id;
    return ok != 0;
}

// Looks the task up by its TaskId and overwrites the other fields with the library's answer. On
// failure the task is left as it was.
bool Download_ExTask(TDownloadTask &task)
{
    auto f = fn<Download_ExTask_t>(Dll::Download2, "Download_ExTask");
    const char *url = nullptr, *path = nullptr, *result = nullptr, *param = nullptr;
    // The export writes through a 16-bit pointer, so the status passes through a local of that
    // size.
    int16_t status = task.Status;
    if (!f(task.TaskId, &url, &path, &result, &status, &param))
        return false;
    task.Url = textOut(url);
    task.LocalPath = textOut(path);
    task.ResultText = textOut(result);
    task.Status = status;
    task.Param = textOut(param);
    return true;
}

void Download_TaskCancel(int taskId)
{
    fn<Download_TaskCancel_t>(Dll::Download2, "Download_TaskCancel")(taskId);
}

namespace {
// Both exports are called through GetCPUID_t, so they must share that signature.
QString sysInfo(const char *exportName)
{
    // Both identifiers come from one routine of the library, and failures name it.
    auto f = fn<GetCPUID_t>(Dll::SysInfo, exportName, "GetSysteminfo");
    const char *text = nullptr;
    if (!f(&text))
        throw EDllError(Dll::CallErrorMessage(Dll::SysInfo, QStringLiteral("GetSysteminfo")));
    return textOut(text);
}
} // namespace

QString GetCPUID()
{
    return sysInfo("GetCPUID");
}

QString GetMAC()
{
    return sysInfo("GetMAC");
}

bool Upload_ExceptionTransact(int code)
{
    return fn<Upload_ExceptionTransact_t>(Dll::Upload, "Upload_ExceptionTransact")(code) != 0;
}
