#pragma once
// The catalogue web service over HTTP: the method interface, the files it hands out
// addresses for, the statistics collector and a loopback-only control interface.

#include "services/catalogue/Faults.h"
#include "services/catalogue/XmlAnswer.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace catalogue {

struct ServerOptions {
    std::filesystem::path dataDir; // catalogue.db and files/
    // Empty: the SQLite file in dataDir; else a PostgreSQL address (see CatalogueStore).
    std::string database;
    std::string bindAddress = "127.0.0.1";
    int port = 0;          // 0: any free port
    std::string publicUrl; // "http://host:port" for addresses in answers; empty: the request's Host
    AnswerEncoding encoding = AnswerEncoding::Utf8;
    long long tokenTtl = 24 * 3600;
    int threads = 16;
    // Memory for finished answers of the read-only catalogue methods; 0 builds every
    // answer afresh.
    size_t answerCacheBytes = 64u << 20;
    std::vector<std::pair<std::string, Fault>> faults;
};

class CatalogueServer {
public:
    explicit CatalogueServer(ServerOptions options);
    ~CatalogueServer();
    CatalogueServer(const CatalogueServer &) = delete;
    CatalogueServer &operator=(const CatalogueServer &) = delete;

    // Binds the listening socket; the port, or -1.
    int bind();
    // Serves until stop().
    bool run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace catalogue
