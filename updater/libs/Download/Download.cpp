// The download library: transfers queued by the updater run one after the other on the
// library's own thread; the registered window hears about each through posted messages.
#include "platform/Encoding.h"
#include "updater/libs/common/TransferApi.h"
#include "updater/libs/common/TransferHttp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Progress is reported each time this much more has arrived, and once more at the end.
constexpr qint64 ProgressStep = 32 * 1024;

// The record of one transfer. Entries are never erased from m_tasks, so an id can still be looked
// up after its transfer has ended. Once queued, a task is read and changed only under m_mutex.
struct Task {
    int id = 0;
    QByteArray url;
    QByteArray localPath; // code page 936, as the caller gave it
    QByteArray param;
    int option = 0;
    int16_t status = QX_TASK_QUEUED;
    QByteArray resultText;
    // What Download_ExTask last handed out for this task; kept so the pointers stay valid.
    QByteArray outUrl, outPath, outResult, outParam;
};

// The local file is written beside its final name and moved into place only when complete,
// so a broken transfer never leaves a file that looks downloaded.
class PartFile {
public:
    explicit PartFile(const QString &target) : m_target(target), m_part(target + QStringLiteral(".part")) {}
    ~PartFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // This also runs on the early returns of transfer, so a failed or cancelled download needs
        // no clean-up of its own.
        if (!m_committed)
            ::unlink(QFile::encodeName(m_part).constData());
    }
    bool open()
    {
        // The result is not looked at here; a folder that could not be made shows up as the
        // failure of the open below, with its errno.
        QDir().mkpath(QFileInfo(m_target).absolutePath());
        // O_TRUNC drops whatever an earlier run left in the part file: a transfer starts from byte
        // 0 and is never resumed.
        m_fd = ::open(QFile::encodeName(m_part).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // errno is saved at once because later calls may overwrite it before the caller builds its
        // message.
        m_errno = m_fd < 0 ? errno : 0;
        return m_fd >= 0;
    }
    bool write(const char *data, size_t len)
    {
        // The system may take fewer bytes than offered: of 16384 bytes it may write 10000, and the
        // next round offers the other 6384. A signal before anything was written only repeats the
        // call.
        while (len > 0) {
            const ssize_t n = ::write(m_fd, data, len);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                m_errno = errno;
                return false;
            }
            data += n;
            len -= size_t(n);
        }
        return true;
    }
    bool commit()
    {
        // The content is flushed before the name changes, so a crash soon after the rename does
        // not leave the final name on a file whose data never reached the disk.
        if (::fsync(m_fd) != 0 || ::close(m_fd) != 0) {
            m_errno = errno;
            m_fd = -1;
            return false;
        }
        m_fd = -1;
        // The part file lies in the target's own folder, so the rename replaces an existing target
        // in one step: others see the old file or the complete new one.
        if (::rename(QFile::encodeName(m_part).constData(), QFile::encodeName(m_target).constData()) != 0) {
            m_errno = errno;
            return false;
        }
        m_committed = true;
        return true;
    }
    int lastErrno() const { return m_errno; }

private:
    QString m_target;
    QString m_part;
    int m_fd = -1;
    int m_errno = 0;
    bool m_committed = false;
};

// A full disk and a used-up quota both become 104; every other errno becomes 103.
int fileErrorCode(int err)
{
    return (err == ENOSPC || err == EDQUOT) ? QX_ERR_DISK_FULL : QX_ERR_LOCAL_FILE;
}

// Callers put ids into m_queue, and a single worker takes them from the front, so transfers never
// overlap. m_mutex guards the tasks and settings but is released during the transfer itself and
// while a message is posted, so callers are not held up by the network.
class Downloader {
public:
    static Downloader &instance()
    {
        static Downloader d;
        return d;
    }

    ~Downloader()
    {
        {
            // Both flags are set under the lock. The worker tests m_stopping under the same lock
            // before it clears m_cancelCurrent, so it can neither miss the stop nor wipe out this
            // cancel.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_cancelCurrent = true;
        }
        m_wake.notify_all();
        // The join comes before the members are destroyed, since the worker uses them to the end.
        // No thread exists if nothing was ever queued.
        if (m_worker.joinable())
            m_worker.join();
    }

    void init(QxMessageWindow *window, bool postProgress, bool postStarted)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The window is not owned. It is looked up again for each message, so a new window takes
        // over at once, while the two switches are copied when a transfer starts and so count from
        // the next one.
        m_window = window;
        m_postProgress = postProgress;
        m_postStarted = postStarted;
    }

    void setProxy(const TransferHttp::Proxy &proxy)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The worker copies the proxy when it starts a task, so a transfer already running keeps
        // the old one.
        m_proxy = proxy;
    }

    int enqueue(const QByteArray &url, const QByteArray &localPath, const QByteArray &param, int option)
    {
        auto task = std::make_unique<Task>();
        task->url = url;
        task->localPath = localPath;
        task->param = param;
        task->option = option;
        int id;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
                return 0;
            // Ids start at 1 because 0 has other meanings: "not accepted" as a return value here,
            // "all" in cancel and "idle" in m_running.
            id = m_nextId++;
            task->id = id;
            m_tasks[id] = std::move(task);
            m_queue.push_back(id);
            // The first task starts the thread. Doing so under the lock keeps two callers from
            // both starting one; the new thread waits for the lock and then finds the id in the
            // queue.
            if (!m_worker.joinable())
                m_worker = std::thread([this] { run(); });
        }
        m_wake.notify_all();
        return id;
    }

    bool describe(int id, const char **url, const char **localPath, const char **resultText, int16_t *status,
                  const char **param)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_tasks.find(id);
        if (it == m_tasks.end())
            return false;
        Task &t = *it->second;
        // The out copies share their bytes with the fields. When finish later gives resultText a
        // new value, outResult still holds the old bytes, so a pointer handed out earlier stays
        // good until the same task is asked for again.
        t.outUrl = t.url;
        t.outPath = t.localPath;
        t.outResult = t.resultText;
        t.outParam = t.param;
        // Each output is optional; a null pointer skips it.
        if (url)
            *url = t.outUrl.constData();
        if (localPath)
            *localPath = t.outPath.constData();
        if (resultText)
            *resultText = t.outResult.constData();
        if (status)
            *status = t.status;
        if (param)
            *param = t.outParam.constData();
        return true;
    }

    // 0 stops the running transfer and drops every waiting one.
    void cancel(int id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Waiting tasks end right here: they get their final state and leave the queue, and no
        // message is posted for them. An id that is unknown or already finished matches nothing.
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (id == 0 || *it == id) {
                Task &t = *m_tasks[*it];
                t.status = QX_TASK_CANCELLED;
                t.resultText = "cancelled";
                it = m_queue.erase(it);
            } else {
                ++it;
            }
        }
        // The running task is only flagged; the worker records its state once the transfer has
        // returned. A cancel that comes after the last byte was received can still end as done.
        if (m_running != 0 && (id == 0 || id == m_running))
            m_cancelCurrent = true;
    }

private:
    Downloader() = default;

    void post(unsigned msg, intptr_t wParam, intptr_t lParam)
    {
        QxMessageWindow *w;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The pointer is copied so that the call below runs without the lock. The mutex is not
            // recursive, and a post function that called back into the library would otherwise
            // block itself.
            w = m_window;
        }
        if (w && w->post)
            w->post(w, msg, wParam, lParam);
    }

    // Called before the closing message is posted, so a receiver that asks for the task on that
    // message finds its final state and text.
    void finish(int id, int16_t status, const QByteArray &text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Task &t = *m_tasks[id];
        t.status = status;
        t.resultText = text;
        m_running = 0;
    }

    void run()
    {
        for (;;) {
            int id;
            QByteArray url, localPath;
            TransferHttp::Proxy proxy;
            bool postProgress, postStarted;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // The test is repeated after each wake-up and before the first sleep, so a
                // notification sent while the worker was busy is not lost. On a stop, tasks still
                // waiting are left undone.
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping)
                    return;
                id = m_queue.front();
                m_queue.pop_front();
                Task &t = *m_tasks[id];
                t.status = QX_TASK_RUNNING;
                url = t.url;
                localPath = t.localPath;
                proxy = m_proxy;
                postProgress = m_postProgress;
                postStarted = m_postStarted;
                m_running = id;
                // Cleared in the same locked step that sets m_running: a cancel meant for the
                // previous task cannot hit this one, and one meant for this task cannot be wiped
                // out.
                m_cancelCurrent = false;
            }
            if (postStarted)
                post(QX_MSG_TASK_STARTED, 0, id);
            // An exception leaving a thread's function would end the whole process; here it costs
            // only this one task and the loop goes on.
            try {
                transfer(id, url, localPath, proxy, postProgress);
            } catch (...) {
                finish(id, QX_TASK_FAILED, "unexpected failure");
                post(QX_MSG_TASK_FAILED, QX_ERR_NETWORK, id);
            }
        }
    }

    void transfer(int id, const QByteArray &url, const QByteArray &localPath,
                  const TransferHttp::Proxy &proxy, bool postProgress)
    {
        const QString target = Encoding::fromCp936(localPath);
        // Every failure records the state first and posts second. The reason is turned back into
        // code page 936, the encoding of all texts the library hands out.
        auto fail = [&](int code, const QString &why) {
            finish(id, QX_TASK_FAILED, Encoding::toCp936(why));
            post(QX_MSG_TASK_FAILED, code, id);
        };
        if (target.isEmpty())
            return fail(QX_ERR_BAD_ADDRESS, QStringLiteral("no local path"));
        PartFile file(target);
        if (!file.open())
            return fail(fileErrorCode(file.lastErrno()),
                        QString::fromLocal8Bit(std::strerror(file.lastErrno())));

        TransferHttp::Request req;
        req.url = url;
        req.proxy = proxy;
        // Passed as a pointer to an atomic, so the flag can be raised from another thread while
        // the transfer runs.
        req.cancel = &m_cancelCurrent;
        req.sink = [&file](const char *data, size_t len) { return file.write(data, len); };
        qint64 reported = 0;
        if (postProgress) {
            req.progress = [&](qint64 received) {
                // With pieces of 16384 bytes, reports go out at 32768 and 65536. If the body ends
                // at 70000, the remaining 4464 bytes are too few for a report and the check after
                // commit sends the last one.
                if (received - reported >= ProgressStep) {
                    reported = received;
                    post(QX_MSG_TASK_PROGRESS, intptr_t(received), id);
                }
            };
        }
        const TransferHttp::Result r = TransferHttp::perform(req);
        using O = TransferHttp::Result::Outcome;
        switch (r.outcome) {
        case O::Ok:
            break;
        case O::Cancelled:
            // A cancelled task changes its state without posting a message.
            finish(id, QX_TASK_CANCELLED, "cancelled");
            return;
        case O::BadAddress:
            return fail(QX_ERR_BAD_ADDRESS, r.errorText);
        case O::HttpError:
            return fail(QX_ERR_SERVER, r.errorText);
        case O::SinkFailed:
            // The sink's false carries no reason, so it is taken from the errno that the part file
            // kept.
            return fail(fileErrorCode(file.lastErrno()),
                        QString::fromLocal8Bit(std::strerror(file.lastErrno())));
        case O::Network:
        case O::TooLarge:
        case O::TimedOut:
            return fail(QX_ERR_NETWORK, r.errorText);
        }
        // The file must stand under its final name before the finished message goes out, as the
        // receiver may open it at once.
        if (!file.commit())
            return fail(fileErrorCode(file.lastErrno()),
                        QString::fromLocal8Bit(std::strerror(file.lastErrno())));
        if (postProgress && reported != r.bytes)
            post(QX_MSG_TASK_PROGRESS, intptr_t(r.bytes), id);
        finish(id, QX_TASK_DONE, "OK");
        post(QX_MSG_TASK_FINISHED, 0, id);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<int> m_queue;
    std::map<int, std::unique_ptr<Task>> m_tasks;
    int m_nextId = 1;
    // The id of the task being transferred, 0 between tasks.
    int m_running = 0;
    std::atomic<bool> m_cancelCurrent{false};
    bool m_stopping = false;
    QxMessageWindow *m_window = nullptr;
    bool m_postProgress = true;
    bool m_postStarted = true;
    TransferHttp::Proxy m_proxy;
    std::thread m_worker;
};

QByteArray text(const char *s)
{
    return s ? QByteArray(s) : QByteArray();
}

} // namespace

extern "C" {

QX_EXPORT int Download_InitObjects(QxMessageWindow *window, int postProgress, int postStarted)
{
    // Exceptions must not pass through the C interface into the host, so each export turns them
    // into 0.
    try {
        Downloader::instance().init(window, postProgress != 0, postStarted != 0);
        return 1;
    } catch (...) {
        return 0;
    }
}

QX_EXPORT int Download_ProxyParam(int type, const char *host, const char *user, const char *password,
                                  int port)
{
    try {
        TransferHttp::Proxy p;
        // 1 is SOCKS5 and 2 is HTTP; any other number means a direct connection.
        p.type = (type == 1) ? TransferHttp::ProxyType::Socks5
                             : (type == 2 ? TransferHttp::ProxyType::Http : TransferHttp::ProxyType::None);
        p.host = text(host);
        p.user = text(user);
        p.password = text(password);
        p.port = port;
        Downloader::instance().setProxy(p);
        return 1;
    } catch (...) {
        return 0;
    }
}

QX_EXPORT int Download_EnTask(int *taskId, const char *url, const char *localPath, const char *param,
                              const char *spare, int option)
{
    (void)spare;
    try {
        // A missing or empty address or path is refused before anything is queued, and *taskId is
        // left as it was.
        if (!url || !*url || !localPath || !*localPath)
            return 0;
        const int id = Downloader::instance().enqueue(url, localPath, text(param), option);
        if (taskId)
            *taskId = id;
        return id != 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QX_EXPORT int Download_ExTask(int taskId, const char **url, const char **localPath, const char **resultText,
                              int16_t *status, const char **param)
{
    try {
        return Downloader::instance().describe(taskId, url, localPath, resultText, status, param) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QX_EXPORT int Download_TaskCancel(int taskId)
{
    try {
        // The caller gets 1 even when the id matches no task.
        Downloader::instance().cancel(taskId);
        return 1;
    } catch (...) {
        return 0;
    }
}

} // extern "C"
