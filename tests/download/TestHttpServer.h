/*
 * Serves the bodies that put() registers, on a port the system picks, from a thread that lives
 * from construction to destruction. That side and the test share the maps under one lock, held for
 * the lookup but not while a body is sent. A path must be put() before it is fetched, or the
 * answer is 404.
 */
#pragma once
// A small HTTP server on a loopback port for the download worker's tests: files from
// memory, 404 for the rest, an optional trickle per file, and a count of requests.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class TestHttpServer {
public:
    TestHttpServer()
    {
        m_server.Get(R"(/(.*))", [this](const httplib::Request &req, httplib::Response &res) {
            // The capture drops the leading slash: "/a/b.mp3" is looked up as "a/b.mp3", the form
            // put() and requests() must use.
            const std::string path = req.matches[1];
            std::string body;
            int trickle = 0;
            {
                std::lock_guard<std::mutex> g(m_lock);
                // Counted before the lookup, so requests answered with 404 count too.
                m_requests[path] += 1;
                auto it = m_files.find(path);
                if (it == m_files.end()) {
                    res.status = 404;
                    return;
                }
                body = it->second;
                auto t = m_trickle.find(path);
                trickle = t == m_trickle.end() ? 0 : t->second;
            }
            if (trickle <= 0) {
                res.set_content(body, "application/octet-stream");
                return;
            }
            // The provider runs after this handler has returned, so it must share ownership of the
            // body.
            auto shared = std::make_shared<std::string>(std::move(body));
            res.set_content_provider(shared->size(), "application/octet-stream",
                                     [this, shared, trickle](size_t offset, size_t, httplib::DataSink &sink) {
                                         if (m_stopping)
                                             return false;
                                         if (offset > 0)
                                             std::this_thread::sleep_for(std::chrono::milliseconds(trickle));
                                         // With trickle 50, a 200-byte body goes out as 64, 64, 64
                                         // and 8 bytes, with 50 ms before each piece but the
                                         // first.
                                         const size_t n = std::min<size_t>(64, shared->size() - offset);
                                         return sink.write(shared->data() + offset, n);
                                     });
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() before the loop runs would be lost and the join would never return.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TestHttpServer()
    {
        // Set before the join, so that a trickling response ends at its next piece instead of
        // holding up the destructor.
        m_stopping = true;
        m_server.stop();
        m_thread.join();
    }
    void put(const std::string &path, const std::string &body, int trickleMs = 0)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_files[path] = body;
        m_trickle[path] = trickleMs;
    }
    int requests(const std::string &path)
    {
        std::lock_guard<std::mutex> g(m_lock);
        // An unknown path gets a zero entry here, so this method cannot be const.
        return m_requests[path];
    }
    QString url(const std::string &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/").arg(m_port) + QString::fromStdString(path);
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_lock;
    std::map<std::string, std::string> m_files;
    std::map<std::string, int> m_trickle;
    std::map<std::string, int> m_requests;
    std::atomic<bool> m_stopping{false};
};
