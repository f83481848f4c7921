// LRC reading and the request texts shared by the player and the lyric panel.
#include "client/player/uFlashCall.h"
#include "client/player/uLyric.h"
#include "platform/Encoding.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// One input as raw bytes, with the lines it must give, in time order. An empty list of lines also
// says that Parse must return false, so a new row needs no separate flag for the outcome.
struct LrcCase {
    const char *name;
    QByteArray bytes;
    QList<TLyricLine> lines;
};

// The bytes FF FE mark little-endian text, while utf16() hands out code units in the machine's own
// order, so the mark and the text agree on a little-endian machine. Each QChar takes two bytes,
// hence size() * 2, and no terminating zero is copied.
QByteArray utf16le(const QString &s)
{
    QByteArray b("\xFF\xFE", 2);
    b.append(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
    return b;
}

} // namespace

TEST(Lyric, ParsesTheLinesOfEachKindOfFile)
{
    const QString chinese = QStringLiteral("[00:01.00]第一句\n[00:02.50]第二句\n");
    // The digits after the point are a decimal fraction, not a count of hundredths: .5 is 500 ms,
    // .05 is 50 ms and .005 is 5 ms. A colon does the same work as the point, so 00:03:20 is 3200
    // ms, and 01:02 without a fraction is 62000 ms. Lines with several tags give one entry for
    // each tag, and the entries are then ordered by time.
    const LrcCase cases[] = {
        {"plain", "[ti:Song]\n[00:01.00]one\n[00:02.50]two\n", {{1000, "one"}, {2500, "two"}}},
        {"crlf and blanks", "\r\n[00:01.00] one \r\n\r\n[00:02.00]two\r\n", {{1000, "one"}, {2000, "two"}}},
        {"several tags on a line, out of order",
         "[00:05.00][00:01.00]chorus\n[00:03.00]verse\n",
         {{1000, "chorus"}, {3000, "verse"}, {5000, "chorus"}}},
        {"tags apart", "[00:05.00] [00:01.00]\t chorus\n", {{1000, "chorus"}, {5000, "chorus"}}},
        {"fraction digits",
         "[00:01.5]a\n[00:01.05]b\n[00:01.005]c\n[01:02]d\n[00:03:20]e\n",
         {{1005, "c"}, {1050, "b"}, {1500, "a"}, {3200, "e"}, {62000, "d"}}},
        {"garbage lines skipped",
         "hello\n[xx:yy]bad\n[00:99.00]bad seconds\n[00:01.00]good\n<html>\n\x01\x02\n[]\n",
         {{1000, "good"}}},
        {"empty text keeps its time", "[00:01.00]\n[00:02.00]x\n", {{1000, ""}, {2000, "x"}}},
        {"utf-8", chinese.toUtf8(), {{1000, QStringLiteral("第一句")}, {2500, QStringLiteral("第二句")}}},
        {"utf-8 with mark",
         QByteArray("\xEF\xBB\xBF") + chinese.toUtf8(),
         {{1000, QStringLiteral("第一句")}, {2500, QStringLiteral("第二句")}}},
        {"code page 936",
         Encoding::toCp936(chinese),
         {{1000, QStringLiteral("第一句")}, {2500, QStringLiteral("第二句")}}},
        {"utf-16 with mark",
         utf16le(chinese),
         {{1000, QStringLiteral("第一句")}, {2500, QStringLiteral("第二句")}}},
    };
    for (const LrcCase &c : cases) {
        TLyric lyric;
        // The row name is printed with each failure, and EXPECT lets the remaining rows run after
        // one has failed.
        EXPECT_EQ(lyric.Parse(c.bytes), !c.lines.isEmpty()) << c.name;
        EXPECT_EQ(lyric.Lines(), c.lines) << c.name;
    }
}

TEST(Lyric, NothingTimedIsNoLyric)
{
    // The title and artist tags stand in brackets too but carry no time, so they do not make a
    // file a lyric. The last input is 2000 bytes of 0xFF, a byte that cannot occur in UTF-8.
    const QByteArray inputs[] = {"", "just some text\nno tags", "[ti:title]\n[ar:someone]\n",
                                 QByteArray(2000, '\xff')};
    for (const QByteArray &in : inputs) {
        TLyric lyric;
        EXPECT_FALSE(lyric.Parse(in));
        EXPECT_TRUE(lyric.IsEmpty());
        // Without lines there is no index to give, so the answer is -1 at whatever position is
        // asked.
        EXPECT_EQ(lyric.IndexAt(5000), -1);
    }
}

TEST(Lyric, TagsAndTheLineAtAPosition)
{
    TLyric lyric;
    ASSERT_TRUE(lyric.Parse("[ti:Title]\n[ar:Artist]\n[al:Album]\n[00:01.00]a\n[00:02.00]b\n[00:04.00]c\n"));
    EXPECT_EQ(lyric.Title(), QStringLiteral("Title"));
    EXPECT_EQ(lyric.Artist(), QStringLiteral("Artist"));
    EXPECT_EQ(lyric.Album(), QStringLiteral("Album"));
    const struct {
        qint64 at;
        int index;
    } cases[] = {{0, -1}, {999, -1}, {1000, 0}, {1999, 0}, {2000, 1}, {3999, 1}, {4000, 2}, {99999, 2}};
    for (const auto &c : cases)
        EXPECT_EQ(lyric.IndexAt(c.at), c.index) << c.at;

    // A positive offset shows every line that much sooner.
    ASSERT_TRUE(lyric.Parse("[offset:+500]\n[00:01.00]a\n[00:02.00]b\n"));
    // The same object is parsed again, so the offset and lines must come from this text and not
    // from the one before.
    EXPECT_EQ(lyric.OffsetMs(), 500);
    // The offset counts as if added to the position: 499 + 500 is 999, just short of the first
    // line at 1000, while 500 + 500 reaches it.
    EXPECT_EQ(lyric.IndexAt(499), -1);
    EXPECT_EQ(lyric.IndexAt(500), 0);
    EXPECT_EQ(lyric.IndexAt(1500), 1);

    // An offset of any size the file may give: every line already, or none yet.
    ASSERT_TRUE(lyric.Parse("[offset:9223372036854775807]\n[00:01.00]a\n[00:02.00]b\n"));
    // This offset is the largest qint64, so a plain 61000 + offset would overflow. The result has
    // to behave as a very late position, which is the last line.
    EXPECT_EQ(lyric.IndexAt(61000), 1);
    EXPECT_EQ(lyric.IndexAt(0), 1);
    ASSERT_TRUE(lyric.Parse("[offset:-9223372036854775807]\n[00:01.00]a\n"));
    EXPECT_EQ(lyric.IndexAt(-61000), -1);
    // The largest position and the offset cancel out to 0, which is still before the line at 1000
    // ms. The check above it, at -61000, would overflow downwards in a plain sum.
    EXPECT_EQ(lyric.IndexAt(std::numeric_limits<qint64>::max()), -1);
}

TEST(FlashCallText, BuildsTheRequestsTheMoviesRead)
{
    // The C++ type of an argument picks its element: the int 0 becomes a number and the QString a
    // string. The texts are compared whole, so the order of attributes and the lack of white space
    // count as well.
    EXPECT_EQ(FlashCall::Invoke(QStringLiteral("playSong"), {0, QStringLiteral("/music/a b.mp3")}),
              QStringLiteral("<invoke name=\"playSong\" returntype=\"xml\"><arguments><number>0</number>"
                             "<string>/music/a b.mp3</string></arguments></invoke>"));
    EXPECT_EQ(
        FlashCall::Invoke(QStringLiteral("pauseSong")),
        QStringLiteral("<invoke name=\"pauseSong\" returntype=\"xml\"><arguments></arguments></invoke>"));
    EXPECT_EQ(FlashCall::NumberReply(1234), QStringLiteral("<number>1234</number>"));
}

TEST(FlashCallText, ReadsCallsWithUnescapedTexts)
{
    // The first row is a round trip: Invoke has to escape & and < for the XML, and Parse has to
    // give the address back unchanged. Values come back as plain text whether they were numbers or
    // strings. An empty string element, in either spelling, still yields a value, so later
    // arguments keep their places.
    const struct {
        QString text;
        bool valid;
        QString name;
        QList<QString> values;
    } cases[] = {
        {FlashCall::Invoke(QStringLiteral("playSong"), {0, QStringLiteral("http://h/a.mp3?x=1&y=<2>")}),
         true,
         QStringLiteral("playSong"),
         {QStringLiteral("0"), QStringLiteral("http://h/a.mp3?x=1&y=<2>")}},
        {QStringLiteral(
             "<invoke name=\"p\" returntype=\"xml\"><arguments><string>a &amp; b</string></arguments>"
             "</invoke>"),
         true,
         QStringLiteral("p"),
         {QStringLiteral("a & b")}},
        {QStringLiteral("  <invoke name=\"x\"><arguments/></invoke>\n"), true, QStringLiteral("x"), {}},
        {QStringLiteral(
             "<invoke name=\"x\"><arguments><number>1</number><string></string><string/></arguments>"
             "</invoke>"),
         true,
         QStringLiteral("x"),
         {QStringLiteral("1"), QString(), QString()}},
        {QStringLiteral("<invoke name=\"x\"><arguments>junk<number>1</number></arguments></invoke>"),
         false,
         {},
         {}},
        {QStringLiteral("<call name=\"x\"><arguments></arguments></call>"), false, {}, {}},
        {QStringLiteral("garbage"), false, {}, {}},
    };
    for (const auto &c : cases) {
        const FlashCall::Call call = FlashCall::Parse(c.text);
        EXPECT_EQ(call.valid, c.valid) << c.text.toStdString();
        // A rejected text must leave name and values empty too, even where a name could be read
        // before the stray text was met.
        EXPECT_EQ(call.name, c.name) << c.text.toStdString();
        EXPECT_EQ(call.values, c.values) << c.text.toStdString();
    }
}
