#pragma once
// A small HTTP/1.1 file server on a loopback port for the player's tests and benchmarks.
// It runs on its own threads, so a test that blocks its own thread does not stall it, and
// it honours byte ranges, as players ask for them when they seek in a stream.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quavix::test {

class LoopbackHttp {
public:
    LoopbackHttp();
    ~LoopbackHttp();
    LoopbackHttp(const LoopbackHttp &) = delete;
    LoopbackHttp &operator=(const LoopbackHttp &) = delete;

    bool isRunning() const { return m_listen >= 0; }
    int port() const { return m_port; }
    // "http://127.0.0.1:PORT" + path
    QString url(const QString &path) const;
    // Serves the bytes at the path ("/a.mp3") with the content type.
    void put(const std::string &path, const QByteArray &body, const std::string &type = "application/octet-stream");
    // How many requests have asked for the path.
    int hits(const std::string &path) const;

private:
    void acceptLoop();
    void serve(int fd);

    struct File {
        QByteArray body;
        std::string type;
        int hits = 0;
    };
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::map<std::string, File> m_files;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
};

} // namespace quavix::test
