// Desktop notifications as a notification service shows them: dunst (a service we did not
// write) on a private session bus and a virtual display, its rule script writing down every
// notification it received.
#include "Common_Config.h"
#include "uDesktopNotify.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString NotificationService = QStringLiteral("org.freedesktop.Notifications");

struct Received {
    QString app, summary, body, icon, category, desktopEntry;
};

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs a session bus and a display (run under xvfb-run dbus-run-session)";
        if (QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty())
            GTEST_SKIP() << "dunst is not installed (scripts/setup installs it)";
        ASSERT_TRUE(dir.isValid());
        ResetClientConfig();
    }
    void TearDown() override
    {
        if (dunst.state() != QProcess::NotRunning) {
            dunst.terminate();
            if (!dunst.waitForFinished(5000))
                dunst.kill();
        }
        ResetClientConfig();
    }

    // Starts dunst with a rule that runs a script for every notification, and waits until
    // it owns the notification service's name.
    void startService()
    {
        const QString script = dir.filePath(QStringLiteral("received.sh"));
        QFile s(script);
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        s.write("#!/bin/sh\n"
                "printf '%s\\037%s\\037%s\\037%s\\037%s\\037%s\\036' \"$DUNST_APP_NAME\" \"$DUNST_SUMMARY\" "
                "\"$DUNST_BODY\" \"$DUNST_ICON_PATH\" \"$DUNST_CATEGORY\" \"$DUNST_DESKTOP_ENTRY\" >> "
                "\"$0.log\"\n");
        s.close();
        ASSERT_TRUE(
            s.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        log = script + QStringLiteral(".log");
        const QString config = dir.filePath(QStringLiteral("dunstrc"));
        QFile c(config);
        ASSERT_TRUE(c.open(QIODevice::WriteOnly));
        c.write(QStringLiteral("[global]\nmarkup = full\n[received]\nappname = \"*\"\nscript = %1\n")
                    .arg(script)
                    .toUtf8());
        c.close();
        dunst.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        dunst.start(QStringLiteral("dunst"), {QStringLiteral("-config"), config});
        ASSERT_TRUE(dunst.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                return QDBusConnection::sessionBus()
                    .interface()
                    ->isServiceRegistered(NotificationService)
                    .value();
            },
            10000))
            << "dunst did not take the notification service";
    }

    QList<Received> received() const
    {
        QFile f(log);
        QList<Received> out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &record : f.readAll().split('\x1e')) {
            const QList<QByteArray> v = record.split('\x1f');
            if (v.size() == 6)
                out.append({QString::fromUtf8(v[0]), QString::fromUtf8(v[1]), QString::fromUtf8(v[2]),
                            QString::fromUtf8(v[3]), QString::fromUtf8(v[4]), QString::fromUtf8(v[5])});
        }
        return out;
    }
    bool waitReceived(qsizetype count) const
    {
        return QTest::qWaitFor([&] { return received().size() >= count; }, 10000);
    }

    QString cover()
    {
        const QString file = dir.filePath(QStringLiteral("cover.png"));
        QImage picture(48, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkRed);
        EXPECT_TRUE(picture.save(file));
        return file;
    }

    QTemporaryDir dir;
    QProcess dunst;
    QString log;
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
    const QList<Received> got = received();
    auto find = [&got](const QString &summary) {
        for (const Received &r : got)
            if (r.summary == summary)
                return r;
        return Received{};
    };
    const Received track = find(QStringLiteral("月亮代表我的心"));
    EXPECT_EQ(track.app, QStringLiteral("Quavix"));
    // The artist text is shown as it is: its markup characters are not read as tags.
    EXPECT_EQ(track.body, QStringLiteral("邓丽君 &lt;b&gt;&amp;&lt;/b&gt;"));
    EXPECT_EQ(track.icon, picture);
    EXPECT_EQ(track.desktopEntry, QStringLiteral("cn.lyrano.Quavix"));
    const Received done = find(QStringLiteral("下载完成"));
    EXPECT_EQ(done.body, QStringLiteral("甜蜜蜜"));
    EXPECT_EQ(done.category, QStringLiteral("transfer.complete"));
    const Received failed = find(QStringLiteral("下载失败"));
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
    const QList<Received> got = received();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].summary, QStringLiteral("打开的曲目"));
    EXPECT_EQ(got[1].body, QStringLiteral("打开的下载"));
}

TEST_F(NotifyTest, WithoutAServiceNothingWaitsOrBreaks)
{
    // No notification service on this bus: the call returns at once and the answer is an
    // error, never a hang.
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(NotificationService).value());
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
