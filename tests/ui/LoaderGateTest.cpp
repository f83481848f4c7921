// A list loader held at its gate writes nothing into its list and holds no lock the
// window could wait on; resumed it finishes, stopped it ends without publishing.
#include "client/app/Common_Config.h"
#include "client/webapi/uShowInfoThread.h"
#include "client/webapi/uUserInfo.h"
#include "tests/support/CatalogueServer.h"

#include "tests/support/ProgramFolder.h"
#include <QTest>
#include <gtest/gtest.h>

namespace {

class LoaderGate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        ASSERT_TRUE(dir.isValid()) << dir.errorText().toStdString();
        ClientConfig().System.url = QString::fromStdString(server.baseUrl());
        ResetUserInfo();
    }
    void TearDown() override { ResetUserInfo(); }

    // The window's view of the list while the loader is held.
    void expectUntouchedAndUnlocked()
    {
        TTopicList &topics = UserInfo().Topics;
        EXPECT_TRUE(topics.Lock().tryLock(0));
        topics.Lock().unlock();
        EXPECT_EQ(topics.LockedCount(), 0);
        EXPECT_FALSE(topics.Loaded);
    }

    quavix::test::CatalogueServer server;
    quavix::test::ProgramFolder dir;
};

TEST_F(LoaderGate, HeldBeforeItsRequestAndBetweenRecords)
{
    ASSERT_TRUE(server.setFault("Lyrano.Topic.GetTopicForPaging", "delay", 500, 1));
    TShowInfoThread t(3, &UserInfo());
    t.Gate().Pause(); // held before it has asked for anything
    t.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.Gate().IsHolding(); }, 10000));
    expectUntouchedAndUnlocked();

    // Let it go until it has left the gate, then hold it again while its request is out:
    // the next gate is after the answer, between the records it builds aside.
    t.Gate().Resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.Gate().IsHolding(); }, 10000));
    t.Gate().Pause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.Gate().IsHolding(); }, 10000));
    expectUntouchedAndUnlocked();
    EXPECT_FALSE(t.isFinished());

    t.Gate().Resume();
    ASSERT_TRUE(t.wait(10000));
    EXPECT_TRUE(UserInfo().Topics.Loaded);
    EXPECT_GT(UserInfo().Topics.LockedCount(), 0);
}

TEST_F(LoaderGate, AStoppedLoaderEndsWithoutPublishing)
{
    TShowInfoLoaders loaders;
    bool ended = false;
    TShowInfoThread *t = loaders.Start(4, &UserInfo(), [&] { ended = true; });
    t->Gate().Pause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->Gate().IsHolding(); }, 10000));
    t->Gate().Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
    EXPECT_EQ(UserInfo().HotAlbums.LockedCount(), 0);
    EXPECT_FALSE(UserInfo().HotAlbums.Loaded);
}

TEST_F(LoaderGate, WaitingForAllDoesNotHangOnAHeldLoader)
{
    ASSERT_TRUE(server.setFault("Lyrano.Topic.GetTopicForPaging", "delay", 500, 1));
    auto loaders = std::make_unique<TShowInfoLoaders>();
    TShowInfoThread *t = loaders->Start(3, &UserInfo());
    loaders->PauseAllBut(8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->Gate().IsHolding(); }, 10000));
    // Starting the kind again resumes the held loader instead of starting a second one.
    EXPECT_EQ(loaders->Start(3, &UserInfo()), t);
    EXPECT_FALSE(t->Gate().IsPaused());
    loaders->PauseAllBut(8);
    loaders.reset(); // waits for every loader; a held one is let through to its end
    EXPECT_FALSE(UserInfo().Topics.Loaded);
}

} // namespace
