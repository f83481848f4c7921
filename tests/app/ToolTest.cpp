/*
 * Checks the client's general helpers: URL encoding, splitting and searching text, folders below
 * the program folder, the owning object list, HTTP fetching and the display of artist names. Most
 * text tests are tables of input and expected output run through one loop, so a new case is a new
 * row. The HTTP tests talk to a local server and share the process-wide HTTP defaults, which their
 * fixture shortens before each test and restores after it. The list test counts live objects to
 * show who frees what.
 */
#include "client/app/tool.h"
#include "client/app/Common_Config.h"
#include "client/app/uCommon.h"
#include "platform/Encoding.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The two encoders differ in more than the blank. UrlEncode lower-cases the whole text and its hex
// digits and writes a blank as +, while PercentEncode keeps the case and uses upper-case hex
// digits.
TEST(Tool, UrlAndPercentEncoding)
{
    struct Case {
        QString text;
        QString url;    // UrlEncode
        QByteArray pct; // PercentEncode of the UTF-8 bytes, blanks as %20
    } cases[] = {
        {QStringLiteral("a b"), QStringLiteral("a+b"), "a%20b"},
        {QStringLiteral("~"), QStringLiteral("%7e"), "%7E"},
        {QStringLiteral("A"), QStringLiteral("a"), "A"},
        {QStringLiteral("中文"), QStringLiteral("%e4%b8%ad%e6%96%87"), "%E4%B8%AD%E6%96%87"},
        {QStringLiteral("Jay Chou-2.0_x"), QStringLiteral("jay+chou-2.0_x"), "Jay%20Chou-2.0_x"},
        {QStringLiteral("&=?/+%"), QStringLiteral("%26%3d%3f%2f%2b%25"), "%26%3D%3F%2F%2B%25"},
        {QString(), QString(), ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UrlEncode(c.text), c.url) << c.text.toStdString();
        EXPECT_EQ(PercentEncode(c.text.toUtf8(), false), c.pct) << c.text.toStdString();
    }
    // The second argument selects + for a blank, where the calls above passed false and got %20.
    EXPECT_EQ(PercentEncode("a b", true), QByteArray("a+b"));
}

// The two splitters treat the end of the text differently. SplitByString drops the empty part
// after a final separator and gives no parts for empty text, while SplitByChar keeps that part and
// gives one empty string for empty text.
TEST(Tool, SplittingAndSearching)
{
    struct SplitCase {
        QString text;
        QString sep;
        QStringList parts;
    } splits[] = {
        {QStringLiteral("abc"), QStringLiteral("||"), {QStringLiteral("abc")}},
        {QStringLiteral("a||b"), QStringLiteral("||"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a||||b"),
         QStringLiteral("||"),
         {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QStringLiteral("a||b||"), QStringLiteral("||"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("||a"), QStringLiteral("||"), {QString(), QStringLiteral("a")}},
        {QString(), QStringLiteral("||"), {}},
    };
    for (const SplitCase &c : splits)
        EXPECT_EQ(SplitByString(c.text, c.sep), c.parts) << c.text.toStdString();

    // The list starts with an old entry to show that SplitByChar replaces the content rather than
    // appending to it.
    QStringList list{QStringLiteral("stale")};
    SplitByChar(QStringLiteral("1,0,0"), QLatin1Char(','), list);
    EXPECT_EQ(list, (QStringList{QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")}));
    SplitByChar(QStringLiteral("a,"), QLatin1Char(','), list);
    EXPECT_EQ(list, (QStringList{QStringLiteral("a"), QString()}));
    SplitByChar(QString(), QLatin1Char(','), list);
    EXPECT_EQ(list, QStringList{QString()});

    struct SegCase {
        QString text;
        QString segment;
    } segs[] = {
        {QStringLiteral("http://h/music/a/song.mp3"), QStringLiteral("song.mp3")},
        {QStringLiteral("http://h/music/"), QString()},
        {QStringLiteral("song.mp3"), QStringLiteral("song.mp3")},
    };
    // The segment is what follows the last slash: the whole text when there is none, and nothing
    // when the text ends in one.
    for (const SegCase &c : segs)
        EXPECT_EQ(LastPathSegment(c.text), c.segment) << c.text.toStdString();

    // Positions count from 1 and 0 means not found. The last slash of a/b/c has index 3, hence 4.
    // They count characters, not encoded bytes, as the next case shows.
    EXPECT_EQ(LastPos(QStringLiteral("/"), QStringLiteral("a/b/c")), 4);
    EXPECT_EQ(LastPos(QStringLiteral("歌"), QStringLiteral("歌a歌")), 3);
    EXPECT_EQ(LastPos(QStringLiteral("x"), QStringLiteral("abc")), 0);
}

TEST(Tool, FoldersBelowTheProgramFolder)
{
    QTemporaryDir dir;
    SetAppFolder(dir.path());
    EXPECT_EQ(TempFolder(), AppFolder() + QStringLiteral("temp/"));
    // The temporary folder began empty, so asking for the path must also have created the folder.
    // The same holds for images below.
    EXPECT_TRUE(QDir(TempFolder()).exists());
    EXPECT_EQ(ImagesFolder(), AppFolder() + QStringLiteral("images/"));
    EXPECT_TRUE(QDir(ImagesFolder()).exists());
    // A missing file gives -1, which keeps it apart from an empty file of size 0.
    EXPECT_EQ(FileSizeOf(dir.filePath(QStringLiteral("missing"))), -1);
    QFile f(dir.filePath(QStringLiteral("five")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("12345");
    // Closing flushes QFile's buffer, so the size on disk is the full five bytes.
    f.close();
    EXPECT_EQ(FileSizeOf(f.fileName()), 5);
    // A relative folder is placed below the program folder with its backslashes turned into
    // slashes. An absolute one stays where it is. Both get a trailing slash.
    EXPECT_EQ(NativeFolder(QStringLiteral("Music\\Sub")), AppFolder() + QStringLiteral("Music/Sub/"));
    EXPECT_EQ(NativeFolder(QStringLiteral("/srv/music")), QStringLiteral("/srv/music/"));
}

namespace {
// The counter rises on construction and falls on destruction, so a leak leaves it above zero and a
// double deletion pulls it too low.
struct Counted {
    static int alive;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;

class HookedList : public TObjList<Counted> {
public:
    int hooks = 0;

protected:
    // Counts how often the list announces that it is about to free an item.
    void BeforeFree(Counted *) override { ++hooks; }
};
} // namespace

TEST(ObjList, DeletionFreesAndExtractionDoesNot)
{
    {
        HookedList list;
        for (int i = 0; i < 5; ++i)
            list.Add(new Counted);
        EXPECT_EQ(Counted::alive, 5);
        list.Delete(0);
        EXPECT_EQ(Counted::alive, 4);
        EXPECT_EQ(list.hooks, 1);
        // Extraction hands ownership to the caller: the item leaves the list, but it stays alive
        // and the hook does not run.
        std::unique_ptr<Counted> kept = list.Extract(0);
        EXPECT_EQ(Counted::alive, 4);
        EXPECT_EQ(list.Count(), 3);
        EXPECT_EQ(list.hooks, 1);
        // Shrinking from three items to one frees two, so alive falls from 4 to 2 and the hook
        // count rises to 3.
        list.SetCount(1);
        EXPECT_EQ(Counted::alive, 2);
        // Frees the last listed item. The one still alive is held by kept.
        list.Clear();
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(list.hooks, 4);
        // Left in the list on purpose, so that the final zero also proves that the list's
        // destructor frees its items.
        list.Add(new Counted);
    }
    EXPECT_EQ(Counted::alive, 0);
}

class HttpGetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two seconds keep the test of the silent server short.
        HttpDefaults().stallTimeoutSec = 2;
        HttpDefaults().connectTimeoutSec = 2;
    }
    void TearDown() override { HttpDefaults() = HttpOptions(); }
    // Returns whatever reached the stream. A failed request shows up as an empty body, since the
    // call's own result is not looked at.
    static QByteArray get(const QString &url)
    {
        QByteArray body;
        QBuffer buf(&body);
        buf.open(QIODevice::WriteOnly);
        HttpGetToStream(url.toUtf8(), buf);
        return body;
    }
};

TEST_F(HttpGetTest, FollowsRedirectsIntoTheSameStreamAndDropsErrorPages)
{
    quavix::test::HttpServer server;
    using quavix::test::HttpAnswer;
    server.answer("/ok", HttpAnswer::ok("<r>hello</r>"));
    server.answer("/loop", HttpAnswer::redirect(302, "/loop"));
    server.answer("/ftp", HttpAnswer::redirect(302, "ftp://127.0.0.1/x"));
    server.answer("/error", HttpAnswer::withStatus(500, "<err code=\"1\"/>"));
    // Accepts and never answers: the client must give up by itself.
    server.answer("/silent", HttpAnswer::hang());
    // /hop/n redirects to /hop/n-1 until /hop/0 answers, so n is the exact number of redirects.
    // Other paths get no answer from this handler.
    server.setHandler([](const quavix::test::HttpRequest &r) -> std::optional<HttpAnswer> {
        if (!r.path.startsWith("/hop/"))
            return std::nullopt;
        const int n = r.path.mid(5).toInt();
        if (n == 0)
            return HttpAnswer::ok("arrived");
        HttpAnswer moved = HttpAnswer::redirect(302, "/hop/" + QByteArray::number(n - 1));
        // Redirects carry a body too, so the exact comparison with "arrived" proves that none of
        // it reaches the stream.
        moved.body = "moved";
        return moved;
    });
    EXPECT_EQ(get(server.url(QStringLiteral("/ok"))), QByteArray("<r>hello</r>"));
    EXPECT_EQ(get(server.url(QStringLiteral("/hop/3"))), QByteArray("arrived"));
    // Ten redirects are still followed, and the eleventh ends the request with nothing.
    EXPECT_EQ(get(server.url(QStringLiteral("/hop/10"))), QByteArray("arrived"));
    EXPECT_EQ(get(server.url(QStringLiteral("/hop/11"))), QByteArray());
    EXPECT_EQ(get(server.url(QStringLiteral("/loop"))), QByteArray());
    EXPECT_EQ(get(server.url(QStringLiteral("/ftp"))), QByteArray());
    EXPECT_EQ(get(server.url(QStringLiteral("/error"))), QByteArray());
    EXPECT_EQ(get(server.url(QStringLiteral("/missing"))), QByteArray());
    EXPECT_EQ(get(QStringLiteral("file:///etc/passwd")), QByteArray());
    EXPECT_EQ(get(server.url(QStringLiteral("/silent"))), QByteArray());

    // Every request went out as HTTP/1.0.
    for (const auto &r : server.requests())
        EXPECT_TRUE(r.line.contains("HTTP/1.0")) << r.line.constData();

    HttpResult result;
    // The body has 12 bytes and the limit is 5: nothing is returned, not even the first part, and
    // the outcome tells why.
    EXPECT_TRUE(HttpGetBytes(server.url(QStringLiteral("/ok")).toUtf8(), 5, &result).isEmpty());
    EXPECT_EQ(result.outcome, HttpResult::Outcome::TooLarge);
    // The limit of 100 is above the error page's length, so the status and not the size decides
    // the outcome. The same result object is reused and must be overwritten.
    EXPECT_EQ(HttpGetBytes(server.url(QStringLiteral("/error")).toUtf8(), 100, &result), QByteArray());
    EXPECT_EQ(result.outcome, HttpResult::Outcome::HttpError);
    EXPECT_EQ(result.httpStatus, 500);
}

TEST_F(HttpGetTest, RawCodePageBytesGoOutUnchangedAndDeadServersGiveNothing)
{
    quavix::test::HttpServer server;
    server.setHandler([](const quavix::test::HttpRequest &) { return quavix::test::HttpAnswer::ok("ok"); });
    const QString address =
        server.url(QStringLiteral("/r?method=Lyrano.User.Login&u_pwd=1&u_name=")) + QStringLiteral("张三");
    QByteArray body;
    QBuffer buf(&body);
    buf.open(QIODevice::WriteOnly);
    // Passes the QString itself, not UTF-8 bytes as get() does. This overload has to turn the name
    // into code page 936 and send those bytes without percent escapes.
    HttpGetToStream(address, buf);
    EXPECT_EQ(body, QByteArray("ok"));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, QByteArray("/r?method=Lyrano.User.Login&u_pwd=1&u_name=") +
                                               Encoding::toCp936(QStringLiteral("张三")));

    // Nobody listens on the port.
    EXPECT_EQ(get(QStringLiteral("http://127.0.0.1:1/x")), QByteArray());
}

// Parts are trimmed, empty ones are dropped and the full-width comma also separates. " A ,B ,  C"
// gives the parts A, B and C, joined as "A, B, C". A name that itself contains a comma and a space
// comes out unchanged.
TEST(Tool, ArtistsTextPutsASpaceAfterEachComma)
{
    const struct {
        const char *stored, *shown;
    } cases[] = {{"A", "A"},
                 {"A,B", "A, B"},
                 {"A, B", "A, B"},
                 {" A ,B ,  C", "A, B, C"},
                 {"周杰伦，费玉清", "周杰伦, 费玉清"},
                 {"A,,B,", "A, B"},
                 {"", ""},
                 {",", ""},
                 {"Earth, Wind & Fire", "Earth, Wind & Fire"}};
    for (const auto &c : cases)
        EXPECT_EQ(ArtistsText(QString::fromUtf8(c.stored)), QString::fromUtf8(c.shown)) << c.stored;
}
