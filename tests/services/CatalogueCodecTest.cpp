/*
 * Checks, without starting a server, how a request's parameters are decoded, how answers are
 * written and encoded, and how deliberate faults are described and used up. A target is parsed
 * once and its values are then read as text, as CP936 or as a number, and the reader chosen
 * decides how the same bytes are understood. Answers are finished in UTF-8 first and converted as
 * a whole afterwards. Fault specs become a method and a fault; the table hands faults out one
 * request at a time, so there the order of calls matters.
 */
#include "services/catalogue/Faults.h"
#include "services/catalogue/TextCodec.h"
#include "services/catalogue/XmlAnswer.h"

#include <gtest/gtest.h>

using namespace catalogue;

namespace {

// One value to look up in one target. A null text or cp936 leaves that reading unchecked, while an
// empty string is a real expectation. The two readings differ: as text, "+" becomes a space, so
// "%e5%bc%a0+lane" gives "张 lane", but as CP936 the password "a+b" keeps its plus sign.
struct QueryCase {
    const char *target;
    const char *name;
    const char *text;  // QueryParams::text
    const char *cp936; // QueryParams::cp936
};

// 张喆 in code page 936 is D5 C5 86 B4; 喆 is outside GB2312.
const QueryCase kQueries[] = {
    {"/x?method=Lyrano.Search.SearchTrack&keyword=%e5%bc%a0+lane", "keyword", "张 lane", nullptr},
    {"/x?method=m&keyword=%E5%BC%A0", "keyword", "张", nullptr},
    {"/x?method=m&keyword=a%2bb", "keyword", "a+b", nullptr},
    {"/x?method=m&keyword=100%", "keyword", "100%", nullptr},
    {"/x?method=m&keyword=%zz", "keyword", "%zz", nullptr},
    {"/x?method=m&u_name=\xd5\xc5\x86\xb4&u_pwd=a+b", "u_name", nullptr, "张喆"},
    {"/x?method=m&u_name=\xd5\xc5\x86\xb4&u_pwd=a+b", "u_pwd", nullptr, "a+b"},
    {"/x?method=m&u_name=demo", "U_NAME", "demo", "demo"},
    {"/x?method=m&trackID=300001&TRACKID=2", "trackid", "300001", nullptr},
    {"/x?method=m&empty=&flag", "empty", "", nullptr},
    {"/x?method=m&flag", "flag", "", nullptr},
    // A free text that arrives as raw CP936 after all is still read as text.
    {"/x?method=m&PlayListTitle=\xd5\xc5\x86\xb4", "PlayListTitle", "张喆", nullptr},
};

} // namespace

TEST(CatalogueQuery, DecodesEachKindOfValueAsTheClientSendsIt)
{
    for (const auto &c : kQueries) {
        SCOPED_TRACE(c.target);
        const QueryParams q = QueryParams::parse(c.target);
        // Names match whatever their case and the first of repeated ones wins:
        // "trackID=300001&TRACKID=2" asked for as "trackid" gives 300001. A name without "="
        // counts as present, with an empty value.
        EXPECT_TRUE(q.has(c.name));
        if (c.text) {
            EXPECT_EQ(q.text(c.name), c.text);
        }
        if (c.cp936) {
            EXPECT_EQ(q.cp936(c.name), c.cp936);
        }
    }
}

TEST(CatalogueQuery, MethodIsTheFirstParameterAndMissingOnesAreAbsent)
{
    const QueryParams q =
        QueryParams::parse("/LyranoApis/requestLyrano?method=Lyrano.Track.GetTrack&trackID=7");
    EXPECT_EQ(q.method(), "Lyrano.Track.GetTrack");
    EXPECT_EQ(q.integer("trackID", -1), 7);
    EXPECT_FALSE(q.has("albumID"));
    EXPECT_EQ(q.integer("albumID", -1), -1);
    // The whole value must be a number: "12a" gives the default 5, not 12.
    EXPECT_EQ(QueryParams::parse("/x?per_page=12a").integer("per_page", 5), 5);
    EXPECT_EQ(QueryParams::parse("/LyranoApis/requestLyrano").method(), "");
}

TEST(CatalogueText, Utf8ValidationAndGbEncoding)
{
    EXPECT_TRUE(isValidUtf8("张喆 Nova"));
    // D5 opens a two-byte sequence in UTF-8, but C5 cannot continue one, so these CP936 bytes are
    // recognisably not UTF-8.
    EXPECT_FALSE(isValidUtf8("\xd5\xc5\x86\xb4"));
    EXPECT_FALSE(isValidUtf8("\xe5\xbc"));     // cut short
    // Decoded carelessly, C0 AF would give 2F, a plain "/", which has a one-byte form.
    EXPECT_FALSE(isValidUtf8("\xc0\xaf"));     // overlong
    EXPECT_FALSE(isValidUtf8("\xed\xa0\x80")); // surrogate
    EXPECT_EQ(utf8ToGb18030("张喆"), "\xd5\xc5\x86\xb4");
}

TEST(CatalogueAnswer, Gb2312AnswerDeclaresGb2312AndCarriesGbkBytes)
{
    XmlAnswer a;
    a.field("ArtistName", "张喆");
    const std::string utf8 = a.finish();
    // Asserted before the conversion, so that the GB2312 declaration found later is known to have
    // replaced the UTF-8 one.
    ASSERT_NE(utf8.find("encoding=\"UTF-8\""), std::string::npos);
    const std::string gb = encodeAnswer(utf8, AnswerEncoding::Gb2312);
    EXPECT_NE(gb.find("encoding=\"GB2312\""), std::string::npos);
    EXPECT_NE(gb.find("<ArtistName>\xd5\xc5\x86\xb4</ArtistName>"), std::string::npos);
}

TEST(CatalogueAnswer, ErrorShapes)
{
    const std::string child = errorAnswer(125);
    EXPECT_NE(child.find("<Lyrano>"), std::string::npos);
    EXPECT_NE(child.find("<err code=\"125\""), std::string::npos);
    const std::string doc = errorDocument(10);
    // The two shapes are not interchangeable: a reader that looks for the error under a Lyrano
    // element finds none in this one.
    EXPECT_EQ(doc.find("<Lyrano>"), std::string::npos);
    EXPECT_NE(doc.find("<err code=\"10\""), std::string::npos);
}

TEST(CatalogueFaults, SpecsParseOrAreRefused)
{
    // A spec reads method:kind:arg:times, and the last two may be left out. A missing or empty
    // number becomes -1, so "file:truncate::1" has no argument but acts once; the empty place is
    // needed to keep the 1 from being read as the argument. In refused rows the columns after ok
    // are only fillers.
    struct Case {
        const char *spec;
        bool ok;
        const char *method;
        FaultKind kind;
        int arg;
        int times;
    };
    const Case cases[] = {
        {"Lyrano.Search.SearchTrack:http500", true, "Lyrano.Search.SearchTrack", FaultKind::Http500, -1, -1},
        {"Lyrano.User.Login:error:128", true, "Lyrano.User.Login", FaultKind::Error, 128, -1},
        {"*:delay:200:3", true, "*", FaultKind::Delay, 200, 3},
        {"file:truncate::1", true, "file", FaultKind::Truncate, -1, 1},
        {"file:redirectloop", true, "file", FaultKind::RedirectLoop, -1, -1},
        {"Lyrano.User.Login", false, "", FaultKind::Delay, 0, 0},
        {"Lyrano.User.Login:explode", false, "", FaultKind::Delay, 0, 0},
        {"Lyrano.User.Login:delay:soon", false, "", FaultKind::Delay, 0, 0},
        {":delay", false, "", FaultKind::Delay, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spec);
        const auto f = parseFaultSpec(c.spec);
        // Must stop the test on a mismatch, since the lines below read the result, which is empty
        // for a refused spec.
        ASSERT_EQ(f.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(f->first, c.method);
        EXPECT_EQ(f->second.kind, c.kind);
        EXPECT_EQ(f->second.arg, c.arg);
        EXPECT_EQ(f->second.times, c.times);
    }
}

TEST(CatalogueFaults, CountedFaultsRunOutAndWildcardYieldsToOwnFault)
{
    FaultTable t;
    // The members are kind, argument and times; -1 as times sets no limit. The wildcard is set
    // first, yet the fault set for "A" itself is taken before it.
    t.set("*", {FaultKind::Empty, -1, -1});
    t.set("A", {FaultKind::Http500, -1, 2});
    EXPECT_EQ(t.take("A")->kind, FaultKind::Http500);
    EXPECT_EQ(t.take("A")->kind, FaultKind::Http500);
    EXPECT_EQ(t.take("A")->kind, FaultKind::Empty); // its own ran out; the wildcard remains
    EXPECT_EQ(t.take("B")->kind, FaultKind::Empty);
    // With false the wildcard may not stand in, so "file", which has no fault of its own, gets
    // none.
    EXPECT_FALSE(t.take("file", false).has_value());
    // Clears even the unlimited wildcard, which would otherwise still answer for "A".
    t.reset();
    EXPECT_FALSE(t.take("A").has_value());
}
