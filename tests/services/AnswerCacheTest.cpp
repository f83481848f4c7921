// Kept answers: what invalidates them, what bounds them, and the key they are kept under.

#include "services/catalogue/AnswerCache.h"
#include "services/catalogue/CatalogueStore.h"
#include "services/catalogue/TextCodec.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace catalogue;

namespace {

AnswerCache::Body bytes(size_t n, char fill = 'x')
{
    return std::make_shared<const std::string>(n, fill);
}

} // namespace

TEST(AnswerCache, AnswersLiveOnlyAsLongAsTheDataVersion)
{
    AnswerCache cache(1 << 20, 1 << 18);
    EXPECT_FALSE(cache.find("a", 7));
    cache.store("a", 7, std::make_shared<const std::string>("answer a"));
    ASSERT_TRUE(cache.find("a", 7));
    EXPECT_EQ(*cache.find("a", 7), "answer a");

    // Anything committed since: the answer is gone, and stays gone.
    EXPECT_FALSE(cache.find("a", 8));
    EXPECT_EQ(cache.entries(), 0u);
    EXPECT_FALSE(cache.find("a", 8));

    // A worker that began building at version 8 finishes after another worker saw 9:
    // its answer may predate the change and is not kept.
    EXPECT_FALSE(cache.find("b", 9));
    cache.store("b", 8, bytes(10));
    EXPECT_FALSE(cache.find("b", 9));
    EXPECT_EQ(cache.entries(), 0u);
}

TEST(AnswerCache, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed)
{
    const size_t budget = 10000;
    AnswerCache cache(budget, 2500);
    cache.find("", 1);
    for (const char *key : {"k1", "k2", "k3"})
        cache.store(key, 1, bytes(2000));
    ASSERT_TRUE(cache.find("k1", 1)); // k1 is now the most recently used
    cache.store("k4", 1, bytes(2000));
    cache.store("k5", 1, bytes(2000)); // over budget: k2 goes first
    EXPECT_LE(cache.bytes(), budget);
    EXPECT_FALSE(cache.find("k2", 1));
    EXPECT_TRUE(cache.find("k1", 1));
    EXPECT_TRUE(cache.find("k5", 1));

    // Larger than one answer may be: never kept, nothing else pushed out for it.
    const size_t before = cache.entries();
    cache.store("huge", 1, bytes(2501));
    EXPECT_FALSE(cache.find("huge", 1));
    EXPECT_EQ(cache.entries(), before);

    AnswerCache off(0, 0);
    off.find("a", 1);
    off.store("a", 1, bytes(1));
    EXPECT_FALSE(off.find("a", 1));
}

TEST(AnswerCache, LargeBudgetsHoldToTheSameRulesAcrossShards)
{
    // The service's size: split into shards, which must not loosen any rule.
    const size_t budget = 64u << 20;
    const size_t maxAnswer = budget / 4;
    AnswerCache cache(budget, maxAnswer);
    cache.find("", 1);
    for (int i = 0; i < 200; ++i)
        cache.store("key" + std::to_string(i), 1, bytes(1000));
    EXPECT_EQ(cache.entries(), 200u);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(cache.find("key" + std::to_string(i), 1)) << i;

    // The largest answer the cache takes still fits a shard.
    cache.store("largest", 1, bytes(maxAnswer - 100));
    EXPECT_TRUE(cache.find("largest", 1));

    // Many large answers: the whole stays within the budget.
    for (int i = 0; i < 40; ++i)
        cache.store("big" + std::to_string(i), 1, bytes(4u << 20));
    EXPECT_LE(cache.bytes(), budget);

    // One request that read a newer version drops what every shard holds.
    EXPECT_FALSE(cache.find("key0", 2));
    EXPECT_EQ(cache.entries(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
    for (int i = 0; i < 200; ++i)
        ASSERT_FALSE(cache.find("key" + std::to_string(i), 2)) << i;

    // A request still at the old version gets nothing old, and keeps nothing.
    cache.store("late", 1, bytes(10));
    EXPECT_FALSE(cache.find("late", 1));
    EXPECT_FALSE(cache.find("late", 2));
    cache.store("fresh", 2, bytes(10));
    EXPECT_TRUE(cache.find("fresh", 2));
}

TEST(AnswerCache, KeyTextIsTheParametersAsMethodsReadThem)
{
    const auto canonical = [](const char *target) { return QueryParams::parse(target).canonical(); };
    // Order and the case of names do not matter; the first of repeated names counts.
    EXPECT_EQ(canonical("/x?method=M&keyword=a&page=2"), canonical("/x?PAGE=2&method=M&KeyWord=a"));
    EXPECT_EQ(canonical("/x?method=M&page=2&page=3"), canonical("/x?page=2&method=M"));
    EXPECT_NE(canonical("/x?method=M&page=2"), canonical("/x?method=M&page=3"));
    EXPECT_NE(canonical("/x?method=M&page=2"), canonical("/x?method=M&page=2&per_page=5"));
    // A decoded '=' in a name must not make two different queries read alike.
    EXPECT_NE(canonical("/x?a%3Db=c"), canonical("/x?a=b=c"));
    EXPECT_NE(canonical("/x?a=b%26c"), canonical("/x?a=b&c"));
}

TEST(AnswerCache, DataVersionMovesWithEveryCommitFromAnyConnection)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path db = dir.filePath(QStringLiteral("catalogue.db")).toStdString();
    CatalogueStore server(db);
    CatalogueStore other(db); // stands for another process writing the same file

    const long long v0 = server.dataVersion();
    EXPECT_EQ(server.dataVersion(), v0) << "reading alone must not move it";
    (void)server.statistics();
    EXPECT_EQ(server.dataVersion(), v0);

    server.recordStatistics("a=1");
    const long long v1 = server.dataVersion();
    EXPECT_NE(v1, v0);

    other.recordStatistics("b=2");
    const long long v2 = server.dataVersion();
    EXPECT_NE(v2, v1);
    EXPECT_EQ(server.dataVersion(), v2);
}
