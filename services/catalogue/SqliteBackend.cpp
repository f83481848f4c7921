#include "services/catalogue/CatalogueStore.h"
#include "services/catalogue/SqlBackend.h"

#include <sqlite3.h>

#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace catalogue::sql {

void configureSqlite()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Memory statistics take one process-wide mutex on every allocation, which every
        // worker thread then queues on. Each connection is used by one thread at a time,
        // so the library's own connection mutexes are not needed either. Both only take
        // effect before SQLite initialises; later they fail harmlessly.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
        sqlite3_initialize();
    });
}

namespace {

class SqliteStatement final : public Statement {
public:
    explicit SqliteStatement(sqlite3_stmt *st) : m_st(st) {}
    ~SqliteStatement() override { sqlite3_finalize(m_st); }

    void bind(int index, long long value) override { sqlite3_bind_int64(m_st, index, value); }
    void bind(int index, const std::string &value) override
    {
        sqlite3_bind_text(m_st, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    bool step() override
    {
        const int rc = sqlite3_step(m_st);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw std::runtime_error(std::string("SQL step: ") + sqlite3_errmsg(sqlite3_db_handle(m_st)));
    }
    long long integer(int column) const override { return sqlite3_column_int64(m_st, column); }
    std::string text(int column) const override
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_st, column));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(m_st, column))) : std::string();
    }
    void reset() override
    {
        sqlite3_reset(m_st);
        sqlite3_clear_bindings(m_st);
    }
    long long reprepares() const { return sqlite3_stmt_status(m_st, SQLITE_STMTSTATUS_REPREPARE, 0); }

private:
    sqlite3_stmt *m_st;
};

class SqliteConnection final : public Connection {
public:
    explicit SqliteConnection(const std::string &file)
    {
        if (sqlite3_open_v2(file.c_str(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            throw std::runtime_error("cannot open " + file);
        }
        sqlite3_busy_timeout(m_db, 10000);
        // A pattern bound to LIKE would otherwise make the planner tie the plan to the
        // bound value, and SQLite prepares the statement again at every new keyword.
        // Plans here never depend on a value.
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
    }
    ~SqliteConnection() override
    {
        m_statements.clear();
        sqlite3_close(m_db);
    }

    Statement &statement(const std::string &sql) override
    {
        auto it = m_statements.find(sql);
        if (it != m_statements.end())
            return *it->second;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQL: ") + sqlite3_errmsg(m_db) + " in " + sql);
        return *m_statements.emplace(sql, std::make_unique<SqliteStatement>(st)).first->second;
    }
    void begin() override { exec("BEGIN IMMEDIATE"); }
    void commit() override { exec("COMMIT"); }
    void rollback() override { sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr); }

    bool othersCommitted() override
    {
        // data_version of a connection moves with every commit made through any other
        // connection to the file, in this process or another; never with its own.
        Statement &s = statement("PRAGMA data_version");
        const bool row = s.step();
        const long long version = row ? s.integer(0) : -1;
        s.reset();
        const bool changed = version != m_dataVersion;
        m_dataVersion = version;
        return changed || !row;
    }
    bool reusable() const override { return sqlite3_get_autocommit(m_db) != 0; }
    // Thousands of rows written in one go leave the trigram index in hundreds of pieces
    // that every search looks through; merged into one, a search costs half as much.
    void settleAfterBulkWrite() override { exec("INSERT INTO tracks_text(tracks_text) VALUES('optimize')"); }
    long long reprepares() const override
    {
        long long n = 0;
        for (const auto &[sql, st] : m_statements)
            n += st->reprepares();
        return n;
    }

    sqlite3 *handle() const { return m_db; }

private:
    void exec(const char *sql)
    {
        char *err = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errmsg(m_db);
            sqlite3_free(err);
            throw std::runtime_error(std::string(sql) + ": " + msg);
        }
    }

    sqlite3 *m_db = nullptr;
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> m_statements;
    long long m_dataVersion = -1;
};

class SqliteDatabase final : public Database {
public:
    explicit SqliteDatabase(std::string file) : m_file(std::move(file))
    {
        SqliteConnection first(m_file);
        CatalogueStore::createSchema(first.handle());
    }
    std::unique_ptr<Connection> connect() override { return std::make_unique<SqliteConnection>(m_file); }
    bool hasTrackTextTable() const override { return true; }

private:
    std::string m_file;
};

} // namespace

std::unique_ptr<Database> openSqlite(const std::string &file)
{
    configureSqlite();
    return std::make_unique<SqliteDatabase>(file);
}

} // namespace catalogue::sql
