// quavix-peerdir: the peer directory, where sharing installations register the tracks
// they hold and others find them (see PeerDirectory.h for the requests).
#include "services/peer/PeerDirectory.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

// Printed to stdout with status 0 for --help, and to stderr with status 2 after a misused option.
const char *const kUsage = R"(usage: quavix-peerdir --db FILE [options]
  --db FILE              the SQLite file of the registrations (made on first use)
  --port N               listening port, 0 for any free one (default 0); printed as "port=N"
  --bind ADDR            listening address (default 127.0.0.1)
  --ttl-ms MS            a registration expires this long after its last renewal (default 300000)
  --max-tracks N         the most tracks one registration keeps (default 20000)
  --max-per-address N    the most live registrations from one address (default 64)
  --max-holders N        the most holders a lookup answers (default 50)
  --threads N            worker threads (default 8)
)";

// Accepts text only when strtoll consumes it to the end and the result is at least `least`;
// anything else ends the process with status 2. "80" gives 80, while "80x" stops at the x and is
// refused, as is "0" for --threads, whose least is 1.
long long number(const std::string &arg, const std::string &text, long long least)
{
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || v < least) {
        std::cerr << "quavix-peerdir: bad value for " << arg << ": " << text << "\n";
        std::exit(2);
    }
    return v;
}

} // namespace

int main(int argc, char **argv)
{
    peerdir::DirectoryOptions options;
    // Apart from --help and -h, each option consumes the argument after it, whatever that looks
    // like: "--port --db" hands "--db" to number(), which refuses it. A repeated option keeps its
    // last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (i + 1 >= argc) {
            std::cerr << "quavix-peerdir: " << arg << " needs a value\n" << kUsage;
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--db")
            options.databaseFile = value;
        else if (arg == "--port")
            options.port = int(number(arg, value, 0));
        else if (arg == "--bind")
            options.bindAddress = value;
        else if (arg == "--ttl-ms")
            options.ttlMs = number(arg, value, 1);
        else if (arg == "--max-tracks")
            options.maxTracks = size_t(number(arg, value, 0));
        else if (arg == "--max-per-address")
            options.maxPerAddress = size_t(number(arg, value, 1));
        else if (arg == "--max-holders")
            options.maxHolders = size_t(number(arg, value, 1));
        else if (arg == "--threads")
            options.threads = int(number(arg, value, 1));
        else {
            std::cerr << "quavix-peerdir: unknown option " << arg << "\n" << kUsage;
            return 2;
        }
    }
    if (options.databaseFile.empty()) {
        std::cerr << "quavix-peerdir: --db is required\n" << kUsage;
        return 2;
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server, so the workers
    // finish their answers and the database closes cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before any thread starts, since new threads inherit this mask. A thread left with
    // the signals unblocked could receive one and end the process by its default action. A signal
    // that arrives during start-up stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<peerdir::PeerDirectory> directory;
    try {
        directory = std::make_unique<peerdir::PeerDirectory>(options);
    } catch (const std::exception &e) {
        std::cerr << "quavix-peerdir: " << e.what() << "\n";
        return 2;
    }
    const int port = directory->bind();
    if (port < 0) {
        std::cerr << "quavix-peerdir: cannot listen on " << options.bindAddress << ":" << options.port
                  << "\n";
        return 1;
    }
    // Takes the signal set by copy but the directory by reference, so it works on the object main
    // owns.
    std::thread stopper([&directory, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        directory->stop();
    });
    // Detached because run() can also return without a signal; joining a thread still asleep in
    // sigwait would then hang the exit.
    stopper.detach();
    std::printf("port=%d\n", port);
    // Stdout is usually block-buffered when it is a pipe, so without the flush a parent process
    // waiting to learn the port would see nothing while the server runs.
    std::fflush(stdout);
    return directory->run() ? 0 : 1;
}
