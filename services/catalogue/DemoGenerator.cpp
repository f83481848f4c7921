/*
 * Builds a complete demo catalogue on disk once and recognises it on later calls. The content is
 * first composed in memory, then a pool of threads renders the audio, lyrics and pictures, and
 * only when all of these jobs have succeeded is the SQLite database written. The database is built
 * under a temporary name and renamed last, so its presence with a "demo" row in meta marks a
 * finished run. A run that fails earlier leaves no such mark and the next call starts again. A
 * separate export reads artist names back from the database to copy portraits under readable
 * names.
 */
#include "services/catalogue/DemoGenerator.h"

#include "services/catalogue/CatalogueStore.h"
#include "services/catalogue/DemoMedia.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace catalogue {

namespace fs = std::filesystem;

namespace {

const char *const kDbName = "catalogue.db";

// Writes to a ".part" file beside the target and renames it, so a reader of the final name doesn't
// meet a half-written file. Returns false when the write or the rename fails; the ".part" file may
// then stay behind, and the next attempt truncates it.
bool writeFile(const fs::path &file, const void *data, size_t size)
{
    const fs::path part = file.string() + ".part";
    {
        // The inner block closes the stream, which flushes it, before the rename below.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size)))
            return false;
    }
    std::error_code ec;
    fs::rename(part, file, ec);
    return !ec;
}

// Owns one SQLite connection and turns SQLite errors into exceptions. It can't be copied, because
// two owners would close the same handle. Closing with a transaction still open rolls it back,
// which is what discards a half-filled database when an insert throws.
class Db {
public:
    explicit Db(const fs::path &file)
    {
        if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK)
            throw std::runtime_error("cannot open " + file.string());
        // Wait up to ten seconds for another connection's lock instead of failing at once.
        sqlite3_busy_timeout(m_db, 10000);
    }
    ~Db() { sqlite3_close(m_db); }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;
    sqlite3 *get() const { return m_db; }

    void exec(const char *sql)
    {
        char *err = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(msg);
        }
    }

    // Runs one statement with the given values (text or integer).
    struct Value {
        // The constructors are implicit so that callers can mix numbers and strings in one braced
        // list. The const char * one is needed for literals, which would otherwise take two
        // user-defined conversions to become a Value.
        Value(long long v) : isText(false), i(v) {}
        Value(int v) : isText(false), i(v) {}
        Value(std::string v) : isText(true), s(std::move(v)) {}
        Value(const char *v) : isText(true), s(v) {}
        bool isText;
        long long i = 0;
        std::string s;
    };
    // Prepares, binds, steps once and finalizes, so it suits inserts; if a statement yields rows,
    // they are dropped. The values must come in the order of the question marks.
    void run(const char *sql, std::initializer_list<Value> values)
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        // SQLite numbers parameters from 1, not 0.
        int i = 1;
        for (const auto &v : values) {
            if (v.isText)
                sqlite3_bind_text(st, i, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_int64(st, i, v.i);
            ++i;
        }
        // The statement is finalized before the result is checked, so the throw below can't leak
        // it. The connection still holds the message of the failed step at that point.
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

private:
    sqlite3 *m_db = nullptr;
};

// True only when the file opens and its meta table has the "demo" row. A missing table makes the
// prepare fail, which counts as no catalogue. Opening read-only keeps the check from creating a
// database.
bool hasCatalogue(const fs::path &db)
{
    if (!fs::exists(db))
        return false;
    sqlite3 *h = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT value FROM meta WHERE key='demo'", -1, &st, nullptr) == SQLITE_OK) {
            ok = sqlite3_step(st) == SQLITE_ROW;
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(h);
    return ok;
}

// Runs the jobs on every core.
bool runJobs(const std::vector<std::function<bool()>> &jobs, int threads, std::string &error)
{
    // Index of the next job to hand out. The atomic increment gives each index to one worker only,
    // so the job list itself needs no lock.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    auto worker = [&] {
        // After a failure no worker takes another job, but those already running are finished.
        while (!failed) {
            const size_t i = next++;
            if (i >= jobs.size())
                return;
            bool ok = false;
            try {
                ok = jobs[i]();
            } catch (const std::exception &e) {
                std::lock_guard lock(errorMutex);
                error = e.what();
            }
            if (!ok)
                failed = true;
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker too: with threads = 4, three are spawned.
    // With 1, everything runs on the caller.
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (auto &t : pool)
        t.join();
    // All threads are joined by now, so error can be read without the mutex. A job that returned
    // false without throwing left no text, hence the general message.
    if (failed && error.empty())
        error = "a demo file could not be written";
    return !failed;
}

// Fills a fresh database from the catalogue in memory. Albums, artists and tracks refer to each
// other there by position in their vectors, while the rows need identifiers, so each reference is
// looked up and its id stored.
void writeDatabase(const DemoCatalogue &c, const fs::path &file)
{
    std::error_code ec;
    // A file left by an interrupted run would make the inserts collide with its rows.
    fs::remove(file, ec);
    Db db(file);
    CatalogueStore::createSchema(db.get());
    // One transaction for all inserts; committing each row by itself would be far slower.
    db.exec("BEGIN");
    for (const auto &a : c.artists)
        db.run("INSERT INTO artists(id, name, english_name, area, description) VALUES(?,?,?,?,?)",
               {a.id, a.name, a.englishName, a.area, a.description});
    for (const auto &al : c.albums)
        db.run("INSERT INTO albums(id, name, artist_ids, artist_names, release_date, description, hot)"
               " VALUES(?,?,?,?,?,?,?)",
               {al.id, al.name, c.artistIds(al.artists), c.artistNames(al.artists), al.releaseDate,
                al.description, al.hot});
    for (const auto &t : c.tracks) {
        const auto &al = c.albums[static_cast<size_t>(t.album)];
        db.run(
            "INSERT INTO tracks(id, name, album_id, album_name, artist_ids, artist_names, seconds, track_no,"
            " genre, language, release_date, audio) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
            {t.id, t.name, al.id, al.name, c.artistIds(t.artists), c.artistNames(t.artists), t.seconds,
             t.trackNo, t.genre, t.language, al.releaseDate, std::to_string(t.id) + ".mp3"});
        // OR IGNORE tolerates an artist named twice on the same track.
        for (int a : t.artists)
            db.run("INSERT OR IGNORE INTO track_artists(track_id, artist_id) VALUES(?,?)",
                   {t.id, c.artists[static_cast<size_t>(a)].id});
    }
    for (const auto &tp : c.topics) {
        db.run("INSERT INTO topics(id, title, description, created) VALUES(?,?,?,?)",
               {tp.id, tp.title, tp.description, tp.created});
        // Positions start at 1 and keep the order of the list.
        int pos = 0;
        for (int t : tp.tracks)
            db.run("INSERT INTO topic_tracks(topic_id, pos, track_id) VALUES(?,?,?)",
                   {tp.id, ++pos, c.tracks[static_cast<size_t>(t)].id});
    }
    for (const auto &[key, list] : c.charts) {
        int pos = 0;
        for (int t : list)
            db.run("INSERT INTO charts(chart, area, pos, track_id) VALUES(?,?,?,?)",
                   {key.first, key.second, ++pos, c.tracks[static_cast<size_t>(t)].id});
    }
    long long playListId = 701;
    for (const auto &u : c.users) {
        db.run("INSERT INTO users(id, name, pwhash, sex, birthday, email, address, disabled) "
               "VALUES(?,?,?,?,?,?,?,?)",
               {u.id, u.name, CatalogueStore::hashPassword(u.password), u.sex, u.birthday, u.email, u.address,
                u.disabled ? 1 : 0});
        // playLists and playListTracks run in parallel: entry i of one belongs to entry i of the
        // other. The creation dates follow the index, so the first list gets 2024-03-01 and the
        // second 2024-03-02.
        for (size_t i = 0; i < u.playLists.size(); ++i) {
            const long long id = playListId++;
            db.run(
                "INSERT INTO playlists(id, user_id, title, description, created) VALUES(?,?,?,?,?)",
                {id, u.id, u.playLists[i].first, u.playLists[i].second, "2024-03-0" + std::to_string(i + 1)});
            int pos = 0;
            for (int t : u.playListTracks[i])
                db.run("INSERT OR IGNORE INTO playlist_tracks(playlist_id, pos, track_id) VALUES(?,?,?)",
                       {id, ++pos, c.tracks[static_cast<size_t>(t)].id});
        }
        int pos = 0;
        for (int a : u.collectedAlbums)
            db.run("INSERT OR IGNORE INTO collected_albums(user_id, album_id, pos) VALUES(?,?,?)",
                   {u.id, c.albums[static_cast<size_t>(a)].id, ++pos});
    }
    // The row hasCatalogue looks for. It is in the same transaction as the data, so it can't exist
    // without it.
    db.run("INSERT INTO meta(key, value) VALUES('demo', ?)",
           {std::to_string(c.artists.size()) + " artists, " + std::to_string(c.albums.size()) + " albums, " +
            std::to_string(c.tracks.size()) + " tracks"});
    db.exec("COMMIT");
    // Moves anything in a write-ahead log into the main file, since the caller renames that file
    // alone.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

} // namespace

bool hasDemoCatalogue(const fs::path &dataDir)
{
    return hasCatalogue(dataDir / kDbName);
}

// Returns true without touching report when a catalogue is already there. On failure it returns
// false with the reason in error; media files already written stay and are overwritten by the next
// run.
bool ensureDemoCatalogue(const fs::path &dataDir, const DemoSize &size, GenerationReport &report,
                         std::string &error)
{
    const auto started = std::chrono::steady_clock::now();
    const fs::path db = dataDir / kDbName;
    if (hasCatalogue(db))
        return true;
    try {
        const fs::path files = dataDir / "files";
        for (const char *sub : {"audio", "lyrics", "covers", "artists", "topics", "users"})
            fs::create_directories(files / sub);

        const DemoCatalogue c = buildDemoCatalogue(size);
        // The jobs hold references into c, which is safe to do only because runJobs joins its
        // threads before it returns and c outlives that call.
        std::vector<std::function<bool()>> jobs;
        // Longest first: the audio jobs, then the pictures.
        for (const auto &t : c.tracks)
            jobs.push_back([&c, &t, files] {
                const auto &al = c.albums[static_cast<size_t>(t.album)];
                // The level is applied before encoding, and gain and peak are measured on the
                // levelled samples, so the tag describes what the MP3 really contains.
                auto pcm = synthesizeMelody(t.seed, t.seconds);
                applyLevel(pcm, demoTrackLevelDb(t.seed));
                auto mp3 = encodeMp3(pcm);
                if (!mp3.empty() && demoTrackTagged(t.seed))
                    mp3 = withReplayGainTag(mp3, replayGainDb(pcm), samplePeak(pcm));
                const std::string lrc =
                    makeLyric(t.name, c.artistNames(t.artists), al.name, t.lyricLines, t.seconds);
                const std::string stem = std::to_string(t.id);
                return !mp3.empty() && writeFile(files / "audio" / (stem + ".mp3"), mp3.data(), mp3.size()) &&
                       writeFile(files / "lyrics" / (stem + ".lrc"), lrc.data(), lrc.size());
            });
        for (const auto &al : c.albums)
            jobs.push_back([&c, &al, files] {
                const std::string stem = std::to_string(al.id);
                return drawAlbumCover(files / "covers" / (stem + ".jpg"),
                                      files / "covers" / (stem + "_s.jpg"), al.name,
                                      c.artistNames(al.artists), static_cast<std::uint32_t>(al.id));
            });
        for (const auto &a : c.artists)
            jobs.push_back([&a, files] {
                return drawArtistPortrait(files / "artists" / (std::to_string(a.id) + ".jpg"), a.name,
                                          static_cast<std::uint32_t>(a.id * 7919));
            });
        for (const auto &tp : c.topics)
            jobs.push_back([&tp, files] {
                return drawTopicPicture(files / "topics" / (std::to_string(tp.id) + ".jpg"), tp.title,
                                        static_cast<std::uint32_t>(tp.id));
            });
        for (const auto &u : c.users)
            jobs.push_back([&u, files] {
                return drawUserPicture(files / "users" / (std::to_string(u.id) + ".jpg"), u.name,
                                       static_cast<std::uint32_t>(u.id));
            });

        // hardware_concurrency may return 0 when the count is unknown; at least one thread is
        // reported and used.
        report.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        if (!runJobs(jobs, report.threads, error))
            return false;

        const fs::path part = dataDir / (std::string(kDbName) + ".part");
        writeDatabase(c, part);
        // writeDatabase has closed its connection by now. This overload throws on failure, which
        // the handler below turns into error.
        fs::rename(part, db);
        report.generated = true;
        report.artists = static_cast<int>(c.artists.size());
        report.albums = static_cast<int>(c.albums.size());
        report.tracks = static_cast<int>(c.tracks.size());
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return true;
}

// Stops at the first portrait that can't be copied; count then tells how many were copied before
// it. Existing files are overwritten, so the export can be repeated.
bool exportPortraits(const fs::path &dataDir, const fs::path &folder, int &count, std::string &error)
{
    count = 0;
    try {
        fs::create_directories(folder);
        Db db(dataDir / kDbName);
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db.get(), "SELECT id, name FROM artists ORDER BY id", -1, &st, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db.get()));
        bool ok = true;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const std::string id = std::to_string(sqlite3_column_int64(st, 0));
            const std::string name = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
            std::error_code ec;
            fs::copy_file(dataDir / "files" / "artists" / (id + ".jpg"), folder / (name + ".jpg"),
                          fs::copy_options::overwrite_existing, ec);
            if (ec) {
                error = ec.message() + ": " + name;
                ok = false;
                // Leaves the loop rather than the function, so that the statement is finalized
                // before db closes the connection.
                break;
            }
            ++count;
        }
        sqlite3_finalize(st);
        return ok;
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
}

} // namespace catalogue
