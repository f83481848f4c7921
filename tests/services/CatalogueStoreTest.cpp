// The SQLite store under load: statements prepared once whatever is bound, and the data
// version seen by every worker thread after a commit elsewhere.

#include "services/catalogue/CatalogueStore.h"
// The test support's service runner, for its shared demo folder (the service has a
// header of the same name).
#include "tests/support/CatalogueServer.h"

#include <gtest/gtest.h>

#include <QFile>

#include <QTemporaryDir>
#include <sqlite3.h>

#include <algorithm>
#include <barrier>
#include <thread>
#include <vector>

using namespace catalogue;

namespace {

// A private copy of the small demo database.
std::filesystem::path demoCopy(const QTemporaryDir &dir)
{
    QString error;
    const QString demo = quavix::test::CatalogueServer::sharedDemoDir(&error);
    EXPECT_FALSE(demo.isEmpty()) << error.toStdString();
    const QString file = dir.filePath(QStringLiteral("catalogue.db"));
    EXPECT_TRUE(QFile::copy(demo + QStringLiteral("/catalogue.db"), file));
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.toStdString();
}

} // namespace

TEST(CatalogueStore, SearchesForEverNewWordsKeepTheirPreparedStatements)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CatalogueStore store(demoCopy(dir));
    store.seedAlbums(40, 3);
    for (int i = 0; i < 40; ++i) {
        const std::string word = CatalogueStore::seedWord(i);
        const auto tracks = store.searchTracks(word, 20, 1);
        ASSERT_EQ(tracks.total, 3) << word;
        EXPECT_EQ(tracks.rows.front().name, word + " song 1");
        EXPECT_EQ(store.searchAlbums(word, 20, 1).total, 1) << word;
        EXPECT_EQ(store.searchArtists(word, 20, 1).total, 0) << word;
    }
    EXPECT_EQ(store.statementReprepares(), 0);
}

TEST(CatalogueStore, EveryThreadSeesTheDataVersionMoveAfterAnotherProcessCommits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto file = demoCopy(dir);
    CatalogueStore server(file);
    CatalogueStore other(file); // stands for the seeding process

    // Each worker reads with a connection of its own, as the server's workers do.
    constexpr int kThreads = 8;
    std::barrier sync(kThreads + 1);
    std::barrier looked(kThreads);
    std::vector<long long> before(kThreads), after(kThreads), again(kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                (void)server.track(300001 + i);
            before[size_t(t)] = server.dataVersion();
            sync.arrive_and_wait(); // everyone has looked
            sync.arrive_and_wait(); // the other store has committed
            after[size_t(t)] = server.dataVersion();
            // Each connection's first look after the commit may move the number once
            // more; once all have looked, it stays.
            looked.arrive_and_wait();
            again[size_t(t)] = server.dataVersion();
        });
    sync.arrive_and_wait();
    other.seedTracks(2, "版本");
    sync.arrive_and_wait();
    for (auto &w : workers)
        w.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_NE(after[size_t(t)], before[size_t(t)]) << "thread " << t;
        EXPECT_EQ(again[size_t(t)], again[0]) << "thread " << t << ": reading alone moved it";
    }
    EXPECT_EQ(server.dataVersion(), again[0]);
    EXPECT_EQ(server.searchTracks("版本", 20, 1).total, 2);
}

TEST(CatalogueStore, TrackSearchesFindWhatTheNamesHoldAfterEveryChange)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto file = demoCopy(dir);
    {
        // A file from before the search index: opening it builds the index.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        CatalogueStore::createSchema(db);
        ASSERT_EQ(sqlite3_exec(db, "DROP TABLE tracks_text", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    CatalogueStore store(file);
    const auto demoTotal = [&](const std::string &keyword) {
        return store.searchTracks(keyword, 10, 1).total;
    };
    const long long anyDemo = demoTotal("a"); // one letter: no index, every name read
    ASSERT_GT(anyDemo, 0);

    store.seedTracks(3, "Alphaq");
    store.seedTracks(2, "Bravoq"); // replaces the first seed: deleted rows must be gone
    struct Case {
        const char *keyword;
        long long total;
    } cases[] = {
        {"alphaq", 0},     {"BRAVOQ", 2}, {"ravoq 2", 1}, {"avoq 3", 0},
        {"Bravoq专辑", 2}, {"q专辑", 2},  {"o\"q", 0},    {"vo%q", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(demoTotal(c.keyword), c.total) << c.keyword;
    // Every page tells the whole number of matches, a page past the end too.
    for (int page : {1, 2, 3, 7}) {
        const auto p = store.searchTracks("bravoq", 1, page);
        EXPECT_EQ(p.total, 2) << "page " << page;
        EXPECT_EQ(p.rows.size(), page <= 2 ? 1u : 0u) << "page " << page;
    }
    // A demo track by a part of its album's name, found through the rebuilt index.
    const auto track = store.track(300001);
    ASSERT_TRUE(track);
    const std::string part = track->albumName.substr(0, std::min<size_t>(track->albumName.size(), 9));
    const auto found = store.searchTracks(part, 100, 1);
    EXPECT_TRUE(std::any_of(found.rows.begin(), found.rows.end(), [](const TrackRow &r) {
        return r.id == 300001;
    })) << part;
}
