// The hand-back of a worker to its creator: the end code runs on the application's thread
// once the work is over, the worker outlives the end code even when that opens an event loop
// of its own, and a worker whose creator is gone, or that was made on another thread, is
// still freed.
#include "platform/Worker.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

class Job : public QThread {
public:
    std::atomic<bool> ran{false};
    int result = 0; // written by run(), read by the end code

protected:
    void run() override
    {
        result = 42;
        ran = true;
    }
};

} // namespace

TEST(StartWorker, EndCodeRunsOnTheAppThreadAndTheWorkerOutlivesItsEventLoop)
{
    auto *job = new Job;
    QPointer<QThread> alive(job);
    QObject context;
    bool ended = false;
    bool onAppThread = false;
    bool aliveThroughout = false;
    int seen = 0;
    StartWorker(job, &context, [&] {
        onAppThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        seen = job->result;
        // A message box in the end code: events, deferred deletions included, are delivered
        // meanwhile.
        QEventLoop loop;
        QTimer::singleShot(30, &loop, &QEventLoop::quit);
        loop.exec();
        aliveThroughout = !alive.isNull() && job->ran;
        ended = true;
    });
    WAIT_UNTIL(ended, 10000);
    EXPECT_TRUE(onAppThread);
    EXPECT_EQ(seen, 42);
    EXPECT_TRUE(aliveThroughout);
    WAIT_UNTIL(alive.isNull(), 10000);
}

TEST(StartWorker, WithoutItsContextTheEndCodeIsSkippedAndTheWorkerFreed)
{
    struct Case {
        const char *name;
        bool giveContext;
    };
    for (const Case c : {Case{"context gone before the end", true}, Case{"no context at all", false}}) {
        auto *job = new Job;
        QPointer<QThread> alive(job);
        bool ran = false;
        {
            QObject context;
            StartWorker(job, c.giveContext ? &context : nullptr, [&] { ran = true; });
            ASSERT_TRUE(job->wait(10000)) << c.name;
        }
        WAIT_UNTIL(alive.isNull(), 10000);
        EXPECT_FALSE(ran) << c.name;
    }
    // Nothing to hand back: only freed.
    auto *job = new Job;
    QPointer<QThread> alive(job);
    StartWorker(job);
    WAIT_UNTIL(alive.isNull(), 10000);
}

TEST(StartWorker, AWorkerMadeOnAnotherThreadIsHandedBackOnTheAppThread)
{
    QObject context;
    std::atomic<bool> started{false};
    QPointer<QThread> alive;
    bool ended = false;
    bool onAppThread = false;
    std::thread maker([&] {
        auto *job = new Job; // lives on this short-lived thread until handed over
        alive = job;
        StartWorker(job, &context, [&] {
            onAppThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            ended = true;
        });
        started = true;
    });
    maker.join();
    ASSERT_TRUE(started);
    WAIT_UNTIL(ended, 10000);
    EXPECT_TRUE(onAppThread);
    WAIT_UNTIL(alive.isNull(), 10000);
}
