#pragma once
// What CatalogueStore needs of a database engine: connections with cached prepared
// statements, transactions, and a way to learn that someone else committed. One
// implementation per engine (SQLite file, PostgreSQL server); the store's queries are
// written once, in the SQL both understand, with numbered parameters (?1, ?2, ...).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace catalogue::sql {

// A prepared statement. Parameters are numbered from 1, result columns from 0; a NULL
// reads as 0 or "".
class Statement {
public:
    virtual ~Statement() = default;
    virtual void bind(int index, long long value) = 0;
    virtual void bind(int index, const std::string &value) = 0;
    // The next result row; false when there is none.
    virtual bool step() = 0;
    virtual long long integer(int column) const = 0;
    virtual std::string text(int column) const = 0;
    // Ready for the next execution with fresh parameters.
    virtual void reset() = 0;
};

// One connection, used by one thread at a time.
class Connection {
public:
    virtual ~Connection() = default;
    // The statement for this SQL, prepared on first use and kept with the connection.
    virtual Statement &statement(const std::string &sql) = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // True when something may have been committed by another connection since the last
    // call (and on the first call). Engines that learn of other commits another way
    // answer false.
    virtual bool othersCommitted() = 0;
    // False when the connection is broken or inside a transaction it cannot leave:
    // it is then closed instead of going back to the pool.
    virtual bool reusable() const = 0;
    // How often SQLite had to prepare a statement again (0 where that cannot happen).
    virtual long long reprepares() const = 0;
    // After many rows came at once (seeding): brings the planner's statistics and the
    // search index into the shape a steady catalogue has.
    virtual void settleAfterBulkWrite() {}
};

class Database {
public:
    virtual ~Database() = default;
    virtual std::unique_ptr<Connection> connect() = 0;
    // True when track names, artist names and album names have SQLite's trigram index
    // tracks_text, which a search must name to use; PostgreSQL's trigram indexes serve
    // the plain pattern match by themselves.
    virtual bool hasTrackTextTable() const { return false; }
};

// SQLite: the file is created if missing, with the schema.
std::unique_ptr<Database> openSqlite(const std::string &file);
// PostgreSQL at a libpq address ("postgresql://user@host:port/name"): the database is
// created if missing, its schema created or brought up to date, and, while it holds no
// catalogue yet, the catalogue of the SQLite file importFrom (if that exists) copied in.
// outsideCommit is called, from a thread of its own, whenever a commit elsewhere may have
// changed the catalogue.
std::unique_ptr<Database> openPostgres(const std::string &url, const std::string &importFrom,
                                       std::function<void()> outsideCommit);

// Call before anything else uses SQLite in the process; later calls do nothing.
void configureSqlite();

} // namespace catalogue::sql
