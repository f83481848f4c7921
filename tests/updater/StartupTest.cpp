// The real updater program in a program folder of its own: one instance at a time, and a
// start that cannot reach any update service ends through its alert with a journal entry.
#include "platform/NamedMutex.h"
#include "platform/XmlDoc.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/UpdaterFolder.h"
#include "tests/support/WaitUntil.h"

#include <QDate>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using quavix::test::ProgramFolder;
using quavix::test::UpdaterLayout;

namespace {

const QString UpdaterMutex = QStringLiteral("{58E0570F-FE66-4E3E-BEBC-B774A2BB6513}");

struct UpdaterFolder : ProgramFolder {
    UpdaterFolder() : ProgramFolder(UpdaterLayout())
    {
        EXPECT_TRUE(QFile::copy(QString::fromUtf8(QUAVIX_PROGRAM_DIR) + QStringLiteral("/Update"),
                                file(QStringLiteral("Update"))));
        EXPECT_TRUE(writeFile(QStringLiteral("Install.ini"),
                              "[wsurl]\r\nUpdate=http://127.0.0.1:" +
                                  QByteArray::number(quavix::test::net::deadPort()) + "/ws\r\n"));
        EXPECT_TRUE(writeFile(QStringLiteral("lib/libver.ini"),
                              "[Product]\r\nProductName=Quavix\r\nApplication=Quavix\r\n"));
    }
    void start(QProcess &p, const QStringList &args) const
    {
        p.setProgram(file(QStringLiteral("Update")));
        p.setArguments(args);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start();
    }
    QString journal() const
    {
        return file(QStringLiteral("Log/_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                    QStringLiteral("_Log.xml"));
    }
};

} // namespace

TEST(UpdaterProgram, SecondStartEndsAtOnceWithoutAWindow)
{
    UpdaterFolder folder;
    NamedMutex running(UpdaterMutex);
    ASSERT_TRUE(running.acquire());
    QProcess second;
    folder.start(second, {QStringLiteral("Quavix")});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // It ended before its engine began: no library copy, no journal.
    EXPECT_FALSE(QFileInfo::exists(folder.lib() + Dll::Download2));
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("Log"))));
}

TEST(UpdaterProgram, RunningUpdaterKeepsOthersOutAndEndsThroughItsAlert)
{
    UpdaterFolder folder;
    QProcess first;
    folder.start(first, {});
    // The engine's first step copies the download library: from then on the updater runs.
    WAIT_UNTIL(QFileInfo::exists(folder.lib() + Dll::Download2), 20000);

    QProcess second;
    folder.start(second, {QStringLiteral("Quavix")});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    // Without an update service the start fails; the alert closes after its time and the
    // updater logs and ends.
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
    const Xml::Document doc = Xml::Document::parseFile(folder.journal());
    ASSERT_FALSE(doc.isNull());
    const QList<Xml::Node> entries = doc.root().children("Log");
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].text(), QStringLiteral("系统更新失败更新过程出错自动关闭升级程序"));
    EXPECT_EQ(entries[0].attribute("TestCode"), QStringLiteral("Update"));
}
