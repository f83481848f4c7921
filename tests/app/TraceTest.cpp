#include "client/app/uTraceM.h"
#include "platform/Encoding.h"
#include "platform/WindowChannel.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

TEST(TraceLog, SendsNulTerminatedAnsiTextsToTheViewerAndNothingWithoutOne)
{
    ScopedXdgHome home;
    // Without a viewer a trace line goes nowhere and returns at once.
    Trace(QStringLiteral("Begin show"));

    QList<QByteArray> received;
    WindowChannelReceiver viewer;
    ASSERT_TRUE(viewer.listen(TTraceLog::ViewerTitle(), [&](const QByteArray &b) { received << b; }));

    std::atomic<bool> done{false};
    std::thread ui([&] {
        Trace(QStringLiteral("End show"));
        Trace(QStringLiteral("列表清除错误"));
        done = true;
    });
    // The lines arrive through the event loop; what came is checked below.
    (void)quavix::test::waitUntil([&] { return done.load(); }, 10000);
    ui.join();
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0], QByteArray("End show", 9)); // with its NUL
    EXPECT_EQ(received[1], Encoding::toCp936(QStringLiteral("列表清除错误")) + QByteArray(1, '\0'));
}
