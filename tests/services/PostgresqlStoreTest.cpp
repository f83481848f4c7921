// The PostgreSQL store against a private server (with-postgresql.sh): schema steps,
// the demo import, sign-ins shared by instances, change notices, and searches that
// answer as SQLite's do.

#include "services/catalogue/CatalogueStore.h"
// The test support's service runner, for its shared demo folder (the service has a
// header of the same name).
#include "tests/support/CatalogueServer.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

using namespace catalogue;

namespace {

// A database of its own on the test server, made by the store on first use.
std::string freshDatabase()
{
    static int serial = 0;
    const QByteArray server = qgetenv("QUAVIX_TEST_POSTGRESQL");
    if (server.isEmpty())
        return {};
    return server.toStdString() + "/store_test_" + std::to_string(QCoreApplication::applicationPid()) + "_" +
           std::to_string(++serial);
}

std::filesystem::path demoFile()
{
    QString error;
    const QString demo = quavix::test::CatalogueServer::sharedDemoDir(&error);
    EXPECT_FALSE(demo.isEmpty()) << error.toStdString();
    return QString(demo + QStringLiteral("/catalogue.db")).toStdString();
}

// Runs SQL on the database outside any store; the first column of the first row.
std::string run(const std::string &url, const std::string &sql)
{
    PGconn *c = PQconnectdb(url.c_str());
    std::string out = "(no connection)";
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult *r = PQexec(c, sql.c_str());
        const auto status = PQresultStatus(r);
        out = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0)
              : status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK
                  ? ""
                  : std::string("(error) ") + PQresultErrorMessage(r);
        PQclear(r);
    }
    PQfinish(c);
    return out;
}

bool waitForVersionChange(CatalogueStore &store, long long from)
{
    QDeadlineTimer deadline(5000);
    while (store.dataVersion() == from) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class PostgresqlStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        url = freshDatabase();
        ASSERT_FALSE(url.empty()) << "QUAVIX_TEST_POSTGRESQL is not set: run this test through "
                                     "tests/services/with-postgresql.sh";
        demo = demoFile();
    }
    std::string url;
    std::filesystem::path demo;
};

} // namespace

TEST_F(PostgresqlStore, FirstStartMakesTheDatabaseAndLoadsTheDemoOnce)
{
    long long firstList = 0;
    {
        CatalogueStore store(url, demo);
        EXPECT_EQ(run(url, "SELECT value FROM meta WHERE key='schema'"), "3");
        EXPECT_EQ(run(url, "SELECT count(*) FROM tracks"), "64");
        ASSERT_TRUE(store.userByName("demo"));
        const long long demoUser = store.userByName("demo")->id;
        EXPECT_EQ(store.playLists(demoUser).size(), 2u);
        // New rows get identities after the imported ones.
        firstList = store.addPlayList(demoUser, "新的", "");
        EXPECT_GT(firstList, std::stoll(run(url, "SELECT max(id) FROM playlists WHERE id<>" +
                                                     std::to_string(firstList))));
    }
    // Started again (or beside another instance): nothing is imported twice or lost.
    CatalogueStore again(url, demo);
    EXPECT_EQ(run(url, "SELECT count(*) FROM tracks"), "64");
    ASSERT_TRUE(again.playList(firstList));
    EXPECT_EQ(again.playList(firstList)->title, "新的");
}

TEST_F(PostgresqlStore, SchemaStepsMissingFromAnOlderDatabaseAreApplied)
{
    {
        CatalogueStore store(url, demo);
    }
    // As an older service left it: neither the change notices nor the search indexes
    // existed yet.
    ASSERT_EQ(run(url, "DROP FUNCTION quavix_catalogue_changed() CASCADE; DROP INDEX tracks_name_trgm,"
                       " tracks_artist_names_trgm, tracks_album_name_trgm;"
                       " UPDATE meta SET value='1' WHERE key='schema'"),
              "");
    CatalogueStore reader(url, demo);
    EXPECT_EQ(run(url, "SELECT value FROM meta WHERE key='schema'"), "3");
    EXPECT_EQ(run(url, "SELECT count(*) FROM pg_trigger WHERE tgname='tracks_changed'"), "1");
    EXPECT_EQ(run(url, "SELECT count(*) FROM pg_indexes WHERE indexname LIKE 'tracks_%_trgm'"), "3");
    CatalogueStore writer(url, demo);
    const long long v = reader.dataVersion();
    writer.seedTracks(1, "迁移");
    EXPECT_TRUE(waitForVersionChange(reader, v));

    // A schema newer than this service knows is refused, not rewritten.
    ASSERT_EQ(run(url, "UPDATE meta SET value='99' WHERE key='schema'"), "");
    try {
        CatalogueStore newer(url, demo);
        ADD_FAILURE() << "a newer schema was accepted";
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
    }
}

TEST_F(PostgresqlStore, InstancesShareSignInsAndHearOfEachOthersCatalogueChanges)
{
    CatalogueStore a(url, demo);
    CatalogueStore b(url, demo);
    const long long user = a.userByName("demo")->id;

    const std::string token = a.createToken(user, 3600);
    EXPECT_EQ(b.tokenUser(token), user);
    EXPECT_TRUE(b.hasLiveToken(user));
    b.dropToken(token);
    EXPECT_FALSE(a.tokenUser(token));
    const std::string second = b.createToken(user, 3600);
    a.expireAllTokens();
    EXPECT_FALSE(b.tokenUser(second));

    const long long v = a.dataVersion();
    (void)b.searchTracks("a", 10, 1);
    b.createToken(user, 60); // sign-ins are not catalogue changes
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(a.dataVersion(), v) << "reads and sign-ins elsewhere must keep the kept answers";
    b.seedTracks(2, "通知");
    EXPECT_TRUE(waitForVersionChange(a, v));
    EXPECT_EQ(a.searchTracks("通知", 10, 1).total, 2);
}

TEST_F(PostgresqlStore, SearchesAnswerAsOnSqlite)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("catalogue.db"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(demo.string()), copy));
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    CatalogueStore lite(copy.toStdString());
    CatalogueStore pg(url, demo);
    lite.seedTracks(3, "Ab%_c");
    pg.seedTracks(3, "Ab%_c");

    struct Case {
        const char *keyword;
        long long total; // -1: whatever the demo has, as long as both agree
    } cases[] = {
        {"ab%_C", 3}, {"b%_c 2", 1}, {"b__c", 0}, {"b%%", 0}, {"AB", -1},
        {"的", -1},   {"a", -1},     {"_", 3},    {"%", 3},   {"\\", 0},
    };
    for (const Case &c : cases) {
        const auto l = lite.searchTracks(c.keyword, 100, 1);
        const auto p = pg.searchTracks(c.keyword, 100, 1);
        if (c.total >= 0) {
            EXPECT_EQ(p.total, c.total) << c.keyword;
        }
        EXPECT_EQ(p.total, l.total) << c.keyword;
        ASSERT_EQ(p.rows.size(), l.rows.size()) << c.keyword;
        for (size_t i = 0; i < p.rows.size(); ++i) {
            EXPECT_EQ(p.rows[i].id, l.rows[i].id) << c.keyword;
            EXPECT_EQ(p.rows[i].artistNames, l.rows[i].artistNames) << c.keyword;
        }
        EXPECT_EQ(pg.searchAlbums(c.keyword, 100, 1).total, lite.searchAlbums(c.keyword, 100, 1).total)
            << c.keyword;
        EXPECT_EQ(pg.searchArtists(c.keyword, 100, 1).total, lite.searchArtists(c.keyword, 100, 1).total)
            << c.keyword;
    }
    // A later page, and one past the end.
    EXPECT_EQ(pg.searchTracks("a", 5, 2).rows.size(), lite.searchTracks("a", 5, 2).rows.size());
    EXPECT_TRUE(pg.searchTracks("ab%_c", 5, 9).rows.empty());
    EXPECT_EQ(pg.searchTracks("ab%_c", 5, 9).total, 3);
    EXPECT_EQ(pg.searchTracks("ab%_c", 2, 2).total, 3);
    EXPECT_EQ(pg.searchTracks("ab%_c", 2, 2).rows.size(), 1u);
}
