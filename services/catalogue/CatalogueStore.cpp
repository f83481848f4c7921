/*
 * Stores and serves a music catalogue, its charts, users, sign-in tokens, play lists and seeded
 * test records over an SQL backend that is either an SQLite file or PostgreSQL. A request borrows
 * a connection from a pool of idle ones, runs cached prepared statements on it and copies the
 * columns into plain row structs before giving it back. Changes go through one mutex and one
 * transaction each, and end by moving a shared generation number. dataVersion() returns that
 * number, so a caller can tell whether something it built from earlier reads may be out of date.
 */
#include "services/catalogue/CatalogueStore.h"

#include "services/catalogue/SqlBackend.h"
#include <sodium.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>

namespace catalogue {

namespace {

// Run at each createSchema() call, hence IF NOT EXISTS throughout. There are no foreign keys, so
// deleting a parent row leaves its children unless the code removes them too. Primary keys carry
// rules the queries rely on: (playlist_id, track_id) admits a track once per play list, while
// (topic_id, pos) lets a topic repeat one. In track_artists the artist comes first in the key
// because lookups go from artist to tracks. Artist and album names are copied into tracks, so
// searches need no join.
const char *const kSchema = R"SQL(
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS artists(id INTEGER PRIMARY KEY, name TEXT NOT NULL, english_name TEXT,
  area INTEGER NOT NULL DEFAULT 1, description TEXT);
CREATE TABLE IF NOT EXISTS albums(id INTEGER PRIMARY KEY, name TEXT NOT NULL, artist_ids TEXT,
  artist_names TEXT, release_date TEXT, description TEXT, hot INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS tracks(id INTEGER PRIMARY KEY, name TEXT NOT NULL, album_id INTEGER,
  album_name TEXT, artist_ids TEXT, artist_names TEXT, seconds INTEGER, track_no INTEGER,
  genre TEXT, language TEXT, release_date TEXT, audio TEXT);
CREATE INDEX IF NOT EXISTS tracks_album ON tracks(album_id, track_no);
CREATE TABLE IF NOT EXISTS track_artists(track_id INTEGER, artist_id INTEGER,
  PRIMARY KEY(artist_id, track_id));
CREATE TABLE IF NOT EXISTS topics(id INTEGER PRIMARY KEY, title TEXT, description TEXT, created TEXT);
CREATE TABLE IF NOT EXISTS topic_tracks(topic_id INTEGER, pos INTEGER, track_id INTEGER,
  PRIMARY KEY(topic_id, pos));
CREATE TABLE IF NOT EXISTS charts(chart TEXT, area INTEGER, pos INTEGER, track_id INTEGER,
  PRIMARY KEY(chart, area, pos));
CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL, pwhash TEXT NOT NULL,
  sex TEXT, birthday TEXT, email TEXT, address TEXT, disabled INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS tokens(token TEXT PRIMARY KEY, user_id INTEGER NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS playlists(id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL, title TEXT,
  description TEXT, created TEXT);
CREATE TABLE IF NOT EXISTS playlist_tracks(playlist_id INTEGER, pos INTEGER, track_id INTEGER,
  PRIMARY KEY(playlist_id, track_id));
CREATE TABLE IF NOT EXISTS collected_albums(user_id INTEGER, album_id INTEGER, pos INTEGER,
  PRIMARY KEY(user_id, album_id));
CREATE TABLE IF NOT EXISTS statistics(id INTEGER PRIMARY KEY, received TEXT, query TEXT);
)SQL";

// Track searches look for a part of a name anywhere in it, which no ordinary index
// helps with: a trigram index finds the few candidates of a keyword of three characters
// or more, kept in step with the tracks by triggers.
const char *const kTrackTextSchema = R"SQL(
CREATE VIRTUAL TABLE tracks_text USING fts5(name, artist_names, album_name,
  content='tracks', content_rowid='id', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS tracks_text_insert AFTER INSERT ON tracks BEGIN
  INSERT INTO tracks_text(rowid, name, artist_names, album_name)
    VALUES(new.id, new.name, new.artist_names, new.album_name);
END;
CREATE TRIGGER IF NOT EXISTS tracks_text_delete AFTER DELETE ON tracks BEGIN
  INSERT INTO tracks_text(tracks_text, rowid, name, artist_names, album_name)
    VALUES('delete', old.id, old.name, old.artist_names, old.album_name);
END;
CREATE TRIGGER IF NOT EXISTS tracks_text_update AFTER UPDATE ON tracks BEGIN
  INSERT INTO tracks_text(tracks_text, rowid, name, artist_names, album_name)
    VALUES('delete', old.id, old.name, old.artist_names, old.album_name);
  INSERT INTO tracks_text(rowid, name, artist_names, album_name)
    VALUES(new.id, new.name, new.artist_names, new.album_name);
END;
-- A file made before the index existed gets it filled once.
INSERT INTO tracks_text(tracks_text) VALUES('rebuild');
)SQL";

// Eleven columns, in the order readTrack() reads them as 0 to 10; searchTracks() appends a count
// and reads it as column 11. Adding a column here means changing both. The table must be aliased t
// in the query.
const char *const kTrackColumns =
    "t.id, t.name, t.album_id, t.album_name, t.artist_ids, t.artist_names, t.seconds, t.genre, "
    "t.language, t.release_date, t.audio";

// Whole seconds since the epoch, the unit of tokens.expires.
long long now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// UTC, unlike today() below, which gives the server's local date. The text runs from year to
// second with fixed widths, so it sorts in time order.
std::string utcNow()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Where seeded records go: far above the demo's identifiers.
const long long kSeedTrackBase = 900000000;
// Album of the seedTracks() records, and also the exclusive upper end of the range seedAlbums()
// clears and fills, so neither kind of seeding deletes the other's album.
const long long kSeedAlbum = 99999;
// First album of seedAlbums(). Up to 9999 albums fit from here before the numbers reach
// kSeedAlbum.
const long long kSeedAlbumBase = 90000;

// Characters (not bytes) of UTF-8 text.
size_t characters(const std::string &text)
{
    // A byte of the form 10xxxxxx continues a character, so only the other bytes are counted. "专辑"
    // is six bytes, four of them continuations, and gives 2.
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string today()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// "%keyword%" for LIKE, with the pattern characters of the keyword escaped.
std::string likePattern(const std::string &keyword)
{
    // The backslash works as an escape only because the queries say ESCAPE '\\'. A keyword 50%_a
    // becomes %50\%\_a%, which looks for those five characters literally. An empty keyword gives
    // %%, which matches any text that is not NULL.
    std::string out = "%";
    for (char c : keyword) {
        if (c == '%' || c == '_' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('%');
    return out;
}

} // namespace

namespace {

// A cached prepared statement of the leased connection, reset when it goes out of scope.
class Stmt {
public:
    // Keeps a reference into the connection, so a Stmt has to end before its lease does. Declaring
    // it inside the function passed to read() or write() ensures that.
    Stmt(sql::Connection &c, const std::string &sql) : m_st(c.statement(sql)) {}
    // The reset leaves the cached statement ready for its next user, and happens on early returns
    // and exceptions too. Copying is deleted because two copies would both reset the one
    // statement.
    ~Stmt() { m_st.reset(); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    // Returns the Stmt so that binds can be chained. Parameters count from 1, as in ?1, while the
    // columns of integer() and text() count from 0.
    Stmt &bind(int i, long long v)
    {
        m_st.bind(i, v);
        return *this;
    }
    Stmt &bind(int i, const std::string &v)
    {
        m_st.bind(i, v);
        return *this;
    }
    bool step() { return m_st.step(); }
    long long integer(int col) const { return m_st.integer(col); }
    std::string text(int col) const { return m_st.text(col); }

private:
    sql::Statement &m_st;
};

// c is the column at which the track's fields begin, for queries that would select something
// before them; the callers here leave it at 0.
TrackRow readTrack(const Stmt &s, int c = 0)
{
    TrackRow t;
    t.id = s.integer(c);
    t.name = s.text(c + 1);
    t.albumId = s.integer(c + 2);
    t.albumName = s.text(c + 3);
    t.artistIds = s.text(c + 4);
    t.artistNames = s.text(c + 5);
    t.seconds = static_cast<int>(s.integer(c + 6));
    t.genre = s.text(c + 7);
    t.language = s.text(c + 8);
    t.releaseDate = s.text(c + 9);
    t.audio = s.text(c + 10);
    return t;
}

const char *const kAlbumColumns = "a.id, a.name, a.artist_ids, a.artist_names, a.release_date, a.description";

// Fills the row by position, so kAlbumColumns, these indexes and the field order of AlbumRow have
// to change together. The same holds for readUser() and kUserColumns.
AlbumRow readAlbum(const Stmt &s)
{
    return AlbumRow{s.integer(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5)};
}

// The password hash is left out on purpose of the row: a UserRow handed around does not carry it,
// and checkPassword() fetches it by itself.
const char *const kUserColumns = "id, name, sex, birthday, email, address, disabled";

UserRow readUser(const Stmt &s)
{
    return UserRow{s.integer(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5), s.integer(6) != 0};
}

// Pages count from 1, and a page below 1 is treated as the first. With 20 per page, page 3 starts
// at offset 40.
int offsetOf(int perPage, int page)
{
    return (page < 1 ? 0 : page - 1) * perPage;
}

// Idle connections, one slot per cache line. A thread starts looking at a slot of its
// own, so threads that each take and give back one connection per request never meet on
// a lock or a line; any idle connection is taken when its own slot is empty.
class ConnectionPool {
public:
    explicit ConnectionPool(sql::Database &db) : m_db(db) {}
    // The slots own their connections through raw pointers, so whatever is still idle is deleted
    // here. A leased connection belongs to its Lease and must have come back or been closed before
    // the pool goes, since the Lease calls give() on it.
    ~ConnectionPool()
    {
        for (auto &slot : m_slots)
            delete slot.c.exchange(nullptr);
    }
    ConnectionPool(const ConnectionPool &) = delete;
    ConnectionPool &operator=(const ConnectionPool &) = delete;

    // The exchange empties the slot in the same step that reads it, so two threads cannot get the
    // same connection. Its acquire order pairs with the release in give(), which makes the
    // previous user's work on the connection visible here. With no idle connection in the 64
    // slots, a new one is opened, so the pool sets no limit on how many are open at once.
    std::unique_ptr<sql::Connection> take()
    {
        const size_t home = homeSlot();
        for (size_t i = 0; i < kSlots; ++i)
            if (sql::Connection *c =
                    m_slots[(home + i) % kSlots].c.exchange(nullptr, std::memory_order_acquire))
                return std::unique_ptr<sql::Connection>(c);
        return m_db.connect();
    }
    void give(std::unique_ptr<sql::Connection> c)
    {
        // A connection that reports itself unfit for reuse is closed by the unique_ptr as the
        // function returns, and the next take() that finds nothing opens a fresh one.
        if (!c || !c->reusable())
            return;
        const size_t home = homeSlot();
        for (size_t i = 0; i < kSlots; ++i) {
            // Set to null anew for each slot, because a failed exchange writes the pointer it
            // found into expected; carried over, it would make the next comparison look for that
            // pointer instead of an empty slot.
            sql::Connection *expected = nullptr;
            if (m_slots[(home + i) % kSlots].c.compare_exchange_strong(expected, c.get(),
                                                                       std::memory_order_release)) {
                // The slot owns the connection from the successful exchange on, and another thread
                // may already have taken it. Releasing only drops this pointer without touching
                // the object; without it the connection would be deleted while in use.
                c.release();
                return;
            }
        }
        // More connections than slots were open at once; this one closes.
    }
    // Visits the idle connections (nothing else may use the pool meanwhile).
    template <typename Fn> void forEachIdle(Fn &&fn)
    {
        for (auto &slot : m_slots)
            if (sql::Connection *c = slot.c.load())
                fn(*c);
    }

private:
    // Bounds the idle connections kept, not the open ones.
    static constexpr size_t kSlots = 64;
    static size_t homeSlot()
    {
        // Threads are numbered in the order they first come here and keep their slot for life. The
        // 65th thread gets slot 0 again and shares it with the first, which costs some contention
        // but stays correct.
        static std::atomic<size_t> next{0};
        thread_local const size_t home = next++ % kSlots;
        return home;
    }
    struct alignas(64) Slot {
        std::atomic<sql::Connection *> c{nullptr};
    };
    sql::Database &m_db;
    Slot m_slots[kSlots];
};

} // namespace

// The members depend on each other in declaration order: the pool refers to *db and so comes after
// it, which also makes implicit destruction, as when the constructor throws, close the connections
// first.
struct CatalogueStore::Impl {
    std::unique_ptr<sql::Database> db;
    std::unique_ptr<ConnectionPool> pool;
    // Orders the writers of this store object only; other processes on the same database are held
    // off by the database's own transactions.
    std::mutex writeMutex;
    // Moves with every commit that may have changed what was read: this store's own, and
    // others' as the engine tells of them.
    std::atomic<long long> generation{1};

    // Borrows a connection for one request.
    class Lease {
    public:
        explicit Lease(Impl &impl) : m_impl(impl), m_c(impl.pool->take()) {}
        ~Lease() { m_impl.pool->give(std::move(m_c)); }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        sql::Connection &operator*() { return *m_c; }

    private:
        Impl &m_impl;
        std::unique_ptr<sql::Connection> m_c;
    };

    // The result is returned by value, and the statements inside fn end before the lease does, so
    // nothing handed out refers to a connection that another thread may already be using. No
    // transaction is begun here.
    template <typename Fn> auto read(Fn &&fn)
    {
        Lease lease(*this);
        return fn(*lease);
    }

    // Writes go one at a time inside a transaction.
    template <typename Fn> auto write(Fn &&fn)
    {
        // Locals end in reverse order: the generation moves first, then the connection goes back,
        // then the mutex opens. So the number has already moved when the next writer starts. The
        // mutex is not recursive, so fn must not call another writing method of the store, or the
        // thread waits for itself.
        std::lock_guard lock(writeMutex);
        Lease lease(*this);
        sql::Connection &c = *lease;
        // Being a destructor, this runs on success and on failure alike. After a rollback the
        // number moves though nothing changed, which costs a caller a needless rebuild but cannot
        // leave it with old data.
        struct Bump {
            std::atomic<long long> &g;
            ~Bump() { g.fetch_add(1, std::memory_order_acq_rel); }
        } bump{generation};
        // Outside the try block, so a transaction that failed to begin is not rolled back.
        c.begin();
        try {
            // A void result cannot be held in a variable, so the two cases are split at compile
            // time. In both, fn has returned and its statements are reset before the commit runs,
            // and a commit that throws leads to the rollback as well.
            if constexpr (std::is_void_v<decltype(fn(c))>) {
                fn(c);
                c.commit();
            } else {
                auto r = fn(c);
                c.commit();
                return r;
            }
        } catch (...) {
            c.rollback();
            throw;
        }
    }
};

// An empty database name selects the SQLite file.
CatalogueStore::CatalogueStore(const std::filesystem::path &dbFile) : CatalogueStore(std::string(), dbFile) {}

CatalogueStore::CatalogueStore(const std::string &database, const std::filesystem::path &sqliteFile)
    : d(std::make_unique<Impl>())
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    // The name is matched by its prefix only. Anything else is refused with an exception rather
    // than taken as a file name, so a mistyped address does not quietly open an SQLite database.
    if (database.empty() || database == "sqlite") {
        d->db = sql::openSqlite(sqliteFile.string());
    } else if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0) {
        // The callback keeps a plain pointer to Impl. That holds because Impl lives on the heap at
        // a fixed address and owns the database that calls back, and the destructor drops the
        // database while the generation still exists.
        Impl *impl = d.get();
        d->db = sql::openPostgres(database, sqliteFile.string(),
                                  [impl] { impl->generation.fetch_add(1, std::memory_order_acq_rel); });
    } else {
        throw std::runtime_error("unknown database " + database +
                                 " (expected postgresql://... or none for the SQLite file)");
    }
    d->pool = std::make_unique<ConnectionPool>(*d->db);
    // One connection ready, and a first failure to connect seen here, not at a request.
    d->pool->give(d->db->connect());
}

CatalogueStore::~CatalogueStore()
{
    // Connections go before the database that made them.
    d->pool.reset();
    d->db.reset();
}

void CatalogueStore::createSchema(sqlite3 *db)
{
    // The message is allocated by SQLite, so it is copied into a string and freed before the
    // throw; throwing first would leak it.
    auto exec = [db](const char *sql) {
        char *err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error("schema: " + msg);
        }
    };
    exec(kSchema);
    // kTrackTextSchema ends with a full rebuild of the index and creates its table without IF NOT
    // EXISTS, so it must run once per file. The table's presence in sqlite_master is the sign that
    // it has.
    bool hasText = false;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name='tracks_text'", -1, &st, nullptr) ==
        SQLITE_OK) {
        hasText = sqlite3_step(st) == SQLITE_ROW;
        sqlite3_finalize(st);
    }
    if (!hasText) {
        // Two processes may open a new file together. BEGIN IMMEDIATE takes the write lock at
        // once, waiting up to 10 seconds for the other, and the transaction makes table, triggers
        // and filling appear together or not at all.
        sqlite3_busy_timeout(db, 10000);
        exec("BEGIN IMMEDIATE");
        try {
            exec(kTrackTextSchema);
            exec("COMMIT");
        } catch (...) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            // Another process made it meanwhile.
            if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name='tracks_text'", -1, &st,
                                   nullptr) == SQLITE_OK) {
                // The process that waited finds the table already there and its CREATE fails. That
                // error is swallowed only if this second look sees the table; any other failure is
                // thrown on.
                hasText = sqlite3_step(st) == SQLITE_ROW;
                sqlite3_finalize(st);
            }
            if (!hasText)
                throw;
        }
    }
}

std::string CatalogueStore::hashPassword(const std::string &password)
{
    // sodium_init() returns 1 when the library is already running, so calling it again is fine and
    // only a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    // The result is text that holds the salt and the limits along with the hash, so one column is
    // enough to verify against later. The salt is random: hashing the same password twice gives
    // different strings, which therefore cannot be compared directly.
    char out[crypto_pwhash_STRBYTES];
    // Interactive limits: a sign-in stays well under a second on a small machine.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return out;
}

std::optional<TrackRow> CatalogueStore::track(long long id)
{
    return d->read([&](sql::Connection &c) -> std::optional<TrackRow> {
        Stmt s(c, std::string("SELECT ") + kTrackColumns + " FROM tracks t WHERE t.id=?1");
        s.bind(1, id);
        if (s.step())
            return readTrack(s);
        return std::nullopt;
    });
}

std::optional<AlbumRow> CatalogueStore::album(long long id)
{
    return d->read([&](sql::Connection &c) -> std::optional<AlbumRow> {
        Stmt s(c, std::string("SELECT ") + kAlbumColumns + " FROM albums a WHERE a.id=?1");
        s.bind(1, id);
        if (s.step())
            return readAlbum(s);
        return std::nullopt;
    });
}

std::optional<ArtistRow> CatalogueStore::artist(long long id)
{
    return d->read([&](sql::Connection &c) -> std::optional<ArtistRow> {
        Stmt s(c, "SELECT id, name, english_name, description FROM artists WHERE id=?1");
        s.bind(1, id);
        if (s.step())
            return ArtistRow{s.integer(0), s.text(1), s.text(2), s.text(3)};
        return std::nullopt;
    });
}

// The index on (album_id, track_no) finds the tracks, and the id settles the order of equal track
// numbers. An unknown album gives an empty list, the same as an album without tracks.
std::vector<TrackRow> CatalogueStore::albumTracks(long long albumId)
{
    return d->read([&](sql::Connection &c) {
        Stmt s(c, std::string("SELECT ") + kTrackColumns +
                      " FROM tracks t WHERE t.album_id=?1 ORDER BY t.track_no, t.id");
        s.bind(1, albumId);
        std::vector<TrackRow> out;
        while (s.step())
            out.push_back(readTrack(s));
        return out;
    });
}

// The hot column is flag and rank in one: 0, the default, keeps an album off the list, and larger
// numbers come later.
std::vector<AlbumRow> CatalogueStore::hotAlbums()
{
    return d->read([&](sql::Connection &c) {
        Stmt s(c, std::string("SELECT ") + kAlbumColumns + " FROM albums a WHERE a.hot>0 ORDER BY a.hot");
        std::vector<AlbumRow> out;
        while (s.step())
            out.push_back(readAlbum(s));
        return out;
    });
}

Page<TrackRow> CatalogueStore::artistTracks(long long artistId, int perPage, int page)
{
    return d->read([&](sql::Connection &c) {
        Page<TrackRow> p;
        {
            Stmt s(c, "SELECT count(*) FROM track_artists WHERE artist_id=?1");
            s.bind(1, artistId);
            if (s.step())
                p.total = s.integer(0);
        }
        Stmt s(c, std::string("SELECT ") + kTrackColumns +
                      " FROM track_artists ta JOIN tracks t ON t.id=ta.track_id WHERE ta.artist_id=?1"
                      " ORDER BY t.id LIMIT ?2 OFFSET ?3");
        s.bind(1, artistId).bind(2, perPage).bind(3, offsetOf(perPage, page));
        while (s.step())
            p.rows.push_back(readTrack(s));
        return p;
    });
}

Page<TrackRow> CatalogueStore::searchTracks(const std::string &keyword, int perPage, int page)
{
    return d->read([&](sql::Connection &c) {
        Page<TrackRow> p;
        const std::string pattern = likePattern(keyword);
        // The brackets round the three ORs matter, because the indexed form appends an AND;
        // without them it would bind to the album name alone.
        static const std::string match =
            " FROM tracks t WHERE (t.name LIKE ?1 ESCAPE '\\' OR t.artist_names LIKE ?1 ESCAPE '\\'"
            " OR t.album_name LIKE ?1 ESCAPE '\\')";
        // The trigram index gives candidates (its case folding is wider than LIKE's); the
        // pattern then decides, so the answer is the same either way.
        static const std::string indexed = match + " AND t.id IN (SELECT rowid FROM tracks_text WHERE"
                                                   " tracks_text MATCH ?4)";
        // A trigram index holds pieces of three characters, so a shorter keyword would find
        // nothing in it and has to scan with LIKE. The two characters of "专辑" take the scan,
        // though they are six bytes.
        const bool useIndex = d->db->hasTrackTextTable() && characters(keyword) >= 3;
        const std::string &where = useIndex ? indexed : match;
        // Quoted, the keyword is one literal phrase to FTS5, so words such as OR and signs such as
        // * lose their meaning as operators. A quote inside is doubled: a"bc becomes "a""bc".
        std::string phrase;
        if (useIndex) {
            phrase = "\"";
            for (char ch : keyword) {
                if (ch == '"')
                    phrase.push_back('"');
                phrase.push_back(ch);
            }
            phrase.push_back('"');
        }
        // "t.id + 0": walking the tracks in identifier order until a page is full looks
        // cheap to a planner that cannot see how few tracks match, and reads them all
        // when few do; the matches are found first and sorted instead. The page carries
        // the number of all matches, so one search finds them once, not twice.
        const int offset = offsetOf(perPage, page);
        {
            Stmt s(c, std::string("SELECT ") + kTrackColumns + ", count(*) OVER ()" + where +
                          " ORDER BY t.id + 0 LIMIT ?2 OFFSET ?3");
            s.bind(1, pattern).bind(2, perPage).bind(3, offset);
            // The plain query has no ?4, so the phrase is bound only for the indexed one.
            if (useIndex)
                s.bind(4, phrase);
            // count(*) OVER () is worked out before LIMIT cuts the page, so each row carries the
            // same full total. With 45 matches and 20 per page, page 3 has 5 rows, each saying 45;
            // page 4 has no row to carry it and needs the count below.
            while (s.step()) {
                p.rows.push_back(readTrack(s));
                p.total = s.integer(11);
            }
        }
        // A page past the end (or an empty one) says nothing of the total.
        if (p.rows.empty() && (offset > 0 || perPage <= 0)) {
            // Shares the where text with the page query, so the phrase is still number 4 although
            // ?2 and ?3 do not occur here.
            Stmt s(c, "SELECT count(*)" + where);
            s.bind(1, pattern);
            if (useIndex)
                s.bind(4, phrase);
            if (s.step())
                p.total = s.integer(0);
        }
        return p;
    });
}

Page<AlbumRow> CatalogueStore::searchAlbums(const std::string &keyword, int perPage, int page)
{
    return d->read([&](sql::Connection &c) {
        Page<AlbumRow> p;
        const std::string pattern = likePattern(keyword);
        const std::string where =
            " FROM albums a WHERE a.name LIKE ?1 ESCAPE '\\' OR a.artist_names LIKE ?1 ESCAPE '\\'";
        {
            Stmt s(c, "SELECT count(*)" + where);
            s.bind(1, pattern);
            if (s.step())
                p.total = s.integer(0);
        }
        Stmt s(c, std::string("SELECT ") + kAlbumColumns + where + " ORDER BY a.id LIMIT ?2 OFFSET ?3");
        s.bind(1, pattern).bind(2, perPage).bind(3, offsetOf(perPage, page));
        while (s.step())
            p.rows.push_back(readAlbum(s));
        return p;
    });
}

// english_name may be NULL. Its LIKE is then NULL rather than true, and the artist can still be
// found by name.
Page<ArtistRow> CatalogueStore::searchArtists(const std::string &keyword, int perPage, int page)
{
    return d->read([&](sql::Connection &c) {
        Page<ArtistRow> p;
        const std::string pattern = likePattern(keyword);
        const std::string where =
            " FROM artists WHERE name LIKE ?1 ESCAPE '\\' OR english_name LIKE ?1 ESCAPE '\\'";
        {
            Stmt s(c, "SELECT count(*)" + where);
            s.bind(1, pattern);
            if (s.step())
                p.total = s.integer(0);
        }
        Stmt s(c, "SELECT id, name, english_name, description" + where + " ORDER BY id LIMIT ?2 OFFSET ?3");
        s.bind(1, pattern).bind(2, perPage).bind(3, offsetOf(perPage, page));
        while (s.step())
            p.rows.push_back(ArtistRow{s.integer(0), s.text(1), s.text(2), s.text(3)});
        return p;
    });
}

Page<TopicRow> CatalogueStore::topics(int perPage, int page)
{
    return d->read([&](sql::Connection &c) {
        Page<TopicRow> p;
        {
            Stmt s(c, "SELECT count(*) FROM topics");
            if (s.step())
                p.total = s.integer(0);
        }
        Stmt s(c, "SELECT id, title, description, created FROM topics ORDER BY id LIMIT ?1 OFFSET ?2");
        s.bind(1, perPage).bind(2, offsetOf(perPage, page));
        while (s.step())
            p.rows.push_back(TopicRow{s.integer(0), s.text(1), s.text(2), s.text(3)});
        return p;
    });
}

std::optional<TopicRow> CatalogueStore::topic(long long id)
{
    return d->read([&](sql::Connection &c) -> std::optional<TopicRow> {
        Stmt s(c, "SELECT id, title, description, created FROM topics WHERE id=?1");
        s.bind(1, id);
        if (s.step())
            return TopicRow{s.integer(0), s.text(1), s.text(2), s.text(3)};
        return std::nullopt;
    });
}

// Ordered by the stored position. A position whose track is not in the tracks table drops out of
// the join, so the list can be shorter than the topic's entries.
std::vector<TrackRow> CatalogueStore::topicTracks(long long topicId)
{
    return d->read([&](sql::Connection &c) {
        Stmt s(
            c,
            std::string("SELECT ") + kTrackColumns +
                " FROM topic_tracks x JOIN tracks t ON t.id=x.track_id WHERE x.topic_id=?1 ORDER BY x.pos");
        s.bind(1, topicId);
        std::vector<TrackRow> out;
        while (s.step())
            out.push_back(readTrack(s));
        return out;
    });
}

std::optional<std::vector<TrackRow>> CatalogueStore::chart(const std::string &chart, long long area)
{
    return d->read([&](sql::Connection &c) -> std::optional<std::vector<TrackRow>> {
        Stmt s(c, std::string("SELECT ") + kTrackColumns +
                      " FROM charts x JOIN tracks t ON t.id=x.track_id WHERE x.chart=?1 AND x.area=?2 ORDER "
                      "BY x.pos");
        s.bind(1, chart).bind(2, area);
        std::vector<TrackRow> out;
        while (s.step())
            out.push_back(readTrack(s));
        // A chart that does not exist and one without tracks look the same here, and both come
        // back as no value.
        if (out.empty())
            return std::nullopt;
        return out;
    });
}

// Disabled users are returned too, with their flag set; checkPassword() does not look at the flag
// either, so a caller that must refuse them has to test it.
std::optional<UserRow> CatalogueStore::userByName(const std::string &name)
{
    return d->read([&](sql::Connection &c) -> std::optional<UserRow> {
        Stmt s(c, std::string("SELECT ") + kUserColumns + " FROM users WHERE name=?1");
        s.bind(1, name);
        if (s.step())
            return readUser(s);
        return std::nullopt;
    });
}

std::optional<UserRow> CatalogueStore::userById(long long id)
{
    return d->read([&](sql::Connection &c) -> std::optional<UserRow> {
        Stmt s(c, std::string("SELECT ") + kUserColumns + " FROM users WHERE id=?1");
        s.bind(1, id);
        if (s.step())
            return readUser(s);
        return std::nullopt;
    });
}

// The name wins: for "42", a user of that name is returned before the user with id 42.
std::optional<UserRow> CatalogueStore::userByNameOrId(const std::string &text)
{
    if (auto u = userByName(text))
        return u;
    // At most 17 digits pass, which fit a long long, so std::stoll cannot throw. Signs and spaces
    // are refused by the digit test.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 18)
        return userById(std::stoll(text));
    return std::nullopt;
}

bool CatalogueStore::checkPassword(long long userId, const std::string &password)
{
    // Only the hash is read under the lease. The verification is slow by design and runs after the
    // connection has gone back, so sign-ins do not keep connections from other requests. An
    // unknown user gives an empty hash and so false.
    const std::string hash = d->read([&](sql::Connection &c) {
        Stmt s(c, "SELECT pwhash FROM users WHERE id=?1");
        s.bind(1, userId);
        return s.step() ? s.text(0) : std::string();
    });
    return !hash.empty() && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// The token is 16 random bytes written as 32 hexadecimal digits, made before write() so that the
// lock is held just for the SQL.
std::string CatalogueStore::createToken(long long userId, long long ttlSeconds)
{
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    // Two digits per byte and the closing zero, 33 in all, which sodium_bin2hex() requires.
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    const std::string token = hex;
    d->write([&](sql::Connection &c) {
        {
            // Old tokens are cleared whenever a new one is made, as no other step deletes them for
            // age. The test is the exact opposite of the one in tokenUser(): a token made at
            // second 1000 for 3600 seconds expires at 4600, works through 4600 and may be deleted
            // from 4601.
            Stmt s(c, "DELETE FROM tokens WHERE expires<?1");
            s.bind(1, now());
            s.step();
        }
        Stmt s(c, "INSERT INTO tokens(token, user_id, expires) VALUES(?1, ?2, ?3)");
        s.bind(1, token).bind(2, userId).bind(3, now() + ttlSeconds);
        s.step();
    });
    return token;
}

// An expired token counts as absent even while its row still waits for the next createToken() to
// delete it.
std::optional<long long> CatalogueStore::tokenUser(const std::string &token)
{
    return d->read([&](sql::Connection &c) -> std::optional<long long> {
        Stmt s(c, "SELECT user_id FROM tokens WHERE token=?1 AND expires>=?2");
        s.bind(1, token).bind(2, now());
        if (s.step())
            return s.integer(0);
        return std::nullopt;
    });
}

bool CatalogueStore::hasLiveToken(long long userId)
{
    return d->read([&](sql::Connection &c) {
        Stmt s(c, "SELECT 1 FROM tokens WHERE user_id=?1 AND expires>=?2 LIMIT 1");
        s.bind(1, userId).bind(2, now());
        return s.step();
    });
}

void CatalogueStore::dropToken(const std::string &token)
{
    d->write([&](sql::Connection &c) {
        Stmt s(c, "DELETE FROM tokens WHERE token=?1");
        s.bind(1, token);
        s.step();
    });
}

void CatalogueStore::expireAllTokens()
{
    d->write([&](sql::Connection &c) {
        Stmt s(c, "UPDATE tokens SET expires=?1");
        // One second in the past, because a token whose expiry equals the current second still
        // counts as live. The rows themselves stay until the next createToken().
        s.bind(1, now() - 1);
        s.step();
    });
}

namespace {
// After the list's own columns come the number of its entries and the album of its first track by
// position, which is NULL for an empty list. The text ends at the table name so that callers can
// append their own WHERE.
const char *const kPlayListSelect =
    "SELECT p.id, p.user_id, p.title, p.description, p.created,"
    " (SELECT count(*) FROM playlist_tracks x WHERE x.playlist_id=p.id),"
    " (SELECT t.album_id FROM playlist_tracks x JOIN tracks t ON t.id=x.track_id WHERE x.playlist_id=p.id"
    "  ORDER BY x.pos LIMIT 1) FROM playlists p";

PlayListRow readPlayList(const Stmt &s)
{
    return PlayListRow{s.integer(0), s.integer(1), s.text(2),
                       s.text(3),    s.text(4),    static_cast<int>(s.integer(5)),
                       s.integer(6)};
}
} // namespace

std::vector<PlayListRow> CatalogueStore::playLists(long long userId)
{
    return d->read([&](sql::Connection &c) {
        Stmt s(c, std::string(kPlayListSelect) + " WHERE p.user_id=?1 ORDER BY p.id");
        s.bind(1, userId);
        std::vector<PlayListRow> out;
        while (s.step())
            out.push_back(readPlayList(s));
        return out;
    });
}

std::optional<PlayListRow> CatalogueStore::playList(long long id)
{
    return d->read([&](sql::Connection &c) -> std::optional<PlayListRow> {
        Stmt s(c, std::string(kPlayListSelect) + " WHERE p.id=?1");
        s.bind(1, id);
        if (s.step())
            return readPlayList(s);
        return std::nullopt;
    });
}

long long CatalogueStore::addPlayList(long long userId, const std::string &title,
                                      const std::string &description)
{
    return d->write([&](sql::Connection &c) {
        // RETURNING hands back the new id from the insert itself, on both engines, with no second
        // query that could pick up another row.
        Stmt s(c, "INSERT INTO playlists(user_id, title, description, created) VALUES(?1, ?2, ?3, ?4)"
                  " RETURNING id");
        s.bind(1, userId).bind(2, title).bind(3, description).bind(4, today());
        if (!s.step())
            throw std::runtime_error("SQL: a new play list has no id");
        return s.integer(0);
    });
}

void CatalogueStore::modifyPlayList(long long id, const std::string &title, const std::string &description)
{
    d->write([&](sql::Connection &c) {
        Stmt s(c, "UPDATE playlists SET title=?2, description=?3 WHERE id=?1");
        s.bind(1, id).bind(2, title).bind(3, description);
        s.step();
    });
}

void CatalogueStore::deletePlayList(long long id)
{
    d->write([&](sql::Connection &c) {
        {
            // Entries and list go in one transaction, so no reader sees the list half deleted.
            // Without this first step the entries would stay behind under an id that no longer
            // exists.
            Stmt s(c, "DELETE FROM playlist_tracks WHERE playlist_id=?1");
            s.bind(1, id);
            s.step();
        }
        Stmt s(c, "DELETE FROM playlists WHERE id=?1");
        s.bind(1, id);
        s.step();
    });
}

void CatalogueStore::addPlayListTracks(long long playListId, const std::vector<long long> &trackIds)
{
    d->write([&](sql::Connection &c) {
        for (long long id : trackIds) {
            // New tracks go to the end, and the first in an empty list gets position 1. Adding 7,
            // 7, 9 to a list with positions 1 to 3 puts 7 at 4, skips the second 7 on the primary
            // key and puts 9 at 5. A track already in the list keeps its old place.
            Stmt s(c, "INSERT INTO playlist_tracks(playlist_id, pos, track_id) VALUES(?1,"
                      " (SELECT coalesce(max(pos), 0) + 1 FROM playlist_tracks WHERE playlist_id=?1), ?2)"
                      " ON CONFLICT DO NOTHING");
            s.bind(1, playListId).bind(2, id);
            s.step();
        }
    });
}

// The remaining positions are not closed up: removing the second of three leaves 1 and 3. Only
// their order is used, so gaps do no harm. Tracks that are not in the list are passed over.
void CatalogueStore::removePlayListTracks(long long playListId, const std::vector<long long> &trackIds)
{
    d->write([&](sql::Connection &c) {
        for (long long id : trackIds) {
            Stmt s(c, "DELETE FROM playlist_tracks WHERE playlist_id=?1 AND track_id=?2");
            s.bind(1, playListId).bind(2, id);
            s.step();
        }
    });
}

std::vector<TrackRow> CatalogueStore::playListTracks(long long playListId)
{
    return d->read([&](sql::Connection &c) {
        Stmt s(c, std::string("SELECT ") + kTrackColumns +
                      " FROM playlist_tracks x JOIN tracks t ON t.id=x.track_id WHERE x.playlist_id=?1 ORDER "
                      "BY x.pos");
        s.bind(1, playListId);
        std::vector<TrackRow> out;
        while (s.step())
            out.push_back(readTrack(s));
        return out;
    });
}

std::vector<AlbumRow> CatalogueStore::collectedAlbums(long long userId)
{
    return d->read([&](sql::Connection &c) {
        Stmt s(c, std::string("SELECT ") + kAlbumColumns +
                      " FROM collected_albums x JOIN albums a ON a.id=x.album_id WHERE x.user_id=?1 ORDER BY "
                      "x.pos");
        s.bind(1, userId);
        std::vector<AlbumRow> out;
        while (s.step())
            out.push_back(readAlbum(s));
        return out;
    });
}

// Works as addPlayListTracks() does, with positions counted per user: an album collected before
// keeps its place and new ones follow the highest position.
void CatalogueStore::addCollectedAlbums(long long userId, const std::vector<long long> &albumIds)
{
    d->write([&](sql::Connection &c) {
        for (long long id : albumIds) {
            Stmt s(c, "INSERT INTO collected_albums(user_id, album_id, pos) VALUES(?1, ?2,"
                      " (SELECT coalesce(max(pos), 0) + 1 FROM collected_albums WHERE user_id=?1))"
                      " ON CONFLICT DO NOTHING");
            s.bind(1, userId).bind(2, id);
            s.step();
        }
    });
}

void CatalogueStore::removeCollectedAlbums(long long userId, const std::vector<long long> &albumIds)
{
    d->write([&](sql::Connection &c) {
        for (long long id : albumIds) {
            Stmt s(c, "DELETE FROM collected_albums WHERE user_id=?1 AND album_id=?2");
            s.bind(1, userId).bind(2, id);
            s.step();
        }
    });
}

// Goes through write(), so each recorded query takes the write lock and moves the generation, like
// a change to the catalogue itself.
void CatalogueStore::recordStatistics(const std::string &query)
{
    d->write([&](sql::Connection &c) {
        Stmt s(c, "INSERT INTO statistics(received, query) VALUES(?1, ?2)");
        s.bind(1, utcNow()).bind(2, query);
        s.step();
    });
}

std::vector<std::string> CatalogueStore::statistics()
{
    return d->read([&](sql::Connection &c) {
        Stmt s(c, "SELECT query FROM statistics ORDER BY id");
        std::vector<std::string> out;
        while (s.step())
            out.push_back(s.text(0));
        return out;
    });
}

// Compare the result for equality only. It can rise by more than one for a single commit, since
// each connection that notices the commit moves it again.
long long CatalogueStore::dataVersion()
{
    // Each connection learns on its own of commits made through others; the first look
    // of any connection after a commit moves the shared number, and a request always
    // looks through the connection it reads with next, so no request can be handed
    // what was built before a commit it follows. No lock is shared between requests.
    d->read([&](sql::Connection &c) {
        if (c.othersCommitted())
            d->generation.fetch_add(1, std::memory_order_acq_rel);
    });
    return d->generation.load(std::memory_order_acquire);
}

// Sums over the connections idle at this moment; those out on a lease or already closed are not
// counted.
long long CatalogueStore::statementReprepares()
{
    long long n = 0;
    d->pool->forEachIdle([&](sql::Connection &c) { n += c.reprepares(); });
    return n;
}

void CatalogueStore::seedTracks(int count, const std::string &keyword)
{
    d->write([&](sql::Connection &c) {
        // Idempotent: seeding again replaces the earlier seed.
        {
            // Reaches seedTracks() records alone, as those of seedAlbums() have ids below
            // kSeedTrackBase. The delete trigger of the SQLite text index removes them there as
            // well.
            Stmt s(c, "DELETE FROM tracks WHERE id>=?1");
            s.bind(1, kSeedTrackBase);
            s.step();
        }
        {
            Stmt s(c, "DELETE FROM albums WHERE id=?1");
            s.bind(1, kSeedAlbum);
            s.step();
        }
        // An album of their own, so the demo albums keep their size.
        {
            Stmt s(
                c,
                "INSERT INTO albums(id, name, artist_ids, artist_names, release_date, description)"
                " SELECT ?1, ?2, artist_ids, artist_names, release_date, '' FROM albums ORDER BY id LIMIT 1");
            s.bind(1, kSeedAlbum).bind(2, keyword + "专辑");
            s.step();
        }
        for (int i = 0; i < count; ++i) {
            // Each seed copies artists, length, genre and audio from the track with the lowest id;
            // with no track to copy, nothing is inserted. A count of 3 and keyword x give ids
            // 900000000 to 900000002, named "x 1" to "x 3".
            Stmt s(c, "INSERT INTO tracks(id, name, album_id, album_name, artist_ids, artist_names, seconds,"
                      " track_no, genre, language, release_date, audio)"
                      " SELECT ?1, ?2, ?3, ?4, artist_ids, artist_names, seconds, ?5, genre, language,"
                      " release_date, audio FROM tracks ORDER BY id LIMIT 1");
            s.bind(1, kSeedTrackBase + i)
                .bind(2, keyword + " " + std::to_string(i + 1))
                .bind(3, kSeedAlbum)
                .bind(4, keyword + "专辑")
                .bind(5, i + 1);
            s.step();
        }
    });
    // Runs after write() has returned, so the seed is already committed.
    d->read([](sql::Connection &c) { c.settleAfterBulkWrite(); });
}

std::string CatalogueStore::seedWord(int n)
{
    // Six letters after "q", scattered over the alphabet like real words (n times a
    // number prime to 26^6 is a different word for every n): every word its own search,
    // and their three-letter pieces as varied as a trigram index meets in names.
    const long long space = 308915776; // 26^6
    // n must not be negative, or the remainders would be too and fall outside the letters. The
    // digits in base 26 are written lowest first: n = 0 gives 4711, digits 5, 25, 6, 0, 0, 0, so
    // "qfzgaaa"; n = 1 gives 1004714 and "qwgefca".
    long long v = (static_cast<long long>(n) * 1000003 + 4711) % space;
    std::string w = "q";
    for (int i = 0; i < 6; ++i, v /= 26)
        w.push_back(static_cast<char>('a' + v % 26));
    return w;
}

void CatalogueStore::seedAlbums(int count, int tracksEach)
{
    d->write([&](sql::Connection &c) {
        // Both deletes use the range from 90000 up to but not including 99999. Tracks are found by
        // their album, so a smaller new seed also clears what a larger earlier one left.
        for (const char *sql : {"DELETE FROM tracks WHERE album_id>=?1 AND album_id<?2",
                                "DELETE FROM albums WHERE id>=?1 AND id<?2"}) {
            Stmt s(c, sql);
            s.bind(1, kSeedAlbumBase).bind(2, kSeedAlbum);
            s.step();
        }
        for (int a = 0; a < count; ++a) {
            const long long album = kSeedAlbumBase + a;
            const std::string word = seedWord(a);
            {
                // Sources are limited to ids below the seed range, so seeds are not copied from
                // seeds. The first 16 albums take turns: album 17 of the seed copies the same one
                // as album 1. If there are fewer, the turns that point past the end insert no
                // album.
                Stmt s(c, "INSERT INTO albums(id, name, artist_ids, artist_names, release_date, description)"
                          " SELECT ?1, ?2, artist_ids, artist_names, release_date, description FROM albums"
                          " WHERE id<?3 ORDER BY id LIMIT 1 OFFSET ?4");
                s.bind(1, album).bind(2, "Album " + word).bind(3, kSeedAlbumBase).bind(4, a % 16);
                s.step();
            }
            for (int t = 0; t < tracksEach; ++t) {
                Stmt s(c,
                       "INSERT INTO tracks(id, name, album_id, album_name, artist_ids, artist_names, seconds,"
                       " track_no, genre, language, release_date, audio)"
                       " SELECT ?1, ?2, ?3, ?4, artist_ids, artist_names, seconds, ?5, genre, language,"
                       " release_date, audio FROM tracks WHERE id<?6 ORDER BY id LIMIT 1 OFFSET ?7");
                // Ids leave room for 100 tracks per album, so tracksEach must not exceed 100 or
                // neighbouring albums collide. Album 90002 with t = 5 gives 90000000 + 9000200 + 5
                // = 99000205, which lies above the source limit of 90000000 and below the
                // seedTracks() range.
                s.bind(1, kSeedTrackBase / 10 + album * 100 + t)
                    .bind(2, word + " song " + std::to_string(t + 1))
                    .bind(3, album)
                    .bind(4, "Album " + word)
                    .bind(5, t + 1)
                    .bind(6, kSeedTrackBase / 10)
                    .bind(7, (a * tracksEach + t) % 64);
                s.step();
            }
        }
    });
    d->read([](sql::Connection &c) { c.settleAfterBulkWrite(); });
}

} // namespace catalogue
