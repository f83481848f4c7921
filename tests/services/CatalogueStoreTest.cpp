// The SQLite store under load: statements prepared once whatever is bound, and the data
// version seen by every worker thread after a commit elsewhere.

#include "CatalogueStore.h"
// The test support's service runner, for its shared demo folder (the service has a
// header of the same name).
#include "../support/CatalogueServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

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
            again[size_t(t)] = server.dataVersion();
        });
    sync.arrive_and_wait();
    other.seedTracks(2, "版本");
    sync.arrive_and_wait();
    for (auto &w : workers)
        w.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_NE(after[size_t(t)], before[size_t(t)]) << "thread " << t;
        EXPECT_EQ(again[size_t(t)], after[size_t(t)]) << "thread " << t << ": reading alone moved it";
    }
    EXPECT_EQ(server.searchTracks("版本", 20, 1).total, 2);
}
