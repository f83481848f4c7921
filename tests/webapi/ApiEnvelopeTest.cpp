// Reading the answer envelope, filling method templates and the error texts.
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uLyranoPO.h"
#include "client/webapi/uSearchMusic.h"
#include "platform/Encoding.h"

#include <gtest/gtest.h>

namespace {

// Checks how answers of the web service are read and how requests to it are put together, all from
// literal text and without a network. ReadApiAnswer turns a body into a response with a status, a
// result number and a parsed document, whose root the record tests hand on to ReadTracks and
// ReadSearchTotal. In the other direction an ApiValue decides how a value is written as bytes, and
// FillTemplate places such values in a method template. Most tests are tables of input and
// expected result run through one loop.
struct EnvelopeCase {
    const char *name;
    QByteArray body;
    bool errDocument;
    ApiResponse::Status status;
    int result;
};

// Each level repeats the one below ten times, so lol3 grows to 100 copies of "lol", 300
// characters. That is harmless in size, so the refusal has to come from the declarations and not
// from running out of memory.
QByteArray bomb()
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [<!ENTITY lol \"lol\">"
           "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
           "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
           "<Lyrano><TrackName>&lol3;</TrackName></Lyrano>";
}

} // namespace

TEST(ApiEnvelope, ReadsEachShapeOfAnswer)
{
    using S = ApiResponse::Status;
    // Normally an err element counts only as a direct child of the root, whatever the root is
    // called; with errDocument set, only when it is the root itself. A missing or unreadable code
    // gives result 0, the same as for data, so the status and not the number tells the two apart.
    // Any DOCTYPE makes the answer malformed, even one without entities.
    const EnvelopeCase cases[] = {
        {"data", "<Lyrano><UserID>7</UserID></Lyrano>", false, S::Data, 0},
        {"empty body", "", false, S::Empty, -1},
        {"err beside data", "<Lyrano><TrackID>1</TrackID><err code=\"99\"/><TrackID>2</TrackID></Lyrano>",
         false, S::ServiceError, 99},
        {"err without code", "<Lyrano><err msg=\"x\"/><TrackID>1</TrackID></Lyrano>", false, S::ServiceError,
         0},
        {"err with a text code", "<Lyrano><err code=\"abc\"/></Lyrano>", false, S::ServiceError, 0},
        {"first err counts", "<R><err code=\"10\"/><err code=\"99\"/></R>", false, S::ServiceError, 10},
        {"err deeper than a child is data", "<R><Item><err code=\"5\"/></Item></R>", false, S::Data, 0},
        {"root of any name", "<anything><x/></anything>", false, S::Data, 0},
        {"not xml", "Service Unavailable", false, S::Malformed, ApiMalformed},
        {"html error page", "<html><body><p>oops</body></html>", false, S::Malformed, ApiMalformed},
        {"truncated", "<Lyrano><TrackID>1</Track", false, S::Malformed, ApiMalformed},
        {"doctype", "<?xml version=\"1.0\"?><!DOCTYPE Lyrano><Lyrano/>", false, S::Malformed, ApiMalformed},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>", false,
         S::Malformed, ApiMalformed},
        {"entity expansion bomb", bomb(), false, S::Malformed, ApiMalformed},
        {"only a declaration", "<?xml version=\"1.0\"?>", false, S::Malformed, ApiMalformed},
        {"sign-out error document", "<err code=\"10\"/>", true, S::ServiceError, 10},
        {"sign-out answer with an err child is no error", "<Lyrano><err code=\"10\"/></Lyrano>", true,
         S::Data, 0},
        {"sign-out data", "<Lyrano><Result>ok</Result></Lyrano>", true, S::Data, 0},
    };
    for (const EnvelopeCase &c : cases) {
        const ApiResponse r = ReadApiAnswer(c.body, c.errDocument);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.result(), c.result) << c.name;
    }
}

TEST(ApiEnvelope, ReadsGb2312DeclaredAnswersWithGbkOnlyCharacters)
{
    // 张喆: 喆 is outside GB2312 proper; answers labelled GB2312 carry it as GBK.
    const QString name = QStringLiteral("张喆");
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"GB2312\"?><Lyrano><UserName>" +
                            Encoding::toCp936(name) + "</UserName></Lyrano>";
    const ApiResponse r = ReadApiAnswer(body);
    // Stops here with the parser's message if the body was refused, since the root would then have
    // nothing to read.
    ASSERT_TRUE(r.isData()) << qPrintable(r.doc.errorText());
    // Decoding strictly by the declared GB2312 would lose the second character; the label has to
    // be read as the wider code page.
    EXPECT_EQ(r.root().childText("UserName"), name);
}

TEST(ApiEnvelope, FillsPlaceholdersInOrder)
{
    struct Case {
        const char *tmpl;
        QList<ApiValue> values;
        QByteArray expected;
    };
    // %s and %d both take the next value whatever its type. Missing values leave nothing in their
    // place and surplus ones are dropped. A doubled percent sign becomes a single one, while %x
    // and a percent sign at the end stay as they are and use up no value.
    const Case cases[] = {
        {"Lyrano.User.Login&u_pwd=%s&u_name=%s",
         {ApiValue::Raw(QStringLiteral("pw")), ApiValue::Raw(QStringLiteral("bob"))},
         "Lyrano.User.Login&u_pwd=pw&u_name=bob"},
        {"S&keyword=%s&per_page=%d&page=%d",
         {ApiValue::Encoded(QStringLiteral("a")), 51, 2},
         "S&keyword=a&per_page=51&page=2"},
        {"M&id=%s", {}, "M&id="},
        {"M", {ApiValue::Raw(QStringLiteral("extra"))}, "M"},
        {"M&p=100%%&v=%s", {7}, "M&p=100%&v=7"},
        {"M&p=%x&v=%s", {7}, "M&p=%x&v=7"},
        {"M&end=%", {}, "M&end=%"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FillTemplate(QString::fromLatin1(c.tmpl), c.values), c.expected) << c.tmpl;
}

TEST(ApiEnvelope, EncodesFreeTextsAndKeepsOtherValuesAsTheirCodePageBytes)
{
    struct Case {
        const char *name;
        ApiValue value;
        QByteArray expected;
    };
    // Encoded texts are put in lower case, written as UTF-8 with lower-case escapes, and get a
    // plus for a blank. Raw values keep their case and their code page 936 bytes, and escape with
    // upper-case digits, a blank as %20. In "pw&tk=1" the ampersand is escaped but the equals sign
    // is not: without the ampersand no new parameter can begin. Literal values pass through
    // untouched.
    const Case cases[] = {
        {"chinese user name goes out as raw cp936", ApiValue::Raw(QStringLiteral("张喆")),
         Encoding::toCp936(QStringLiteral("张喆"))},
        {"same characters as a keyword: lower-case utf-8 escapes", ApiValue::Encoded(QStringLiteral("张喆")),
         "%e5%bc%a0%e5%96%86"},
        {"upper-case keyword in lower case, blank as plus", ApiValue::Encoded(QStringLiteral("THE Beatles")),
         "the+beatles"},
        {"title with blanks and chinese", ApiValue::Encoded(QStringLiteral("My 歌单")),
         "my+%e6%ad%8c%e5%8d%95"},
        {"raw value keeps printable ascii", ApiValue::Raw(QStringLiteral("a.b_c-d,1")), "a.b_c-d,1"},
        {"raw value cannot add a parameter", ApiValue::Raw(QStringLiteral("pw&tk=1")), "pw%26tk=1"},
        {"raw value blank, hash, percent and plus escaped", ApiValue::Raw(QStringLiteral("a b#c%d+e")),
         "a%20b%23c%25d%2Be"},
        {"raw value control characters escaped", ApiValue::Raw(QStringLiteral("a\r\nb")), "a%0D%0Ab"},
        {"apostrophe literal", ApiValue::Literal("''"), "''"},
        {"number", ApiValue(-12), "-12"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value.bytes(), c.expected) << c.name;
}

TEST(ApiEnvelope, ErrorTextsInBothLanguages)
{
    struct Case {
        int code;
        const char *zh;
        const char *en;
    };
    // The texts are compared exactly, including the blank at the start of the English text for
    // 112. Codes without a text of their own, such as 20, 0 and the negative ones, share the
    // general one.
    const Case cases[] = {
        {1, "对象未找到", "Objecct not found"},
        {10, "Seesion Token 已经失效", "Session Token invalid"},
        {112, "调用的方法不存在", " Method not found"},
        {128, "用户被禁用", "User disabled"},
        {-1, "其他错误", "Othre Error"},
        {-2, "其他错误", "Othre Error"},
        {0, "其他错误", "Othre Error"},
        {20, "其他错误", "Othre Error"},
    };
    for (const Case &c : cases) {
        // Chinese is what a call without the second argument gives; false asks for English.
        EXPECT_EQ(ApiError(c.code), QString::fromUtf8(c.zh)) << c.code;
        EXPECT_EQ(ApiError(c.code, false), QString::fromUtf8(c.en)) << c.code;
    }
}

TEST(ApiEnvelope, TraceTextKeepsTheMethodOnly)
{
    // The password and user name in the query must not reach the trace, so just the value of the
    // method parameter remains.
    EXPECT_EQ(
        ApiTraceText("http://h/LyranoApis/requestLyrano?method=Lyrano.User.Login&u_pwd=secret&u_name=bob"),
        QStringLiteral("Lyrano.User.Login"));
    // Without a method parameter the address is kept up to the question mark and the whole query
    // is dropped.
    EXPECT_EQ(ApiTraceText("http://h/x/y.jpg?k=secret"), QStringLiteral("http://h/x/y.jpg"));
}

TEST(ApiRecords, ReadsFieldsByNameFirstElementWinningAndMissingOnesEmpty)
{
    // The first track has a name with a nested element, whose text is joined on to give "Ax", and
    // two TrackID elements, of which the first wins. The second track is empty and still gives a
    // record.
    const ApiResponse r = ReadApiAnswer("<R><Track><TrackName>A<b>x</b></TrackName><TrackID>1</TrackID>"
                                        "<TrackID>2</TrackID><Other/></Track><Track/></R>");
    ASSERT_TRUE(r.isData());
    const auto tracks = ReadTracks(r.root(), true);
    // Has to stop the test on failure, because the lines below index both records.
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0]->TrackID, QStringLiteral("1"));
    EXPECT_EQ(tracks[0]->TrackName, QStringLiteral("Ax"));
    EXPECT_TRUE(tracks[0]->Duration.isEmpty());
    EXPECT_TRUE(tracks[1]->TrackID.isEmpty());
}

TEST(ApiRecords, ReadsTheSearchTotalFromThePagingElement)
{
    struct Case {
        const char *body;
        bool ok;
        int total;
    };
    // A missing page element and a missing or empty total are no error and count as 0. A total
    // that is there but is not a plain non-negative number, such as 12x or -3, is one. The text
    // total="9" inside a track name must not be mistaken for the attribute.
    const Case cases[] = {
        {"<R><page per_page=\"50\" page=\"1\" total=\"321\"/><T/></R>", true, 321},
        {"<R><page total=\"\"/></R>", true, 0},
        {"<R><page per_page=\"50\"/><T><TrackName>total=\"9\"</TrackName></T></R>", true, 0},
        {"<R/>", true, 0},
        {"<R><page total=\"12x\"/></R>", false, 0},
        {"<R><page total=\"-3\"/></R>", false, 0},
    };
    for (const Case &c : cases) {
        const ApiResponse r = ReadApiAnswer(c.body);
        ASSERT_TRUE(r.isData()) << c.body;
        // No case expects -1, so this shows that the total is set to 0 even when the function
        // returns false.
        int total = -1;
        EXPECT_EQ(ReadSearchTotal(r.root(), total), c.ok) << c.body;
        EXPECT_EQ(total, c.total) << c.body;
    }
}
