/*
 * Runs a thread that walks a growing queue of picture addresses, fetches those whose file is
 * missing and reports each available file through a callback and a signal. Entries are never
 * removed: a fetched one is replaced by its local path and the cursor moves on. One mutex guards
 * the queue, cursor, pauses, callback and stop flag, and it is released during fetches and
 * callbacks so that adding an address does not wait for the network.
 */
#include "client/webapi/uPictureLoader.h"

#include "client/webapi/uUserInfo.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMetaObject>
#include <QPointer>

TPictureLoaderThread::TPictureLoaderThread(QObject *parent) : QThread(parent) {}

TPictureLoaderThread::~TPictureLoaderThread()
{
    // run() uses the members, so the thread has to be over before they are destroyed. This blocks
    // until a fetch in progress returns.
    Terminate();
    wait();
}

void TPictureLoaderThread::SetOnLoaded(LoadedCallback callback)
{
    QMutexLocker l(&m_lock);
    m_onLoaded = std::move(callback);
}

void TPictureLoaderThread::SetOnLoaded(QObject *context, LoadedCallback callback)
{
    // Checked when the picture arrives and again when the queued call runs, since the context can
    // go away in between.
    QPointer<QObject> guard(context);
    SetOnLoaded([guard, callback = std::move(callback)](const QString &path) {
        if (QObject *c = guard.data())
            QMetaObject::invokeMethod(
                c,
                [guard, callback, path] {
                    if (guard)
                        callback(path);
                },
                Qt::QueuedConnection);
    });
}

void TPictureLoaderThread::SetPauses(int betweenMs, int idleMs)
{
    QMutexLocker l(&m_lock);
    m_betweenMs = betweenMs;
    m_idleMs = idleMs;
}

bool TPictureLoaderThread::Add(const QString &address)
{
    const QString local = PictureFileFor(address);
    if (local.isEmpty() || QFile::exists(local))
        return false;
    QMutexLocker l(&m_lock);
    // An address queued twice before its file exists is reported twice, but the second pass finds
    // the file and does not fetch it.
    m_pending.append(address);
    m_wake.wakeAll();
    return true;
}

void TPictureLoaderThread::Terminate()
{
    QMutexLocker l(&m_lock);
    m_stop = true;
    m_wake.wakeAll();
}

QStringList TPictureLoaderThread::Pending() const
{
    QMutexLocker l(&m_lock);
    return m_pending;
}

int TPictureLoaderThread::Next() const
{
    QMutexLocker l(&m_lock);
    return m_next;
}

bool TPictureLoaderThread::pause(int ms)
{
    QMutexLocker l(&m_lock);
    // A fixed end time keeps wake-ups from stretching the pause: woken after 40 of 100 ms, the
    // loop waits only the remaining 60.
    const QDeadlineTimer until(ms);
    // A new address ends the idle wait early; the pause between pictures is kept.
    const bool idle = ms == m_idleMs;
    const int seen = int(m_pending.size());
    while (!m_stop && !until.hasExpired()) {
        if (idle && int(m_pending.size()) > seen)
            break;
        m_wake.wait(&m_lock, until);
    }
    return !m_stop;
}

void TPictureLoaderThread::run()
{
    try {
        for (;;) {
            for (;;) {
                QString address;
                LoadedCallback onLoaded;
                int between = 0;
                {
                    QMutexLocker l(&m_lock);
                    if (m_stop)
                        return;
                    if (m_next >= int(m_pending.size()))
                        break;
                    // Copied under the lock so that the fetch and the callback can run without it.
                    address = m_pending.at(m_next);
                    onLoaded = m_onLoaded;
                    between = m_betweenMs;
                }
                const QString local = PictureFileFor(address);
                bool available = false;
                if (!local.isEmpty())
                    available = QFile::exists(local) || FetchPicture(address, local);
                if (available) {
                    {
                        QMutexLocker l(&m_lock);
                        // The index still fits: only this thread moves the cursor, and Add only
                        // appends.
                        m_pending[m_next] = local;
                    }
                    if (onLoaded)
                        onLoaded(local);
                    Q_EMIT PictureLoaded(local);
                }
                // The cursor moves after the pause, so Next() names the entry just handled until
                // then. A failed entry keeps its address and is passed over, not retried.
                if (!pause(between))
                    return;
                QMutexLocker l(&m_lock);
                ++m_next;
            }
            int idle = 0;
            {
                QMutexLocker l(&m_lock);
                idle = m_idleMs;
            }
            if (!pause(idle))
                return;
        }
    } catch (...) {
        // nothing escapes the loader's thread
    }
}
