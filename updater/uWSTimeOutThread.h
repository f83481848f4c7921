#pragma once
// The watchdog of the service conversation: once the limit has passed it sets the engine's
// time-out flag, which the conversation reads between attempts.
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

class TWSTimeOutThread : public QThread {
    Q_OBJECT
public:
    TWSTimeOutThread(int limitMs, std::atomic<bool> &timedOut, QObject *parent = nullptr);
    ~TWSTimeOutThread() override;
    // Asks the watchdog to stop and waits for it.
    void Stop();

protected:
    void run() override;

private:
    int m_limitMs;
    std::atomic<bool> &m_timedOut;
    QElapsedTimer m_clock;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};
