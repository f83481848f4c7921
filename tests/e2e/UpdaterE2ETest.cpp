// The real client starts the real updater in a program folder built like the demo's, against
// the reference update service with a release of the installed versions: the updater finds
// the product up to date instead of running into the service time-out.
#include "platform/IniFile.h"
#include "platform/XmlDoc.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/UpdateServiceProcess.h"
#include "tests/support/WaitUntil.h"
#include "updater/uClientProcess.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using quavix::test::waitUntil;

// The built program folder, a release of exactly its versions, and the service serving it.
class DemoFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program.isValid()) << program.errorText().toStdString();
        const IniFile libver(folder() + QStringLiteral("lib/libver.ini"));
        const QString product = libver.readString(QStringLiteral("Product"), QStringLiteral("ProductName"));
        const QString version = libver.readString(QStringLiteral("Product"), QStringLiteral("ProductVer"));
        ASSERT_EQ(product, QStringLiteral("Quavix")) << "the build writes the installed product";
        ASSERT_FALSE(version.isEmpty());
        QByteArray release = "<Release Product=\"Quavix\"><Installer Name=\"QuavixSetup.run\" Version=\"" +
                             version.toUtf8() + "\"/>";
        for (const char *component : {"Download", "Upload", "wsurl", "GetSysInfo"}) {
            const QByteArray file = QByteArray(component) + ".so";
            QFile::copy(folder() + QStringLiteral("lib/") + QString::fromLatin1(file),
                        releaseDir.filePath(QString::fromLatin1(file)));
            release += "<Component Name=\"" + file + "\" Ver=\"" +
                       libver.readString(QString::fromLatin1(component), QStringLiteral("Ver")).toUtf8() +
                       "\" Type=\"2\" DestFolder=\"lib\" File=\"" + file + "\"/>";
        }
        ASSERT_TRUE(quavix::test::UpdateService::writeRelease(releaseDir.path(), release + "</Release>"));
        service = std::make_unique<quavix::test::UpdateService>(releaseDir.path());
        ASSERT_TRUE(service->isRunning()) << service->errorText().toStdString();
        ASSERT_TRUE(IniFile::write(folder() + QStringLiteral("Install.ini"), QStringLiteral("wsurl"),
                                   QStringLiteral("Update"), service->address(0)));
        ASSERT_TRUE(QDir().mkpath(program.home()->dataHome() +
                                  QStringLiteral("/Macromedia/Flash Player/#Security/FlashPlayerTrust")));
    }

    void TearDown() override
    {
        // An updater that did not end by itself must not outlive the test.
        for (int i = 0; i < 50; ++i) {
            const qint64 pid = ClientRunning(folder() + QStringLiteral("Update"));
            if (pid == 0)
                break;
            ::kill(pid_t(pid), SIGKILL);
            QThread::msleep(50);
        }
    }

    QString folder() const { return program.path(); }
    QStringList journal() const
    {
        QStringList out;
        const Xml::Document doc = Xml::Document::parseFile(
            folder() + QStringLiteral("Log/_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
            QStringLiteral("_Log.xml"));
        for (const Xml::Node &n : doc.root().children("Log"))
            out << n.text();
        return out;
    }

    quavix::test::ProgramFolder program{quavix::test::ProgramFolderOptions().withWholeBuild().notCurrent()};
    QTemporaryDir releaseDir;
    std::unique_ptr<quavix::test::UpdateService> service;
};

} // namespace

TEST_F(DemoFolder, ClientStartsTheUpdaterWhichFindsNothingToUpdate)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(folder() + QStringLiteral("Quavix"), {});
    ASSERT_TRUE(client.waitForStarted());
    const QString update = folder() + QStringLiteral("Update");
    // The updater asks the service once, keeps the manifest and ends by itself.
    ASSERT_TRUE(waitUntil([&] { return service->calls(0) == 1; }, 30000)) << "the client started no updater";
    ASSERT_TRUE(waitUntil([&] { return ClientRunning(update) == 0; }, 30000));
    EXPECT_EQ(client.state(), QProcess::Running);

    QFile note(folder() + QStringLiteral("log/Update.txt"));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_EQ(note.readAll().trimmed(), service->address(0).toUtf8());
    const Xml::Document local =
        Xml::Document::parseFile(folder() + QStringLiteral("UpdateFile/ProductVer.xml"));
    ASSERT_FALSE(local.isNull());
    EXPECT_TRUE(local.root().firstChild("Product").children().isEmpty()) << "nothing pending";
    // Started by the client, an up-to-date check ends without a word: no failure in the journal.
    EXPECT_EQ(journal(), QStringList{QStringLiteral("连接到WebService服务器")});

    client.terminate();
    ASSERT_TRUE(client.waitForFinished(20000));
}

TEST_F(DemoFolder, StartedByHandItSaysTheProductIsUpToDate)
{
    QProcess updater;
    updater.setProcessChannelMode(QProcess::ForwardedChannels);
    updater.start(folder() + QStringLiteral("Update"), {});
    // The up-to-date alert fades after its five seconds; closing it logs and ends.
    ASSERT_TRUE(updater.waitForFinished(60000));
    EXPECT_EQ(updater.exitCode(), 0);
    EXPECT_EQ(service->calls(0), 1);
    // Action 2 ("自动关闭升级程序") belongs to the up-to-date alert; the time-out alert logs action 1.
    EXPECT_EQ(journal(), (QStringList{QStringLiteral("连接到WebService服务器"),
                                      QStringLiteral("系统更新失败自动关闭升级程序")}));
}
