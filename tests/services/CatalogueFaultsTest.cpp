// The fault switches, seen from a client.

#include "tests/services/ServiceClient.h"
#include "tests/support/CatalogueServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

using namespace svctest;
using quavix::test::CatalogueServer;

namespace {

// This name is both the key the faults are set on and the start of kCall, so a fault on it hits
// exactly that request. It must stay above kCall, which is built from it at start-up.
const std::string kMethod = "Lyrano.Search.SearchTrack";
const std::string kCall = kMethod + "&keyword=%e7%9a%84&per_page=30&page=1";

// Each test gets a new fixture and with it a service of its own, so a fault left set by one test
// cannot reach another. If the service does not run, the fatal check in SetUp keeps the test body
// from starting.
class CatalogueFaults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString(); }

    // Tells a normal answer from a broken one. An unparsable body stops at the first condition,
    // and a root with fewer than two children stops before index 1 is read. The first track is
    // expected as the second child.
    static bool wellFormedWithTracks(const Fetched &f)
    {
        const Doc d = parse(f.body);
        return d && children(root(d)).size() > 1 && name(children(root(d))[1]) == "Track";
    }

    CatalogueServer server;
};

} // namespace

TEST_F(CatalogueFaults, EachKindFailsTheWayItSays)
{
    struct Case {
        const char *kind;
        // With -1 the service uses its own value: the "error" kind then answers 105, while an
        // explicit 128 comes back as 128.
        int arg;
        FetchOptions options;
        std::function<void(const Fetched &)> check;
    };
    const std::vector<Case> cases = {
        {"empty",
         -1,
         {},
         [](const Fetched &f) {
             EXPECT_EQ(f.status, 200);
             EXPECT_TRUE(f.body.empty());
         }},
        {"malformed",
         -1,
         {},
         [](const Fetched &f) {
             EXPECT_EQ(f.status, 200);
             EXPECT_FALSE(f.body.empty());
             // The status gives no hint here; only the parser notices the damage.
             EXPECT_FALSE(parse(f.body));
         }},
        {"http500", -1, {}, [](const Fetched &f) { EXPECT_EQ(f.status, 500); }},
        {"error", 128, {}, [](const Fetched &f) { EXPECT_EQ(errorCode(parse(f.body)), 128); }},
        {"error", -1, {}, [](const Fetched &f) { EXPECT_EQ(errorCode(parse(f.body)), 105); }},
        {"truncate",
         -1,
         {},
         [](const Fetched &f) {
             // curl reports a partial file when the connection ends before Content-Length bytes
             // have come, so the header must promise more than the body holds.
             EXPECT_EQ(f.curlCode, CURLE_PARTIAL_FILE);
             EXPECT_GT(f.contentLength, static_cast<long long>(f.body.size()));
             EXPECT_FALSE(parse(f.body));
         }},
        {"delay",
         400,
         {},
         [](const Fetched &f) {
             EXPECT_GE(f.seconds, 0.4);
             EXPECT_TRUE(wellFormedWithTracks(f));
         }},
        {"trickle",
         5,
         {},
         [](const Fetched &f) {
             // Slow, but complete. There is one pause fewer than there are pieces: a body of 1600
             // bytes makes 100 pieces and takes at least 99 * 0.005 = 0.495 s.
             EXPECT_EQ(f.curlCode, CURLE_OK);
             // 16 bytes per piece, 5 ms apart.
             EXPECT_GE(f.seconds, 0.005 * (static_cast<double>(f.body.size()) / 16 - 1));
             EXPECT_TRUE(wellFormedWithTracks(f));
         }},
        {"redirect", -1, {}, [](const Fetched &f) { EXPECT_EQ(f.status, 302); }},
        {"redirect",
         -1,
         {true, 5, 15000, {}},
         [](const Fetched &f) {
             // One hop, then the usual tracks: the address redirected to must not redirect again,
             // which is what sets this kind apart from "redirectloop".
             EXPECT_EQ(f.redirects, 1);
             EXPECT_TRUE(wellFormedWithTracks(f));
         }},
        {"redirectloop",
         -1,
         {true, 5, 15000, {}},
         [](const Fetched &f) { EXPECT_EQ(f.curlCode, CURLE_TOO_MANY_REDIRECTS); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.arg));
        // These faults carry no count and would stay in force, so every round ends with a reset
        // before the next kind is set.
        ASSERT_TRUE(server.setFault(kMethod, c.kind, c.arg));
        c.check(fetch(server.baseUrl() + kCall, c.options));
        // Other methods are untouched.
        EXPECT_EQ(errorCode(parse(fetch(server.baseUrl() + "Lyrano.Album.GetAlbum&albumID=20001").body)),
                  -1000);
        ASSERT_TRUE(server.reset());
        // The same call must work again, which shows that the reset cleared the fault.
        EXPECT_TRUE(wellFormedWithTracks(fetch(server.baseUrl() + kCall)));
    }
}

TEST_F(CatalogueFaults, CountedWildcardAndFileFaults)
{
    // The last argument is a count: two requests fail and the third is answered normally, with no
    // reset in between.
    ASSERT_TRUE(server.setFault(kMethod, "http500", -1, 2));
    EXPECT_EQ(fetch(server.baseUrl() + kCall).status, 500);
    EXPECT_EQ(fetch(server.baseUrl() + kCall).status, 500);
    EXPECT_TRUE(wellFormedWithTracks(fetch(server.baseUrl() + kCall)));

    // Without a count the wildcard lasts, so it catches both of the different methods called next.
    ASSERT_TRUE(server.setFault("*", "error", 105));
    EXPECT_EQ(errorCode(parse(fetch(server.baseUrl() + "Lyrano.Album.GetHotAlbum").body)), 105);
    EXPECT_EQ(errorCode(parse(fetch(server.baseUrl() + "Lyrano.User.Login&u_pwd=demo123&u_name=demo").body)),
              105);
    // The wildcard leaves files alone; "file" faults hit downloads.
    const std::string audio = server.hostUrl() + "/files/audio/300001.mp3";
    EXPECT_EQ(fetch(audio).status, 200);
    // Set while the wildcard is still active; the reset below clears both.
    ASSERT_TRUE(server.setFault("file", "truncate"));
    const Fetched cut = fetch(audio);
    EXPECT_EQ(cut.curlCode, CURLE_PARTIAL_FILE);
    ASSERT_TRUE(server.reset());
    EXPECT_EQ(fetch(audio).curlCode, CURLE_OK);

    // An unknown kind is reported to the caller through the return value.
    EXPECT_FALSE(server.setFault(kMethod, "explode"));
}

TEST(CatalogueFaultOptions, FaultsGivenAtStartApply)
{
    // The option reads method:kind, then optionally the argument and the count. "error:99:1"
    // therefore answers code 99 once, and the second GetTrack call succeeds.
    CatalogueServer server({QStringLiteral("--fault"), QStringLiteral("Lyrano.Album.GetHotAlbum:http500"),
                            QStringLiteral("--fault"), QStringLiteral("Lyrano.Track.GetTrack:error:99:1")});
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    EXPECT_EQ(fetch(server.baseUrl() + "Lyrano.Album.GetHotAlbum").status, 500);
    EXPECT_EQ(errorCode(parse(fetch(server.baseUrl() + "Lyrano.Track.GetTrack&trackID=300001").body)), 99);
    EXPECT_EQ(errorCode(parse(fetch(server.baseUrl() + "Lyrano.Track.GetTrack&trackID=300001").body)), -1000);
}
