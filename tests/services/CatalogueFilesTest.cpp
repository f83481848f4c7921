// Files handed out by the service, the statistics collector and the answer encodings.

#include "tests/services/ServiceClient.h"
#include "tests/support/CatalogueServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <regex>

using namespace svctest;
using quavix::test::CatalogueServer;
using quavix::test::rawGet;

namespace {

// Every test starts its own service, so switches such as faults or the encoding do not carry over.
// The tests mostly ask a method for a record, take an address out of it and fetch that address as
// a client would.
class CatalogueFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString(); }

    // The check is an EXPECT because gtest's fatal ASSERT macros only work in functions returning
    // void. After a failed parse the caller therefore still gets the empty document and runs on.
    Doc call(const std::string &method)
    {
        const Fetched f = fetch(server.baseUrl() + method);
        Doc d = parse(f.body);
        EXPECT_TRUE(d) << method << ": " << f.body;
        return d;
    }

    CatalogueServer server;
};

// Takes "mm:ss" with exactly two digits on each side, since the positions are fixed: "04:05" gives
// 4 * 60 + 5 = 245.
int seconds(const std::string &duration)
{
    return std::stoi(duration.substr(0, 2)) * 60 + std::stoi(duration.substr(3, 2));
}

} // namespace

TEST_F(CatalogueFiles, EveryAddressOfAnAnswerServesItsFileWithContentLength)
{
    struct Case {
        std::string method;
        std::string record;
        std::string field;
        // The first bytes the file must have, which shows that the address leads to the right kind
        // of file and not to an error page.
        std::string magic;
    };
    // 0xFF is the first byte of an MPEG audio frame; the byte after it depends on the format's
    // details and is left out. FF D8 FF opens a JPEG, and "[ti:" is the title tag of an LRC lyric.
    const std::vector<Case> cases = {
        {"Lyrano.Track.GetTrackPlayUrl&ProductID=300004", "TrackUrl", "AuditionUrl", std::string("\xff", 1)},
        {"Lyrano.Track.GetTrackDownUrl&ProductID=300004", "Track", "AuditionUrl", std::string("\xff", 1)},
        {"Lyrano.Album.GetAlbum&albumID=20003", "Album", "SmallImageUrl", "\xff\xd8\xff"},
        {"Lyrano.Album.GetAlbum&albumID=20003", "Album", "MiddleImageUrl", "\xff\xd8\xff"},
        {"Lyrano.Artist.GetArtist&artistID=1003", "Artist", "ImageUrl", "\xff\xd8\xff"},
        {"Lyrano.Track.GetTrack&trackID=300004", "Track", "LyricUrl", "[ti:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method + " " + c.field);
        // The parsed document is a temporary that lives until the end of this statement, so the
        // address is copied into a string here.
        const std::string url = text(child(root(call(c.method)), c.record.c_str()), c.field.c_str());
        ASSERT_FALSE(url.empty());
        const Fetched f = fetch(url);
        ASSERT_EQ(f.status, 200) << url;
        EXPECT_EQ(f.contentLength, static_cast<long long>(f.body.size()));
        EXPECT_GT(f.body.size(), 100u);
        EXPECT_EQ(f.body.substr(0, c.magic.size()), c.magic);
    }
    // The topic pictures too.
    const Doc topicPage = call("Lyrano.Topic.GetTopicForPaging&per_page=10&page=1");
    // The children are nodes inside topicPage, which therefore has to stay in a variable. The
    // picture is taken from the second child; at() throws if there is none.
    const auto topics = children(root(topicPage));
    const Fetched topic = fetch(text(topics.at(1), "ImageUrl"));
    EXPECT_EQ(topic.status, 200);
    EXPECT_EQ(topic.body.substr(0, 2), "\xff\xd8");
}

TEST_F(CatalogueFiles, AudioLastsTheTrackAndTheLyricFitsInside)
{
    for (const char *id : {"300001", "300010", "300033"}) {
        SCOPED_TRACE(id);
        xmlNode *track = nullptr;
        // track points into this document, so d must live as long as track is used, down to the
        // lyric's address.
        const Doc d = call(std::string("Lyrano.Track.GetTrack&trackID=") + id);
        track = child(root(d), "Track");
        ASSERT_NE(track, nullptr);
        const int length = seconds(text(track, "Duration"));
        // Rules out a zero or tiny length, which a nearly empty file would match within the
        // tolerance of one second.
        ASSERT_GE(length, 10);

        const Doc play = call(std::string("Lyrano.Track.GetTrackPlayUrl&ProductID=") + id);
        // For a track of 04:05 the file should have about 245 * 6000 = 1470000 bytes, give or take
        // 6000.
        const Fetched audio = fetch(text(child(root(play), "TrackUrl"), "AuditionUrl"));
        // 48 kbit/s constant bit rate: 6000 bytes a second.
        EXPECT_NEAR(static_cast<double>(audio.body.size()) / 6000.0, length, 1.0);

        const Fetched lrc = fetch(text(track, "LyricUrl"));
        std::istringstream in(lrc.body);
        std::string line;
        int lines = 0;
        // Matches only stamped lines with text after the stamp; tags such as "[ti:" and bare
        // stamps are skipped.
        const std::regex stamp(R"(^\[(\d\d):(\d\d)\.(\d\d)\].+)");
        while (std::getline(in, line)) {
            std::smatch m;
            if (!std::regex_match(line, m, stamp))
                continue;
            // The hundredths can be ignored because length is a whole number: 9.99 s counts as 9
            // and is indeed below 10.
            EXPECT_LT(std::stoi(m[1]) * 60 + std::stoi(m[2]), length) << line;
            ++lines;
        }
        // Without this, a lyric in which no line matched would pass the loop unchecked.
        EXPECT_GE(lines, 4);
    }
}

// Audio files answer single byte ranges, so that a download can continue where it broke
// off; a switch makes the service ignore them.
TEST_F(CatalogueFiles, AudioAnswersByteRangesAndCanBeToldToIgnoreThem)
{
    const std::string audio = server.hostUrl() + "/files/audio/300001.mp3";
    const Fetched whole = fetch(audio);
    ASSERT_EQ(whole.status, 200);
    const size_t size = whole.body.size();
    // Keeps the fixed ranges below, up to offset 400, well inside the file.
    ASSERT_GT(size, 1000u);
    const std::string total = "/" + std::to_string(size);
    struct Case {
        std::string range;
        long status;
        // The slice of the whole file that must come back; 0, 0 means an empty body.
        size_t first, length;
        std::string contentRange;
    };
    const Case cases[] = {
        {"bytes=400-", 206, 400, size - 400, "bytes 400-" + std::to_string(size - 1) + total},
        {"bytes=10-19", 206, 10, 10, "bytes 10-19" + total},
        {"bytes=0-", 206, 0, size, "bytes 0-" + std::to_string(size - 1) + total},
        {"bytes=" + std::to_string(size - 1) + "-" + std::to_string(size + 500), 206, size - 1, 1,
         "bytes " + std::to_string(size - 1) + "-" + std::to_string(size - 1) + total},
        {"bytes=" + std::to_string(size) + "-", 416, 0, 0, "bytes */" + std::to_string(size)},
        {"bytes=0-1,5-6", 200, 0, size, ""}, // several ranges: the whole file
    };
    // (A header the HTTP layer cannot read at all, such as "bytes=9-3", it refuses with
    // 416 before the file is looked at.)
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range);
        FetchOptions o;
        o.range = c.range;
        const Fetched f = fetch(audio, o);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.contentRange, c.contentRange);
        // Compared inside EXPECT_TRUE so that a failure does not print the audio data.
        EXPECT_TRUE(f.body == whole.body.substr(c.first, c.length));
    }

    ASSERT_TRUE(server.setFault("file", "ignoreranges"));
    FetchOptions o;
    o.range = "bytes=400-";
    // A client that asked for a range has to notice the 200 and the absent Content-Range, because
    // the body starts at byte 0 again.
    const Fetched ignored = fetch(audio, o);
    EXPECT_EQ(ignored.status, 200);
    EXPECT_EQ(ignored.contentRange, "");
    EXPECT_TRUE(ignored.body == whole.body);

    // A cut transfer sends the share of the range it was asked for, then breaks off.
    ASSERT_TRUE(server.setFault("file", "truncate", 40, 1));
    // With a size of 5000 the range holds 4600 bytes: Content-Length still promises them all, but
    // only 4600 * 40 / 100 = 1840 arrive. The 206 also shows that "ignoreranges" is no longer in
    // force.
    const Fetched cut = fetch(audio, o);
    EXPECT_EQ(cut.status, 206);
    EXPECT_EQ(cut.curlCode, CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.contentLength, static_cast<long long>(size - 400));
    EXPECT_TRUE(cut.body == whole.body.substr(400, (size - 400) * 40 / 100));
}

TEST_F(CatalogueFiles, MissingOrEscapingFilesAreRefused)
{
    EXPECT_EQ(fetch(server.hostUrl() + "/files/audio/1.mp3").status, 404);
    // libcurl by default resolves "/../" in a path before sending it, so this address goes through
    // rawGet instead of fetch.
    const auto escape = rawGet(server.port(), "/files/../catalogue.db");
    EXPECT_NE(escape.status, 200);
    // An SQLite database begins with its name in plain text, so finding it would mean the
    // catalogue itself was handed out.
    EXPECT_EQ(escape.body.indexOf("SQLite"), -1);
}

TEST_F(CatalogueFiles, StatisticsCollectorRecordsEachReport)
{
    const std::string q1 = "mode=01&modu=09&opr=021&macAddress=00-11-22-33-44-55&user=10001&channel=001";
    const std::string q2 = "mode=02&modu=01&opr=001&macAddress=00-11-22-33-44-55&user=&channel=001";
    EXPECT_EQ(fetch(server.hostUrl() + "/datastatics.php?" + q1).status, 200);
    EXPECT_EQ(fetch(server.hostUrl() + "/datastatics.php?" + q2).status, 200);
    // Each query string is kept unchanged on a line of its own, in order of arrival, with the
    // empty user of the second one preserved.
    EXPECT_EQ(server.statistics().toStdString(), q1 + "\n" + q2 + "\n");
}

TEST_F(CatalogueFiles, Gb2312SwitchEncodesAnswersAndKeepsGbkOnlyCharacters)
{
    ASSERT_TRUE(server.setGb2312(true));
    const Fetched f = fetch(server.baseUrl() + "Lyrano.Artist.GetArtist&artistID=1001");
    // The encoding is named twice, in the XML declaration and in the Content-Type header, and both
    // must agree with the bytes sent.
    EXPECT_NE(f.body.find("encoding=\"GB2312\""), std::string::npos);
    EXPECT_NE(f.contentType.find("GB2312"), std::string::npos);
    // 张喆 as GBK bytes, and read back exactly by a parser that maps GB2312 to GB18030.
    EXPECT_NE(f.body.find("\xd5\xc5\x86\xb4"), std::string::npos);
    const Doc d = parse(f.body);
    ASSERT_TRUE(d);
    EXPECT_EQ(text(child(root(d), "Artist"), "ArtistName"), "张喆");

    // The reset covers the encoding as well as faults: the same call returns to UTF-8 without a
    // restart.
    ASSERT_TRUE(server.reset());
    const Fetched back = fetch(server.baseUrl() + "Lyrano.Artist.GetArtist&artistID=1001");
    EXPECT_NE(back.body.find("张喆"), std::string::npos);
    EXPECT_EQ(back.body.find("GB2312"), std::string::npos);
}

TEST(CatalogueStartOptions, Gb2312AndPublicUrlFromTheCommandLine)
{
    // The public address is given with a slash at its end, and the expected URL below has just one
    // slash before "files".
    CatalogueServer server({QStringLiteral("--encoding"), QStringLiteral("gb2312"),
                            QStringLiteral("--public-url"),
                            QStringLiteral("http://music.example.test:8080/")});
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    // The request still goes to the local address; the public one is only read from the answer and
    // never fetched.
    const Fetched f = fetch(server.baseUrl() + "Lyrano.Track.GetTrackPlayUrl&ProductID=300001");
    EXPECT_NE(f.body.find("encoding=\"GB2312\""), std::string::npos);
    const Doc d = parse(f.body);
    EXPECT_EQ(text(child(root(d), "TrackUrl"), "AuditionUrl"),
              "http://music.example.test:8080/files/audio/300001.mp3");
}
