/*
 * Keeps a SQLite table of peers and one of the track ids each holds, and answers HTTP requests
 * that register, renew, withdraw and look up. A request passes a route to a handler in Impl, which
 * checks its input before taking the database lock and then works through statements prepared once
 * at start. Lookups try a cache first, under a lock of its own; registering and withdrawing empty
 * it after their commit. Where both locks are needed, the database lock is taken first. Callers
 * bind, then run, and stop from another thread; run returns after the connections are closed.
 */
#include "services/peer/PeerDirectory.h"

#include "services/http/HttpFront.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace peerdir {

namespace {

// Steady time, for measuring the gap between sweeps: setting the system clock neither delays nor
// hastens them. Its values mean nothing to another process, so they must not be stored in the
// file.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wall-clock time: registrations are kept in a file that outlives the process.
long long wallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

using Hash = std::array<unsigned char, crypto_generichash_BYTES>;

// The secret is a random token of the installation, not a password a person chose: a
// plain keyed-free hash keeps it out of the file without a slow password hash per renewal.
Hash hashOf(const std::string &secret)
{
    Hash h{};
    // The null key and zero key length select the unkeyed hash, so the same secret gives the same
    // bytes after a restart and can be compared with the stored ones.
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char *>(secret.data()),
                       secret.size(), nullptr, 0);
    return h;
}

// "::ffff:10.0.0.1" is an IPv4 peer on a dual-stack socket; the stores carry IPv4 text.
std::string plainAddress(const std::string &remote)
{
    // The dot is required so that only the dotted form is cut; "::ffff:a00:1" stays as it is. One
    // host seen in both the plain and the mapped dotted form then counts as one address towards
    // maxPerAddress.
    static constexpr std::string_view mapped = "::ffff:";
    if (remote.size() > mapped.size() && remote.compare(0, mapped.size(), mapped) == 0 &&
        remote.find('.') != std::string::npos)
        return remote.substr(mapped.size());
    return remote;
}

bool validId(const std::string &id)
{
    if (id.empty() || id.size() > 64)
        return false;
    // The parameter is unsigned char because isalnum is undefined for negative values, which a
    // plain char above 0x7f can be.
    return std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '{' || c == '}';
    });
}

// Length is counted in bytes. Spaces, control characters and DEL are refused, so an id cannot
// break the one-id-a-line body, while bytes from 0x80 up pass and UTF-8 ids work. Registration and
// lookup share this check and the same limit, so an id that was accepted can also be asked for.
bool validTrackId(std::string_view rid, size_t most)
{
    if (rid.empty() || rid.size() > most)
        return false;
    return std::all_of(rid.begin(), rid.end(), [](unsigned char c) { return c > ' ' && c != 0x7f; });
}

// Owns one prepared statement for the life of the connection, so its SQL is compiled once. Copying
// is disabled because two owners would finalize the same handle. It has to be destroyed before the
// connection is closed.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("peer directory: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(m_st); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    sqlite3_stmt *get()
    {
        // Call get() before each use: SQLite refuses new bindings on a statement that has been
        // stepped and not reset. Clearing also drops pointers bound with SQLITE_STATIC in an
        // earlier request, whose strings are gone by now.
        sqlite3_reset(m_st);
        sqlite3_clear_bindings(m_st);
        return m_st;
    }

private:
    sqlite3_stmt *m_st = nullptr;
};

void text(httplib::Response &res, int status, const std::string &body)
{
    res.status = status;
    res.set_content(body, "text/plain");
}

} // namespace

struct PeerDirectory::Impl {
    // Declared before http, and must stay so: members are built in declaration order and http is
    // constructed from these options.
    DirectoryOptions options;
    service::HttpFront http;
    sqlite3 *db = nullptr;
    std::mutex lock; // one connection, used by one worker at a time
    std::unique_ptr<Statement> find, insertPeer, updatePeer, dropTracks, addTrack, countAtAddress, renew,
        withdrawPeer, holders, sweepTracks, sweepPeers;
    // The nowMs() time of the last sweep; read and written only with `lock` held.
    long long lastSweep = 0;
    int port = -1;

    // Finished lookup answers. Lookups far outnumber registrations, and one answer is the
    // same for everybody until a registration changes or one of its entries expires: an
    // entry is good until then. Every change empties the cache.
    struct Cached {
        std::string answer;
        long long validUntil = 0; // wall-clock ms: the earliest expiry among its holders
    };
    // Shared by lookups that read the cache, exclusive for storing and emptying. A thread that
    // needs `lock` as well takes that one first; the reverse order could deadlock.
    std::shared_mutex cacheLock;
    std::unordered_map<std::string, Cached> cache;
    // Bounds memory when many different ids are asked for, including ids nobody holds. On reaching
    // it the whole cache is dropped rather than single entries chosen for removal.
    static constexpr size_t kCacheEntries = 100000;
    // Called after COMMIT with `lock` still held. Emptying before the commit, or after releasing
    // the lock, would let a lookup serve or store an answer that the change has made stale.
    void forget()
    {
        std::unique_lock guard(cacheLock);
        cache.clear();
    }

    static service::ConnectionLimits limitsFor(const DirectoryOptions &o)
    {
        service::ConnectionLimits limits;
        limits.workers = static_cast<size_t>(std::max(1, o.threads));
        // Room for the most tracks one registration keeps, one a line, and no more: a
        // larger body is refused before it is read.
        limits.bodyBytes = o.maxTracks * (o.maxTrackIdBytes + 2) + 4096;
        return limits;
    }

    explicit Impl(DirectoryOptions o) : options(std::move(o)), http(limitsFor(options))
    {
        // A negative result is a failure; 1 only means the library was already initialised, which
        // is fine.
        if (sodium_init() < 0)
            throw std::runtime_error("peer directory: libsodium does not start");
        // SQLite usually hands back a handle even when opening fails. The message is copied from
        // it first, then it is closed here, because a constructor that throws never reaches the
        // destructor. The handle is null only when memory ran out, and closing null does nothing.
        if (sqlite3_open(options.databaseFile.c_str(), &db) != SQLITE_OK) {
            const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
            sqlite3_close(db);
            throw std::runtime_error("peer directory: " + options.databaseFile + ": " + why);
        }
        // Another process holding the file's lock is waited for up to 10 seconds before a
        // statement fails as busy.
        sqlite3_busy_timeout(db, 10000);
        // In WAL mode readers in other processes do not block this writer, nor it them. With
        // synchronous=NORMAL a power cut may lose the latest commits but does not corrupt the
        // file.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        // AUTOINCREMENT keeps a pid from being given out again after its row is deleted, so a pid
        // in an older lookup answer never comes to mean another peer.
        exec("CREATE TABLE IF NOT EXISTS peers("
             " pid INTEGER PRIMARY KEY AUTOINCREMENT, peer_id TEXT NOT NULL UNIQUE, secret BLOB NOT NULL,"
             " address TEXT NOT NULL, port INTEGER NOT NULL, expires INTEGER NOT NULL)");
        exec("CREATE INDEX IF NOT EXISTS peers_address ON peers(address)");
        exec("CREATE INDEX IF NOT EXISTS peers_expires ON peers(expires)");
        // The key starts with rid, so a lookup reads one contiguous range of the table. The index
        // on pid serves the opposite direction: dropping the tracks of one peer.
        exec("CREATE TABLE IF NOT EXISTS holds(rid TEXT NOT NULL, pid INTEGER NOT NULL,"
             " PRIMARY KEY(rid, pid)) WITHOUT ROWID");
        exec("CREATE INDEX IF NOT EXISTS holds_pid ON holds(pid)");
        find = std::make_unique<Statement>(db, "SELECT pid, secret, expires FROM peers WHERE peer_id=?");
        insertPeer = std::make_unique<Statement>(
            db, "INSERT INTO peers(peer_id, secret, address, port, expires) VALUES(?,?,?,?,?)");
        updatePeer = std::make_unique<Statement>(
            db, "UPDATE peers SET secret=?, address=?, port=?, expires=? WHERE pid=?");
        dropTracks = std::make_unique<Statement>(db, "DELETE FROM holds WHERE pid=?");
        addTrack = std::make_unique<Statement>(db, "INSERT OR IGNORE INTO holds(rid, pid) VALUES(?,?)");
        countAtAddress = std::make_unique<Statement>(
            db, "SELECT count(*) FROM peers WHERE address=? AND expires>? AND peer_id<>?");
        renew = std::make_unique<Statement>(db, "UPDATE peers SET expires=? WHERE pid=?");
        withdrawPeer = std::make_unique<Statement>(db, "DELETE FROM peers WHERE pid=?");
        // Expired rows that no sweep has removed yet are filtered out here. When there are more
        // holders than the limit, those with the latest expiry are listed.
        holders = std::make_unique<Statement>(db, "SELECT p.pid, p.address, p.port, p.expires FROM holds h"
                                                  " JOIN peers p ON p.pid=h.pid"
                                                  " WHERE h.rid=? AND p.expires>?"
                                                  " ORDER BY p.expires DESC LIMIT ?");
        sweepTracks = std::make_unique<Statement>(
            db, "DELETE FROM holds WHERE pid IN (SELECT pid FROM peers WHERE expires<=?)");
        sweepPeers = std::make_unique<Statement>(db, "DELETE FROM peers WHERE expires<=?");
    }

    // The statements go first, because sqlite3_close refuses a connection that still has
    // unfinalized ones. This body runs before the http member is destroyed, so no handler may
    // still be running; PeerDirectory::run sees to that by closing the connections before it
    // returns.
    ~Impl()
    {
        find.reset(), insertPeer.reset(), updatePeer.reset(), dropTracks.reset(), addTrack.reset();
        countAtAddress.reset(), renew.reset(), withdrawPeer.reset(), holders.reset();
        sweepTracks.reset(), sweepPeers.reset();
        sqlite3_close(db);
    }

    // For SQL without parameters. SQLite allocates the error text, so it is copied and freed
    // before the throw.
    void exec(const char *sql)
    {
        char *err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string why = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(std::string("peer directory: ") + why);
        }
    }

    // True only when a row is ready. The end of the results and an error both give false, so a
    // caller that must tell them apart calls sqlite3_step itself, as the insert of a new peer
    // does.
    static bool step(sqlite3_stmt *st) { return sqlite3_step(st) == SQLITE_ROW; }

    // Expired registrations go at most once a second, so a stream of requests does not
    // pay for a sweep each.
    void sweep(long long now)
    {
        if (nowMs() - lastSweep < 1000)
            return;
        lastSweep = nowMs();
        // Tracks before peers: the first statement finds its rows through the expired peers, and
        // deleting those first would leave their tracks behind for good. The cache need not be
        // emptied, since an answer stops being used at the earliest expiry among its holders.
        for (Statement *s : {sweepTracks.get(), sweepPeers.get()}) {
            sqlite3_stmt *st = s->get();
            sqlite3_bind_int64(st, 1, now);
            sqlite3_step(st);
        }
    }

    struct Found {
        long long pid = 0;
        Hash secret{};
        long long expires = 0;
    };
    // Needs `lock` held. It also returns an expired row that has not been swept, so callers
    // compare `expires` with their own time.
    std::optional<Found> lookup(const std::string &id)
    {
        sqlite3_stmt *st = find->get();
        sqlite3_bind_text(st, 1, id.data(), int(id.size()), SQLITE_STATIC);
        if (!step(st))
            return std::nullopt;
        Found f;
        f.pid = sqlite3_column_int64(st, 0);
        const void *blob = sqlite3_column_blob(st, 1);
        // The length is checked before copying, so a blob of another size is never read past its
        // end.
        if (blob && size_t(sqlite3_column_bytes(st, 1)) == f.secret.size())
            std::copy_n(static_cast<const unsigned char *>(blob), f.secret.size(), f.secret.begin());
        f.expires = sqlite3_column_int64(st, 2);
        return f;
    }

    // The request's peer id and secret, or an answer saying what is wrong.
    bool identify(const httplib::Request &req, httplib::Response &res, std::string &id, std::string &secret)
    {
        id = req.get_param_value("id");
        secret = req.get_header_value("X-Peer-Secret");
        if (!validId(id)) {
            text(res, 400, "bad peer id\n");
            return false;
        }
        if (secret.size() < 16 || secret.size() > 256) {
            text(res, 400, "a secret of 16 to 256 characters is needed\n");
            return false;
        }
        return true;
    }

    // Creates a registration or replaces it whole: address, port, secret and track list all come
    // from this request. Parsing and hashing happen before the lock is taken, to keep others
    // waiting less. The database work is one transaction, so a failure leaves the earlier
    // registration as it was.
    void registerPeer(const httplib::Request &req, httplib::Response &res)
    {
        std::string id, secret;
        if (!identify(req, res, id, secret))
            return;
        const std::string portText = req.get_param_value("port");
        char *end = nullptr;
        const long port = std::strtol(portText.c_str(), &end, 10);
        if (portText.empty() || *end || port < 1 || port > 65535)
            return text(res, 400, "bad port\n");
        const std::string address = plainAddress(req.remote_addr);
        const Hash hash = hashOf(secret);

        std::lock_guard guard(lock);
        const long long now = wallMs();
        sweep(now);
        // Takes the write lock at once, so the checks below and the writes that rest on them see
        // the same state even if another process uses the file. It stands outside the try because
        // a begin that failed leaves nothing to roll back.
        exec("BEGIN IMMEDIATE");
        try {
            long long pid = 0;
            const auto found = lookup(id);
            // The secret guards a registration only while it is live. Once expired, the id may be
            // registered with a new secret, and if its row is still there it is reused with its
            // pid. The comparison takes the same time wherever the hashes differ.
            if (found && found->expires > now &&
                sodium_memcmp(found->secret.data(), hash.data(), hash.size()) != 0) {
                exec("ROLLBACK");
                return text(res, 403, "this peer id is registered with another secret\n");
            }
            {
                // The peer's own id is left out of the count, so a full address can still refresh
                // its registrations. With a limit of 64, 63 others plus this one pass, while 64
                // others give 429.
                sqlite3_stmt *st = countAtAddress->get();
                sqlite3_bind_text(st, 1, address.data(), int(address.size()), SQLITE_STATIC);
                sqlite3_bind_int64(st, 2, now);
                sqlite3_bind_text(st, 3, id.data(), int(id.size()), SQLITE_STATIC);
                if (step(st) && size_t(sqlite3_column_int64(st, 0)) >= options.maxPerAddress) {
                    sqlite3_reset(st);
                    exec("ROLLBACK");
                    return text(res, 429, "too many installations registered from this address\n");
                }
            }
            const long long expires = now + options.ttlMs;
            if (found) {
                pid = found->pid;
                sqlite3_stmt *st = updatePeer->get();
                sqlite3_bind_blob(st, 1, hash.data(), int(hash.size()), SQLITE_STATIC);
                sqlite3_bind_text(st, 2, address.data(), int(address.size()), SQLITE_STATIC);
                sqlite3_bind_int(st, 3, int(port));
                sqlite3_bind_int64(st, 4, expires);
                sqlite3_bind_int64(st, 5, pid);
                sqlite3_step(st);
                // The body is the complete new list, not an addition, so the old tracks go before
                // the new ones are written.
                sqlite3_stmt *drop = dropTracks->get();
                sqlite3_bind_int64(drop, 1, pid);
                sqlite3_step(drop);
            } else {
                sqlite3_stmt *st = insertPeer->get();
                sqlite3_bind_text(st, 1, id.data(), int(id.size()), SQLITE_STATIC);
                sqlite3_bind_blob(st, 2, hash.data(), int(hash.size()), SQLITE_STATIC);
                sqlite3_bind_text(st, 3, address.data(), int(address.size()), SQLITE_STATIC);
                sqlite3_bind_int(st, 4, int(port));
                sqlite3_bind_int64(st, 5, expires);
                if (sqlite3_step(st) != SQLITE_DONE)
                    throw std::runtime_error(sqlite3_errmsg(db));
                pid = sqlite3_last_insert_rowid(db);
            }
            // One track id a line; the first maxTracks distinct ones are kept.
            size_t kept = 0, offered = 0;
            // Holds views into req.body, which outlives the loop, so no id is copied. It is needed
            // for `kept`: INSERT OR IGNORE would skip a repeat silently, but the repeat would
            // still be counted.
            std::unordered_set<std::string_view> seen;
            std::string_view body(req.body);
            while (!body.empty()) {
                const size_t nl = body.find('\n');
                std::string_view line = body.substr(0, nl);
                body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
                if (!line.empty() && line.back() == '\r')
                    line.remove_suffix(1);
                if (line.empty())
                    continue;
                // Counts each non-empty line, even one that is then skipped, so the client can
                // compare it with `kept`. With maxTracks 3, the lines a, b, a, c give offered=4
                // and kept=3; with maxTracks 2 they give offered=4 and kept=2.
                ++offered;
                if (kept >= options.maxTracks || !validTrackId(line, options.maxTrackIdBytes) ||
                    !seen.insert(line).second)
                    continue;
                sqlite3_stmt *st = addTrack->get();
                sqlite3_bind_text(st, 1, line.data(), int(line.size()), SQLITE_STATIC);
                sqlite3_bind_int64(st, 2, pid);
                sqlite3_step(st);
                ++kept;
            }
            exec("COMMIT");
            forget();
            text(res, 200,
                 "pid=" + std::to_string(pid) + "\naddress=" + address + "\nkept=" + std::to_string(kept) +
                     "\noffered=" + std::to_string(offered) + "\nttl-ms=" + std::to_string(options.ttlMs) +
                     "\n");
        } catch (const std::exception &e) {
            // Calls SQLite directly and ignores the result: exec() would throw out of this handler
            // if the transaction had already ended.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            text(res, 500, std::string(e.what()) + "\n");
        }
    }

    // Renewal and withdrawal: only with the secret of the registration.
    void own(const httplib::Request &req, httplib::Response &res, bool withdraw)
    {
        std::string id, secret;
        if (!identify(req, res, id, secret))
            return;
        const Hash hash = hashOf(secret);
        std::lock_guard guard(lock);
        const long long now = wallMs();
        sweep(now);
        const auto found = lookup(id);
        if (!found || found->expires <= now)
            return text(res, 404, "no such registration\n");
        if (sodium_memcmp(found->secret.data(), hash.data(), hash.size()) != 0)
            return text(res, 403, "wrong secret\n");
        if (withdraw) {
            // Two deletes, so they need a transaction: other connections see the peer with its
            // tracks or neither. The renewal below is a single UPDATE, which is atomic by itself.
            exec("BEGIN IMMEDIATE");
            sqlite3_stmt *drop = dropTracks->get();
            sqlite3_bind_int64(drop, 1, found->pid);
            sqlite3_step(drop);
            sqlite3_stmt *st = withdrawPeer->get();
            sqlite3_bind_int64(st, 1, found->pid);
            sqlite3_step(st);
            exec("COMMIT");
            forget();
            return text(res, 200, "withdrawn\n");
        }
        sqlite3_stmt *st = renew->get();
        sqlite3_bind_int64(st, 1, now + options.ttlMs);
        sqlite3_bind_int64(st, 2, found->pid);
        sqlite3_step(st);
        // A cached answer stays right: a renewal keeps every holder where it was, and the
        // answer is looked up afresh at the earliest expiry it was built with.
        text(res, 200, "ttl-ms=" + std::to_string(options.ttlMs) + "\n");
    }

    // Answers one line per holder: pid, address and port, separated by tabs. A track without
    // holders gets an empty 200, which is cached as well. A cache hit never touches the database
    // lock, so such lookups run alongside each other and alongside a registration in progress.
    void holdersOf(const httplib::Request &req, httplib::Response &res)
    {
        const std::string rid = req.get_param_value("rid");
        if (!validTrackId(rid, options.maxTrackIdBytes))
            return text(res, 400, "bad track id\n");
        const long long now = wallMs();
        {
            std::shared_lock guard(cacheLock);
            const auto hit = cache.find(rid);
            if (hit != cache.end() && hit->second.validUntil > now)
                return text(res, 200, hit->second.answer);
        }
        std::string answer;
        // The upper bound, used as it is when there are no holders. With a ttl of 300000 and
        // holders expiring 120000 and 40000 ms from now, the loop brings it down to now + 40000.
        long long validUntil = now + options.ttlMs;
        {
            std::lock_guard guard(lock);
            sqlite3_stmt *st = holders->get();
            sqlite3_bind_text(st, 1, rid.data(), int(rid.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 2, now);
            sqlite3_bind_int64(st, 3, static_cast<long long>(options.maxHolders));
            while (step(st)) {
                validUntil = std::min(validUntil, static_cast<long long>(sqlite3_column_int64(st, 3)));
                answer += std::to_string(sqlite3_column_int64(st, 0));
                answer += '\t';
                answer += reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
                answer += '\t';
                answer += std::to_string(sqlite3_column_int(st, 2));
                answer += '\n';
            }
            sqlite3_reset(st);
            // Stored under the database lock, so an answer read before a change can never
            // be stored after that change emptied the cache.
            std::unique_lock cacheGuard(cacheLock);
            if (cache.size() >= kCacheEntries)
                cache.clear();
            cache[rid] = Cached{answer, validUntil};
        }
        text(res, 200, answer);
    }
};

// The optional prefix lets "/register" and "/any/path/register" reach the same handler, while
// "/xregister" matches nothing. The handlers capture `this`, so the object must stay at its
// address; they are stored in d->http and go away with it.
PeerDirectory::PeerDirectory(DirectoryOptions options) : d(std::make_unique<Impl>(std::move(options)))
{
    d->http.Post("(.*/)?register",
                 [this](const httplib::Request &req, httplib::Response &res) { d->registerPeer(req, res); });
    d->http.Post("(.*/)?renew",
                 [this](const httplib::Request &req, httplib::Response &res) { d->own(req, res, false); });
    d->http.Post("(.*/)?withdraw",
                 [this](const httplib::Request &req, httplib::Response &res) { d->own(req, res, true); });
    d->http.Get("(.*/)?holders",
                [this](const httplib::Request &req, httplib::Response &res) { d->holdersOf(req, res); });
}

PeerDirectory::~PeerDirectory() = default;

// Call once before run(). Returns the port actually bound, which matters when port 0 was asked
// for, or -1 on failure.
int PeerDirectory::bind()
{
    d->port = d->http.bindTo(d->options.bindAddress, d->options.port);
    return d->port;
}

// Blocks the calling thread until stop() or a failure ends the listening. Closing the connections
// then waits for the workers, so after the return the object may be destroyed without a handler
// still using the database.
bool PeerDirectory::run()
{
    const bool ok = d->http.listen_after_bind();
    d->http.closeConnections();
    return ok;
}

// Meant for another thread, as run() occupies its own. It only ends the listening; the waiting for
// workers happens in run().
void PeerDirectory::stop()
{
    d->http.stop();
}

} // namespace peerdir
