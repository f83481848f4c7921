#include "services/peer/PeerFileService.h"

#include "client/p2p/t_LocalResource.h"
#include "platform/Encoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr qsizetype kMaxMessage = 4096; // client messages are short texts

// What tells one version of a file from the next: the client replaces the list by renaming
// a new file over it (a new inode), and size and modification time catch an edit in place.
// Empty when the file is missing.
QByteArray fileStamp(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(qulonglong(st.st_ino)) + ':' + QByteArray::number(qlonglong(st.st_size)) + ':' +
           QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}

void send(QTcpSocket *socket, const QByteArray &text)
{
    QByteArray bytes = text;
    bytes.append('\0');
    socket->write(bytes);
    // Out now, not on the next turn of the event loop: with many connections held, every
    // turn takes longer.
    socket->flush();
}
} // namespace

struct PeerFileService::Session {
    QElapsedTimer quiet; // since the client's last message
    QByteArray pending;
    std::unique_ptr<QFile> file;
    qint64 blocks = 0;
    qint64 sent = 0;
    bool sending = false;
    QString rid;
};

PeerFileService::PeerFileService(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_sweep(new QTimer(this))
{
    if (m_options.saveFolder.isEmpty())
        m_options.saveFolder = m_options.programFolder + QStringLiteral("/Music");
    m_sweep->setInterval(qBound(10, m_options.idleTimeoutMs / 4, 1000));
    connect(m_sweep, &QTimer::timeout, this, &PeerFileService::sweep);
    m_sweep->start();
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll >= 0) {
        m_waitingNotifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
        connect(m_waitingNotifier, &QSocketNotifier::activated, this, &PeerFileService::onWaitingReadable);
    }
}

PeerFileService::~PeerFileService()
{
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        it.key()->disconnect(this);
        delete it.key();
        delete it.value();
    }
    for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it)
        ::close(it.key());
    if (m_epoll >= 0)
        ::close(m_epoll);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

bool PeerFileService::listen(quint16 port)
{
    // Accepting is done here rather than by QTcpServer: when descriptors run out, the
    // listening socket stays readable and an accept loop that only tries again spins.
    const std::vector<in_addr_t> addresses =
        m_options.anyAddress ? std::vector<in_addr_t>{htonl(INADDR_ANY)}
                             : std::vector<in_addr_t>{htonl(INADDR_LOOPBACK), htonl(INADDR_ANY)};
    for (const in_addr_t address : addresses) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = address;
        a.sin_port = htons(port);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            ::close(fd);
            continue;
        }
        m_listenFd = fd;
        m_port = ntohs(a.sin_port);
        m_acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_acceptNotifier, &QSocketNotifier::activated, this, &PeerFileService::onConnection);
        return true;
    }
    return false;
}

quint16 PeerFileService::port() const
{
    return m_port;
}

int PeerFileService::connectionCap() const
{
    return qMax(1, qMin(m_options.maxConnections, descriptorBudget()));
}

int PeerFileService::descriptorBudget() const
{
    // Some descriptors stay for the listening socket, the epoll set, the list being read and
    // the process itself.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > (1 << 20))
        return 1 << 20;
    return int(qMax<qint64>(2, qint64(limit.rlim_cur) - 32));
}

int PeerFileService::descriptorsInUse() const
{
    // A connection takes one, and one that is being sent a file a second for the file.
    int files = 0;
    for (const Session *s : m_sessions)
        files += s->file ? 1 : 0;
    return connections() + files;
}

void PeerFileService::makeRoom(int descriptors, QTcpSocket *keep)
{
    while (connections() > 0 && descriptorsInUse() + descriptors > descriptorBudget())
        if (!evictQuietest(keep))
            return;
}

void PeerFileService::onConnection()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            adopt(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // No descriptor for the next one: make room, and stop listening for a moment
            // rather than being woken again at once for the same connection.
            evictQuietest();
            m_acceptNotifier->setEnabled(false);
            QTimer::singleShot(m_options.acceptPauseMs, this, [this] { m_acceptNotifier->setEnabled(true); });
        }
        return; // EAGAIN: all taken
    }
}

void PeerFileService::adopt(int fd)
{
    // At the cap, the connection that has been quiet longest goes: a client that is being
    // served speaks at every block, so an idle or stalled one is what makes room.
    while (connections() >= connectionCap())
        if (!evictQuietest())
            break;
    makeRoom(1);
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.fd = fd;
    if (m_epoll < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e) != 0) {
        startSession(fd);
        return;
    }
    QElapsedTimer since;
    since.start();
    m_waiting.insert(fd, since);
}

void PeerFileService::onWaitingReadable()
{
    epoll_event events[64];
    for (;;) {
        const int n = ::epoll_wait(m_epoll, events, 64, 0);
        if (n <= 0)
            return;
        for (int i = 0; i < n; ++i) {
            // The client spoke (or went away): it is served like any other now.
            // One served before it in this batch may have let it go, and its number may be
            // a file's now.
            const int fd = events[i].data.fd;
            if (m_waiting.remove(fd) == 0)
                continue;
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            startSession(fd);
        }
    }
}

void PeerFileService::dropWaiting(int fd)
{
    if (m_waiting.remove(fd) == 0)
        return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
}

void PeerFileService::startSession(int fd)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        return;
    }
    auto *session = new Session;
    session->quiet.start();
    m_sessions.insert(socket, session);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { close(socket); });
    // What the client sent is waiting already: read now (readyRead comes from here) rather
    // than a turn of the event loop later.
    socket->waitForReadyRead(0);
}

void PeerFileService::close(QTcpSocket *socket)
{
    Session *s = m_sessions.take(socket);
    if (!s)
        return;
    delete s;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

bool PeerFileService::evictQuietest(QTcpSocket *keep)
{
    QTcpSocket *quietest = nullptr;
    int quietestWaiting = -1;
    qint64 longest = -1;
    for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it) {
        const qint64 quiet = it.value().elapsed();
        if (quiet > longest) {
            longest = quiet;
            quietestWaiting = it.key();
        }
    }
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        const qint64 quiet = it.value()->quiet.elapsed();
        if (it.key() != keep && quiet > longest) {
            longest = quiet;
            quietest = it.key();
            quietestWaiting = -1;
        }
    }
    if (quietest)
        close(quietest);
    else if (quietestWaiting >= 0)
        dropWaiting(quietestWaiting);
    return quietest || quietestWaiting >= 0;
}

void PeerFileService::sweep()
{
    QList<int> silent;
    for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it)
        if (it.value().elapsed() >= m_options.idleTimeoutMs)
            silent << it.key();
    for (int fd : silent)
        dropWaiting(fd);
    QList<QTcpSocket *> idle;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it)
        if (it.value()->quiet.elapsed() >= m_options.idleTimeoutMs)
            idle << it.key();
    for (QTcpSocket *socket : idle)
        close(socket);
}

void PeerFileService::onRead(QTcpSocket *socket)
{
    Session *s = m_sessions.value(socket);
    if (!s)
        return;
    s->pending += socket->readAll();
    for (;;) {
        const qsizetype zero = s->pending.indexOf('\0');
        if (zero < 0)
            break;
        const QByteArray message = s->pending.left(zero);
        s->pending.remove(0, zero + 1);
        s->quiet.restart();
        handle(socket, *s, message);
        if (!m_sessions.contains(socket))
            return;
    }
    if (s->pending.size() > kMaxMessage)
        close(socket); // not a client of ours
}

const Tt_LocalResource &PeerFileService::store()
{
    // The program folder's client adds tracks while this runs; the list is read again only
    // when its file changed, not at every request (a large list takes long to parse).
    const QString path = (m_options.dataFolder.isEmpty() ? m_options.programFolder + QStringLiteral("/Data")
                                                         : m_options.dataFolder) +
                         QStringLiteral("/LocalRecource.xml");
    const QByteArray stamp = fileStamp(path);
    if (!m_store || stamp != m_storeStamp) {
        m_store = std::make_unique<Tt_LocalResource>(path);
        m_storeStamp = stamp;
        m_storeReads += 1;
    }
    return *m_store;
}

QString PeerFileService::localFile(const QString &rid, char which)
{
    const TLocalResourceItem *r = store().FindLocal(rid);
    if (!r)
        return {};
    const QString path = which == 'm' ? r->Path : which == 'c' ? r->LrcPath : r->IconPath;
    if (path.isEmpty())
        return {};
    // A record names a file; what is served is where its links lead, and only when that is
    // a regular file inside the save folder: a link must not hand out the rest of the disk.
    const QString real = QFileInfo(path).canonicalFilePath();
    if (m_saveRoot.isEmpty())
        m_saveRoot = QFileInfo(m_options.saveFolder).canonicalFilePath();
    if (real.isEmpty() || m_saveRoot.isEmpty() || !real.startsWith(m_saveRoot + QLatin1Char('/')))
        return {};
    struct stat st {};
    if (::stat(QFile::encodeName(real).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return real;
}

void PeerFileService::handle(QTcpSocket *socket, Session &s, const QByteArray &message)
{
    if (m_options.silentAfterBlocks >= 0 && m_blocksSent >= m_options.silentAfterBlocks)
        return;
    const QString text = Encoding::fromCp936(message);
    if (text.startsWith(QLatin1String("!@$&1")) && text.size() >= 6) {
        request(socket, s, char(text.at(5).toLatin1()), text.mid(6));
    } else if (text.startsWith(QLatin1String("!@$&5"))) {
        if (s.file && !s.sending) {
            s.sending = true;
            sendBlock(socket, s);
        }
    } else if (text.startsWith(QLatin1String("!@$&4"))) {
        if (s.sending)
            sendBlock(socket, s);
    }
}

void PeerFileService::request(QTcpSocket *socket, Session &s, char which, const QString &rid)
{
    s.file.reset();
    s.sending = false;
    const QString path = (which == 'm' || which == 'c' || which == 'l') ? localFile(rid, which) : QString();
    // The file needs a descriptor: a client that is served goes before one that is quiet.
    if (!path.isEmpty())
        makeRoom(1, socket);
    auto file = std::make_unique<QFile>(path);
    // Opened without following a link: the path was resolved, and one put there since is
    // not followed either.
    const int fd =
        path.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        send(socket, "!@$&2");
        return;
    }
    s.rid = rid;
    s.blocks = (file->size() + m_options.blockSize - 1) / m_options.blockSize;
    s.sent = 0;
    s.file = std::move(file);
    send(socket,
         "!@$&0" + QByteArray::number(s.blocks) + '#' + Encoding::toCp936(QFileInfo(path).fileName()));
}

bool PeerFileService::takeBudget(qint64 bytes, int &waitMs)
{
    if (m_options.uploadKiBps <= 0)
        return true;
    const double perMs = m_options.uploadKiBps * 1024.0 / 1000.0;
    // A quarter of a second's worth may go at once, so one block is never held back on a
    // budget of a few bytes a millisecond, and no more piles up while nothing is sent.
    const double most = std::max(perMs * 250.0, double(bytes));
    if (!m_budgetClock.isValid()) {
        m_budgetClock.start();
        m_budget = most;
    }
    m_budget = std::min(most, m_budget + double(m_budgetClock.restart()) * perMs);
    if (m_budget >= double(bytes)) {
        m_budget -= double(bytes);
        return true;
    }
    waitMs = std::max(1, int(std::ceil((double(bytes) - m_budget) / perMs)));
    return false;
}

void PeerFileService::sendBlock(QTcpSocket *socket, Session &s)
{
    if (s.sent >= s.blocks) {
        s.file.reset();
        s.sending = false;
        send(socket, "!@$&7");
        return;
    }
    if (m_options.dieAfterBlocks >= 0 && m_blocksSent >= m_options.dieAfterBlocks) {
        Q_EMIT died();
        return;
    }
    if (m_options.floodBytes > 0) {
        // Keeps the flood going without piling it up here.
        if (socket->bytesToWrite() < m_options.floodBytes)
            socket->write(QByteArray(m_options.floodBytes, 'f'));
        m_blocksSent += 1;
        return;
    }
    int waitMs = 0;
    if (!takeBudget(m_options.blockSize, waitMs)) {
        // Over the limit: this block goes when the budget has it. The client waits for it
        // (it acknowledges blocks one by one), so nothing else of this connection moves.
        QPointer<QTcpSocket> later(socket);
        QTimer::singleShot(waitMs, this, [this, later] {
            if (!later)
                return;
            const auto it = m_sessions.constFind(later.data());
            if (it != m_sessions.constEnd() && it.value()->sending && it.value()->file)
                sendBlock(later.data(), *it.value());
        });
        return;
    }
    const QByteArray block = s.file->read(m_options.blockSize);
    if (block.isEmpty()) { // the file shrank under us
        s.file.reset();
        s.sending = false;
        send(socket, "!@$&6");
        return;
    }
    socket->write(block);
    socket->flush();
    s.sent += 1;
    m_blocksSent += 1;
}
