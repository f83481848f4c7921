#include "Common_Config.h"
#include "Encoding.h"
#include "TestEnv.h"
#include "TinyHttpServer.h"
#include "tool.h"
#include "uCommon.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Tool, UrlAndPercentEncoding)
{
    struct Case {
        QString text;
        QString url;     // UrlEncode
        QByteArray pct;  // PercentEncode of the UTF-8 bytes, blanks as %20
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
    EXPECT_EQ(PercentEncode("a b", true), QByteArray("a+b"));
}

TEST(Tool, SplittingAndSearching)
{
    struct SplitCase {
        QString text;
        QString sep;
        QStringList parts;
    } splits[] = {
        {QStringLiteral("abc"), QStringLiteral("||"), {QStringLiteral("abc")}},
        {QStringLiteral("a||b"), QStringLiteral("||"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a||||b"), QStringLiteral("||"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QStringLiteral("a||b||"), QStringLiteral("||"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("||a"), QStringLiteral("||"), {QString(), QStringLiteral("a")}},
        {QString(), QStringLiteral("||"), {}},
    };
    for (const SplitCase &c : splits)
        EXPECT_EQ(SplitByString(c.text, c.sep), c.parts) << c.text.toStdString();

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
    for (const SegCase &c : segs)
        EXPECT_EQ(LastPathSegment(c.text), c.segment) << c.text.toStdString();

    EXPECT_EQ(LastPos(QStringLiteral("/"), QStringLiteral("a/b/c")), 4);
    EXPECT_EQ(LastPos(QStringLiteral("歌"), QStringLiteral("歌a歌")), 3);
    EXPECT_EQ(LastPos(QStringLiteral("x"), QStringLiteral("abc")), 0);
}

TEST(Tool, FoldersBelowTheProgramFolder)
{
    QTemporaryDir dir;
    SetAppFolder(dir.path());
    EXPECT_EQ(TempFolder(), AppFolder() + QStringLiteral("temp/"));
    EXPECT_TRUE(QDir(TempFolder()).exists());
    EXPECT_EQ(ImagesFolder(), AppFolder() + QStringLiteral("images/"));
    EXPECT_TRUE(QDir(ImagesFolder()).exists());
    EXPECT_EQ(FileSizeOf(dir.filePath(QStringLiteral("missing"))), -1);
    QFile f(dir.filePath(QStringLiteral("five")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("12345");
    f.close();
    EXPECT_EQ(FileSizeOf(f.fileName()), 5);
    EXPECT_EQ(NativeFolder(QStringLiteral("Music\\Sub")), AppFolder() + QStringLiteral("Music/Sub/"));
    EXPECT_EQ(NativeFolder(QStringLiteral("/srv/music")), QStringLiteral("/srv/music/"));
}

namespace {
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
        std::unique_ptr<Counted> kept = list.Extract(0);
        EXPECT_EQ(Counted::alive, 4);
        EXPECT_EQ(list.Count(), 3);
        EXPECT_EQ(list.hooks, 1);
        list.SetCount(1);
        EXPECT_EQ(Counted::alive, 2);
        list.Clear();
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(list.hooks, 4);
        list.Add(new Counted);
    }
    EXPECT_EQ(Counted::alive, 0);
}

class HttpGetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HttpDefaults().stallTimeoutSec = 2;
        HttpDefaults().connectTimeoutSec = 2;
    }
    void TearDown() override
    {
        HttpDefaults() = HttpOptions();
    }
    static QByteArray get(const std::string &url)
    {
        QByteArray body;
        QBuffer buf(&body);
        buf.open(QIODevice::WriteOnly);
        HttpGetToStream(QByteArray::fromStdString(url), buf);
        return body;
    }
};

TEST_F(HttpGetTest, FollowsRedirectsIntoTheSameStreamAndDropsErrorPages)
{
    TinyHttpServer server([](int fd, const TinyHttpServer::Request &r) {
        const std::string &t = r.target;
        if (t == "/ok")
            TinyHttpServer::respond(fd, 200, "<r>hello</r>");
        else if (t.rfind("/hop/", 0) == 0) {
            const int n = std::stoi(t.substr(5));
            if (n == 0)
                TinyHttpServer::respond(fd, 200, "arrived");
            else
                TinyHttpServer::respond(fd, 302, "moved", "Location: /hop/" + std::to_string(n - 1) + "\r\n");
        } else if (t == "/loop")
            TinyHttpServer::respond(fd, 302, "", "Location: /loop\r\n");
        else if (t == "/ftp")
            TinyHttpServer::respond(fd, 302, "", "Location: ftp://127.0.0.1/x\r\n");
        else if (t == "/error")
            TinyHttpServer::respond(fd, 500, "<err code=\"1\"/>");
        else if (t == "/silent") {
            // Accept and never answer: the client must give up by itself.
            pollfd p{fd, POLLRDHUP, 0};
            ::poll(&p, 1, 5000);
        } else
            TinyHttpServer::respond(fd, 404, "not here");
    });
    EXPECT_EQ(get(server.url("/ok")), QByteArray("<r>hello</r>"));
    EXPECT_EQ(get(server.url("/hop/3")), QByteArray("arrived"));
    EXPECT_EQ(get(server.url("/hop/10")), QByteArray("arrived"));
    EXPECT_EQ(get(server.url("/hop/11")), QByteArray());
    EXPECT_EQ(get(server.url("/loop")), QByteArray());
    EXPECT_EQ(get(server.url("/ftp")), QByteArray());
    EXPECT_EQ(get(server.url("/error")), QByteArray());
    EXPECT_EQ(get(server.url("/missing")), QByteArray());
    EXPECT_EQ(get("file:///etc/passwd"), QByteArray());
    EXPECT_EQ(get(server.url("/silent")), QByteArray());

    // Every request went out as HTTP/1.0.
    for (const auto &r : server.requests())
        EXPECT_NE(r.requestLine.find("HTTP/1.0"), std::string::npos) << r.requestLine;

    HttpResult result;
    EXPECT_TRUE(HttpGetBytes(QByteArray::fromStdString(server.url("/ok")), 5, &result).isEmpty());
    EXPECT_EQ(result.outcome, HttpResult::Outcome::TooLarge);
    EXPECT_EQ(HttpGetBytes(QByteArray::fromStdString(server.url("/error")), 100, &result), QByteArray());
    EXPECT_EQ(result.outcome, HttpResult::Outcome::HttpError);
    EXPECT_EQ(result.httpStatus, 500);
}

TEST_F(HttpGetTest, RawCodePageBytesGoOutUnchangedAndDeadServersGiveNothing)
{
    TinyHttpServer server([](int fd, const TinyHttpServer::Request &) { TinyHttpServer::respond(fd, 200, "ok"); });
    const QString address = QString::fromStdString(server.url("/r?method=Lyrano.User.Login&u_pwd=1&u_name=")) +
                            QStringLiteral("张三");
    QByteArray body;
    QBuffer buf(&body);
    buf.open(QIODevice::WriteOnly);
    HttpGetToStream(address, buf);
    EXPECT_EQ(body, QByteArray("ok"));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(QByteArray::fromStdString(server.requests()[0].target),
              QByteArray("/r?method=Lyrano.User.Login&u_pwd=1&u_name=") + Encoding::toCp936(QStringLiteral("张三")));

    // Nobody listens on the port.
    EXPECT_EQ(get("http://127.0.0.1:1/x"), QByteArray());
}
