/*
 * Usage events are stamped with the current user, channel and machine, kept in a ring of Capacity
 * slots, and worked off by the reporter's own thread. Report fills slots at m_insertIndex, run
 * follows with m_sendIndex, and m_wake signals both new events and the stop request. m_lock guards
 * the queue, both indexes, the send step and the stop flag; run gives it up only while sending or
 * waiting. ReportStatistics forwards events to the one registered reporter.
 */
#include "client/webapi/uStatistics.h"

#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uUserInfo.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <algorithm>

namespace {

QMutex g_reporterLock;
QPointer<TStatistics> g_reporter;

} // namespace

TStatistics::TStatistics(bool createSuspended, const QString &addressTemplate, QObject *parent)
    : QThread(parent), m_template(addressTemplate), m_mac(MacAddress(0)),
      m_send([](const QByteArray &) { return true; })
{
    if (!createSuspended)
        start();
}

TStatistics::~TStatistics()
{
    // run uses the members, so the thread must have ended before they are destroyed.
    Stop();
}

void TStatistics::SetSendStep(SendStep step)
{
    QMutexLocker l(&m_lock);
    m_send = std::move(step);
}

void TStatistics::SetInterval(int ms)
{
    QMutexLocker l(&m_lock);
    m_interval = ms;
}

void TStatistics::Stop()
{
    {
        QMutexLocker l(&m_lock);
        m_stop = true;
        m_wake.wakeAll();
    }
    // Waits with the lock released, since run needs it to see m_stop and leave; a send in progress
    // finishes first.
    wait();
}

void TStatistics::Report(const QString &mode, const QString &module, const QString &,
                         const QString &operation)
{
    TUserInfo &user = UserInfo();
    auto task = std::make_unique<TStatisticsTask>();
    task->Mode = mode;
    task->Module = module;
    task->Operation = operation;
    task->User = user.LoggedIn ? user.UserID : QString();
    task->Mac = m_mac;
    task->Channel = ClientConfig().System.localchannel;
    {
        QMutexLocker l(&m_lock);
        if (m_stop)
            return;
        // The ring wraps here: event 101 finds m_insertIndex at 100, goes to slot 0 and replaces
        // the oldest event there, sent or not.
        if (m_insertIndex >= Capacity)
            m_insertIndex = 0;
        task->Serial = m_nextSerial++;
        if (int(m_queue.size()) < Capacity)
            m_queue.push_back(std::move(task));
        else
            m_queue[size_t(m_insertIndex)] = std::move(task); // the loop formats under this lock
        ++m_insertIndex;
        m_wake.wakeAll();
    }
    if (!isRunning() && !isFinished())
        start();
}

QByteArray TStatistics::CollectorAddress(const QString &addressTemplate, const TStatisticsTask &task)
{
    return FillTemplate(addressTemplate,
                        {ApiValue::Raw(task.Mode), ApiValue::Raw(task.Module), ApiValue::Raw(task.Operation),
                         ApiValue::Raw(task.Mac), ApiValue::Raw(task.User), ApiValue::Raw(task.Channel)});
}

void TStatistics::run()
{
    try {
        QMutexLocker l(&m_lock);
        while (!m_stop) {
            if (m_sendIndex >= Capacity)
                m_sendIndex = 0;
            if (m_sendIndex >= int(m_queue.size())) {
                m_wake.wait(&m_lock); // nothing new: wait for a Report
                continue;
            }
            TStatisticsTask &task = *m_queue[size_t(m_sendIndex)];
            const int index = m_sendIndex;
            ++m_sendIndex;
            if (task.Sent) {
                // Sent events stay queued until replaced; with none left to send, wait.
                const bool pending =
                    std::any_of(m_queue.begin(), m_queue.end(), [](const auto &t) { return !t->Sent; });
                if (!pending)
                    m_wake.wait(&m_lock);
                continue;
            }
            // What the send needs is copied while locked: once unlocked, Report may replace this
            // slot, which destroys the task behind the reference.
            const quint64 serial = task.Serial;
            const QByteArray address = CollectorAddress(m_template, task);
            const SendStep send = m_send;
            l.unlock();
            try {
                send(address);
            } catch (...) {
                // a failing send still counts as handled
            }
            l.relock();
            // The entry may have been replaced while it was being sent.
            if (index < int(m_queue.size()) && m_queue[size_t(index)]->Serial == serial)
                m_queue[size_t(index)]->Sent = true;
            // A Report also wakes m_wake, so the wait repeats until the deadline: with 500 ms and
            // a wake-up after 200, it waits the remaining 300. Only m_stop cuts it short.
            const QDeadlineTimer pause(m_interval);
            while (!m_stop && !pause.hasExpired())
                m_wake.wait(&m_lock, pause);
        }
    } catch (...) {
        // nothing escapes the reporter's thread
    }
}

QList<TStatisticsTask> TStatistics::Queue() const
{
    QMutexLocker l(&m_lock);
    QList<TStatisticsTask> out;
    for (const auto &t : m_queue)
        out.append(*t);
    return out;
}

int TStatistics::SendIndex() const
{
    QMutexLocker l(&m_lock);
    return m_sendIndex;
}

int TStatistics::InsertIndex() const
{
    QMutexLocker l(&m_lock);
    return m_insertIndex;
}

void SetStatisticsReporter(TStatistics *reporter)
{
    QMutexLocker l(&g_reporterLock);
    g_reporter = reporter;
}

void ReportStatistics(const QString &mode, const QString &module, const QString &operation)
{
    // Held through the whole Report, so once SetStatisticsReporter returns, no call made through
    // here still uses the previous reporter.
    QMutexLocker l(&g_reporterLock);
    if (g_reporter)
        g_reporter->Report(mode, module, QString(), operation);
}
