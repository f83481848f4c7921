// The catalogue client against a loopback server with exact answers: what goes on the
// request line, failing transports, and the record rules that need answers the reference
// service never gives (15 topics, "err" beside data, unreadable answers).
#include "client/app/uTraceM.h"
#include "client/webapi/uApiRequest.h"
#include "platform/Encoding.h"
#include "platform/WindowChannel.h"
#include "tests/support/HttpServer.h"
#include "tests/webapi/WebApiFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace {

using quavix::test::HttpAnswer;

// Each test gets a server of its own, with the client pointed at it before the test body runs.
class FakeServiceTest : public WebApiFixture {
protected:
    void SetUp() override
    {
        WebApiFixture::SetUp();
        pointAt(server.base());
    }
    // Returns the one request line recorded since the last clearRequests(). The count check does
    // not stop the test, so an empty array comes back when nothing was sent. A test that makes
    // several calls has to clear the lines between them, or the count goes past one.
    QByteArray onlyRequest()
    {
        const QList<QByteArray> lines = server.requestLines();
        EXPECT_EQ(lines.size(), 1);
        return lines.isEmpty() ? QByteArray() : lines.first();
    }
    quavix::test::HttpServer server;
};

// Builds a track list with the IDs from "from" to from + count - 1. For example, (5, 4) gives
// tracks 5 to 8 with durations 03:05 to 03:08. The remainder by 10 keeps the seconds at two
// digits, so track 12 gets 03:02.
QByteArray tracksAnswer(int from, int count)
{
    QByteArray body = "<Lyrano>";
    for (int i = from; i < from + count; ++i)
        body += "<Track><TrackID>" + QByteArray::number(i) + "</TrackID><TrackName>T" +
                QByteArray::number(i) + "</TrackName><Duration>03:0" + QByteArray::number(i % 10) +
                "</Duration></Track>";
    return body + "</Lyrano>";
}

} // namespace

// The same two characters take two forms on the wire: raw code page 936 bytes as a user name, and
// percent-escaped UTF-8 as a search keyword. The escaping of spaces differs as well, with %20 in
// the password and a plus sign in the keyword.
TEST_F(FakeServiceTest, UserNameGoesOutAsCodePageBytesAndTheSameTextAsKeywordAsEscapes)
{
    const QString name = QStringLiteral("张喆");
    server.answerBody("Lyrano.User.Login", "<Lyrano><err code=\"1\"/></Lyrano>");
    // The err code comes back as the result of Login. The sign-in is meant to fail here, as only
    // the request line matters.
    EXPECT_EQ(UserInfo().Login(name, QStringLiteral("pa ss&word")), 1);
    const QByteArray login = onlyRequest();
    // Including " HTTP/1.0" in the expected text pins the name as the last parameter. On failure
    // the line is shown as hex, because the raw bytes are not readable as UTF-8.
    EXPECT_TRUE(login.contains(QByteArray("&u_name=" + Encoding::toCp936(name) + " HTTP/1.0")))
        << login.toHex().constData();
    EXPECT_TRUE(login.contains("u_pwd=pa%20ss%26word&")) << login.constData();

    // Without this, onlyRequest() would count the login line too.
    server.clearRequests();
    server.answerBody("Lyrano.Search.SearchTrack", "<Lyrano><page total=\"0\"/></Lyrano>");
    TSearchMusicList &list = UserInfo().SearchResults;
    list.Keyword = QStringLiteral("张喆 ABC");
    list.PerPage = 11;
    list.Page = 3;
    Search(list, SearchKindTrack);
    // The keyword also goes out in lower case: "ABC" arrives as "abc".
    EXPECT_TRUE(onlyRequest().contains("&keyword=%e5%bc%a0%e5%96%86+abc&per_page=11&page=3 HTTP/1.0"))
        << onlyRequest().constData();
}

// The number of apostrophes depends on the call: Add sends two for an empty description, while
// AddPlayListFor and Modify send one. The space closing three of the expected texts is the one
// before "HTTP/1.0", so a second apostrophe there would fail the match.
TEST_F(FakeServiceTest, EmptyPlayListDescriptionsGoOutAsApostrophes)
{
    server.answerBody("Lyrano.User.AddPlayList", "<Lyrano><PlayListID>77</PlayListID></Lyrano>");
    server.answerBody("Lyrano.User.ModifyPlayList", "<Lyrano><Result>1</Result></Lyrano>");
    struct Case {
        const char *name;
        std::function<int()> call;
        QByteArray expected;
    };
    // Declared ahead of the table because the lambdas hold a reference to it.
    QString newID;
    const Case cases[] = {
        {"add with empty description",
         [&] {
             return UserInfo().PlayLists.Add(QStringLiteral("Road 音乐"), QString(), QStringLiteral("tk1"),
                                             newID);
         },
         "tk=tk1&PlayListTitle=road+%e9%9f%b3%e4%b9%90&PlayListDesc=''"},
        {"add from a play-list worker",
         [&] { return AddPlayListFor(QStringLiteral("X"), QString(), QStringLiteral("tk1"), newID); },
         "PlayListTitle=x&PlayListDesc=' "},
        {"modify with empty description",
         [&] {
             return UserInfo().PlayLists.Modify(QStringLiteral("tk1"), QStringLiteral("5"),
                                                QStringLiteral("Y"), QString());
         },
         "tk=tk1&pl_id=5&PlayListTitle=y&PlayListDesc=' "},
        {"add with a description",
         [&] {
             return UserInfo().PlayLists.Add(QStringLiteral("Z"), QStringLiteral("Nice Day"),
                                             QStringLiteral("tk1"), newID);
         },
         "PlayListDesc=nice+day "},
    };
    for (const Case &c : cases) {
        server.clearRequests();
        // Cleared for each case, so that an ID left by an earlier Add cannot satisfy the check
        // after the loop.
        newID.clear();
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_TRUE(onlyRequest().contains(c.expected)) << c.name << ": " << onlyRequest().constData();
    }
    // The last case is an Add, so this ID was written by that call.
    EXPECT_EQ(newID, QStringLiteral("77"));
}

// However a transfer fails, the caller sees the same result, ApiNothingReceived. The cases cover
// silence, slowness, excess size, an error status, an unknown method and a refused connection.
TEST_F(FakeServiceTest, FailingTransportsEndInNothingReceived)
{
    // Both limits are cut down to seconds so that the hanging and trickling cases end quickly.
    // They are separate rules: one watches for a stall, the other bounds the whole request.
    HttpDefaults().stallTimeoutSec = 1;
    ClientConfig().RequestTimeout = 3;
    server.answer("Lyrano.Album.GetHotAlbum", HttpAnswer::hang());
    // A whole, well-formed answer at two bytes a second: the stall rule never fires.
    server.answer("Lyrano.Track.GetTrack",
                  HttpAnswer::trickle("<Lyrano><Track><TrackID>1</TrackID></Track></Lyrano>", 2, 1000));
    server.answer("Lyrano.Topic.GetTopicForPaging", HttpAnswer::huge(400LL << 20, "<Lyrano>"));
    // The body is well-formed XML, so the status alone must make this call fail.
    server.answer("Lyrano.Area.GetHotTrack", HttpAnswer::withStatus(500, "<Lyrano/>"));
    struct Case {
        const char *name;
        const char *tmpl;
    };
    const Case cases[] = {
        {"accepts and never answers", "Lyrano.Album.GetHotAlbum"},
        {"trickles two bytes a second", "Lyrano.Track.GetTrack&trackID=1"},
        {"hundreds of megabytes", "Lyrano.Topic.GetTopicForPaging"},
        {"http 500 with an xml body", "Lyrano.Area.GetHotTrack&areaID=1"},
        {"no such method here (404)", "Lyrano.Nothing"},
    };
    for (const Case &c : cases) {
        QElapsedTimer t;
        t.start();
        const ApiResponse r = ApiRequest(QString::fromLatin1(c.tmpl), {});
        EXPECT_EQ(r.result(), ApiNothingReceived) << c.name;
        // This is only a loose guard against a hang. The trickled body has 52 bytes and would be
        // complete after about 26 seconds, inside this bound, so it is the result check above that
        // shows the 3-second limit at work.
        EXPECT_LT(t.elapsed(), 30000) << c.name;
    }
    // Nothing is expected to listen on port 1, which makes the connection itself fail. The client
    // stays pointed there for the rest of the test.
    pointAt(QStringLiteral("http://127.0.0.1:1/api?method="));
    EXPECT_EQ(ApiRequest(QStringLiteral("Lyrano.Album.GetHotAlbum"), {}).result(), ApiNothingReceived);
}

// The limit of eleven applies to child elements, not to topics: children with other names use up
// places without giving a record.
TEST_F(FakeServiceTest, TopicsKeepAtMostElevenOfTheFirstChildrenNamedTopic)
{
    // Gives every child a TopicID equal to its position counted from 1, whatever its element name,
    // so the IDs that survive show which positions were read.
    auto topics = [](const QList<QByteArray> &names) {
        QByteArray body = "<Lyrano>";
        int i = 0;
        for (const QByteArray &n : names)
            body +=
                "<" + n + "><TopicID>" + QByteArray::number(++i) + "</TopicID><Title>t</Title></" + n + ">";
        return QByteArray(body + "</Lyrano>");
    };
    QList<QByteArray> fifteen(15, "Topic");
    QList<QByteArray> mixed(15, "Topic");
    // Indexes 0, 4 and 12 are positions 1, 5 and 13. Of the first eleven children, 1 and 5 are
    // dropped and nine topics remain; position 13 lies beyond the limit, and topic 12 is not
    // pulled in to fill a gap.
    mixed[0] = "page";
    mixed[4] = "Ad";
    mixed[12] = "Other";
    struct Case {
        const char *name;
        QByteArray body;
        QStringList ids;
    };
    const Case cases[] = {
        {"fifteen topics", topics(fifteen), {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
        {"other children among the first eleven",
         topics(mixed),
         {"2", "3", "4", "6", "7", "8", "9", "10", "11"}},
        {"no children", "<Lyrano/>", {}},
    };
    for (const Case &c : cases) {
        // A new list per case, so no records or flags carry over.
        TTopicList list;
        server.answerBody("Lyrano.Topic.GetTopicForPaging", c.body);
        ASSERT_TRUE(list.Load()) << c.name;
        QStringList ids;
        for (TTopic *t : list.Snapshot())
            ids << t->TopicID;
        EXPECT_EQ(ids, c.ids) << c.name;
        // Holds for the answer without children too: an empty list still counts as loaded.
        EXPECT_TRUE(list.Loaded) << c.name;
    }
}

// One chart goes through all the steps in turn, so each step starts from the state the one before
// it left behind.
TEST_F(FakeServiceTest, FetchFrameKeepsEarlierRecordsOnErrorsAndSendsNothingOnceLoaded)
{
    THotSongs chart(QStringLiteral("热门单曲"), ClientConfig().System.GetHotTrack);
    struct Step {
        const char *name;
        QByteArray body;
        int expectedError;
        bool expectedLoaded;
        int expectedTracks;
        bool readable;
    };
    // The order matters. The unreadable answer expects -1 because the step before it set that
    // value and Load must not touch it. The data step comes last, since a loaded chart sends no
    // further request. In the "err beside data" step, mid(8) removes "<Lyrano>" and chopped(9)
    // removes "</Lyrano>", which leaves two bare tracks to sit next to the err element.
    const Step steps[] = {
        {"error answer before any data", "<Lyrano><err code=\"105\"/></Lyrano>", 105, false, 0, true},
        {"nothing received", "", -1, false, 0, true},
        {"unreadable answer leaves the record alone", "<Lyrano><Track>", -1, false, 0, false},
        {"err beside data children is an error",
         "<Lyrano>" + tracksAnswer(1, 2).mid(8, -1).chopped(9) + "<err code=\"99\"/></Lyrano>", 99, false, 0,
         true},
        {"err without code: no error, still not loaded",
         "<Lyrano><err/><Track><TrackID>1</TrackID></Track></Lyrano>", 0, false, 0, true},
        {"data", tracksAnswer(1, 3), 0, true, 3, true},
    };
    for (const Step &s : steps) {
        server.answerBody("Lyrano.Area.GetHotTrack", s.body);
        // Load tells only whether the answer could be read. An error answer, or no answer at all,
        // still returns true and shows up in ErrorCode.
        EXPECT_EQ(chart.Load(1), s.readable) << s.name;
        EXPECT_EQ(chart.ErrorCode.load(), s.expectedError) << s.name;
        EXPECT_EQ(chart.Loaded.load(), s.expectedLoaded) << s.name;
        EXPECT_EQ(chart.Tracks.Count(), s.expectedTracks) << s.name;
    }
    EXPECT_EQ(chart.AreaID(), QStringLiteral("1"));

    // Loaded: a repeated fetch sends no request.
    server.clearRequests();
    // The data answer is still registered, so a fetch would succeed unnoticed; the empty request
    // list is what proves that none was made.
    EXPECT_TRUE(chart.Load(1));
    EXPECT_TRUE(server.requestLines().isEmpty());

    // An error after records arrived leaves them in place.
    TTopic topic;
    topic.TopicID = QStringLiteral("4");
    server.answerBody("Lyrano.Topic.GetByTopicID", tracksAnswer(1, 2));
    ASSERT_TRUE(topic.LoadTracks());
    topic.Loaded = false; // the owner asks for a refresh
    server.answerBody("Lyrano.Topic.GetByTopicID", "<Lyrano><err code=\"1\"/></Lyrano>");
    ASSERT_TRUE(topic.LoadTracks());
    // The new error code shows that the refresh really went out, which gives meaning to the
    // unchanged count below.
    EXPECT_EQ(topic.ErrorCode.load(), 1);
    EXPECT_EQ(topic.Tracks.Count(), 2);
}

// An empty root element is a valid answer with no records, unlike an empty body, which counts as
// nothing received.
TEST_F(FakeServiceTest, HitListWithNoChildrenIsLoadedAndEmpty)
{
    THotSongs chart(QStringLiteral("新歌排行"), ClientConfig().System.GetNewHotTrack);
    server.answerBody("Lyrano.Area.GetNewHotTrack", "<Lyrano/>");
    EXPECT_TRUE(chart.Load(2));
    EXPECT_TRUE(chart.Loaded);
    EXPECT_EQ(chart.Tracks.Count(), 0);
    // The space after the 2 rules out a longer number or a further parameter.
    EXPECT_TRUE(onlyRequest().contains("areaID=2 "));
}

TEST_F(FakeServiceTest, AlbumLoadsFollowTheirOwnFlags)
{
    // Details: the last child's values stay; error and empty answers leave it not loaded;
    // an unreadable answer marks it loaded with nothing.
    {
        TCollectAlbum album;
        server.answerBody("Lyrano.Album.GetAlbum", "<Lyrano><err code=\"1\"/></Lyrano>");
        album.LoadDetails(QStringLiteral("3"));
        EXPECT_FALSE(album.Loaded);
        // LoadDetails does not pass the service's code 1 on to ErrorCode; a caller can tell this
        // failure only by Loaded staying false.
        EXPECT_EQ(album.ErrorCode.load(), 0);
        server.answerBody("Lyrano.Album.GetAlbum",
                          "<Lyrano><Album><AlbumName>First</AlbumName><Description>d1</Description></Album>"
                          "<Album><AlbumName>Second</AlbumName></Album></Lyrano>");
        album.LoadDetails(QStringLiteral("3"));
        EXPECT_TRUE(album.Loaded);
        EXPECT_EQ(album.AlbumName, QStringLiteral("Second"));
        // The second album has no description, and "d1" from the first is gone: a later child
        // replaces the values as a set and does not merge into them.
        EXPECT_TRUE(album.Description.isEmpty());
    }
    {
        TCollectAlbum album;
        server.answerBody("Lyrano.Album.GetAlbum", "not xml");
        album.LoadDetails(QStringLiteral("3"));
        EXPECT_TRUE(album.Loaded);
        EXPECT_TRUE(album.AlbumName.isEmpty());
    }
    // Tracks: any answer that arrived sets TracksLoaded, an error answer included.
    {
        TCollectAlbum album;
        server.answerBody("Lyrano.Track.GetByAlbumID", "");
        // When nothing arrived the flag stays false, so the next call asks again and picks up the
        // error answer registered below.
        EXPECT_EQ(album.LoadTracks(QStringLiteral("3")), -1);
        EXPECT_FALSE(album.TracksLoaded);
        server.answerBody("Lyrano.Track.GetByAlbumID", "<Lyrano><err code=\"1\"/></Lyrano>");
        EXPECT_EQ(album.LoadTracks(QStringLiteral("3")), 1);
        EXPECT_TRUE(album.TracksLoaded);
        server.clearRequests();
        // Once the flag is set the call returns 0 without a request, even though the call before
        // it returned 1. The earlier error is not repeated.
        EXPECT_EQ(album.LoadTracks(QStringLiteral("3")), 0);
        EXPECT_TRUE(server.requestLines().isEmpty());
    }
    {
        TCollectAlbum album;
        server.answerBody("Lyrano.Track.GetByAlbumID", tracksAnswer(5, 4));
        EXPECT_EQ(album.LoadTracks(QStringLiteral("3")), 0);
        ASSERT_EQ(album.Tracks.Count(), 4);
        // Index 3 is track 8, as the IDs start at 5.
        EXPECT_EQ(album.Tracks[3]->Duration, QStringLiteral("03:08"));
    }
    // Hot albums: an unreadable answer marks list and record loaded with nothing.
    {
        THotAlbumList list;
        server.answerBody("Lyrano.Album.GetHotAlbum", "<Lyrano><Album>");
        list.Load();
        EXPECT_TRUE(list.Loaded);
        EXPECT_EQ(list.Count(), 0);
        THotAlbum hot;
        server.answerBody("Lyrano.Track.GetByAlbumID", "<<<");
        hot.LoadTracks();
        EXPECT_TRUE(hot.Loaded);
        EXPECT_EQ(hot.Tracks.Count(), 0);
    }
    // Topics: an unreadable answer leaves the list as it was.
    {
        TTopicList list;
        server.answerBody("Lyrano.Topic.GetTopicForPaging", "<Lyrano><Topic>");
        EXPECT_FALSE(list.Load());
        EXPECT_FALSE(list.Loaded);
        EXPECT_EQ(list.ErrorCode.load(), 0);
    }
}

// A sign-in takes two answers, the login and then the user data, and it counts only if both are
// good. Any failure must leave the user object signed out, with no token or user ID from the half
// that worked.
TEST_F(FakeServiceTest, SignInAnswersThatAreNoSignIn)
{
    struct Case {
        const char *name;
        QByteArray login;
        QByteArray info;
        int expected;
    };
    // The case without a Token has a good user-data answer, so the missing token alone must cause
    // the failure. In the last two cases the login is complete, and the result comes from the
    // second call: -1 for an empty body and 99 from its err code.
    const Case cases[] = {
        {"err without code and no UserID", "<Lyrano><err/></Lyrano>", "", ApiMalformed},
        {"wrong password", "<Lyrano><err code=\"1\"/></Lyrano>", "", 1},
        {"UserID without Token", "<Lyrano><UserID>3</UserID><UserName>bob</UserName></Lyrano>",
         "<Lyrano><User><UserSex>m</UserSex></User></Lyrano>", ApiMalformed},
        {"user data unreachable",
         "<Lyrano><UserID>3</UserID><UserName>bob</UserName><Token>t</Token></Lyrano>", "", -1},
        {"user data error", "<Lyrano><UserID>3</UserID><UserName>bob</UserName><Token>t</Token></Lyrano>",
         "<Lyrano><err code=\"99\"/></Lyrano>", 99},
    };
    for (const Case &c : cases) {
        // Drops what the previous case left, so the empty fields checked below belong to this
        // case.
        ResetUserInfo();
        server.answerBody("Lyrano.User.Login", c.login);
        server.answerBody("Lyrano.User.GetUserInfo", c.info);
        EXPECT_EQ(UserInfo().Login(QStringLiteral("bob"), QStringLiteral("pw")), c.expected) << c.name;
        EXPECT_FALSE(UserInfo().LoggedIn) << c.name;
        EXPECT_TRUE(UserInfo().Token.isEmpty()) << c.name;
        EXPECT_TRUE(UserInfo().UserID.isEmpty()) << c.name;
    }
}

namespace {

// A trace viewer on its own thread, so that the synchronous trace hand-over of the
// thread under test finds someone answering.
class TraceViewer {
public:
    // The thread starts first because the blocking call needs a running event loop to answer it.
    // Blocking also means that m_listening is set before the constructor returns, so listening()
    // can read it without a lock.
    TraceViewer()
    {
        m_thread.start();
        m_receiver = new WindowChannelReceiver;
        m_receiver->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_receiver,
            [this] {
                m_listening = m_receiver->listen(TTraceLog::ViewerTitle(), [this](const QByteArray &bytes) {
                    // Lines are added on the viewer's thread and read by the test's, hence the
                    // lock. The text is code page 936 and ends at the first zero byte.
                    std::lock_guard<std::mutex> l(m_lock);
                    m_lines.append(Encoding::fromCp936(bytes.left(bytes.indexOf('\0'))));
                });
            },
            Qt::BlockingQueuedConnection);
    }
    ~TraceViewer()
    {
        // The receiver is deleted on the thread it lives on, while that thread's loop still runs.
        // After quit() nobody would serve the blocking call and it would never return.
        QMetaObject::invokeMethod(
            m_receiver, [this] { delete m_receiver; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool listening() const { return m_listening; }
    QStringList lines()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_lines;
    }

private:
    QThread m_thread;
    WindowChannelReceiver *m_receiver = nullptr;
    bool m_listening = false;
    std::mutex m_lock;
    QStringList m_lines;
};

} // namespace

TEST_F(FakeServiceTest, PasswordNeverReachesATraceLine)
{
    TraceViewer viewer;
    ASSERT_TRUE(viewer.listening());
    // Letters, digits and hyphens are left alone by percent-escaping, so a password leaked as part
    // of a request address would still match as plain text.
    const QString password = QStringLiteral("Zq9-secret-Pw");
    // An empty answer, a truncated one and one with a document type: three ways for the login to
    // fail after the request was sent. The closed port below adds a failure to connect.
    const QByteArray answers[] = {"", "<Lyrano><UserID>", "<!DOCTYPE x><x/>"};
    for (const QByteArray &a : answers) {
        server.answerBody("Lyrano.User.Login", a);
        UserInfo().Login(QStringLiteral("bob"), password);
    }
    pointAt(QStringLiteral("http://127.0.0.1:1/api?method="));
    UserInfo().Login(QStringLiteral("bob"), password);
    const QStringList lines = viewer.lines();
    // Also keeps the loop below from passing on an empty list. No waiting is needed before
    // reading, as the hand-over is synchronous.
    ASSERT_GE(lines.size(), 4); // every failed call left a line
    for (const QString &line : lines) {
        EXPECT_FALSE(line.contains(password)) << qPrintable(line);
        EXPECT_TRUE(line.contains(QStringLiteral("Lyrano.User.Login"))) << qPrintable(line);
    }
}
