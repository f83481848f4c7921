// Kept answers seen from a client: byte for byte what a server without them answers,
// and never in the way of a change, an encoding switch or a fault.

#include "tests/services/ServiceClient.h"
#include "tests/support/CatalogueServer.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>

#include <chrono>
#include <thread>

using namespace svctest;
using quavix::test::CatalogueServer;

namespace {

// Both servers put the same host into addresses, so their answers can be compared.
const QStringList kSameHost = {QStringLiteral("--public-url"), QStringLiteral("http://catalogue.test")};

// Each entry is appended straight to baseUrl(), so it begins with the method's name and its
// parameters are already percent-encoded. Ordinary answers stand beside empty results and errors,
// and an entry added here must, whatever its outcome, answer with status 200 and a body that is
// not empty, because the comparison below asserts both.
const std::vector<std::string> kCalls = {
    "Lyrano.Search.SearchTrack&keyword=%e7%9a%84&per_page=30&page=1",
    "Lyrano.Search.SearchTrack&keyword=%e7%9a%84&per_page=1000&page=1",
    "Lyrano.Search.SearchTrack&per_page=1000&KEYWORD=%e7%9a%84&page=1", // same arguments, other spelling
    "Lyrano.Search.SearchAlbum&keyword=a&per_page=20&page=1",
    "Lyrano.Search.SearchArtist&keyword=%e5%bc%a0&per_page=20&page=1",
    "Lyrano.Search.SearchTrack&keyword=&per_page=20&page=1",
    "Lyrano.Track.GetByAlbumID&albumID=20001",
    "Lyrano.Track.GetByAlbumID&albumID=1", // no such album
    "Lyrano.Track.GetByAlbumID",           // missing argument
    "Lyrano.Track.GetTrack&trackID=300001",
    "Lyrano.Track.GetTrackDownUrl&ProductID=300002",
    "Lyrano.Track.GetByArtistID&artistID=1001&per_page=5&page=2",
    "Lyrano.Artist.GetArtist&artistID=1002",
    "Lyrano.Album.GetAlbum&albumID=20002",
    "Lyrano.Album.GetHotAlbum",
    "Lyrano.Topic.GetTopicForPaging&per_page=3&page=1",
    "Lyrano.Topic.GetByTopicID&TopicID=501",
    "Lyrano.Area.GetHotTrack&areaID=2",
    "Lyrano.Track.GetNewHotTrack",
};

// The total that a paged answer declares, or -1 when the body does not parse or has no Paging
// element. A result of 0 therefore means a well-formed answer that found nothing, which the
// seeding test relies on to tell "no match yet" from a broken answer.
int totalOf(const Fetched &f)
{
    const Doc d = parse(f.body);
    if (!d)
        return -1;
    xmlNode *paging = child(root(d), "Paging");
    return paging ? std::stoi(attr(paging, "total")) : -1;
}

} // namespace

TEST(CatalogueCache, KeptAnswersAreByteForByteTheBuiltOnes)
{
    CatalogueServer kept(kSameHost);
    // A budget of 0 keeps no answers, so this server builds each one anew and serves as the
    // reference.
    CatalogueServer built(kSameHost + QStringList{QStringLiteral("--answer-cache-mb"), QStringLiteral("0")});
    ASSERT_TRUE(kept.isRunning()) << kept.errorText().toStdString();
    ASSERT_TRUE(built.isRunning()) << built.errorText().toStdString();

    // Both servers are switched together, so each comparison is within one encoding. The UTF-8
    // pass leaves its answers kept when the GB2312 pass begins, so an answer handed out in the
    // encoding it was first built for would show up as a different body.
    for (const bool gb : {false, true}) {
        ASSERT_TRUE(kept.setGb2312(gb));
        ASSERT_TRUE(built.setGb2312(gb));
        for (const auto &call : kCalls) {
            SCOPED_TRACE(call + (gb ? " gb2312" : " utf-8"));
            const Fetched reference = fetch(built.baseUrl() + call);
            // Asserted on the reference first: two servers failing alike would otherwise compare
            // as equal and the test would pass without having compared a real answer.
            ASSERT_EQ(reference.status, 200);
            ASSERT_FALSE(reference.body.empty());
            // The first request builds and keeps the answer, the second is answered from it.
            for (int round = 0; round < 2; ++round) {
                const Fetched f = fetch(kept.baseUrl() + call);
                EXPECT_EQ(f.status, 200);
                EXPECT_EQ(f.contentType, reference.contentType);
                EXPECT_EQ(f.body, reference.body) << "round " << round;
            }
        }
    }
}

TEST(CatalogueCache, HostOfTheRequestIsPartOfTheKey)
{
    // Started without a public URL, unlike the servers above, so the addresses in the answer
    // follow the host the client asked for.
    CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    const std::string call = "/LyranoApis/requestLyrano?method=Lyrano.Track.GetTrack&trackID=300001";
    const std::string port = std::to_string(server.port());
    const Fetched byAddress = fetch("http://127.0.0.1:" + port + call);
    const Fetched byName = fetch("http://localhost:" + port + call);
    ASSERT_EQ(byName.status, 200);
    EXPECT_NE(byAddress.body.find("http://127.0.0.1:" + port + "/files/"), std::string::npos);
    EXPECT_NE(byName.body.find("http://localhost:" + port + "/files/"), std::string::npos);
    EXPECT_EQ(byName.body.find("127.0.0.1"), std::string::npos);
}

TEST(CatalogueCache, SeedingFromAnotherProcessShowsInTheNextAnswer)
{
    CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    // "缓存" is in no demo name.
    const std::string call =
        server.baseUrl() + "Lyrano.Search.SearchTrack&keyword=" + encodeText("缓存") + "&per_page=20&page=1";
    ASSERT_EQ(totalOf(fetch(call)), 0);
    ASSERT_EQ(totalOf(fetch(call)), 0); // kept now

    QProcess seed;
    // Adds three tracks to the store the running server reads, but from a process of its own, so
    // the server's cache is not told directly. Waiting for a clean exit ensures that the seeding
    // is over before the next request is made.
    seed.start(QStringLiteral(QUAVIX_CATALOGUE_EXE),
               server.storeArgs() + QStringList{QStringLiteral("--seed-tracks"), QStringLiteral("3:缓存")});
    ASSERT_TRUE(seed.waitForFinished(30000));
    ASSERT_EQ(seed.exitCode(), 0) << seed.readAllStandardError().toStdString();

    // SQLite: the very next answer. PostgreSQL tells each instance of a commit elsewhere
    // by a notice that arrives a moment after the commit.
    if (server.usesPostgresql()) {
        // Polls every 10 ms for at most 5 s. Running out of time is not reported here: the fetch
        // after the loop decides, and it fails if the total is still 0. On SQLite nothing waits,
        // so even one outdated answer fails the test.
        QDeadlineTimer deadline(5000);
        while (totalOf(fetch(call)) != 3 && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Fetched after = fetch(call);
    EXPECT_EQ(totalOf(after), 3);
    EXPECT_NE(after.body.find("缓存 1"), std::string::npos);
}

TEST(CatalogueCache, EncodingSwitchAndFaultsActOnKeptAnswersAtOnce)
{
    CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    const std::string call =
        server.baseUrl() + "Lyrano.Search.SearchTrack&keyword=%e7%9a%84&per_page=30&page=1";
    const Fetched utf8 = fetch(call);
    // Makes sure a kept answer exists before anything is switched; the steps below are about what
    // happens to it.
    ASSERT_EQ(fetch(call).body, utf8.body);
    ASSERT_GT(totalOf(utf8), 0);

    ASSERT_TRUE(server.setGb2312(true));
    const Fetched gb = fetch(call);
    EXPECT_NE(gb.body.find("encoding=\"GB2312\""), std::string::npos);
    EXPECT_NE(gb.body, utf8.body);
    // Switching back must give the first body again, byte for byte, with nothing left over from
    // the GB2312 answer.
    ASSERT_TRUE(server.setGb2312(false));
    EXPECT_EQ(fetch(call).body, utf8.body);

    // The last argument lets each fault act once, so each setFault is paired with exactly one
    // fetch. A second fetch in between would get the normal answer, and a missing one would leave
    // the fault waiting for a later step. The -1 in the calls below stands where a fault takes no
    // argument.
    ASSERT_TRUE(server.setFault("Lyrano.Search.SearchTrack", "error", 128, 1));
    EXPECT_EQ(errorCode(parse(fetch(call).body)), 128);
    ASSERT_TRUE(server.setFault("Lyrano.Search.SearchTrack", "empty", -1, 1));
    EXPECT_TRUE(fetch(call).body.empty());
    ASSERT_TRUE(server.setFault("*", "http500", -1, 1));
    EXPECT_EQ(fetch(call).status, 500);
    ASSERT_TRUE(server.setFault("Lyrano.Search.SearchTrack", "truncate", -1, 1));
    const Fetched cut = fetch(call);
    // A truncated answer announces 1024 bytes more than the whole body and then delivers less than
    // the whole. With a body of 6000 bytes the header would say 7024 while fewer than 6000 arrive,
    // so the client can tell that the transfer broke off.
    EXPECT_EQ(cut.contentLength, static_cast<long long>(utf8.body.size()) + 1024);
    EXPECT_LT(cut.body.size(), utf8.body.size());
    // The faults were for one request each; the kept answer is whole again.
    EXPECT_EQ(fetch(call).body, utf8.body);
}
