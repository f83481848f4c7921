// Desktop notifications as a notification service shows them: dunst (a service we did not
// write) on a private session bus and a virtual display, its rule script writing down every
// notification it received.
#include "client/app/Common_Config.h"
#include "client/app/uDesktopNotify.h"
#include "tests/support/NotificationService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using quavix::test::NotificationService;
using quavix::test::ReceivedNotification;

namespace {

const QString NotificationServiceName = QStringLiteral("org.freedesktop.Notifications");

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString why = NotificationService::Unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(dir.isValid());
        ResetClientConfig();
    }
    void TearDown() override { ResetClientConfig(); }

    void startService() { ASSERT_TRUE(dunst.Start()) << dunst.ErrorText().toStdString(); }
    QList<ReceivedNotification> received() const { return dunst.Received(); }
    bool waitReceived(qsizetype count) const { return dunst.WaitReceived(count); }

    QString cover()
    {
        const QString file = dir.filePath(QStringLiteral("cover.png"));
        QImage picture(48, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkRed);
        EXPECT_TRUE(picture.save(file));
        return file;
    }

    QTemporaryDir dir;
    NotificationService dunst;
};

TEST_F(NotifyTest, TrackAndDownloadNotificationsReachTheService)
{
    startService();
    ASSERT_FALSE(HasFatalFailure());
    TDesktopNotifier notifier;
    QSignalSpy answers(&notifier, &TDesktopNotifier::Answered);
    const QString picture = cover();

    notifier.TrackStarted(QStringLiteral("月亮代表我的心"), QStringLiteral("邓丽君 <b>&</b>"), picture);
    ASSERT_TRUE(waitReceived(1));
    notifier.DownloadCompleted(QStringLiteral("甜蜜蜜"), QString());
    notifier.DownloadFailed(QStringLiteral("小城故事"), QStringLiteral("连接超时"));
    ASSERT_TRUE(waitReceived(3));

    // dunst runs its scripts side by side: the two download records may come in either order.
    const QList<ReceivedNotification> got = received();
    auto find = [&got](const QString &summary) {
        for (const ReceivedNotification &r : got)
            if (r.summary == summary)
                return r;
        return ReceivedNotification{};
    };
    const ReceivedNotification track = find(QStringLiteral("月亮代表我的心"));
    EXPECT_EQ(track.app, QStringLiteral("Quavix"));
    // The artist text is shown as it is: its markup characters are not read as tags.
    EXPECT_EQ(track.body, QStringLiteral("邓丽君 &lt;b&gt;&amp;&lt;/b&gt;"));
    EXPECT_EQ(track.icon, picture);
    EXPECT_EQ(track.desktopEntry, QStringLiteral("cn.lyrano.Quavix"));
    const ReceivedNotification done = find(QStringLiteral("下载完成"));
    EXPECT_EQ(done.body, QStringLiteral("甜蜜蜜"));
    EXPECT_EQ(done.category, QStringLiteral("transfer.complete"));
    const ReceivedNotification failed = find(QStringLiteral("下载失败"));
    EXPECT_TRUE(failed.body.startsWith(QStringLiteral("小城故事"))) << failed.body.toStdString();
    EXPECT_TRUE(failed.body.contains(QStringLiteral("连接超时")));
    EXPECT_EQ(failed.category, QStringLiteral("transfer.error"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() >= 3; }, 5000));
    EXPECT_NE(notifier.TrackNotificationId(), 0u);
    for (const QList<QVariant> &a : std::as_const(answers))
        EXPECT_TRUE(a.at(1).toString().isEmpty()) << a.at(1).toString().toStdString();
}

TEST_F(NotifyTest, SettingsSwitchEachKindOff)
{
    startService();
    ASSERT_FALSE(HasFatalFailure());
    TDesktopNotifier notifier;
    // Switched off, then on: only what was on arrives (and in order, so nothing is late).
    ClientConfig().NotifyTrack = false;
    notifier.TrackStarted(QStringLiteral("关掉的曲目"), QString(), QString());
    ClientConfig().NotifyDownload = false;
    notifier.DownloadCompleted(QStringLiteral("关掉的下载"), QString());
    ClientConfig().NotifyTrack = true;
    notifier.TrackStarted(QStringLiteral("打开的曲目"), QString(), QString());
    ASSERT_TRUE(waitReceived(1));
    ClientConfig().NotifyDownload = true;
    notifier.DownloadFailed(QStringLiteral("打开的下载"), QString());
    ASSERT_TRUE(waitReceived(2));
    const QList<ReceivedNotification> got = received();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].summary, QStringLiteral("打开的曲目"));
    EXPECT_EQ(got[1].body, QStringLiteral("打开的下载"));
}

TEST_F(NotifyTest, WithoutAServiceNothingWaitsOrBreaks)
{
    // No notification service on this bus: the call returns at once and the answer is an
    // error, never a hang.
    ASSERT_FALSE(
        QDBusConnection::sessionBus().interface()->isServiceRegistered(NotificationServiceName).value());
    TDesktopNotifier notifier;
    QSignalSpy answers(&notifier, &TDesktopNotifier::Answered);
    notifier.TrackStarted(QStringLiteral("无人接收"), QString(), QString());
    notifier.DownloadFailed(QStringLiteral("无人接收"), QStringLiteral("x"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() >= 2; }, 5000));
    for (const QList<QVariant> &a : std::as_const(answers)) {
        EXPECT_EQ(a.at(0).toUInt(), 0u);
        EXPECT_FALSE(a.at(1).toString().isEmpty());
    }
    EXPECT_EQ(notifier.TrackNotificationId(), 0u);
}

} // namespace
