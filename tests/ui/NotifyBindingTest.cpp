// The client's notifications as the desktop receives them: dunst on a private bus and
// display, the reference catalogue service, a real download list and a real play queue
// (with an engine that only answers, since no sound is needed to start a track).
#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/app/uCommon.h"
#include "client/app/uDesktopNotify.h"
#include "client/download/DownloadManagerService.h"
#include "client/download/uDownLoadItem.h"
#include "client/player/uPlayQueue.h"
#include "client/ui/uNotifyBinding.h"
#include "client/webapi/uLyranoPO.h"
#include "tests/support/CatalogueServer.h"
#include "tests/support/NotificationService.h"

#include "tests/support/ProgramFolder.h"
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using quavix::test::CatalogueServer;
using quavix::test::NotificationService;
using quavix::test::ReceivedNotification;

namespace {

class SilentEngine : public TPlayerEngine {
public:
    QString CallFunction(const QString &) override { return QStringLiteral("<undefined/>"); }
    State CurrentState() const override { return State::Idle; }
};

class NotifyBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString why = NotificationService::Unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        ASSERT_TRUE(app.isValid()) << app.errorText().toStdString();
        ClientConfig().System.url = QString::fromStdString(server.baseUrl());
        ClientConfig().SavePath = AppFolder() + QStringLiteral("Music/");
        ASSERT_TRUE(dunst.Start()) << dunst.ErrorText().toStdString();
    }
    void TearDown() override { ResetClientConfig(); }

    ReceivedNotification find(const QString &summary, const QString &body) const
    {
        for (const ReceivedNotification &r : dunst.Received())
            if (r.summary == summary && r.body.startsWith(body))
                return r;
        return {};
    }

    CatalogueServer server;
    quavix::test::ProgramFolder app{quavix::test::ProgramFolderOptions().withoutHome()};
    NotificationService dunst;
};

TEST_F(NotifyBinding, DownloadsThatArriveOrGiveUpAreAnnounced)
{
    TDownloadManagerService manager(nullptr, nullptr, nullptr);
    TDesktopNotifier notifier;
    TNotifyBinding binding(&notifier, nullptr, &manager);
    QSignalSpy arrived(&manager, &TDownloadManagerService::ItemArrived);
    QSignalSpy failed(&manager, &TDownloadManagerService::ItemFailed);

    auto *good = new TDLItem;
    good->RID = QStringLiteral("300055");
    manager.Items.Add(good);
    manager.StartItem(good);
    // A track the catalogue does not know gives up at once, without retrying for ever.
    auto *unknown = new TDLItem;
    unknown->RID = QStringLiteral("999999999");
    manager.Items.Add(unknown);
    manager.StartItem(unknown);

    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived.size() == 1 && failed.size() == 1; }, 60000))
        << "arrived " << arrived.size() << ", failed " << failed.size();
    ASSERT_TRUE(dunst.WaitReceived(2));

    ASSERT_FALSE(good->MName.isEmpty());
    const ReceivedNotification done = find(QStringLiteral("下载完成"), good->MName);
    EXPECT_EQ(done.body, good->MName);
    EXPECT_EQ(done.category, QStringLiteral("transfer.complete"));
    // The cover that came with the track is the notification's picture.
    EXPECT_EQ(QFileInfo(done.icon).canonicalFilePath().toStdString(),
              QFileInfo(good->AlbumFace).canonicalFilePath().toStdString());
    EXPECT_TRUE(QFileInfo(done.icon).isFile()) << done.icon.toStdString();

    const ReceivedNotification gaveUp = find(QStringLiteral("下载失败"), QStringLiteral("999999999"));
    EXPECT_EQ(gaveUp.category, QStringLiteral("transfer.error"));
    EXPECT_TRUE(gaveUp.body.contains(QStringLiteral("曲库中找不到这首歌曲"))) << gaveUp.body.toStdString();
    EXPECT_EQ(dunst.Received().size(), 2);
}

TEST_F(NotifyBinding, AStartedTrackIsAnnouncedWithItsPictureOrWithoutWhenNoneComes)
{
    TDLItem probe;
    probe.RID = QStringLiteral("300055");
    ASSERT_TRUE(probe.FetchInfo());

    TPlayQueue::TTrackQueue list;
    auto *track = new TTrack;
    track->TrackID = probe.RID;
    track->TrackName = probe.MName;
    track->ArtistIDList = probe.ArtistID;
    track->ArtistNameList = probe.Artist;
    list.Add(track);

    TPlayQueue queue;
    queue.Init(nullptr, new SilentEngine);
    TDesktopNotifier notifier;
    TNotifyBinding binding(&notifier, &queue, nullptr);
    QSignalSpy covers(&queue, &TPlayQueue::CoverChanged);

    queue.PlayQueue(&list, track->TrackID);
    // No local copy: the artist's portrait comes from the catalogue, and the one bubble
    // shows the track with it.
    ASSERT_TRUE(dunst.WaitReceived(1));
    ASSERT_FALSE(queue.CoverFile().isEmpty());
    const ReceivedNotification shown = dunst.Received().first();
    EXPECT_EQ(shown.summary, probe.MName);
    EXPECT_EQ(shown.body, probe.Artist);
    EXPECT_EQ(QFileInfo(shown.icon).canonicalFilePath().toStdString(),
              QFileInfo(queue.CoverFile()).canonicalFilePath().toStdString());
    EXPECT_NE(notifier.TrackNotificationId(), 0u);

    // A catalogue that answers nothing: no picture ever comes, and the track is still
    // announced, without one, after a short wait.
    ASSERT_TRUE(server.setFault("*", "empty"));
    queue.PlayQueue(&list, track->TrackID);
    ASSERT_TRUE(dunst.WaitReceived(2));
    QList<ReceivedNotification> got = dunst.Received();
    EXPECT_EQ(got.at(1).summary, probe.MName);
    EXPECT_TRUE(got.at(1).icon.isEmpty()) << got.at(1).icon.toStdString();
    queue.ForgetQueue(&list);
}

} // namespace
