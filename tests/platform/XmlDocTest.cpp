/*
 * Checks XML parsing, refusal and writing through Xml::Document. Parsing returns a document in
 * every case: a failed one is null and carries an error code, which the tests compare with the
 * expected reason. Text is checked after decoding, so the encoding named in the declaration has to
 * be honoured on the way in and on the way out.
 */
#include "platform/XmlDoc.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using Xml::Document;

TEST(XmlDoc, ReadsDeclaredEncodings)
{
    // GB2312-labelled answers often carry GBK-only characters such as 喆.
    QByteArray gb = "<?xml version=\"1.0\" encoding=\"GB2312\"?><r><Name>\xD5\xC5\x86\xB4</Name></r>";
    // The label says GB2312, but 86 B4 lies outside that set. The parser must read the label as
    // the wider code page, or the second character is lost.
    Document d = Document::parse(gb);
    ASSERT_FALSE(d.isNull()) << d.errorText().toStdString();
    EXPECT_EQ(d.root().childText("Name"), QStringLiteral("张喆"));

    Document u =
        Document::parse(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><r a=\"1\" total=\"42\">"
                                       "<T>中文 &amp; more</T><T/><x>y</x></r>")
                            .toUtf8());
    ASSERT_FALSE(u.isNull());
    // Children can be asked for by name, here the two T elements, or all together, which adds x
    // and makes three. childText("T") takes the first T; the second one is empty.
    EXPECT_EQ(u.root().children("T").size(), 2);
    EXPECT_EQ(u.root().children().size(), 3);
    EXPECT_EQ(u.root().childText("T"), QStringLiteral("中文 & more"));
    EXPECT_EQ(u.root().childText("missing"), QString());
    EXPECT_EQ(u.root().lastAttributeName(), QStringLiteral("total"));
    EXPECT_EQ(u.root().lastAttributeValue(), QStringLiteral("42"));
}

TEST(XmlDoc, RefusesDangerousAndBrokenInput)
{
    // The entity bomb is small here: a is 10 characters, b six times that, c six times b, so three
    // c give 1080. It is refused for having a DOCTYPE at all, before any entity matters.
    struct Case {
        const char *name;
        QByteArray bytes;
        Document::Error error;
    } cases[] = {
        {"empty", QByteArray(), Document::Error::Empty},
        {"not xml", QByteArray("<html><body>502 Bad Gateway"), Document::Error::Malformed},
        {"plain text", QByteArray("hello"), Document::Error::Malformed},
        {"entity bomb",
         QByteArray("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                    "\"&a;&a;&a;&a;&a;&a;\">"
                    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;\">]><r>&c;&c;&c;</r>"),
         Document::Error::HasDoctype},
        {"external entity",
         QByteArray(
             "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>"),
         Document::Error::HasDoctype},
        {"truncated", QByteArray("<?xml version=\"1.0\"?><r><Track><TrackID>1</TrackID>"),
         Document::Error::Malformed},
    };
    for (const Case &c : cases) {
        Document d = Document::parse(c.bytes);
        EXPECT_TRUE(d.isNull()) << c.name;
        EXPECT_EQ(d.error(), c.error) << c.name;
    }
    // The document is 2007 bytes with its tags, so it is over the first limit and under the
    // second. The same bytes pass once the limit allows them.
    QByteArray big = "<r>" + QByteArray(2000, 'x') + "</r>";
    EXPECT_EQ(Document::parse(big, 1000).error(), Document::Error::TooLarge);
    EXPECT_FALSE(Document::parse(big, 4000).isNull());
}

TEST(XmlDoc, WritesInTheRequestedEncoding)
{
    QTemporaryDir dir;
    Document d = Document::create("program");
    Xml::Node rec = d.root().appendChild("rool");
    // The value holds characters that must be escaped in an attribute, next to one that exists
    // only in GBK, so one round trip tests both.
    rec.setAttribute("TrackName", QStringLiteral("张喆 <&>\""));
    d.root().appendTextChild("Text", QStringLiteral("歌"));
    const QString path = dir.filePath(QStringLiteral("a.xml"));
    ASSERT_TRUE(d.save(path, "GB2312"));
    Document back = Document::parseFile(path);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.root().firstChild("rool").attribute("TrackName"), QStringLiteral("张喆 <&>\""));
    EXPECT_EQ(back.root().childText("Text"), QStringLiteral("歌"));
    // The encoding is chosen at each output, so the document just saved as GB2312 can also be
    // written as UTF-8.
    const QByteArray utf8 = d.toBytes("utf-8");
    EXPECT_TRUE(utf8.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>")) << utf8.constData();
    EXPECT_TRUE(utf8.contains("\n  <rool")); // indented
    EXPECT_EQ(Document::parseFile(dir.filePath(QStringLiteral("none.xml"))).error(),
              Document::Error::Missing);
}
