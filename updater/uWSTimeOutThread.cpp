/*
 * Polls a clock about every 100 ms until the limit passes or Stop wakes it, and ends after setting
 * the flag once.
 */
#include "updater/uWSTimeOutThread.h"

#include <chrono>

TWSTimeOutThread::TWSTimeOutThread(int limitMs, std::atomic<bool> &timedOut, QObject *parent)
    : QThread(parent), m_limitMs(limitMs), m_timedOut(timedOut)
{
    // The limit counts from construction, not from the start of the thread.
    m_clock.start();
}

TWSTimeOutThread::~TWSTimeOutThread()
{
    Stop();
}

void TWSTimeOutThread::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    wait();
}

void TWSTimeOutThread::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_clock.elapsed() > m_limitMs) {
            m_timedOut = true;
            return;
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(100));
    }
}
