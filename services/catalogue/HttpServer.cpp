#include "services/catalogue/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace catalogue {

namespace {

using Clock = std::chrono::steady_clock;

// One client connection and the bytes it has sent that no answer has used yet.
struct Connection {
    int fd = -1;
    std::string in;
    size_t pos = 0; // of in: what the requests answered so far have consumed
    size_t served = 0;
    bool peerDone = false; // the client has shut its side
    Clock::time_point deadline;

    size_t pending() const { return in.size() - pos; }
    bool headComplete() const { return in.find("\r\n\r\n", pos) != std::string::npos; }
    void compact()
    {
        in.erase(0, pos);
        pos = 0;
    }
};

// cpp-httplib hands every new connection to its task queue; passing it on to the
// watcher takes microseconds, so it happens in place on the accepting thread.
class InPlaceQueue : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

int msUntil(Clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return ms <= 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    int n;
    do
        n = ::poll(&p, 1, timeoutMs);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

void describe(const sockaddr_storage &address, std::string &ip, int &port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

// The status of an answer's header block ("HTTP/1.1 400 Bad Request\r\n..."), 0 when
// it does not start like one.
int statusOf(std::string_view head)
{
    if (head.size() < 12 || head.substr(0, 5) != "HTTP/")
        return 0;
    const auto blank = head.find(' ');
    if (blank == std::string_view::npos || blank + 4 > head.size())
        return 0;
    int status = 0;
    for (size_t i = blank + 1; i < blank + 4; ++i) {
        if (head[i] < '0' || head[i] > '9')
            return 0;
        status = status * 10 + (head[i] - '0');
    }
    return status;
}

// After these the rest of the connection's bytes cannot be trusted to start a request.
bool closesConnection(int status)
{
    return status == 400 || status == 413 || status == 414 || status == 431;
}

// Rewrites a header block so it announces the close instead of a kept-alive connection.
void announceClose(std::string &head)
{
    if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0 ||
        head.find("\r\nConnection: close\r\n") != std::string::npos)
        return;
    const auto keepAlive = head.find("\r\nKeep-Alive: ");
    if (keepAlive != std::string::npos)
        head.erase(keepAlive, head.find("\r\n", keepAlive + 2) - keepAlive);
    head.insert(head.size() - 2, "Connection: close\r\n");
}

// Sends a, then b, as one write when the socket takes it all.
bool sendAll(int fd, std::string_view a, std::string_view b, int writeMs)
{
    const size_t total = a.size() + b.size();
    size_t sent = 0;
    while (sent < total) {
        iovec parts[2];
        size_t count = 0;
        if (sent < a.size()) {
            parts[count++] = {const_cast<char *>(a.data() + sent), a.size() - sent};
            if (!b.empty())
                parts[count++] = {const_cast<char *>(b.data()), b.size()};
        } else {
            parts[count++] = {const_cast<char *>(b.data() + (sent - a.size())), total - sent};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, writeMs))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// What cpp-httplib reads a request from and writes its answer to. Reads come from
// the bytes the watcher collected, then from the socket until the request's deadline.
// The first write of an answer (its header block) is held back and leaves together
// with the second (the body, or its first piece).
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(Connection &c, const ConnectionLimits &limits) : m_c(c), m_limits(limits) {}

    void beginAnswer()
    {
        m_state = State::Fresh;
        m_held.clear();
        m_closeAfter = false;
        m_readDeadline = Clock::now() + std::chrono::milliseconds(m_limits.requestMs);
    }
    // Sends what is still held; false when the answer could not be delivered.
    bool finishAnswer()
    {
        if (m_state == State::Held)
            m_ok = sendAll(m_c.fd, m_held, {}, m_limits.writeMs) && m_ok;
        m_held.clear();
        m_state = State::Fresh;
        return m_ok;
    }
    bool closeAfter() const { return m_closeAfter; }

    bool is_readable() const override
    {
        return m_c.pending() > 0 || waitFor(m_c.fd, POLLIN, msUntil(m_readDeadline));
    }
    bool is_writable() const override { return m_ok && waitFor(m_c.fd, POLLOUT, m_limits.writeMs); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (m_c.pending() == 0) {
            const ssize_t got = receive();
            if (got <= 0)
                return got;
        }
        const size_t n = std::min(size, m_c.pending());
        std::memcpy(ptr, m_c.in.data() + m_c.pos, n);
        m_c.pos += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (!m_ok)
            return -1;
        const std::string_view data(ptr, size);
        switch (m_state) {
        case State::Fresh:
            m_held.assign(data);
            m_state = State::Held;
            if (closesConnection(statusOf(m_held))) {
                m_closeAfter = true;
                announceClose(m_held);
            }
            return static_cast<ssize_t>(size);
        case State::Held:
            m_ok = sendAll(m_c.fd, m_held, data, m_limits.writeMs);
            m_held.clear();
            m_state = State::Streaming;
            break;
        case State::Streaming:
            m_ok = sendAll(m_c.fd, {}, data, m_limits.writeMs);
            break;
        }
        return m_ok ? static_cast<ssize_t>(size) : -1;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(m_c.fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            describe(address, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(m_c.fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            describe(address, ip, port);
    }
    socket_t socket() const override { return m_c.fd; }

private:
    enum class State { Fresh, Held, Streaming };

    // More bytes from the socket: their count, 0 at the end of the stream, -1 when
    // none came before the deadline.
    ssize_t receive()
    {
        if (m_c.peerDone)
            return 0;
        m_c.compact();
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::recv(m_c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                m_c.in.append(buffer, static_cast<size_t>(n));
                return n;
            }
            if (n == 0) {
                m_c.peerDone = true;
                return 0;
            }
            if (errno == EINTR)
                continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) ||
                !waitFor(m_c.fd, POLLIN, msUntil(m_readDeadline)))
                return -1;
        }
    }

    Connection &m_c;
    const ConnectionLimits &m_limits;
    State m_state = State::Fresh;
    std::string m_held;
    bool m_ok = true;
    bool m_closeAfter = false;
    Clock::time_point m_readDeadline;
};

void closeSocket(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace

struct HttpServer::Hub {
    HttpServer &server;
    const ConnectionLimits limits;
    httplib::ThreadPool workers;
    int epollFd = -1;
    int wakeFd = -1;
    std::mutex mutex;
    std::unordered_map<int, std::shared_ptr<Connection>> watched; // waiting for (the rest of) a request head
    size_t busy = 0;                                              // connections a worker holds
    std::atomic<size_t> queued{0};    // connections with a request, waiting for a worker
    std::atomic<bool> closing{false}; // written under mutex, read by workers without it
    bool closed = false;
    std::thread watcher;
    Clock::time_point lastSweep;

    Hub(HttpServer &s, const ConnectionLimits &l) : server(s), limits(l), workers(l.workers)
    {
        epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wakeFd;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event);
        watcher = std::thread([this] { watch(); });
    }

    ~Hub()
    {
        close();
        ::close(epollFd);
        ::close(wakeFd);
    }

    void adopt(int fd)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closing || watched.size() + busy >= limits.connections) {
            closeSocket(fd);
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->deadline = Clock::now() + std::chrono::milliseconds(limits.requestMs);
        watchLocked(std::move(c));
    }

    void watchLocked(std::shared_ptr<Connection> c)
    {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = c->fd;
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, c->fd, &event) != 0) {
            closeSocket(c->fd);
            return;
        }
        const int fd = c->fd;
        watched[fd] = std::move(c);
    }

    void unwatchLocked(int fd)
    {
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
        watched.erase(fd);
    }

    // Takes what the socket has; false when the connection is over.
    bool collect(Connection &c)
    {
        const bool started = c.pending() > 0;
        char buffer[16 * 1024];
        while (c.pending() <= limits.headBytes) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.in.append(buffer, static_cast<size_t>(n));
            } else if (n == 0) {
                c.peerDone = true;
                break;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else {
                return false;
            }
        }
        if (!started && c.pending() > 0)
            c.deadline = Clock::now() + std::chrono::milliseconds(limits.requestMs);
        return !c.peerDone || c.headComplete();
    }

    // A head too large to be a request of ours: answered without a worker, then closed.
    static void refuse(const Connection &c)
    {
        const bool lineTooLong = c.in.find("\r\n", c.pos) == std::string::npos;
        const std::string answer =
            std::string("HTTP/1.1 ") +
            (lineTooLong ? "414 URI Too Long" : "431 Request Header Fields Too Large") +
            "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        (void)::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void watch()
    {
        epoll_event events[64];
        for (;;) {
            const int n = ::epoll_wait(epollFd, events, 64, 250);
            std::lock_guard<std::mutex> lock(mutex);
            if (closing)
                return;
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wakeFd) {
                    eventfd_t ignored;
                    (void)::eventfd_read(wakeFd, &ignored);
                    continue;
                }
                const auto it = watched.find(fd);
                if (it == watched.end())
                    continue;
                const std::shared_ptr<Connection> c = it->second;
                const bool alive = collect(*c);
                if (alive && c->headComplete()) {
                    unwatchLocked(fd);
                    ++busy;
                    ++queued;
                    workers.enqueue([this, c] { serve(c); });
                } else if (!alive || c->pending() > limits.headBytes) {
                    if (alive)
                        refuse(*c);
                    unwatchLocked(fd);
                    closeSocket(fd);
                }
            }
            sweepLocked();
        }
    }

    // Closes the connections whose request did not arrive in time.
    void sweepLocked()
    {
        const auto now = Clock::now();
        if (now - lastSweep < std::chrono::milliseconds(100))
            return;
        lastSweep = now;
        for (auto it = watched.begin(); it != watched.end();) {
            if (it->second->deadline <= now) {
                ::epoll_ctl(epollFd, EPOLL_CTL_DEL, it->first, nullptr);
                closeSocket(it->first);
                it = watched.erase(it);
            } else {
                ++it;
            }
        }
    }

    // On a worker, after an answer: true when the connection's next request head has
    // arrived in full within the linger time, while no other connection waited.
    bool nextRequestArrives(Connection &c)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(limits.lingerMs);
        while (!c.headComplete()) {
            if (closing || c.peerDone || c.pending() > limits.headBytes || queued.load() > 0 ||
                !waitFor(c.fd, POLLIN, msUntil(deadline)) || !collect(c))
                return false;
        }
        return true;
    }

    // On a worker: answers the requests the connection has sent in full, then hands
    // it back to the watcher or closes it.
    void serve(const std::shared_ptr<Connection> &c)
    {
        --queued;
        ConnectionStream stream(*c, limits);
        bool keep = true;
        for (;;) {
            const bool last = ++c->served >= limits.requestsPerConnection;
            bool closeRequested = false;
            stream.beginAnswer();
            const bool handled = server.process_request(stream, last, closeRequested, nullptr);
            const bool delivered = stream.finishAnswer();
            keep = handled && delivered && !closeRequested && !last && !stream.closeAfter();
            // A client that keeps sending must not keep the server from stopping.
            if (!keep || closing || !nextRequestArrives(*c))
                break;
        }
        std::lock_guard<std::mutex> lock(mutex);
        --busy;
        if (!keep || closing || c->peerDone || c->pending() > limits.headBytes) {
            if (keep && c->pending() > limits.headBytes)
                refuse(*c);
            closeSocket(c->fd);
            return;
        }
        c->compact();
        c->deadline =
            Clock::now() + (c->pending() > 0 ? std::chrono::milliseconds(limits.requestMs)
                                             : std::chrono::milliseconds(limits.idleSeconds * 1000));
        watchLocked(c);
    }

    void close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed)
                return;
            closed = true;
            closing = true;
        }
        (void)::eventfd_write(wakeFd, 1);
        if (watcher.joinable())
            watcher.join();
        // Answers under way finish; their connections close as they do.
        workers.shutdown();
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto &[fd, c] : watched)
            closeSocket(fd);
        watched.clear();
    }
};

HttpServer::HttpServer(ConnectionLimits limits) : m_hub(std::make_unique<Hub>(*this, limits))
{
    new_task_queue = [] { return new InPlaceQueue; };
    set_tcp_nodelay(true);
    set_keep_alive_timeout(limits.idleSeconds);
    set_keep_alive_max_count(limits.requestsPerConnection);
    // Only GET is served; a body of a few kilobytes is already more than any request needs.
    set_payload_max_length(64 * 1024);
}

HttpServer::~HttpServer()
{
    closeConnections();
}

void HttpServer::closeConnections()
{
    m_hub->close();
}

bool HttpServer::process_and_close_socket(socket_t sock)
{
    m_hub->adopt(sock);
    return true;
}

} // namespace catalogue
