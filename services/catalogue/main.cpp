// quavix-catalogue: the reference catalogue web service with its demo catalogue.

#include "services/catalogue/CatalogueServer.h"
#include "services/catalogue/CatalogueStore.h"
#include "services/catalogue/DemoGenerator.h"
#include "services/catalogue/SqlBackend.h"

#include <QGuiApplication>

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

// Printed to stdout with status 0 when it is asked for, and to stderr with status 2 when the
// command line is wrong.
const char *const kUsage = R"(usage: quavix-catalogue --data DIR [options]
  --data DIR               catalogue.db and files/ (the demo catalogue is generated here on first use)
  --database URL           keep the data on PostgreSQL (postgresql://user@host:port/name) instead of
                           DIR/catalogue.db; the database and its schema are made, and the demo
                           catalogue copied in, on first use
  --port N                 listening port, 0 for any free one (default 0); the port is printed as "port=N"
  --bind ADDR              listening address (default 127.0.0.1)
  --public-url URL         host part of the addresses in answers (default: the request's Host header)
  --encoding utf-8|gb2312  answer encoding (default utf-8)
  --fault METHOD:KIND[:ARG[:TIMES]]
                           switch a fault on at start (repeatable); METHOD may be "*" or "file"
  --token-ttl SECONDS      how long a sign-in stays valid (default 86400)
  --threads N              worker threads (default 16)
  --answer-cache-mb N      memory for finished catalogue answers (default 64, 0: off)
  --demo-size full|small   size of the generated demo catalogue (default full)
  --generate-only          generate the demo catalogue if missing (with --database: and load it
                           there), then exit
  --print-demo-account     print the demo accounts and exit
  --export-portraits DIR   copy the artist portraits into DIR as "<artist name>.jpg" and exit
  --seed-tracks N:KEYWORD  add N tracks named "KEYWORD n" (for benchmarks) and exit
  --seed-albums N[:T]      add N albums of T tracks (default 4), each with a word of its own
                           (for benchmarks) and exit
  --print-seed-words N     print the words of the first N seeded albums and exit
)";

// Only prints and hands back the status; it does not end the process, so main has to write "return
// fail(...)".
int fail(const std::string &message)
{
    std::cerr << "quavix-catalogue: " << message << "\n";
    return 2;
}

} // namespace

// Runs in stages: the options are parsed, the demo catalogue is generated if it is missing, then
// at most one one-off job runs, and only without such a job does the server start. When several
// jobs are asked for, --generate-only wins over --export-portraits, which wins over seeding. The
// status is 0 for success, 2 for bad usage or a failed preparation, and 1 when the running server
// reports failure.
int main(int argc, char **argv)
{
    catalogue::sql::configureSqlite();
    catalogue::ServerOptions options;
    catalogue::DemoSize size = catalogue::DemoSize::full();
    bool generateOnly = false;
    // The jobs that need the data folder are only noted while parsing and run after the loop,
    // because --data may come later on the command line.
    std::string exportFolder;
    std::string seedSpec;
    std::string seedAlbumsSpec;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves the loop's own i on to the value, so the loop does not read it as an option. Call
        // it once for each option that takes a value; the value is taken as it stands, even if it
        // begins with "--".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "quavix-catalogue: " << arg << " needs a value\n" << kUsage;
                // A return here would only leave the lambda, so the process is ended directly.
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--data") {
            options.dataDir = value();
        } else if (arg == "--database") {
            options.database = value();
        } else if (arg == "--port") {
            options.port = std::atoi(value().c_str());
        } else if (arg == "--bind") {
            options.bindAddress = value();
        } else if (arg == "--public-url") {
            options.publicUrl = value();
            // Drops every trailing slash: "host//" becomes "host", and a value of slashes alone
            // becomes empty.
            while (!options.publicUrl.empty() && options.publicUrl.back() == '/')
                options.publicUrl.pop_back();
        } else if (arg == "--encoding") {
            const std::string e = value();
            if (e == "gb2312" || e == "GB2312")
                options.encoding = catalogue::AnswerEncoding::Gb2312;
            else if (e != "utf-8" && e != "UTF-8")
                return fail("unknown encoding " + e);
        } else if (arg == "--fault") {
            const std::string spec = value();
            const auto f = catalogue::parseFaultSpec(spec);
            if (!f)
                return fail("bad fault " + spec);
            // Each --fault adds one entry, so repeated options add up instead of replacing each
            // other.
            options.faults.push_back(*f);
        } else if (arg == "--token-ttl") {
            options.tokenTtl = std::atoll(value().c_str());
        } else if (arg == "--answer-cache-mb") {
            // Megabytes become bytes by the shift: 64 gives 67108864. A negative number counts as
            // 0.
            options.answerCacheBytes = static_cast<size_t>(std::max(0, std::atoi(value().c_str()))) << 20;
        } else if (arg == "--threads") {
            // Fewer than two threads are raised to 2.
            options.threads = std::max(2, std::atoi(value().c_str()));
        } else if (arg == "--demo-size") {
            const std::string s = value();
            if (s == "small")
                size = catalogue::DemoSize::small();
            else if (s != "full")
                return fail("unknown demo size " + s);
        } else if (arg == "--generate-only") {
            generateOnly = true;
        } else if (arg == "--print-demo-account") {
            // Answered on the spot: --data is not needed, and options further along are not looked
            // at.
            std::cout << catalogue::demoAccountsText();
            return 0;
        } else if (arg == "--export-portraits") {
            exportFolder = value();
        } else if (arg == "--seed-tracks") {
            seedSpec = value();
        } else if (arg == "--seed-albums") {
            seedAlbumsSpec = value();
        } else if (arg == "--print-seed-words") {
            const int n = std::atoi(value().c_str());
            // The words are numbered from 0, so 3 prints words 0, 1 and 2. No store is opened for
            // this.
            for (int w = 0; w < n; ++w)
                std::cout << catalogue::CatalogueStore::seedWord(w) << "\n";
            return 0;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "quavix-catalogue: unknown option " << arg << "\n" << kUsage;
            return 2;
        }
    }
    if (options.dataDir.empty())
        return fail("--data DIR is required");

    // Comes before every job below, so each of them finds a catalogue in the data folder, also
    // when --database is given. The demo size matters only here; an existing catalogue is not
    // generated again.
    if (!catalogue::hasDemoCatalogue(options.dataDir)) {
        // The pictures are drawn with Qt's painter and fonts, which need a GUI application
        // object; no display is ever used.
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
        // Qt is shown the program name only, so it does not interpret the service's own options.
        // It keeps a reference to this count, which therefore has to outlive app.
        int qargc = 1;
        QGuiApplication app(qargc, argv);
        catalogue::GenerationReport report;
        std::string error;
        std::cerr << "generating the demo catalogue in " << options.dataDir << "...\n";
        if (!catalogue::ensureDemoCatalogue(options.dataDir, size, report, error))
            return fail("demo catalogue: " + error);
        std::cerr << "demo catalogue: " << report.artists << " artists, " << report.albums << " albums, "
                  << report.tracks << " tracks in " << report.seconds << " s on " << report.threads
                  << " threads\n";
    }
    if (generateOnly) {
        if (options.database.empty())
            return 0;
        // Loads the demo catalogue into the database (and makes its schema) right away.
        try {
            // Constructing the store does the whole job, so the object is dropped at once.
            catalogue::CatalogueStore store(options.database, options.dataDir / "catalogue.db");
        } catch (const std::exception &e) {
            return fail(e.what());
        }
        return 0;
    }

    if (!exportFolder.empty()) {
        int count = 0;
        std::string error;
        if (!catalogue::exportPortraits(options.dataDir, exportFolder, count, error))
            return fail("export: " + error);
        std::cerr << count << " portraits written to " << exportFolder << "\n";
        return 0;
    }
    if (!seedSpec.empty() || !seedAlbumsSpec.empty()) {
        try {
            catalogue::CatalogueStore store(options.database, options.dataDir / "catalogue.db");
            if (!seedSpec.empty()) {
                // Split at the first colon, so the keyword may hold colons itself: "500:a:b" gives
                // 500 tracks named after "a:b".
                const auto colon = seedSpec.find(':');
                if (colon == std::string::npos)
                    return fail("seed: expected N:KEYWORD");
                store.seedTracks(std::atoi(seedSpec.substr(0, colon).c_str()), seedSpec.substr(colon + 1));
            }
            if (!seedAlbumsSpec.empty()) {
                const auto colon = seedAlbumsSpec.find(':');
                // The conversion stops at the colon: "200:12" gives 200 albums of 12 tracks, and
                // "200" alone gives 200 albums of 4.
                const int albums = std::atoi(seedAlbumsSpec.c_str());
                const int tracks =
                    colon == std::string::npos ? 4 : std::atoi(seedAlbumsSpec.c_str() + colon + 1);
                // "200:" is refused here, because the empty track count reads as 0.
                if (albums < 0 || albums > 9999 || tracks < 1 || tracks > 99)
                    return fail("seed: expected N (up to 9999) albums of T (1 to 99) tracks");
                store.seedAlbums(albums, tracks);
            }
        } catch (const std::exception &e) {
            return fail(std::string("seed: ") + e.what());
        }
        return 0;
    }

    // Large answers (a thousand tracks is about 300 kB) would otherwise get fresh mmap'd
    // buffers, and their page faults, on every request.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    // Keeps up to 64 MiB of free memory at the top of the heap; trimmed sooner, the pages would
    // have to be faulted in again.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);

    // SIGINT and SIGTERM are taken by one thread that stops the server, so the worker
    // threads finish their answers and the database closes cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Has to come before the server and the stopper thread are made: new threads inherit this
    // mask. In a thread without it, a signal would take its default action and kill the process
    // instead of waiting for sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<catalogue::CatalogueServer> server;
    try {
        server = std::make_unique<catalogue::CatalogueServer>(options);
    } catch (const std::exception &e) {
        return fail(e.what());
    }
    // Gives the port really in use, which matters when 0 was asked for; a negative number means
    // failure.
    const int port = server->bind();
    if (port < 0)
        return fail("cannot listen on " + options.bindAddress + ":" + std::to_string(options.port));

    // Takes its own copy of the signal set but refers to main's server pointer, so that pointer
    // must not be reset while the server runs.
    std::thread stopper([&server, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        server->stop();
    });
    // Not joined, because run() can also return without a signal, and a join would then wait for
    // one.
    stopper.detach();

    std::printf("port=%d\n", port);
    // Without the flush, the line would sit in the buffer when stdout is a pipe, and a program
    // waiting for the port would not see it while run() is busy.
    std::fflush(stdout);
    const bool ok = server->run();
    return ok ? 0 : 1;
}
