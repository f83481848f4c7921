// The updater's journal: its file, its document and entries, and the send state.
#include "platform/IniFile.h"
#include "platform/XmlDoc.h"
#include "tests/support/UpdaterFolder.h"
#include "updater/uDllCommon.h"
#include "updater/uExcepteLog.h"

#include <QDate>
#include <QFileInfo>

using quavix::test::ProgramFolder;
using quavix::test::UpdaterLayout;

TEST(ExcepteLog, EntriesOfADayGoIntoOneFileInOrder)
{
    ProgramFolder folder{UpdaterLayout()};
    TExcepteLog log(folder.path());
    // Set before the first entry, because an entry carries the code in its TestCode attribute.
    log.setTestCode(QStringLiteral("Update"));
    // The explicit time lands only in the entry's attribute. The file is named after the current
    // date, so entries dated 2009 still go into today's journal.
    log.LogEntry(QStringLiteral("连接到WebService服务器"), QStringLiteral("2009-03-01 09:05"));
    log.LogEntry(QStringLiteral("张喆.dll  下载成功"), QStringLiteral("2009-03-01 09:06"));

    const QString expected =
        folder.file(QStringLiteral("Log/_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                    QStringLiteral("_Log.xml"));
    EXPECT_EQ(log.journalPath(), expected);
    // Cutting off the folder's path turns the absolute name into one relative to the folder, as
    // readFile takes it.
    const QByteArray bytes = folder.readFile(expected.mid(folder.path().size()));
    // The declared encoding matters: the parser relies on it to turn the bytes back into the
    // Chinese texts compared below.
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"GB2312\"?>")) << bytes.constData();

    const Xml::Document doc = Xml::Document::parse(bytes);
    ASSERT_FALSE(doc.isNull());
    const Xml::Node root = doc.root();
    EXPECT_EQ(root.name(), QStringLiteral("Message"));
    // The machine identifiers sit once on the root element, not on the entries.
    EXPECT_EQ(root.attribute("CPUID"), GetCPUID());
    EXPECT_EQ(root.attribute("MACID"), GetMAC());
    const QList<Xml::Node> entries = root.children();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].name(), QStringLiteral("Log"));
    EXPECT_EQ(entries[0].text(), QStringLiteral("连接到WebService服务器"));
    EXPECT_EQ(entries[0].attribute("TestCode"), QStringLiteral("Update"));
    EXPECT_EQ(entries[0].attribute("time"), QStringLiteral("2009-03-01 09:05"));
    EXPECT_EQ(entries[1].text(), QStringLiteral("张喆.dll  下载成功"));
    EXPECT_EQ(entries[1].attribute("time"), QStringLiteral("2009-03-01 09:06"));
    Dll::Release(Dll::SysInfo);
}

TEST(ExcepteLog, NameAndTimeFormats)
{
    // This folder need not exist, since only names and times are formatted here.
    TExcepteLog log(QStringLiteral("/opt/q"));
    EXPECT_EQ(log.journalPathFor(QDate(2009, 3, 1)), QStringLiteral("/opt/q/Log/_20090301_Log.xml"));
    // Seconds are cut off, not rounded: 07:04:59 becomes 07:04. Single digits are padded with a
    // zero.
    EXPECT_EQ(TExcepteLog::LogTime(QDateTime(QDate(2009, 3, 1), QTime(7, 4, 59))),
              QStringLiteral("2009-03-01 07:04"));
    EXPECT_EQ(TExcepteLog::LogTime(QDateTime(QDate(2010, 12, 31), QTime(23, 59))),
              QStringLiteral("2010-12-31 23:59"));
}

TEST(ExcepteLog, WithoutMachineIdentifiersNoJournalIsCreated)
{
    ProgramFolder folder{UpdaterLayout()};
    // Removed before the first entry, so the identifiers for a new journal's root cannot be
    // obtained and LogEntry has to give up without leaving a file.
    QFile::remove(folder.lib() + Dll::SysInfo);
    TExcepteLog log(folder.path());
    log.LogEntry(QStringLiteral("系统升级成功"));
    EXPECT_FALSE(QFileInfo::exists(log.journalPath()));

    // An existing journal is still extended: the identifiers are only needed to create one.
    EXPECT_TRUE(
        folder.writeFile(log.journalPath().mid(folder.path().size()),
                         "<?xml version=\"1.0\" encoding=\"GB2312\"?><Message CPUID=\"C\" MACID=\"M\"/>"));
    // The entry goes into the root that is already there, whose CPUID of C must survive unchanged.
    log.LogEntry(QStringLiteral("系统升级成功"), QStringLiteral("2009-03-01 10:00"));
    const Xml::Document doc = Xml::Document::parseFile(log.journalPath());
    ASSERT_EQ(doc.root().children("Log").size(), 1);
    EXPECT_EQ(doc.root().attribute("CPUID"), QStringLiteral("C"));
}

TEST(ExcepteLog, SendStateMessages)
{
    ProgramFolder folder{UpdaterLayout()};
    TExcepteLog log(folder.path());
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const QString sent = folder.file(QStringLiteral("Log/_20090301_Log.xml"));
    EXPECT_TRUE(folder.writeFile(QStringLiteral("Log/_20090301_Log.xml"), "<Message/>"));
    // One file exists and one does not. The absent one must not keep the message from being
    // handled.
    log.sentFiles() << sent << folder.file(QStringLiteral("Log/never-there.xml"));

    // Reports a finished transfer: the listed files are deleted, SendState becomes 1 and SendDate
    // becomes today's date in the form yyyyMMdd.
    EXPECT_EQ(log.handleMessage(UM_LOGSENT, {}, {}), 1);
    EXPECT_FALSE(QFileInfo::exists(sent));
    // The state lies below the test folder's own configuration directory, so the settings of the
    // user running the tests stay untouched.
    EXPECT_TRUE(TExcepteLog::SendStatePath().startsWith(folder.home()->configHome()));
    EXPECT_EQ(IniFile::read(TExcepteLog::SendStatePath(), QStringLiteral("Software\\Corvane\\"),
                            QStringLiteral("SendState")),
              QStringLiteral("1"));
    EXPECT_EQ(IniFile::read(TExcepteLog::SendStatePath(), QStringLiteral("Software\\Corvane\\"),
                            QStringLiteral("SendDate")),
              today);

    // A send request without the upload library: the user hears of it, the state is recorded.
    QFile::remove(folder.lib() + Dll::Upload);
    QString shown;
    // Catches the error text, which must name the library that could not be found.
    log.onError = [&](const QString &m) { shown = m; };
    // A failed send still counts as handled and returns 1. SendState was 1 from the step above, so
    // the 0 read below was written by this request.
    EXPECT_EQ(log.handleMessage(UM_LOGSENDREQUEST, {}, {}), 1);
    EXPECT_EQ(shown, QStringLiteral("Module Upload.so is not found."));
    EXPECT_EQ(IniFile::read(TExcepteLog::SendStatePath(), QStringLiteral("Software\\Corvane\\"),
                            QStringLiteral("SendState")),
              QStringLiteral("0"));
    // A message the journal does not act on returns 0.
    EXPECT_EQ(log.handleMessage(UM_LOGRESERVED1, {}, {}), 0);
}
