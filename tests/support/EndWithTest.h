#pragma once
// A helper process that ends with the test process: a test that aborts (a failed check under
// a sanitizer, a crash) must not leave its services running and holding ctest's output pipe,
// or ctest waits for its time-out instead of reporting the failure.
#include <QProcess>
#include <csignal>
#include <sys/prctl.h>

namespace quavix::test {

// Call before start(), from the thread that lives as long as the test (the main thread).
inline void EndWithTest(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

} // namespace quavix::test
