// The transfer libraries as the updater uses them: loaded by name from lib/, with the
// failure messages the user sees, and the download library's messages to the engine window.
#include "platform/NetInfo.h"
#include "tests/support/HttpServer.h"
#include "tests/support/UpdaterFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/updater/ProxyServer.h"
#include "updater/libs/common/TransferApi.h"
#include "updater/uDllCommon.h"
#include "updater/uLoadVerXML.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <functional>

using quavix::test::MakeDownloadCopy;
using quavix::test::ProgramFolder;
using quavix::test::UpdaterLayout;

namespace {

using quavix::test::HttpAnswer;

// Turns the outcome of a binding call into text that can be compared. A call that does not throw
// yields the fixed marker, which matches none of the expected messages, so a missing failure shows
// up as a plain mismatch. Exceptions other than EDllError pass through to the test framework.
QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const EDllError &e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

// One way for a binding to fail: with no replacement the library file is absent, and with one, a
// different real library lies under the expected name.
struct BindingCase {
    const char *name;
    std::function<void()> call;
    QString library;
    // The library file put in place under that name; empty: none.
    QString replacement;
    QString expected;
};

} // namespace

// Separates two failures that carry different messages. An absent file must give "is not found",
// while a file that loads but lacks the wanted function must give "is Error!". Using another built
// library as the impostor gets past the loading step and reaches the lookup of the function.
TEST(TransferLibraries, FailuresNameTheLibraryAndTheFunction)
{
    const QList<BindingCase> cases = {
        {"wsurl missing",
         [] { GetAllUrl(QStringLiteral("Update")); },
         Dll::WsUrl,
         {},
         QStringLiteral("Module wsurl.so is not found.")},
        {"sysinfo missing",
         [] { GetCPUID(); },
         Dll::SysInfo,
         {},
         QStringLiteral("Module GetSysInfo.so is not found.")},
        {"download copy missing",
         [] { Download_TaskCancel(0); },
         Dll::Download2,
         {},
         QStringLiteral("Module Download2.so is not found.")},
        {"upload missing",
         [] { Upload_ExceptionTransact(2); },
         Dll::Upload,
         {},
         QStringLiteral("Module Upload.so is not found.")},
        {"wsurl without its export", [] { GetAllUrl(QStringLiteral("Update")); }, Dll::WsUrl, Dll::SysInfo,
         QStringLiteral("Call Module wsurl.so function GetAllUrl is Error!")},
        // Both identifiers come from one routine, which the message names.
        {"sysinfo without its exports", [] { GetMAC(); }, Dll::SysInfo, Dll::Upload,
         QStringLiteral("Call Module GetSysInfo.so function GetSysteminfo is Error!")},
        {"download without its exports", [] { Download_InitObjects(nullptr, 1, 1); }, Dll::Download2,
         Dll::WsUrl, QStringLiteral("Call Module Download2.so function Download_InitObjects is Error!")},
        {"upload without its export", [] { Upload_ExceptionTransact(2); }, Dll::Upload, Dll::WsUrl,
         QStringLiteral("Call Module Upload.so function Upload_ExceptionTransact is Error!")},
    };
    for (const BindingCase &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder{UpdaterLayout(false)};
        if (!c.replacement.isEmpty()) {
            // The copy takes the name the binding looks for, not its own: GetSysInfo.so, for
            // example, is stored as wsurl.so.
            ASSERT_TRUE(QFile::copy(quavix::test::BuiltLibrary(c.replacement), folder.lib() + c.library));
        }
        EXPECT_EQ(failureOf(c.call), c.expected);
        // Library state is kept outside the folder object, so it would outlive this round. Two
        // cases share each library name, and the later one must load from its own folder.
        Dll::Release(c.library);
    }
}

// Runs the same query before and after rewriting Install.ini. The first answer keeps its trailing
// semicolon, which shows that the address list is handed over as written and is not split or
// trimmed here.
TEST(TransferLibraries, AddressesComeFromTheInstallationAndTheLibraryIsReleasedAfterEachCall)
{
    ProgramFolder folder{UpdaterLayout()};
    EXPECT_TRUE(folder.writeFile(QStringLiteral("Install.ini"),
                                 "[wsurl]\r\nUpdate=http://a.example/ws;http://b.example/ws;\r\n"));
    EXPECT_EQ(GetAllUrl(QStringLiteral("Update")),
              QStringLiteral("http://a.example/ws;http://b.example/ws;"));
    EXPECT_FALSE(Dll::IsLoaded(Dll::WsUrl));

    // Released, so the next call reads the setting afresh.
    EXPECT_TRUE(folder.writeFile(QStringLiteral("Install.ini"), "[wsurl]\r\nUpdate=http://c.example/ws\r\n"));
    EXPECT_EQ(GetAllUrl(QStringLiteral("Update")), QStringLiteral("http://c.example/ws"));

    // A product the installation knows nothing of is a failed call.
    EXPECT_EQ(failureOf([] { GetAllUrl(QStringLiteral("Other")); }),
              QStringLiteral("Call Module wsurl.so function GetAllUrl is Error!"));
}

// Contrast to the address library, which is dropped after each call. The same module handle before
// and after GetMAC shows that no second load took place.
TEST(TransferLibraries, OtherLibrariesStayLoadedAndAreReused)
{
    ProgramFolder folder{UpdaterLayout()};
    const QString cpu = GetCPUID();
    EXPECT_TRUE(Dll::IsLoaded(Dll::SysInfo));
    void *first = Dll::Module(Dll::SysInfo);
    EXPECT_EQ(GetMAC(), NetInfo::adapterAddress(0));
    EXPECT_EQ(Dll::Module(Dll::SysInfo), first);
    // Even with the file gone, the loaded library still answers.
    QFile::remove(folder.lib() + Dll::SysInfo);
    // The file has been deleted by now, so an equal answer has to come from the library already in
    // memory. On Linux a mapped file stays usable after its name is removed.
    EXPECT_EQ(GetCPUID(), cpu);
    EXPECT_FALSE(cpu.isEmpty());
    // This library is not released by its own calls, so without this line it would stay loaded for
    // the tests that follow, although its folder is gone.
    Dll::Release(Dll::SysInfo);
}

// Fields are first given values that differ from the reset ones, so a Clear that skipped one of
// them would be noticed. Status goes back to -1 and not to 0, unlike Option and TaskId.
TEST(TransferLibraries, TaskRecordResetsAsTheUpdaterExpects)
{
    TDownloadTask t;
    t.TaskId = 7;
    t.Url = QStringLiteral("x");
    t.Status = 2;
    t.Option = 3;
    t.Param = QStringLiteral("p");
    t.Clear();
    EXPECT_EQ(t.Status, -1);
    EXPECT_EQ(t.Option, 0);
    EXPECT_TRUE(t.Param.isEmpty());
    EXPECT_EQ(t.TaskId, 0);
    EXPECT_TRUE(t.Url.isEmpty());
}

// The engine window receives the download library's messages; one fixture per test.
class DownloadLibrary : public ::testing::Test {
protected:
    // The order counts: the library copy must exist before the first download call, and the spy is
    // attached before the window is handed to the library, so no early message is missed.
    void SetUp() override
    {
        EXPECT_TRUE(MakeDownloadCopy(folder));
        window = std::make_unique<TfrmLoadVerXML>(nullptr, folder.path(), QList<TwsUrl>{});
        spy = std::make_unique<QSignalSpy>(window.get(), &TfrmLoadVerXML::downloadMessage);
        Download_InitObjects(window.get(), 1, 1);
    }
    // Transfers are cancelled and the library released before the window goes, because the library
    // was given a pointer to that window in SetUp. The spy watches the window and is therefore
    // dropped first.
    void TearDown() override
    {
        Download_TaskCancel(0);
        Dll::Release(Dll::Download2);
        spy.reset();
        window.reset();
    }

    // A recorded window message. For the start, finish and failure messages l is the task number;
    // w is the byte count in progress messages and the error code in failure messages.
    struct Msg {
        uint msg;
        qint64 w, l;
    };
    // Builds a fresh list from the spy in order of arrival, so a caller's copy does not change
    // when further messages come in.
    QList<Msg> messages() const
    {
        QList<Msg> out;
        for (const QList<QVariant> &args : *spy)
            out.append(Msg{args.at(0).toUInt(), args.at(1).toLongLong(), args.at(2).toLongLong()});
        return out;
    }
    // Waits for the task's last message (finished or failed).
    bool waitForEnd(int taskId)
    {
        // Each check scans the whole record again, so an end message that came before the wait
        // began is found as well. The task number must match, which keeps the end of an earlier
        // task from ending the wait for a later one.
        auto ended = [&] {
            for (const Msg &m : messages())
                if ((m.msg == UM_DOWNLOADFINISHED || m.msg == UM_DOWNLOADFAILED) && m.l == taskId)
                    return true;
            return false;
        };
        return quavix::test::waitUntil(ended, 30000);
    }
    // Queues a download and returns the record with the number the library filled in, which
    // callers need for waitForEnd and Download_ExTask. EXPECT is used because the ASSERT macros of
    // GoogleTest need a function returning void.
    TDownloadTask start(const QString &url, const QString &localPath)
    {
        TDownloadTask task;
        task.Url = url;
        task.LocalPath = localPath;
        EXPECT_TRUE(Download_EnTask(task));
        EXPECT_GT(task.TaskId, 0);
        return task;
    }

    // Declared first, so it is built before the other members and destroyed after them; the files
    // in it outlast the server and the window.
    ProgramFolder folder{UpdaterLayout()};
    quavix::test::HttpServer server;
    std::unique_ptr<TfrmLoadVerXML> window;
    std::unique_ptr<QSignalSpy> spy;
};

// Expects one start message, then progress messages, then the finish, with nothing else between
// them. A single small answer might give too few progress messages, hence a body of several
// hundred kilobytes.
TEST_F(DownloadLibrary, ProgressThenCompletionReachTheWindowInOrder)
{
    // 300 * 1024 + 17 = 307217 bytes, so the last block is a partial one if blocks are whole
    // kilobytes. The fill runs 7, 38, 69 and so on, repeating after 256 bytes, so shifted or blank
    // data is noticed in the comparison.
    QByteArray body(300 * 1024 + 17, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = char(i * 31 + 7);
    server.answer("/pkg/Player.zip", HttpAnswer::ok(body));
    const QString local = folder.file(QStringLiteral("UpdateFile/Player.zip"));

    TDownloadTask task = start(server.url(QStringLiteral("/pkg/Player.zip")), local);
    ASSERT_TRUE(waitForEnd(task.TaskId));

    const QList<Msg> got = messages();
    ASSERT_GE(got.size(), 3);
    EXPECT_EQ(got.first().msg, uint(UM_DOWNLOADSTARTED));
    EXPECT_EQ(got.last().msg, uint(UM_DOWNLOADFINISHED));
    EXPECT_EQ(got.last().l, task.TaskId);
    qint64 last = 0;
    int progress = 0;
    // Leaves out the first and last messages, which were checked above. Byte counts must rise
    // strictly from 0, so a repeated count fails, and the final one must equal the body size of
    // 307217.
    for (int i = 1; i + 1 < got.size(); ++i) {
        ASSERT_EQ(got[i].msg, uint(UM_DOWNLOADPROGRESS)) << "message " << i;
        EXPECT_GT(got[i].w, last);
        last = got[i].w;
        ++progress;
    }
    EXPECT_GE(progress, 2);
    EXPECT_EQ(last, body.size());

    EXPECT_EQ(folder.readFile(QStringLiteral("UpdateFile/Player.zip")), body);
    // After success the data is under its final name and the ".part" file is gone.
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral(".part")));
    ASSERT_TRUE(Download_ExTask(task));
    EXPECT_EQ(task.LocalPath, local);
    EXPECT_EQ(task.Status, QX_TASK_DONE);
}

// Queues b while a may still be running. Waiting for b alone is enough: had a not finished first,
// the recorded order would differ and the comparison would fail.
TEST_F(DownloadLibrary, TasksRunOneAfterTheOther)
{
    server.answer("/a.bin", HttpAnswer::ok(QByteArray(40000, 'a')));
    server.answer("/b.bin", HttpAnswer::ok(QByteArray(50000, 'b')));
    const TDownloadTask a =
        start(server.url(QStringLiteral("/a.bin")), folder.file(QStringLiteral("UpdateFile/a.bin")));
    const TDownloadTask b =
        start(server.url(QStringLiteral("/b.bin")), folder.file(QStringLiteral("UpdateFile/b.bin")));
    ASSERT_TRUE(waitForEnd(b.TaskId));
    QList<qint64> order;
    // Start is noted as the task number and finish as its negative, which is unambiguous because
    // the numbers are above 0. With numbers 1 and 2, one after the other reads 1, -1, 2, -2, while
    // overlapping transfers would read 1, 2, -1, -2.
    for (const Msg &m : messages())
        if (m.msg == UM_DOWNLOADSTARTED || m.msg == UM_DOWNLOADFINISHED)
            order.append(m.msg == UM_DOWNLOADSTARTED ? m.l : -m.l);
    EXPECT_EQ(order, (QList<qint64>{a.TaskId, -a.TaskId, b.TaskId, -b.TaskId}));
    EXPECT_EQ(folder.readFile(QStringLiteral("UpdateFile/b.bin")), QByteArray(50000, 'b'));
}

TEST_F(DownloadLibrary, FailuresArriveWithTheirCodeAndLeaveNoFile)
{
    server.answer("/ok.bin", HttpAnswer::ok(QByteArray(70000, 'x')));
    QDir().mkpath(folder.file(QStringLiteral("UpdateFile")));
    // A full disk: the part file the library writes leads to the full device.
    const QString full = folder.file(QStringLiteral("UpdateFile/full.bin"));
    // Writes to /dev/full fail with "no space left", so the link gives a full disk without filling
    // one. It has to carry the ".part" name, since that is the file written during the transfer.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full + QStringLiteral(".part")));
    // A folder that cannot exist because a file has its name.
    EXPECT_TRUE(folder.writeFile(QStringLiteral("blocked"), "file"));

    // The code is compared with w of the failure message, so each cause must be told apart and not
    // merely reported as failed.
    struct Case {
        const char *name;
        QString url;
        QString local;
        qint64 code;
    };
    const QList<Case> cases = {
        {"server error status", server.url(QStringLiteral("/missing.bin")),
         folder.file(QStringLiteral("UpdateFile/m.bin")), QX_ERR_SERVER},
        {"nobody listening", QStringLiteral("http://127.0.0.1:%1/x.bin").arg(quavix::test::net::deadPort()),
         folder.file(QStringLiteral("UpdateFile/d.bin")), QX_ERR_NETWORK},
        {"disk full", server.url(QStringLiteral("/ok.bin")), full, QX_ERR_DISK_FULL},
        {"local file impossible", server.url(QStringLiteral("/ok.bin")),
         folder.file(QStringLiteral("blocked/x.bin")), QX_ERR_LOCAL_FILE},
        {"not an http address", QStringLiteral("ftp://127.0.0.1/x.bin"),
         folder.file(QStringLiteral("UpdateFile/f.bin")), QX_ERR_BAD_ADDRESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Messages of the previous case are thrown away, so last() below belongs to this one.
        spy->clear();
        TDownloadTask task = start(c.url, c.local);
        ASSERT_TRUE(waitForEnd(task.TaskId));
        const Msg last = messages().last();
        EXPECT_EQ(last.msg, uint(UM_DOWNLOADFAILED));
        EXPECT_EQ(last.w, c.code);
        // Asks for a regular file at the final path, so the ".part" link of the full disk case
        // does not matter here.
        EXPECT_FALSE(QFileInfo(c.local).isFile());
        ASSERT_TRUE(Download_ExTask(task));
        EXPECT_EQ(task.Status, QX_TASK_FAILED);
        EXPECT_FALSE(task.ResultText.isEmpty());
    }
}

TEST_F(DownloadLibrary, CancelStopsTheRunningTransferSilently)
{
    HttpAnswer held = HttpAnswer::ok(QByteArray(200000, 's'));
    // The server stops after 16384 of the 200000 bytes, so the transfer cannot complete by itself
    // before the cancel arrives.
    held.holdAfter = 16 * 1024;
    server.answer("/slow.bin", held);
    TDownloadTask task =
        start(server.url(QStringLiteral("/slow.bin")), folder.file(QStringLiteral("UpdateFile/slow.bin")));
    // Cancelling before the request has reached the server might hit a task that is still queued,
    // and the test is about a running one.
    WAIT_UNTIL(server.requests().size() == 1, 10000);
    Download_TaskCancel(0);
    // The comma expression fetches the record anew on each poll and then tests its status. Polling
    // is needed because a cancel is not announced by a failure message.
    WAIT_UNTIL((Download_ExTask(task), task.Status == QX_TASK_CANCELLED), 10000);
    // Released after the cancelled state was seen, so the rest of the body cannot turn the cancel
    // into a finished download.
    server.release();
    for (const Msg &m : messages())
        EXPECT_NE(m.msg, uint(UM_DOWNLOADFAILED));
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("UpdateFile/slow.bin"))));
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("UpdateFile/slow.bin.part"))));
}

// The first transfer logs in to the SOCKS5 proxy correctly and must be relayed once; the second
// gives the HTTP proxy a wrong password and must fail. Parameter 1 goes with the SOCKS5 server and
// 2 with the HTTP server.
TEST_F(DownloadLibrary, TransfersGoThroughTheConfiguredProxy)
{
    server.answer("/p.bin", HttpAnswer::ok(QByteArray(5000, 'p')));
    TestProxyServer socks(TestProxyServer::Kind::Socks5, "u1", "pw1");
    Download_ProxyParam(1, QStringLiteral("127.0.0.1"), QStringLiteral("u1"), QStringLiteral("pw1"),
                        socks.port());
    TDownloadTask task =
        start(server.url(QStringLiteral("/p.bin")), folder.file(QStringLiteral("UpdateFile/p.bin")));
    ASSERT_TRUE(waitForEnd(task.TaskId));
    EXPECT_EQ(messages().last().msg, uint(UM_DOWNLOADFINISHED));
    EXPECT_EQ(socks.relayed(), 1);

    TestProxyServer http(TestProxyServer::Kind::Http, "u2", "pw2");
    Download_ProxyParam(2, QStringLiteral("127.0.0.1"), QStringLiteral("u2"), QStringLiteral("wrong"),
                        http.port());
    task = start(server.url(QStringLiteral("/p.bin")), folder.file(QStringLiteral("UpdateFile/p2.bin")));
    ASSERT_TRUE(waitForEnd(task.TaskId));
    EXPECT_EQ(messages().last().msg, uint(UM_DOWNLOADFAILED));
    EXPECT_EQ(http.refused(), 1);
    // The one request is from the first transfer. A second would mean that the download went round
    // the proxy after being refused.
    EXPECT_EQ(server.requests().size(), 1);
}

// Walks through the answers of the upload call: false without an address, false for a transaction
// other than 2, true once the journals are accepted, and false again when the collector reports an
// error.
TEST(TransferLibraries, UploadSendsEachJournalToTheCollector)
{
    ProgramFolder folder{UpdaterLayout()};
    quavix::test::HttpServer collector;
    collector.answer("/collect", HttpAnswer::ok("ok"));
    EXPECT_TRUE(folder.writeFile(QStringLiteral("Log/_20090301_Log.xml"), "<Message a=\"1\"/>"));
    EXPECT_TRUE(folder.writeFile(QStringLiteral("Log/_20090302_Log.xml"), "<Message a=\"2\"/>"));
    EXPECT_TRUE(folder.writeFile(QStringLiteral("Log/UpdateStarts.log"), "not a journal"));

    // Without a collector there is nowhere to send to.
    EXPECT_FALSE(Upload_ExceptionTransact(2));
    EXPECT_TRUE(folder.writeFile(
        QStringLiteral("Install.ini"),
        "[update]\r\nLogUploadAddress=" + collector.url(QStringLiteral("/collect")).toUtf8() + "\r\n"));
    EXPECT_FALSE(Upload_ExceptionTransact(1)) << "only the journal transaction is known";
    EXPECT_TRUE(Upload_ExceptionTransact(2));
    // Two requests for two journals also proves that UpdateStarts.log was left out and that the
    // two earlier failed calls sent nothing.
    ASSERT_EQ(collector.requests().size(), 2);
    // The older journal comes first, and the second request names its file in a header.
    EXPECT_EQ(collector.requests()[0].body, QByteArray("<Message a=\"1\"/>"));
    EXPECT_TRUE(collector.requests()[1].head.contains("X-Journal-Name: _20090302_Log.xml"));

    // The collector can still be reached but answers 500, so the result must depend on the status
    // and not merely on getting a reply.
    collector.answer("/collect", HttpAnswer::withStatus(500, "down"));
    EXPECT_FALSE(Upload_ExceptionTransact(2));
    Dll::Release(Dll::Upload);
}
