#pragma once
// The HTTP server under the reference services. cpp-httplib parses each request and
// writes its answer; this class owns the connections around it:
//
// - A connection holds a worker only while a complete request is being answered. One
//   watcher thread (epoll) waits for the next request of every kept-alive connection
//   and collects the request head, so idle or slow clients cost a file descriptor, not
//   a worker, and a handful of them cannot hold up the others. A worker lingers a few
//   milliseconds for the next request of a busy connection while nobody else waits.
// - Each answer leaves in one write (the header block joins the first piece of the
//   body) on a socket with TCP_NODELAY, so a kept-alive client never waits on Nagle's
//   algorithm and its own delayed acknowledgement.
// - After a 400, 413, 414 or 431 the connection closes (what follows the bad request on
//   the wire cannot be trusted); "Connection: close" and the last request of a
//   connection close it too.
// - Idle connections close after a short time-out, a request head must arrive in full
//   within a bounded time, and so many connections are held at most.

#include <httplib.h>

#include <cstddef>
#include <memory>

namespace service {

struct ConnectionLimits {
    size_t workers = 16;
    int idleSeconds = 2;          // a kept-alive connection waits this long for its next request
    int requestMs = 5000;         // from the first byte of a request to its end
    int writeMs = 10000;          // the longest wait for the client to take more of an answer
    size_t headBytes = 16 * 1024; // request line and headers
    size_t requestsPerConnection = 1000;
    // After an answer a worker waits this long for the connection's next request before
    // handing it back to the watcher, but only while no other connection waits for a
    // worker: a busy client then costs no hand-over per request.
    int lingerMs = 10;
    size_t connections = 768; // held at once, busy or idle; stays below select()'s limit
};

class HttpFront : public httplib::Server {
public:
    explicit HttpFront(ConnectionLimits limits = {});
    ~HttpFront() override;

    // Closes every connection and waits for the workers; call after listen returned.
    void closeConnections();

private:
    // Called on the accepting thread for each new connection (the task queue runs
    // tasks in place): hands it to the watcher.
    bool process_and_close_socket(socket_t sock) override;

    struct Hub;
    std::unique_ptr<Hub> m_hub;
};

} // namespace service
