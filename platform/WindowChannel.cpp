/*
 * Passes byte messages between processes over local sockets whose names are derived from a window
 * title. The sender writes a four-byte big-endian length and then the bytes; the receiver gathers
 * them until the frame is complete, runs its handler and answers with one byte, for which the
 * sender waits. Both sides meet because both compute the path through socketPath.
 */
#include "platform/WindowChannel.h"

#include "platform/SpecialFolders.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QtEndian>

namespace {
constexpr char Ack = 'A';
}

WindowChannelReceiver::WindowChannelReceiver(QObject *parent) : QObject(parent) {}

WindowChannelReceiver::~WindowChannelReceiver()
{
    close();
}

bool WindowChannelReceiver::listen(const QString &title, Handler handler)
{
    // One receiver holds one title; the earlier title is given up even when the new one turns out
    // to be taken.
    close();
    const QString path = WindowChannel::socketPath(title);
    if (WindowChannel::windowExists(title))
        return false;
    // Must follow the probe: removing first would cut a live receiver off from new senders. A
    // leftover socket file would make listen fail.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_title = title;
    m_handler = std::move(handler);
    connect(m_server, &QLocalServer::newConnection, this, &WindowChannelReceiver::onNewConnection);
    return true;
}

void WindowChannelReceiver::close()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    m_title.clear();
}

void WindowChannelReceiver::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() < 4)
                return;
            const qint32 len = qFromBigEndian<qint32>(buffer->constData());
            if (len < 0 || len > MaxMessageSize) {
                socket->abort();
                return;
            }
            // A frame can arrive in pieces: a five-byte message needs nine bytes, so with six the
            // next readyRead is awaited.
            if (buffer->size() < 4 + len)
                return;
            const QByteArray payload = buffer->mid(4, len);
            buffer->clear();
            // The handler may run an event loop in which the socket disconnects and is deleted, so
            // it is checked again before the answer.
            QPointer<QLocalSocket> guard(socket);
            if (m_handler)
                m_handler(payload);
            if (guard) {
                guard->write(&Ack, 1);
                guard->flush();
            }
        });
    }
}

namespace WindowChannel {

QString socketPath(const QString &title)
{
    // Hashing turns a title of whatever length or characters into 24 hex digits, which keeps
    // slashes out and the socket path short.
    const QByteArray h = QCryptographicHash::hash(title.toUtf8(), QCryptographicHash::Sha1).toHex().left(24);
    return SpecialFolders::runtimeFolder() + QStringLiteral("/wnd-") + QString::fromLatin1(h);
}

bool windowExists(const QString &title)
{
    QLocalSocket s;
    s.connectToServer(socketPath(title));
    const bool ok = s.waitForConnected(1000);
    s.abort();
    return ok;
}

bool sendCopyData(const QString &title, const QByteArray &data, int timeoutMs)
{
    if (data.size() > WindowChannelReceiver::MaxMessageSize)
        return false;
    QLocalSocket s;
    s.connectToServer(socketPath(title));
    if (!s.waitForConnected(timeoutMs))
        return false;
    QByteArray frame(4, '\0');
    qToBigEndian<qint32>(qint32(data.size()), frame.data());
    frame += data;
    s.write(frame);
    // The time-out applies to each wait separately, so the whole call can last longer than
    // timeoutMs.
    if (!s.waitForBytesWritten(timeoutMs))
        return false;
    while (s.bytesAvailable() < 1) {
        if (!s.waitForReadyRead(timeoutMs))
            return false;
    }
    const bool ok = s.read(1) == QByteArray(1, Ack);
    s.disconnectFromServer();
    return ok;
}

} // namespace WindowChannel
