/*
 * Exercises the desktop and process services against the real system: locks, local sockets, child
 * processes, key files and cross-thread messages. Tests that touch per-user folders create a
 * ScopedXdgHome first, so that lookups made afterwards fall under it. Work that finishes
 * elsewhere, in a script or on another thread, is awaited with waitUntil and a time limit instead
 * of being checked at once. The shell tests replace the desktop's opener with small scripts
 * through an environment variable and read back what those scripts were given.
 */
#include "platform/Messages.h"
#include "platform/NamedMutex.h"
#include "platform/NetInfo.h"
#include "platform/Protect.h"
#include "platform/Shell.h"
#include "platform/SpecialFolders.h"
#include "platform/WindowChannel.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using quavix::test::waitUntil;

TEST(NamedMutexTest, SecondOwnerSeesItAlreadyExists)
{
    ScopedXdgHome home;
    NamedMutex first(QStringLiteral("{EC61B774-TEST}"));
    ASSERT_TRUE(first.acquire());
    EXPECT_FALSE(first.alreadyExisted());

    // Both objects live in one process, so the lock has to belong to the object. A POSIX fcntl
    // lock, which belongs to the process, would let this second owner in.
    NamedMutex second(QStringLiteral("{EC61B774-TEST}"));
    EXPECT_FALSE(second.acquire());
    EXPECT_TRUE(second.alreadyExisted());

    NamedMutex other(QStringLiteral("another name"));
    EXPECT_TRUE(other.acquire());

    first.release();
    // The same object that was refused may try again, and the new attempt also has to clear its
    // alreadyExisted() answer.
    EXPECT_TRUE(second.acquire());
    EXPECT_FALSE(second.alreadyExisted());
}

TEST(WindowChannelTest, SenderReturnsOnlyAfterTheReceiverHandledTheBytes)
{
    ScopedXdgHome home;
    const QString title = QStringLiteral("Lyrano P2P DownLoad");
    std::atomic<int> handled{0};
    QByteArray received;
    WindowChannelReceiver receiver;
    ASSERT_TRUE(receiver.listen(title, [&](const QByteArray &b) {
        received = b;
        handled.fetch_add(1);
    }));
    // A second receiver cannot take a title that is in use.
    WindowChannelReceiver duplicate;
    EXPECT_FALSE(duplicate.listen(title, {}));

    std::atomic<bool> sent{false};
    // -1 means the send has not returned yet. Afterwards it holds the handler count seen at that
    // moment: 1 proves the handler had finished first, and 0 would mean the send returned too
    // early.
    std::atomic<int> handledWhenSendReturned{-1};
    // The send blocks until the receiver has handled the bytes, so it gets a thread of its own
    // while this one waits and lets the receiver work.
    std::thread sender([&] {
        // The length is given because the sixth byte is a zero; it has to arrive with the rest and
        // not be taken for the end of a string.
        const bool ok = WindowChannel::sendCopyData(title, QByteArray("12345\0", 6));
        handledWhenSendReturned = handled.load();
        sent = ok;
    });
    ASSERT_TRUE(waitUntil([&] { return handledWhenSendReturned.load() >= 0; }, 10000));
    // The wait above ends when handledWhenSendReturned is set, which happens just before sent is.
    // Joining makes sure sent has its final value.
    sender.join();
    EXPECT_TRUE(sent.load());
    EXPECT_EQ(handledWhenSendReturned.load(), 1);
    EXPECT_EQ(received, QByteArray("12345\0", 6));

    // Nobody listens under another title: the send fails at once.
    EXPECT_FALSE(WindowChannel::windowExists(QStringLiteral("no such window")));
    EXPECT_FALSE(WindowChannel::sendCopyData(QStringLiteral("no such window"), "x", 500));
}

TEST(WindowChannelTest, StaleSocketOfACrashedProcessIsReplaced)
{
    ScopedXdgHome home;
    const QString title = QStringLiteral("frmTrace");
    // An ordinary file with nobody listening behind it takes the place of the left-over socket.
    // listen() has to clear it away, whereas a title with a live receiver must be refused.
    QFile stale(WindowChannel::socketPath(title));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    WindowChannelReceiver receiver;
    EXPECT_TRUE(receiver.listen(title, [](const QByteArray &) {}));
}

TEST(ShellTest, OpenAddressUsesTheDesktopOpenerAndNeverRunsPrograms)
{
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("opened.txt"));
    const QString opener = dir.filePath(QStringLiteral("opener.sh"));
    {
        QFile f(opener);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script appends its first argument to the record, so each opening leaves one line and
        // the number of lines counts the openings.
        f.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(record).toUtf8());
    }
    // Without the execute bit the script could not be started. The block above has already closed
    // the file, which matters because Linux refuses to run a file that is still open for writing.
    QFile::setPermissions(opener, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("QUAVIX_URL_OPENER", opener.toUtf8());

    const QString program = dir.filePath(QStringLiteral("evil.sh"));
    {
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\ntouch ran\n");
    }
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    struct Case {
        QString address;
        bool accepted;
    } cases[] = {
        {QStringLiteral("http://music.example/reg/first.aspx"), true},
        {QStringLiteral("https://example.org/?q=%E4%B8%AD"), true},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("ftp://example.org/x"), false},
        {QString(), false},
        {program, true}, // shown in its folder, not run
    };
    // Counts the accepted addresses, three here, since each of them should make the opener write
    // one line. Refused addresses must add none.
    int expectedLines = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(Shell::openAddress(c.address), c.accepted) << c.address.toStdString();
        expectedLines += c.accepted ? 1 : 0;
    }
    QStringList lines;
    // The opener runs as a separate process and may write after openAddress() has returned, so the
    // record is polled. Until the first script has run the file does not exist, which counts as
    // not yet.
    ASSERT_TRUE(waitUntil(
        [&] {
            QFile f(record);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            return lines.size() >= expectedLines;
        },
        10000));
    EXPECT_EQ(lines.value(0), QStringLiteral("http://music.example/reg/first.aspx"));
    // The third accepted address is the path of the script. The opener must receive the URL of its
    // folder, never that of the program itself.
    EXPECT_EQ(lines.value(2), QUrl::fromLocalFile(dir.path()).toString());

    // Without a file manager on the session bus, "show in folder" opens the folder.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    EXPECT_TRUE(Shell::showInFolder(program));
    EXPECT_FALSE(Shell::showInFolder(dir.filePath(QStringLiteral("missing.mp3"))));
    ASSERT_TRUE(waitUntil(
        [&] {
            QFile f(record);
            f.open(QIODevice::ReadOnly);
            lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // One more line than before: the successful call adds the folder again, and the call
            // for missing.mp3 must add nothing.
            return lines.size() >= expectedLines + 1;
        },
        10000));
    EXPECT_EQ(lines.last(), QUrl::fromLocalFile(dir.path()).toString());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("ran"))));
    qunsetenv("QUAVIX_URL_OPENER");
}

// "Open the folder" hears whether anything took it: the opener's end says so, an opener
// still running after the patience has started something, a missing one took nothing.
TEST(ShellTest, OpenFolderSaysWhetherAnythingTookIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("song.mp3"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Writes a one-line shell script and returns its path, or a null string if it cannot be
    // written. The explicit close comes before the script is used, as a file still open for
    // writing cannot be run.
    auto script = [&](const char *name, const char *body) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write(QByteArray("#!/bin/sh\n") + body + "\n");
        f.close();
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    };
    // No file manager on a session bus: the opener decides.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    // The exit code decides when the opener ends in time: 0 is taken, 3 and 4 are not. The "sleep
    // 30" script far outlasts the 800 ms patience and so counts as taken. A missing folder is
    // refused even though its opener would succeed.
    const struct {
        const char *what;
        QString opener;
        QString path;
        bool taken;
    } cases[] = {
        {"opener ends well", script("ok.sh", "exit 0"), dir.path(), true},
        {"no program takes folders", script("none.sh", "exit 3"), dir.path(), false},
        {"a file: its folder, opener fails", script("fail.sh", "exit 4"), file, false},
        {"opener still busy", script("busy.sh", "sleep 30"), file, true},
        {"opener missing", dir.filePath(QStringLiteral("no-such-opener")), dir.path(), false},
        {"folder missing", script("ok2.sh", "exit 0"), dir.filePath(QStringLiteral("gone")), false},
    };
    QObject context;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qputenv("QUAVIX_URL_OPENER", c.opener.toUtf8());
        int heard = 0;
        // Starts as the opposite of the expected answer, so the check fails unless the callback
        // really delivers the value.
        bool taken = !c.taken;
        Shell::openFolder(
            c.path, &context,
            [&](bool t) {
                ++heard;
                taken = t;
            },
            800);
        ASSERT_TRUE(waitUntil([&] { return heard > 0; }, 10000));
        EXPECT_EQ(taken, c.taken);
        // Told once: the patience running out after the end says nothing more.
        waitUntil([] { return false; }, 900);
        EXPECT_EQ(heard, 1);
    }
    qunsetenv("QUAVIX_URL_OPENER");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

TEST(ShellTest, GuidTextAndProgramStart)
{
    // The text is upper-case hexadecimal in groups of 8-4-4-4-12, without the braces that Qt's own
    // QUuid::toString() adds by default.
    const QString a = Shell::newGuidText();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
            .match(a)
            .hasMatch())
        << a.toStdString();
    EXPECT_NE(a, Shell::newGuidText());

    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("args"));
    // With sh -c the first argument after the command becomes $0, so the file is filled only if
    // the arguments arrive separately and in order.
    ASSERT_TRUE(Shell::startProgram(QStringLiteral("/bin/sh"),
                                    {QStringLiteral("-c"), QStringLiteral("echo \"$0\" > '%1'").arg(out),
                                     QStringLiteral("LyranoMusic")}));
    // The shell creates the file for the redirection before echo writes to it, so the test waits
    // for content and not just for existence.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(out).size() > 0; }, 10000));
    EXPECT_FALSE(Shell::startProgram(dir.filePath(QStringLiteral("missing-program"))));
}

TEST(SpecialFoldersTest, FollowTheXdgVariables)
{
    ScopedXdgHome home;
    EXPECT_EQ(SpecialFolders::path(SpecialFolders::CSIDL_APPDATA), home.dataHome());
    EXPECT_EQ(SpecialFolders::configFolder(), home.configHome() + QStringLiteral("/Quavix"));
    EXPECT_TRUE(QFileInfo(SpecialFolders::configFolder()).isDir());
    EXPECT_TRUE(SpecialFolders::runtimeFolder().startsWith(home.path()));
    // An id that is not known gives an empty path, not some default folder.
    EXPECT_EQ(SpecialFolders::path(12345), QString());
}

TEST(ProtectTest, SecretsRoundTripOnlyForTheirOwner)
{
    ScopedXdgHome home;
    const QString secret = QStringLiteral("密码 p@ss");
    const QString stored = Protect::protect(secret);
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains(QStringLiteral("p@ss")));
    EXPECT_NE(stored, Protect::protect(secret)); // fresh nonce each time

    QString plain;
    ASSERT_TRUE(Protect::unprotect(stored, plain));
    EXPECT_EQ(plain, secret);

    // The key file must be readable and writable by its owner alone. The mask 0777 drops the file
    // type bits that st_mode also carries.
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(Protect::keyPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Altered, foreign or plain values do not unprotect.
    QString tampered = stored;
    // Picks 'B' if the character is already 'A' and 'A' otherwise, so the text is certain to
    // change whatever was stored there.
    tampered[10] = tampered[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    for (const QString &bad :
         {tampered, QStringLiteral("plainpassword"), QStringLiteral("bm9wZQ=="), QString()})
        EXPECT_FALSE(Protect::unprotect(bad, plain)) << bad.toStdString();
    EXPECT_EQ(Protect::protect(QString()), QString());

    // From here on the key is looked up in a different home, so the value protected under the
    // first one must no longer open.
    ScopedXdgHome otherUser;
    EXPECT_FALSE(Protect::unprotect(stored, plain));
}

TEST(NetInfoTest, AddressesHaveTheirForms)
{
    // A machine without a network may give an empty address, so the form is checked only when
    // there is one. The adapter address below is treated alike.
    const QString ip = NetInfo::hostAddress();
    if (!ip.isEmpty()) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(ip).hasMatch());
    }
    const QString mac = NetInfo::adapterAddress(0);
    if (!mac.isEmpty()) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{12}$")).match(mac).hasMatch());
    }
    EXPECT_EQ(NetInfo::adapterAddress(1000), QString());
    // A catalogue on this machine counts as reachable even without a network.
    EXPECT_TRUE(NetInfo::isInternetConnected(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(NetInfo::isInternetConnected(QStringLiteral("localhost")));
}

TEST(MessagesTest, PostQueuesSendAnswersAcrossThreads)
{
    auto *target = new quavix::test::MessageRecorder;
    // The answer is the message number plus the first parameter, so 1019 with 1 gives 1020 and the
    // result shows which message was answered.
    target->answer = [](uint msg, const QVariant &w, const QVariant &) { return qintptr(msg) + w.toInt(); };
    EXPECT_TRUE(PostMessage(target, 1014, 0, QStringLiteral("a")));
    EXPECT_TRUE(PostMessage(target, 1016));
    EXPECT_TRUE(target->messages.isEmpty());       // nothing runs before the loop does
    EXPECT_EQ(SendMessage(target, 1019, 1), 1020); // synchronous on its own thread
    ASSERT_TRUE(waitUntil([&] { return target->messages.size() == 3; }, 10000));
    // 1019 was sent last but comes first: a send on the target's own thread is handled at once,
    // while the two posts wait for the event loop and keep their order.
    EXPECT_EQ(target->numbers(), (QList<uint>{1019, 1014, 1016}));
    EXPECT_EQ(target->messages.value(1).lParam.toString(), QStringLiteral("a"));

    std::atomic<qintptr> answer{-1};
    // From another thread the send has to wait for the target's thread, which handles it during
    // the wait below. The answer travels back: 3241 + 2 = 3243.
    std::thread worker([&] { answer = SendMessage(target, 3241, 2); });
    ASSERT_TRUE(waitUntil([&] { return answer.load() != -1; }, 10000));
    worker.join();
    EXPECT_EQ(answer.load(), 3243);

    QObject plain;
    // A QObject that does not take messages makes the post fail instead of losing the message
    // silently.
    EXPECT_FALSE(PostMessage(&plain, 1014));
    // QPointer becomes null when the object is deleted, so both calls below receive a null target
    // and must answer false and 0.
    QPointer<QObject> gone(target);
    delete target;
    EXPECT_FALSE(PostMessage(gone, 1014));
    EXPECT_EQ(SendMessage(gone, 1014), 0);
}
