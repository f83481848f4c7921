// The one place the core's reports turn into window messages: a search run on a worker
// reaches the two registered windows, in the order of its answers, and the download items
// learn from the main window whether their list is on screen.
#include "client/app/uMessages.h"
#include "client/download/uDownLoadItem.h"
#include "client/ui/topics/uWindowBinding.h"
#include "client/webapi/uSearchMusic.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <thread>

using quavix::test::MessageRecorder;

class WindowBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainWindowHandle = &mainWindow;
        MusicLibraryHandle = &musicLibrary;
    }
    void TearDown() override
    {
        MainWindowHandle = nullptr;
        MusicLibraryHandle = nullptr;
    }
    MessageRecorder mainWindow;
    MessageRecorder musicLibrary;
    TSearchMusicList search;
};

TEST_F(WindowBindingTest, SearchReportsFromAWorkerReachTheirWindowsInOrder)
{
    TWindowBinding binding(&search);
    std::thread worker([this] {
        Q_EMIT search.Events.CountsRead(SearchKindTrack);
        Q_EMIT search.Events.NoSearchData();
        Q_EMIT search.Events.CountsRead(SearchKindAlbum);
        Q_EMIT search.Events.CountsRead(SearchKindArtist);
    });
    worker.join();
    WAIT_UNTIL(musicLibrary.messages.size() == 3, 5000);
    WAIT_UNTIL(mainWindow.messages.size() == 1, 5000);
    QList<int> kinds;
    for (const auto &m : musicLibrary.of(UM_SEARCHCOUNTS))
        kinds << m.lParam.toInt();
    EXPECT_EQ(kinds, (QList<int>{SearchKindTrack, SearchKindAlbum, SearchKindArtist}));
    EXPECT_EQ(mainWindow.numbers(), QList<uint>{UM_NOSEARCHDATA});
}

TEST_F(WindowBindingTest, DownloadListIsShownOnlyInTheMainWindowsDownloadView)
{
    int view = 6;
    mainWindow.answer = [&view](uint msg, const QVariant &, const QVariant &) -> qintptr {
        return msg == UM_GETVIEW ? view : 0;
    };
    {
        TWindowBinding binding(nullptr);
        ASSERT_TRUE(TDLItem::ListShown);
        EXPECT_TRUE(TDLItem::ListShown());
        view = 2;
        EXPECT_FALSE(TDLItem::ListShown());
        // Without a main window nothing is on screen.
        MainWindowHandle = nullptr;
        EXPECT_FALSE(TDLItem::ListShown());
    }
    // Gone with the binding: no item asks a window any more.
    EXPECT_FALSE(TDLItem::ListShown);
}

TEST_F(WindowBindingTest, NothingIsPostedOnceTheBindingIsGone)
{
    {
        TWindowBinding binding(&search);
    }
    Q_EMIT search.Events.NoSearchData();
    Q_EMIT search.Events.CountsRead(SearchKindTrack);
    QCoreApplication::processEvents();
    EXPECT_TRUE(mainWindow.messages.isEmpty());
    EXPECT_TRUE(musicLibrary.messages.isEmpty());
}
