// The usage reporter: its bounded queue, what an event carries and the address it becomes.
#include "client/webapi/uStatistics.h"
#include "tests/support/WaitUntil.h"
#include "tests/webapi/WebApiFixture.h"

#include <QRegularExpression>
#include <QSemaphore>

namespace {

// The placeholders are filled in order. Report's first, second and fourth arguments become mode,
// modu and opr; the address, user and channel are supplied by the reporter.
const QString kTemplate =
    QStringLiteral("http://stat/d.php?mode=%s&modu=%s&opr=%s&macAddress=%s&user=%s&channel=%s");

// A send step the test holds back: each send waits for a permit.
struct GatedSend {
    QSemaphore permits;
    QMutex lock;
    QList<QByteArray> sent;
    TStatistics::SendStep step()
    {
        return [this](const QByteArray &address) {
            // Waits for the permit before taking the lock; the other way round, addresses() would
            // block for as long as a send is held back.
            permits.acquire();
            QMutexLocker l(&lock);
            sent.append(address);
            return true;
        };
    }
    QList<QByteArray> addresses()
    {
        QMutexLocker l(&lock);
        return sent;
    }
};

// Cuts out the operation: the 4 skips "opr=", and the text runs up to the next "&", so
// "&opr=021&macAddress=" gives "021".
QByteArray opOf(const QByteArray &address)
{
    const qsizetype at = address.indexOf("opr=") + 4;
    return address.mid(at, address.indexOf('&', at) - at);
}

class StatisticsTest : public WebApiFixture {};

} // namespace

TEST_F(StatisticsTest, HundredAndFirstEventReplacesTheFirstAndEveryEventIsSentOnce)
{
    GatedSend gate;
    TStatistics reporter(true, kTemplate);
    reporter.SetSendStep(gate.step());
    reporter.SetInterval(0);

    reporter.Report(QStringLiteral("01"), QStringLiteral("08"), QString(), QStringLiteral("first"));
    // The reporter is now holding the first event in its send step.
    WAIT_UNTIL_EQ(reporter.SendIndex(), 1, 5000);
    // "first" lies in slot 0, events 1 to 99 fill slots 1 to 99, and event 100 wraps round to slot
    // 0. The next insertion then goes to slot 1.
    for (int i = 1; i <= 100; ++i)
        reporter.Report(QStringLiteral("01"), QStringLiteral("08"), QString(), QString::number(i));

    QList<TStatisticsTask> queue = reporter.Queue();
    ASSERT_EQ(queue.size(), TStatistics::Capacity);
    EXPECT_EQ(queue.first().Operation, QStringLiteral("100"));
    EXPECT_FALSE(queue.first().Sent);
    EXPECT_EQ(queue.at(1).Operation, QStringLiteral("1"));
    EXPECT_EQ(queue.last().Operation, QStringLiteral("99"));
    EXPECT_EQ(reporter.InsertIndex(), 1);

    // More permits than this test needs, so nothing is held back from here on, including the later
    // event.
    gate.permits.release(1000);
    WAIT_UNTIL_EQ(gate.addresses().size(), 101, 20000);
    QList<QByteArray> ops;
    for (const QByteArray &a : gate.addresses())
        ops << opOf(a);
    // "first" still goes out although its slot was overwritten, because the send step already had
    // its address. Event 100 sits in slot 0 but is sent last, in the order of reporting.
    QList<QByteArray> expected{"first"};
    for (int i = 1; i <= 100; ++i)
        expected << QByteArray::number(i);
    EXPECT_EQ(ops, expected);
    queue = reporter.Queue();
    EXPECT_EQ(queue.size(), TStatistics::Capacity);
    for (const TStatisticsTask &t : queue)
        EXPECT_TRUE(t.Sent) << qPrintable(t.Operation);

    // With everything sent, the reporter waits for the next event and sends it too.
    reporter.Report(QStringLiteral("02"), QStringLiteral("14"), QString(), QStringLiteral("027"));
    WAIT_UNTIL_EQ(gate.addresses().size(), 102, 5000);
    EXPECT_EQ(opOf(gate.addresses().last()), QByteArray("027"));
    // The queue does not grow: the new event takes slot 1 from event 1, which was already sent.
    EXPECT_EQ(reporter.Queue().at(1).Operation, QStringLiteral("027"));
}

TEST_F(StatisticsTest, EventCarriesTheUserAtReportTimeAndFillsTheTemplate)
{
    GatedSend gate;
    TStatistics reporter(true, kTemplate);
    reporter.SetSendStep(gate.step());
    reporter.SetInterval(0);
    ClientConfig().System.localchannel = QStringLiteral("007");

    // The third argument leaves no trace in the address checked below.
    reporter.Report(QStringLiteral("01"), QStringLiteral("09"), QStringLiteral("ignored"),
                    QStringLiteral("021"));
    // The user signs in before the first event is sent: it still carries no user.
    UserInfo().UserID = QStringLiteral("10002");
    // The sign-in falls between the two reports while the gate is still closed. An event that
    // looked up the user when sent would wrongly carry 10002 in the first address too.
    UserInfo().LoggedIn = true;
    reporter.Report(QStringLiteral("01"), QStringLiteral("16"), QString(), QStringLiteral("029"));
    gate.permits.release(2);
    WAIT_UNTIL_EQ(gate.addresses().size(), 2, 5000);

    const QByteArray mac = reporter.Mac().toLatin1();
    EXPECT_EQ(gate.addresses().at(0),
              "http://stat/d.php?mode=01&modu=09&opr=021&macAddress=" + mac + "&user=&channel=007");
    EXPECT_EQ(gate.addresses().at(1),
              "http://stat/d.php?mode=01&modu=16&opr=029&macAddress=" + mac + "&user=10002&channel=007");
    // A machine may yield no hardware address, in which case the field stays empty; otherwise it
    // is twelve upper-case hex digits without separators.
    EXPECT_TRUE(reporter.Mac().isEmpty() ||
                QRegularExpression(QStringLiteral("^[0-9A-F]{12}$")).match(reporter.Mac()).hasMatch());
}

TEST_F(StatisticsTest, SendStepFailuresCountAsSentAndTheDefaultSendsNothing)
{
    // Atomic because the step runs on the reporter's thread while the test reads the count.
    QAtomicInt calls = 0;
    TStatistics reporter(true, kTemplate);
    reporter.SetInterval(0);
    reporter.SetSendStep([&calls](const QByteArray &) -> bool {
        calls.fetchAndAddOrdered(1);
        // The exception must not escape from the reporter's thread. The event is marked as sent
        // after this one call, so a failing collector causes no retries.
        throw std::runtime_error("collector down");
    });
    reporter.Report(QStringLiteral("01"), QStringLiteral("07"), QString(), QStringLiteral("018"));
    WAIT_UNTIL(reporter.Queue().size() == 1 && reporter.Queue().first().Sent, 5000);
    EXPECT_EQ(calls.loadRelaxed(), 1);

    // Sign-in and sign-out reach the registered reporter.
    TStatistics registered(true, kTemplate);
    // No send step is set on this reporter, yet its event still ends up marked as sent.
    registered.SetInterval(0);
    SetStatisticsReporter(&registered);
    ReportStatistics(QStringLiteral("01"), QStringLiteral("09"), QStringLiteral("022"));
    // Without a registered reporter an event is dropped quietly, so the queue still holds only
    // "022". Unregistering also keeps the global pointer from outliving the local object.
    SetStatisticsReporter(nullptr);
    ReportStatistics(QStringLiteral("01"), QStringLiteral("09"), QStringLiteral("dropped"));
    WAIT_UNTIL(registered.Queue().size() == 1 && registered.Queue().first().Sent, 5000);
    EXPECT_EQ(registered.Queue().first().Operation, QStringLiteral("022"));
}
