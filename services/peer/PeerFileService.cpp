#include "services/peer/PeerFileService.h"

#include "client/p2p/t_LocalResource.h"
#include "platform/Encoding.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <sys/stat.h>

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
}
} // namespace

struct PeerFileService::Session {
    QByteArray pending;
    std::unique_ptr<QFile> file;
    qint64 blocks = 0;
    qint64 sent = 0;
    bool sending = false;
    QString rid;
};

PeerFileService::PeerFileService(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &PeerFileService::onConnection);
}

PeerFileService::~PeerFileService()
{
    qDeleteAll(m_sessions);
}

bool PeerFileService::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port) || m_server->listen(QHostAddress::Any, port);
}

quint16 PeerFileService::port() const
{
    return m_server->serverPort();
}

void PeerFileService::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_sessions.insert(socket, new Session);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            delete m_sessions.take(socket);
            socket->deleteLater();
        });
    }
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
        handle(socket, *s, message);
        if (!m_sessions.contains(socket))
            return;
    }
    if (s->pending.size() > kMaxMessage)
        socket->abort(); // not a client of ours
}

const Tt_LocalResource &PeerFileService::store()
{
    // The program folder's client adds tracks while this runs; the list is read again only
    // when its file changed, not at every request (a large list takes long to parse).
    const QString path = m_options.programFolder + QStringLiteral("/Data/LocalRecource.xml");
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
    return QFileInfo(path).isFile() ? path : QString();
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
    auto file = std::make_unique<QFile>(path);
    if (path.isEmpty() || !file->open(QIODevice::ReadOnly)) {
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
    const QByteArray block = s.file->read(m_options.blockSize);
    if (block.isEmpty()) { // the file shrank under us
        s.file.reset();
        s.sending = false;
        send(socket, "!@$&6");
        return;
    }
    socket->write(block);
    s.sent += 1;
    m_blocksSent += 1;
}
