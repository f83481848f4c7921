/*
 * Answers HTTP requests with whatever a test's handler writes to the socket. The constructor
 * binds, listens and starts a thread whose loop accepts a connection, reads the request head,
 * records it, runs the handler and closes the socket. The test reads the recorded requests under a
 * mutex, and an atomic flag tells the loop to end. The destructor joins the thread, so a handler
 * that holds its connection open has to return once stopping() turns true.
 */
#pragma once
// A tiny HTTP server on a loopback port for tests that need exact control over the bytes
// on the wire: the raw request line, redirects, error statuses, a server that never
// answers. Each connection is handled on the server's thread, one at a time.
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#ifndef POLLRDHUP
#define POLLRDHUP 0x2000
#endif
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class TinyHttpServer {
public:
    struct Request {
        std::string requestLine; // e.g. "GET /a?x=1 HTTP/1.0"
        std::string target;      // e.g. "/a?x=1", raw bytes as sent
        // All that follows the request line: the closing blank line too, and any body bytes that
        // came in the same read.
        std::string headers;
    };
    // Writes the answer to the socket; return to close the connection.
    using Handler = std::function<void(int fd, const Request &)>;

    explicit TinyHttpServer(Handler handler) : m_handler(std::move(handler))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays zero, so the system picks a free one; getsockname reads it back for
        // port() and url().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_listen, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        // Started in the body, not the initializer list: the loop uses the mutex and the request
        // list, which are declared after the thread and would not exist yet.
        m_thread = std::thread([this] { loop(); });
    }
    ~TinyHttpServer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    int port() const { return m_port; }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    // Returns a copy, so the caller can go through it while the server thread adds more.
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_requests;
    }
    bool stopping() const { return m_stop; }

    // Repeats because one call may take only part of the bytes. MSG_NOSIGNAL turns a client that
    // has gone into an error return instead of a SIGPIPE, and the rest is then dropped silently.
    static void send(int fd, const std::string &bytes)
    {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += size_t(n);
        }
    }
    // Each extra header must bring its own line end, as in "Location: /b\r\n", because the blank
    // line follows directly.
    static void respond(int fd, int status, const std::string &body, const std::string &extraHeaders = {})
    {
        send(fd, "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n" + extraHeaders + "\r\n" + body);
    }

private:
    void loop()
    {
        while (!m_stop) {
            // The 100 ms limit makes the loop look at the stop flag even when nobody connects.
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::string head;
            char buf[4096];
            // A client that closes early ends the reading too; the incomplete head is still
            // recorded and handed to the handler.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                head.append(buf, size_t(n));
            }
            Request r;
            const size_t eol = head.find("\r\n");
            r.requestLine = head.substr(0, eol);
            // Cuts between the first and the last space, so spaces inside a raw target survive. In
            // "GET /a?x=1 HTTP/1.0" they are at 3 and 10, which gives the six characters from 4.
            // With fewer than two spaces the target stays empty.
            const size_t sp1 = r.requestLine.find(' ');
            const size_t sp2 = r.requestLine.rfind(' ');
            if (sp1 != std::string::npos && sp2 > sp1)
                r.target = r.requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
            r.headers = eol == std::string::npos ? std::string() : head.substr(eol + 2);
            {
                // Recorded before the handler runs, so a test that has its answer also finds the
                // request in the list.
                std::lock_guard<std::mutex> l(m_mutex);
                m_requests.push_back(r);
            }
            m_handler(fd, r);
            ::close(fd);
        }
    }

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Request> m_requests;
};
