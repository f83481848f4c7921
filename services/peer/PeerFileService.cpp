#include "PeerFileService.h"

#include "Encoding.h"
#include "t_LocalResource.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace {
constexpr qsizetype kMaxMessage = 4096; // client messages are short texts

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

QString PeerFileService::localFile(const QString &rid, char which) const
{
    // Read at every request: the program folder's client may have added tracks meanwhile.
    Tt_LocalResource store(m_options.programFolder + QStringLiteral("/Data/LocalRecource.xml"));
    const TLocalResourceItem *r = store.FindLocal(rid);
    if (!r)
        return {};
    const QString path = which == 'm' ? r->Path : which == 'c' ? r->LrcPath : r->IconPath;
    return QFileInfo(path).isFile() ? path : QString();
}

void PeerFileService::handle(QTcpSocket *socket, Session &s, const QByteArray &message)
{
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
    send(socket, "!@$&0" + QByteArray::number(s.blocks) + '#' + Encoding::toCp936(QFileInfo(path).fileName()));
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
