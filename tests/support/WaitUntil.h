#pragma once
// Waiting in a test: runs the event loop until a condition holds or the time is up. The
// test asserts on the result, so a condition that never comes fails it instead of hanging.
#include <functional>

namespace quavix::test {

// True as soon as `done` holds; false once `timeoutMs` have passed without it. Between two
// looks the thread sleeps in the event loop, woken by events or a short tick, so a long
// wait costs no processor time. Needs the application object of the test's main.
bool waitUntil(const std::function<bool()> &done, int timeoutMs);

} // namespace quavix::test

// In a gtest body: fails (and returns) when the condition does not come in time.
#define WAIT_UNTIL(condition, timeoutMs)                                                                     \
    ASSERT_TRUE(::quavix::test::waitUntil([&] { return bool(condition); }, timeoutMs)) << #condition

// In a gtest body: waits until `actual` equals `expected`, then asserts the equality, so a
// value that never comes fails the test showing both sides.
#define WAIT_UNTIL_EQ(actual, expected, timeoutMs)                                                           \
    do {                                                                                                     \
        (void)::quavix::test::waitUntil([&] { return (actual) == (expected); }, timeoutMs);                  \
        ASSERT_EQ(actual, expected) << "within " << (timeoutMs) << " ms";                                    \
    } while (false)
