#pragma once
// The HTTP server under the reference services. cpp-httplib parses each request and
// builds its answer; this class owns the connections around it:
//
// - A connection holds a worker only while a complete request is being answered.
//   Between requests it waits in an epoll set, so idle or slow clients cost a file
//   descriptor, not a worker, and a handful of them cannot hold up the others. A
//   worker may linger for the next request of a busy connection (lingerMs) while
//   another worker is free to take everybody else's.
// - The workers come in groups, each with an epoll set of its own in which its
//   workers wait; new connections go to the groups in turn and stay there. A worker
//   woken for a request reads it and answers it itself, so no thread, lock or queue
//   is on every request's path and the front grows with the cores.
// - Answers never wait on a client that does not read: what the socket does not take
//   at once stays with the connection, and its group sends it on as the client takes
//   it (files straight from the disk with sendfile). A worker blocks on a slow client
//   only while a streamed answer holds more than a bounded amount unsent.
// - Each small answer leaves in one write (the header block joins the body) on a
//   socket with TCP_NODELAY, so a kept-alive client never waits on Nagle's algorithm
//   and its own delayed acknowledgement.
// - The head is checked before any worker sees it: a request line or a header line
//   over lineBytes, or a head over headBytes, is answered 414 or 431; a declared body
//   over bodyBytes 413. A body is never read past bodyBytes, whatever its encoding.
// - After a 400, 413, 414 or 431 the connection closes (what follows the bad request
//   on the wire cannot be trusted); "Connection: close" and the last request of a
//   connection close it too.
// - Idle connections close after a short time-out, a request head must arrive in full
//   within a bounded time, a client must keep taking its answer, and so many
//   connections are held at most.
// - Requests of a slow kind (a sign-in that hashes a password) can be given a lane of
//   their own: a few threads and a bounded queue, so a flood of them cannot take the
//   workers every other request needs; when the queue is full they are answered 503.

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace service {

struct ConnectionLimits {
    size_t workers = 16;
    int idleSeconds = 2;          // a kept-alive connection waits this long for its next request
    int requestMs = 5000;         // from the first byte of a request to its end
    int writeMs = 10000;          // the longest wait for the client to take more of an answer
    size_t headBytes = 16 * 1024; // request line and headers together
    // Request line, and each header line. cpp-httplib refuses longer lines itself (its
    // compiled-in limit is 8 KiB), so the front answers them first with the right status.
    size_t lineBytes = 8 * 1024;
    size_t bodyBytes = 64 * 1024; // a request body
    size_t requestsPerConnection = 1000;
    // After an answer a worker waits this long for the connection's next request before
    // handing it back to the epoll set, but only while another worker of its group is
    // free. None by default: a request sent already behind the last one is taken at
    // once all the same, and otherwise the next request is better met in the epoll
    // set, by whichever worker of the group is free then, than by a worker that
    // sleeps on this one connection and has to be woken for it.
    int lingerMs = 0;
    size_t connections = 768; // held at once, busy or idle
    // Groups of workers, each with its own epoll set; 0: one a core the process may
    // run on, but no fewer than four workers each.
    size_t groups = 0;
    int backlog = 511; // of the listening socket: a burst of connections is not refused
};

class HttpFront : public httplib::Server {
public:
    explicit HttpFront(ConnectionLimits limits = {});
    ~HttpFront() override;

    // Binds the listening socket (port 0: any free one) with the front's backlog; the
    // port, or -1.
    int bindTo(const std::string &host, int port);

    // Requests whose request line `pick` accepts are answered on a lane of `threads`
    // threads of their own, at most `queue` of them waiting. Call before listening.
    void setSlowLane(std::function<bool(std::string_view requestLine)> pick, size_t threads, size_t queue);

    // Closes every connection and waits for the workers; call after listen returned.
    void closeConnections();

    // For a content provider: answers `length` bytes of the open file `fd` from
    // `offset` as the body. Under the front the bytes go out with sendfile, at the
    // client's pace and without a worker (the descriptor is duplicated, so the caller
    // may close it); elsewhere they are read and written in pieces. False when the
    // answer cannot go on.
    static bool sendFile(httplib::DataSink &sink, int fd, std::uint64_t offset, std::uint64_t length);

private:
    // Called on the accepting thread for each new connection (the task queue runs
    // tasks in place): hands it to a group.
    bool process_and_close_socket(socket_t sock) override;

    struct Hub;
    struct Group;
    std::unique_ptr<Hub> m_hub;
    int m_listenFd = -1;
};

} // namespace service
