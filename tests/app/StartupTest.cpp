#include "client/app/Common_Config.h"
#include "client/app/uStartup.h"
#include "platform/Encoding.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Startup, HandOverText)
{
    struct Case {
        QString argument;
        QString handOver;
    } cases[] = {
        {QStringLiteral("CALLQUAVIX:12345"), QStringLiteral("12345")},
        {QStringLiteral("callquavix:12345"), QStringLiteral("12345")},
        {QStringLiteral("abcCALLQUAVIX:1,0,0"), QStringLiteral("1,0,0")},
        {QStringLiteral("CALLQUAVIX:7CallQuavix:8"), QStringLiteral("7CallQuavix:8")},
        {QStringLiteral("12345,3,0"), QStringLiteral("12345,3,0")},
        {QStringLiteral("CallQuavix:AbC"), QStringLiteral("AbC")},
        // Text before the prefix whose capitals are longer than itself.
        {QStringLiteral("Straße/ﬁle?CALLQUAVIX:300001,1,0"), QStringLiteral("300001,1,0")},
        {QString(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Startup::HandOverText(c.argument), c.handOver) << c.argument.toStdString();

    // The record is the NUL-terminated code page 936 text; an empty text is one NUL byte.
    EXPECT_EQ(Startup::HandOverRecord(QString()), QByteArray(1, '\0'));
    const QByteArray rec = Startup::HandOverRecord(QStringLiteral("歌,1,0"));
    EXPECT_EQ(rec, Encoding::toCp936(QStringLiteral("歌,1,0")) + QByteArray(1, '\0'));
    EXPECT_EQ(Startup::ReadHandOverRecord(rec), QStringLiteral("歌,1,0"));
}

TEST(Startup, TrustFileRegistration)
{
    ScopedXdgHome home;
    QTemporaryDir program;
    SetAppFolder(program.path());
    // No trust folder: nothing is created.
    EXPECT_FALSE(Startup::RegisterFlashTrust());
    EXPECT_FALSE(QFileInfo::exists(Startup::FlashTrustFolder()));

    ASSERT_TRUE(QDir().mkpath(Startup::FlashTrustFolder()));
    const QString file = Startup::FlashTrustFolder() + QStringLiteral("/CustomerTruct.cfg");
    EXPECT_TRUE(Startup::RegisterFlashTrust());
    auto read = [&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    EXPECT_EQ(read(), Encoding::toCp936(AppFolder()) + "\r\n");
    // Already listed: saved back unchanged, no duplicate.
    EXPECT_TRUE(Startup::RegisterFlashTrust());
    EXPECT_EQ(read(), Encoding::toCp936(AppFolder()) + "\r\n");
    // Other folders stay, ours is appended as the last line.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("/opt/other/\r\n/srv/x/");
    f.close();
    EXPECT_TRUE(Startup::RegisterFlashTrust());
    EXPECT_EQ(read(), "/opt/other/\r\n/srv/x/\r\n" + Encoding::toCp936(AppFolder()) + "\r\n");
}
