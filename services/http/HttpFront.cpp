#include "services/http/HttpFront.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace service {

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
    // Answer bytes the client has not taken yet: out from outPos, then the file piece.
    std::string out;
    size_t outPos = 0;
    int fileFd = -1;
    off_t fileOffset = 0;
    std::uint64_t fileLeft = 0;
    bool closeWhenSent = false; // the connection ends once its answer is out
    bool slow = false;          // answered on the slow lane
    bool armed = false;         // in its group's epoll set
    bool addressed = false;     // the addresses below are known
    std::string peerIp, localIp;
    int peerPort = 0, localPort = 0;
    std::atomic<size_t> &held; // the front's count of connections

    explicit Connection(std::atomic<size_t> &count) : held(count) { ++held; }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection()
    {
        dropFile();
        --held;
    }
    size_t pending() const { return in.size() - pos; }
    bool sending() const { return outPos < out.size() || fileLeft > 0; }
    void dropFile()
    {
        if (fileFd >= 0)
            ::close(fileFd);
        fileFd = -1;
        fileLeft = 0;
    }
    bool headComplete() const { return in.find("\r\n\r\n", pos) != std::string::npos; }
    void learnAddresses();
    void compact()
    {
        in.erase(0, pos);
        pos = 0;
    }
};

// cpp-httplib hands every new connection to its task queue; passing it on to the
// group takes microseconds, so it happens in place on the accepting thread.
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

void Connection::learnAddresses()
{
    if (addressed)
        return;
    addressed = true;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        describe(address, peerIp, peerPort);
    address = {};
    length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        describe(address, localIp, localPort);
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

enum class Flush { Done, Blocked, Failed };

// Sends what the socket takes now of the connection's unsent answer.
Flush flush(Connection &c)
{
    while (c.outPos < c.out.size()) {
        // The header block of a file answer waits for the file's first bytes.
        const int more = c.fileLeft > 0 ? MSG_MORE : 0;
        const ssize_t n = ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos,
                                 MSG_NOSIGNAL | MSG_DONTWAIT | more);
        if (n > 0)
            c.outPos += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Flush::Blocked;
        else
            return Flush::Failed;
    }
    c.out.clear();
    c.outPos = 0;
    while (c.fileLeft > 0) {
        const size_t piece = static_cast<size_t>(std::min<std::uint64_t>(c.fileLeft, 1u << 20));
        const ssize_t n = ::sendfile(c.fd, c.fileFd, &c.fileOffset, piece);
        if (n > 0) {
            c.fileLeft -= static_cast<std::uint64_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Flush::Blocked;
        } else {
            // The file shrank (0) or cannot be read: the answer cannot be completed.
            c.dropFile();
            return Flush::Failed;
        }
    }
    c.dropFile();
    return Flush::Done;
}

// On a worker: sends the unsent answer, waiting for the client at most writeMs at a time.
bool flushWaiting(Connection &c, int writeMs)
{
    for (;;) {
        switch (flush(c)) {
        case Flush::Done:
            return true;
        case Flush::Failed:
            return false;
        case Flush::Blocked:
            if (!waitFor(c.fd, POLLOUT, writeMs))
                return false;
        }
    }
}

// A streamed answer may run this far ahead of the client before the worker waits.
constexpr size_t kUnsentBytes = 256 * 1024;

// The request head begins at pos; its length up to and with the blank line.
size_t headLength(const Connection &c)
{
    const auto end = c.in.find("\r\n\r\n", c.pos);
    return end == std::string::npos ? 0 : end + 4 - c.pos;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

// What is wrong with a complete request head, as the status it is refused with; 0 when
// nothing is.
int headFault(std::string_view head, const ConnectionLimits &limits)
{
    if (head.size() > limits.headBytes)
        return head.find("\r\n") + 2 > limits.lineBytes ? 414 : 431;
    size_t start = 0;
    bool first = true;
    while (start < head.size()) {
        const size_t end = head.find("\r\n", start);
        const size_t lineEnd = end == std::string_view::npos ? head.size() : end;
        const std::string_view line = head.substr(start, lineEnd - start);
        if (line.empty())
            break;
        if (line.size() + 2 > limits.lineBytes)
            return first ? 414 : 431;
        if (!first) {
            const size_t colon = line.find(':');
            if (colon != std::string_view::npos &&
                equalsIgnoringCase(line.substr(0, colon), "Content-Length")) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.remove_prefix(1);
                std::uint64_t length = 0;
                for (const char ch : value) {
                    if (ch < '0' || ch > '9')
                        break;
                    length = length > UINT64_MAX / 10 ? UINT64_MAX : length * 10 + std::uint64_t(ch - '0');
                }
                if (length > limits.bodyBytes)
                    return 413;
            }
        }
        first = false;
        start = lineEnd + 2;
    }
    return 0;
}

const char *reasonOf(int status)
{
    switch (status) {
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Service Unavailable";
    }
}

// The answer to a request the front refuses itself; the connection closes after it.
std::string refusal(int status)
{
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
    if (status == 503)
        answer += "Retry-After: 1\r\n";
    answer += "Connection: close\r\nContent-Length: 0\r\n\r\n";
    return answer;
}

thread_local class ConnectionStream *t_stream = nullptr;

// What cpp-httplib reads a request from and writes its answer to. Reads come from
// the bytes collected while it waited, then from the socket until the request's deadline.
// The first write of an answer (its header block) is held back and leaves together
// with the second (the body, or its first piece).
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(Connection &c, const ConnectionLimits &limits) : m_c(c), m_limits(limits)
    {
        t_stream = this;
    }
    ~ConnectionStream() override { t_stream = nullptr; }

    void beginAnswer()
    {
        m_state = State::Fresh;
        m_held.clear();
        m_closeAfter = false;
        m_deferredLeft = 0;
        m_readDeadline = Clock::now() + std::chrono::milliseconds(m_limits.requestMs);
        // Everything the request may take from the wire: its head, a body of the
        // largest size and room for chunk framing.
        m_readLimit = m_c.pos + headLength(m_c) + m_limits.bodyBytes + 16 * 1024;
    }
    // Queues what is still held and sends what the socket takes now; false when the
    // answer cannot be delivered.
    bool finishAnswer()
    {
        if (m_state == State::Held)
            m_c.out += m_held;
        m_held.clear();
        m_state = State::Fresh;
        if (m_ok && flush(m_c) == Flush::Failed)
            m_ok = false;
        return m_ok;
    }
    bool closeAfter() const { return m_closeAfter; }

    // The next `length` bytes of this answer's body are the file piece: the bytes
    // written for them only count. False when the piece cannot be deferred now (one is
    // still pending); the caller then writes the bytes itself.
    bool deferFile(int fd, std::uint64_t offset, std::uint64_t length)
    {
        if (!m_ok || m_state == State::Fresh || m_deferredLeft > 0 || m_c.fileFd >= 0)
            return false;
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return false;
        if (m_state == State::Held) {
            m_c.out += m_held;
            m_held.clear();
            m_state = State::Streaming;
        }
        m_c.fileFd = copy;
        m_c.fileOffset = static_cast<off_t>(offset);
        m_c.fileLeft = length;
        m_deferredLeft = length;
        return true;
    }

    bool is_readable() const override
    {
        return m_c.pending() > 0 || waitFor(m_c.fd, POLLIN, msUntil(m_readDeadline));
    }
    // Writes queue when the client is behind, so a writer is told to go on.
    bool is_writable() const override { return m_ok; }

    ssize_t read(char *ptr, size_t size) override
    {
        if (m_c.pos >= m_readLimit)
            return -1;
        if (m_c.pending() == 0) {
            const ssize_t got = receive();
            if (got <= 0)
                return got;
        }
        const size_t n = std::min({size, m_c.pending(), m_readLimit - m_c.pos});
        std::memcpy(ptr, m_c.in.data() + m_c.pos, n);
        m_c.pos += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (!m_ok)
            return -1;
        const std::string_view data(ptr, size);
        if (m_state == State::Fresh && statusOf(data) == 100) {
            // "100 Continue" is what the client waits for before it sends the body.
            m_c.out.append(data);
            if (flush(m_c) == Flush::Failed)
                m_ok = false;
            return m_ok ? static_cast<ssize_t>(size) : -1;
        }
        if (m_state == State::Fresh) {
            m_held.assign(data);
            m_state = State::Held;
            if (closesConnection(statusOf(m_held))) {
                m_closeAfter = true;
                announceClose(m_held);
            }
            return static_cast<ssize_t>(size);
        }
        if (m_state == State::Held) {
            m_c.out += m_held;
            m_held.clear();
            m_state = State::Streaming;
        }
        if (m_deferredLeft > 0) {
            m_deferredLeft -= std::min<std::uint64_t>(m_deferredLeft, size);
            return static_cast<ssize_t>(size);
        }
        // Bytes after a file piece (the next part of a multipart answer) wait for it;
        // a streamed answer far ahead of its client waits here too. One large piece is
        // queued whole, it is in memory already.
        if ((m_c.fileLeft > 0 || m_c.out.size() - m_c.outPos > kUnsentBytes) &&
            !flushWaiting(m_c, m_limits.writeMs)) {
            m_ok = false;
            return -1;
        }
        m_c.out.append(data);
        if (flush(m_c) == Flush::Failed)
            m_ok = false;
        return m_ok ? static_cast<ssize_t>(size) : -1;
    }

    // Asked for every request: looked up once a connection.
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        m_c.learnAddresses();
        ip = m_c.peerIp;
        port = m_c.peerPort;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        m_c.learnAddresses();
        ip = m_c.localIp;
        port = m_c.localPort;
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
        m_readLimit -= m_c.pos;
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
    std::uint64_t m_deferredLeft = 0; // body bytes the pending file piece stands for
    size_t m_readLimit = 0;
    Clock::time_point m_readDeadline;
};

void closeSocket(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace

// A group of workers and the epoll set of their connections. Each worker waits in the
// set itself and answers the connection whose request it is woken for on the spot, so
// a request passes no other thread and no queue; a connection stays with the group it
// was given at accept, so nothing but the accepting thread and the connection cap is
// shared between groups.
struct HttpFront::Group {
    Hub &hub;
    const ConnectionLimits &limits;
    const size_t threads;
    std::vector<std::thread> workers;
    int epollFd = -1;
    int wakeFd = -1; // readable once the front closes: wakes every worker
    std::mutex mutex;
    // By descriptor: the connections waiting for (the rest of) a request head, or for
    // their client to take an answer. A connection a worker holds is not here.
    std::vector<std::shared_ptr<Connection>> watched;
    std::atomic<size_t> waiting{0}; // workers waiting in the epoll set for work
    Clock::time_point lastSweep;

    Group(Hub &h, size_t count);
    ~Group()
    {
        ::close(epollFd);
        ::close(wakeFd);
    }

    bool closing() const;

    void start()
    {
        for (size_t i = 0; i < threads; ++i)
            workers.emplace_back([this] { work(); });
    }

    void adopt(std::shared_ptr<Connection> c)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closing()) {
            closeSocket(c->fd);
            return;
        }
        watchLocked(std::move(c));
    }

    // Watches for the next request, or for room to send the rest of an answer. The
    // descriptor stays in the epoll set for the connection's life; each event disarms
    // it (one-shot), so exactly one worker is woken for it, until it is watched again.
    void watchLocked(std::shared_ptr<Connection> c)
    {
        epoll_event event{};
        event.events = (c->sending() ? EPOLLOUT : EPOLLIN | EPOLLRDHUP) | EPOLLONESHOT;
        event.data.fd = c->fd;
        const auto fd = static_cast<size_t>(c->fd);
        if (::epoll_ctl(epollFd, c->armed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd, &event) != 0) {
            closeSocket(c->fd);
            return;
        }
        c->armed = true;
        if (fd >= watched.size())
            watched.resize(std::max<size_t>(fd + 1, watched.size() * 2));
        watched[fd] = std::move(c);
    }

    void watch(std::shared_ptr<Connection> c)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closing()) {
            closeSocket(c->fd);
            return;
        }
        watchLocked(std::move(c));
    }

    // The connection an event is for, out of the table: the caller holds it alone.
    std::shared_ptr<Connection> take(int fd)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (static_cast<size_t>(fd) >= watched.size())
            return nullptr;
        return std::move(watched[static_cast<size_t>(fd)]);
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
                // Less than asked for: the socket has nothing more now, and asking
                // again to hear so costs a system call a request. Bytes that come
                // later raise the next event (or end the lingering worker's wait).
                if (static_cast<size_t>(n) < sizeof buffer)
                    break;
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
    static void refuseOversized(const Connection &c)
    {
        const bool lineTooLong = c.in.find("\r\n", c.pos) == std::string::npos;
        refuse(c, lineTooLong ? 414 : 431);
    }

    static void refuse(const Connection &c, int status)
    {
        const std::string answer = refusal(status);
        (void)::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // A worker's life: wait in the epoll set for one connection at a time (a batch
    // would make its other connections wait behind the first one's answer).
    void work()
    {
        for (;;) {
            epoll_event event{};
            ++waiting;
            const int n = ::epoll_wait(epollFd, &event, 1, 100);
            --waiting;
            if (closing())
                return;
            if (n == 1 && event.data.fd != wakeFd)
                handle(event.data.fd);
            sweep();
        }
    }

    // The connection of an event: the client took more of its answer, or sent more
    // of a request.
    void handle(int fd)
    {
        std::shared_ptr<Connection> c = take(fd);
        if (!c)
            return; // closed meanwhile: the event was for its descriptor's old holder
        if (c->sending()) {
            const Flush result = flush(*c);
            if (result == Flush::Blocked) {
                c->deadline = Clock::now() + std::chrono::milliseconds(limits.writeMs);
                watch(std::move(c));
            } else if (result == Flush::Failed || c->closeWhenSent) {
                closeSocket(c->fd);
            } else if (nextIsHere(c)) {
                serve(std::move(c), false);
            }
            return;
        }
        const bool alive = collect(*c);
        if (!alive) {
            closeSocket(c->fd);
        } else if (c->headComplete()) {
            serve(std::move(c), false);
        } else if (c->pending() > limits.headBytes) {
            refuseOversized(*c);
            closeSocket(c->fd);
        } else {
            watch(std::move(c)); // part of a head: wait for the rest
        }
    }

    // A connection whose answers are out: true when its next request has come in full
    // (the caller answers it), else it goes back to waiting for it, or closes.
    bool nextIsHere(std::shared_ptr<Connection> &c)
    {
        if (c->peerDone && !c->headComplete()) {
            closeSocket(c->fd);
            return false;
        }
        if (c->pending() > limits.headBytes) {
            refuseOversized(*c);
            closeSocket(c->fd);
            return false;
        }
        c->compact();
        if (c->headComplete())
            return true;
        c->deadline =
            Clock::now() + (c->pending() > 0 ? std::chrono::milliseconds(limits.requestMs)
                                             : std::chrono::milliseconds(limits.idleSeconds * 1000));
        watch(std::move(c));
        return false;
    }

    // Closes the connections whose request did not arrive in time, or whose client
    // stopped taking its answer; one worker at a time, every 100 ms.
    void sweep()
    {
        std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        const auto now = Clock::now();
        if (now - lastSweep < std::chrono::milliseconds(100))
            return;
        lastSweep = now;
        for (auto &c : watched) {
            if (c && c->deadline <= now) {
                ::epoll_ctl(epollFd, EPOLL_CTL_DEL, c->fd, nullptr);
                closeSocket(c->fd);
                c.reset();
            }
        }
    }

    // After an answer: true when the connection's next request head has arrived in
    // full within the linger time, while another worker of the group was free to
    // take any other connection's request.
    bool nextRequestArrives(Connection &c);

    // Answers the requests the connection has sent in full, on this thread (a worker
    // of the group, or the slow lane when slowLane), then hands it back to the epoll
    // set or closes it. A slow request that reaches a worker is passed to the lane.
    void serve(std::shared_ptr<Connection> c, bool slowLane);

    // After the workers have stopped.
    void closeWatched()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto &c : watched) {
            if (c)
                closeSocket(c->fd);
        }
        watched.clear();
    }
};

struct HttpFront::Hub {
    HttpFront &server;
    const ConnectionLimits limits;
    std::vector<std::unique_ptr<Group>> groups;
    std::atomic<size_t> next{0};      // the group the next connection goes to
    std::atomic<size_t> held{0};      // connections, busy or idle
    std::atomic<bool> closing{false}; // read by every thread without a lock
    std::mutex closeMutex;
    bool closed = false;
    // The slow lane (set before listening, then only read).
    std::function<bool(std::string_view)> slowPick;
    std::unique_ptr<httplib::ThreadPool> slowWorkers;
    size_t slowQueue = 0;
    std::atomic<size_t> slowWaiting{0}; // slow requests queued or being answered

    Hub(HttpFront &s, const ConnectionLimits &l) : server(s), limits(l)
    {
        const size_t count = std::min(groupCount(limits), std::max<size_t>(1, limits.workers));
        for (size_t i = 0; i < count; ++i) {
            // The workers split evenly; the first groups take what is left over.
            const size_t threads = limits.workers / count + (i < limits.workers % count ? 1 : 0);
            groups.push_back(std::make_unique<Group>(*this, std::max<size_t>(1, threads)));
        }
        for (auto &g : groups)
            g->start();
    }

    ~Hub() { close(); }

    // As many groups as cores this process may run on, but a few workers each, so a
    // group's workers rarely all wait on the store while another group's sit idle.
    static size_t groupCount(const ConnectionLimits &limits)
    {
        if (limits.groups > 0)
            return limits.groups;
        size_t cores = std::max(1u, std::thread::hardware_concurrency());
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) == 0)
            cores = static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
        return std::max<size_t>(1, std::min(cores, limits.workers / 4));
    }

    void adopt(int fd)
    {
        if (closing || held.load() >= limits.connections) {
            closeSocket(fd);
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_shared<Connection>(held);
        c->fd = fd;
        c->deadline = Clock::now() + std::chrono::milliseconds(limits.requestMs);
        groups[next.fetch_add(1, std::memory_order_relaxed) % groups.size()]->adopt(std::move(c));
    }

    bool isSlow(const Connection &c) const
    {
        if (!slowPick)
            return false;
        const size_t end = c.in.find("\r\n", c.pos);
        return slowPick(std::string_view(c.in).substr(c.pos, end - c.pos));
    }

    // Takes a place on the slow lane; false when its queue is full.
    bool enterSlowLane()
    {
        size_t count = slowWaiting.load();
        do {
            if (count >= slowQueue)
                return false;
        } while (!slowWaiting.compare_exchange_weak(count, count + 1));
        return true;
    }

    void close()
    {
        {
            std::lock_guard<std::mutex> lock(closeMutex);
            if (closed)
                return;
            closed = true;
        }
        for (auto &g : groups) {
            // Under the group's lock: a connection handed to it from now on is closed.
            std::lock_guard<std::mutex> lock(g->mutex);
            closing = true;
        }
        // Answers under way finish; their connections close as they do.
        for (auto &g : groups) {
            (void)::eventfd_write(g->wakeFd, 1);
            for (auto &t : g->workers)
                t.join();
        }
        if (slowWorkers)
            slowWorkers->shutdown();
        for (auto &g : groups)
            g->closeWatched();
    }
};

HttpFront::Group::Group(Hub &h, size_t count) : hub(h), limits(h.limits), threads(count)
{
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN; // level-triggered and never read: every worker sees it
    event.data.fd = wakeFd;
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event);
}

bool HttpFront::Group::closing() const
{
    return hub.closing.load(std::memory_order_relaxed);
}

bool HttpFront::Group::nextRequestArrives(Connection &c)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(limits.lingerMs);
    while (!c.headComplete()) {
        // Without a linger, a look at the socket would cost a system call a request and
        // hardly ever find the next one there: the client has not had its answer yet.
        if (limits.lingerMs <= 0 || closing() || c.peerDone || c.pending() > limits.headBytes ||
            waiting.load() == 0 || !waitFor(c.fd, POLLIN, msUntil(deadline)) || !collect(c))
            return false;
    }
    // Whatever is refused, or belongs on the other lane, goes round once more.
    if (headFault(std::string_view(c.in).substr(c.pos, headLength(c)), limits) != 0)
        return false;
    return hub.isSlow(c) == c.slow;
}

void HttpFront::Group::serve(std::shared_ptr<Connection> c, bool slowLane)
{
    do {
        const int fault = headFault(std::string_view(c->in).substr(c->pos, headLength(*c)), limits);
        if (fault != 0) {
            refuse(*c, fault);
            closeSocket(c->fd);
            return;
        }
        c->slow = hub.isSlow(*c);
        if (c->slow && !slowLane) {
            if (!hub.enterSlowLane()) {
                refuse(*c, 503);
                closeSocket(c->fd);
                return;
            }
            hub.slowWorkers->enqueue([this, c] {
                serve(c, true);
                --hub.slowWaiting;
            });
            return;
        }
        bool keep = true;
        bool delivered = true;
        {
            ConnectionStream stream(*c, limits);
            for (;;) {
                const bool last = ++c->served >= limits.requestsPerConnection;
                bool closeRequested = false;
                stream.beginAnswer();
                const bool handled = hub.server.process_request(stream, last, closeRequested, nullptr);
                delivered = stream.finishAnswer();
                keep = handled && delivered && !closeRequested && !last && !stream.closeAfter();
                // A client that keeps sending must not keep the server from stopping;
                // one that is behind with its answers gets no more of them.
                if (!keep || closing() || c->sending() || c->slow || !nextRequestArrives(*c))
                    break;
            }
        }
        if (!delivered || closing()) {
            closeSocket(c->fd);
            return;
        }
        if (c->sending()) {
            // The client takes its answer at its own pace, without a worker.
            c->closeWhenSent = !keep;
            c->deadline = Clock::now() + std::chrono::milliseconds(limits.writeMs);
            watch(std::move(c));
            return;
        }
        if (!keep) {
            closeSocket(c->fd);
            return;
        }
        // A request already sent behind the last one (of the other lane, or one to
        // refuse) is taken here; the slow lane keeps its place for it.
    } while (nextIsHere(c));
}

HttpFront::HttpFront(ConnectionLimits limits) : m_hub(std::make_unique<Hub>(*this, limits))
{
    new_task_queue = [] { return new InPlaceQueue; };
    set_tcp_nodelay(true);
    set_keep_alive_timeout(limits.idleSeconds);
    set_keep_alive_max_count(limits.requestsPerConnection);
    set_payload_max_length(limits.bodyBytes);
}

HttpFront::~HttpFront()
{
    closeConnections();
}

int HttpFront::bindTo(const std::string &host, int port)
{
    const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    // cpp-httplib listens with a backlog of 5: a burst of new connections overflows it
    // and their SYNs come back only after a second. Listening again raises it.
    if (bound >= 0 && ::listen(svr_sock_, m_hub->limits.backlog) != 0)
        return -1;
    return bound;
}

void HttpFront::setSlowLane(std::function<bool(std::string_view requestLine)> pick, size_t threads,
                            size_t queue)
{
    m_hub->slowPick = std::move(pick);
    m_hub->slowWorkers = std::make_unique<httplib::ThreadPool>(std::max<size_t>(1, threads));
    m_hub->slowQueue = std::max<size_t>(1, queue);
}

void HttpFront::closeConnections()
{
    m_hub->close();
}

bool HttpFront::process_and_close_socket(socket_t sock)
{
    m_hub->adopt(sock);
    return true;
}

bool HttpFront::sendFile(httplib::DataSink &sink, int fd, std::uint64_t offset, std::uint64_t length)
{
    static const char kCounted[64 * 1024] = {};
    if (t_stream && t_stream->deferFile(fd, offset, length)) {
        // The bytes pass cpp-httplib's count of the body; the stream ignores them.
        for (std::uint64_t done = 0; done < length;) {
            const size_t n = static_cast<size_t>(std::min<std::uint64_t>(sizeof kCounted, length - done));
            if (!sink.write(kCounted, n))
                return false;
            done += n;
        }
        return true;
    }
    char buffer[64 * 1024];
    for (std::uint64_t done = 0; done < length;) {
        const size_t want = static_cast<size_t>(std::min<std::uint64_t>(sizeof buffer, length - done));
        const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !sink.write(buffer, static_cast<size_t>(n)))
            return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace service
