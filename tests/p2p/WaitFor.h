#pragma once
// Runs the event loop until the condition holds or the time is up; the test asserts on
// the result, so a condition that never comes fails the test.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

template <class Condition>
bool WaitFor(Condition condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

#define WAIT_UNTIL(condition, timeoutMs) ASSERT_TRUE(WaitFor([&] { return bool(condition); }, timeoutMs)) << #condition
