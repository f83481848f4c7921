#include "uSocketClient.h"

#include "AtomicFile.h"
#include "Common_Config.h"
#include "Encoding.h"
#include "LocalResourceService.h"

#include <QDir>
#include <QMutexLocker>
#include <QTcpSocket>
#include <QTimer>
#include <cmath>

namespace {
int g_startInterval = 2000;
qint64 g_maxFileBytes = 256 * 1024 * 1024;
constexpr qint64 kSocketBuffer = 64 * 1024;

const QByteArray kFileInfo = "!@$&0";
const QByteArray kNoFile = "!@$&2";
const QByteArray kAbort = "!@$&6";
const QByteArray kFileEnd = "!@$&7";

// The save folder as the peer transfer forms it: SavePath when absolute, else below the
// program folder with a leading separator dropped.
QString PeerSaveFolder()
{
    QString folder = ClientConfig().SavePath;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!QDir::isAbsolutePath(folder) || folder.isEmpty()) {
        while (folder.startsWith(QLatin1Char('/')))
            folder.remove(0, 1);
        folder = AppFolder() + folder;
    }
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

} // namespace

QString SafeFileName(const QString &name)
{
    const qsizetype cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString last = name.mid(cut + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return {};
    return last;
}

void TSocketClient::SetDefaultStartInterval(int ms)
{
    g_startInterval = ms;
}

void TSocketClient::SetMaxFileBytes(qint64 bytes)
{
    g_maxFileBytes = bytes;
}

qint64 TSocketClient::MaxFileBytes()
{
    return g_maxFileBytes;
}

TSocketClient::TSocketClient(QObject *parent) : QObject(parent)
{
    RateTimer = new QTimer(this);
    RateTimer->setInterval(1000);
    connect(RateTimer, &QTimer::timeout, this, &TSocketClient::RateTick);
    RateTimer->start();
    StartTimer = new QTimer(this);
    StartTimer->setInterval(g_startInterval);
    connect(StartTimer, &QTimer::timeout, this, &TSocketClient::StartTick);
    NewSocket();
}

TSocketClient::~TSocketClient()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void TSocketClient::NewSocket()
{
    // A fresh socket for every connection: events of the previous one (its disconnection
    // above all) can never be taken for events of the new transfer.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(kSocketBuffer);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QTcpSocket::connected, this, &TSocketClient::OnSocketConnected);
    connect(m_socket, &QTcpSocket::disconnected, this, &TSocketClient::OnSocketDisconnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &TSocketClient::OnSocketRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError e) { OnSocketError(int(e)); });
}

void TSocketClient::SetPeerBusy(quint8 value)
{
    QMutexLocker lock(&SharedLock());
    PeerBusy() = value;
}

void TSocketClient::Connect(const QString &host, int port)
{
    WantedHost = host;
    WantedPort = port;
    NewSocket();
    State = ReadyAudio;
    LinkState = 0;
    m_received.clear();
    m_hasReceived = false;
    m_socket->connectToHost(host, quint16(port));
    SetPeerBusy(1);
}

void TSocketClient::RequestFile(const QString &rid)
{
    CurrentRID = rid;
    QueueIndex = 0;
    QueueCount = 1;
    Queue.Clear();
    auto *entry = new TNResPO;
    entry->rid = rid;
    Queue.Add(entry);
    StartTimer->start();
}

int TSocketClient::PercentDone() const
{
    if (BlockCount == 0)
        return 0;
    return int(std::nearbyint(double(BlocksReceived) / BlockCount * 100.0));
}

QString TSocketClient::RemoteAddress() const
{
    return m_socket ? m_socket->peerAddress().toString() : QString();
}

void TSocketClient::StartRequest(const QString &rid)
{
    BlockCount = 0;
    BlocksReceived = 0;
    BlocksThisSecond = 0;
    StartTime = QDateTime::currentDateTime();
    EndTime = StartTime;
    CurrentRID = rid;
    AudioPath = LocalResources ? LocalResources->FindLocalPath(rid) : QString();
    if (!AudioPath.isEmpty())
        return; // already on disk: nothing is asked for
    if (OnSkipRID && OnSkipRID(rid)) {
        QueueIndex += 1;
        if (QueueIndex < QueueCount)
            StartRequest(Queue[QueueIndex]->rid);
    } else {
        NextStep();
    }
}

void TSocketClient::NextStep()
{
    switch (State) {
    case ReadyAudio:
        SendText(QStringLiteral("!@$&1m") + CurrentRID);
        State = AudioRequested;
        break;
    case AudioRequested:
        SendText(QStringLiteral("!@$&1c") + CurrentRID);
        State = SecondRequested;
        break;
    case SecondRequested:
        SendText(QStringLiteral("!@$&1l") + CurrentRID);
        State = ThirdRequested;
        break;
    case ThirdRequested:
        State = Finished;
        SetPeerBusy(0);
        QueueIndex += 1;
        if (QueueIndex < QueueCount)
            StartRequest(Queue[QueueIndex]->rid);
        QMetaObject::invokeMethod(this, [this] { Q_EMIT CompleteEvent(this); }, Qt::QueuedConnection);
        break;
    default:
        PeerBusy() = 0;
        break;
    }
}

void TSocketClient::SendText(const QString &text)
{
    QByteArray bytes = Encoding::toCp936(text);
    bytes.append('\0');
    m_socket->write(bytes);
    m_socket->flush();
}

void TSocketClient::OnSocketConnected()
{
    LinkState = 1;
    Q_EMIT ConnectedEvent();
    Q_EMIT LogEvent(QStringLiteral("已经连接到：") + m_socket->peerAddress().toString() + QLatin1Char(':') +
                    QString::number(m_socket->peerPort()));
}

void TSocketClient::OnSocketDisconnected()
{
    Q_EMIT DisconnectedEvent();
    // A peer that closes before the last file has ended leaves the track incomplete: that
    // is a failure, never a finished transfer.
    if (!Ended())
        Fail(int(QAbstractSocket::RemoteHostClosedError), Disconnect);
}

void TSocketClient::OnSocketError(int error)
{
    if (Ended())
        return;
    const int kind = error == QAbstractSocket::HostNotFoundError ? Lookup
                     : LinkState == 0                            ? ConnectError
                     : error == QAbstractSocket::RemoteHostClosedError ? Disconnect
                                                                      : General;
    Fail(error, kind);
}

void TSocketClient::Fail(int errorCode, int errorKind)
{
    State = Failed;
    LinkState = 2;
    m_received.clear();
    m_hasReceived = false;
    StartTimer->stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    SetPeerBusy(0);
    // The receiver may re-point the client at the next peer or release it; it runs once
    // this handler has returned.
    QMetaObject::invokeMethod(
        this, [this, errorCode, errorKind] { Q_EMIT FailedEvent(this, errorCode, errorKind); },
        Qt::QueuedConnection);
}

void TSocketClient::OnSocketRead()
{
    const QByteArray data = m_socket->readAll();
    if (data.isEmpty())
        return;
    try {
        HandleMessage(data);
    } catch (...) {
        Fail(0, General);
    }
}

void TSocketClient::HandleMessage(const QByteArray &data)
{
    if (Ended())
        return;
    const qsizetype zero = data.indexOf('\0');
    const QByteArray text = zero < 0 ? data : data.left(zero);
    const QByteArray command = text.left(5);
    if (command == kFileInfo) {
        FileInformation(text);
    } else if (command == kNoFile) {
        Q_EMIT LogEvent(RemoteAddress() + QStringLiteral("当前邻居节点上没有要下载的文件(RID:") + CurrentRID +
                        QStringLiteral(")，换其它邻居节点"));
        if (QueueIndex == QueueCount - 1)
            Fail(0, Disconnect);
    } else if (command == kFileEnd) {
        FileEnd();
    } else if (command == kAbort) {
        m_received.clear();
        m_hasReceived = false;
    } else {
        DataBlock(data);
    }
}

void TSocketClient::FileInformation(const QByteArray &raw)
{
    QString text = Encoding::fromCp936(raw);
    text.remove(QStringLiteral("!@$&0"));
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    AnnouncedName = text.mid(hash + 1);
    m_received.clear();
    m_hasReceived = true;
    m_fileBlocks = 0;
    SendText(QStringLiteral("!@$&5") + CurrentRID);
    Q_EMIT LogEvent(RemoteAddress() + QStringLiteral("单个文件传输开始，RID=") + CurrentRID);
    StartTime = QDateTime::currentDateTime();
    bool ok = false;
    const int n = hash < 0 ? 0 : text.left(hash).toInt(&ok);
    m_blockCountKnown = ok && n >= 0;
    if (m_blockCountKnown) {
        BlockCount = n;
        Q_EMIT FileInfoEvent(BlockCount);
    }
}

void TSocketClient::FileEnd()
{
    Q_EMIT LogEvent(RemoteAddress() + QStringLiteral("单个文件传输结束，RID=") + CurrentRID);
    EndTime = QDateTime::currentDateTime();
    const qint64 secs = qint64(std::nearbyint(StartTime.msecsTo(EndTime) / 1000.0));
    Q_EMIT LogEvent(QStringLiteral("内网传送文件：RID：%1， 使用时间:%2秒").arg(CurrentRID).arg(secs));
    // A file that was never announced, or that ended before the blocks it announced, is
    // not a file: the transfer fails and the item moves on.
    if (!m_hasReceived || (m_blockCountKnown && m_fileBlocks < BlockCount)) {
        Fail(0, Receive);
        return;
    }
    if (!StoreFile()) {
        Fail(0, General);
        return;
    }
    m_received.clear();
    m_hasReceived = false;
    NextStep();
}

bool TSocketClient::StoreFile()
{
    if (State != AudioRequested && State != SecondRequested)
        return true; // the third file is not kept
    const QString name = SafeFileName(AnnouncedName);
    if (name.isEmpty())
        return false;
    const QString folder = PeerSaveFolder();
    // Created like the HTTP download creates it, so the first track of a fresh
    // installation can come from a peer too.
    QDir().mkpath(folder);
    const QString path = folder + name;
    if (!AtomicFile::write(path, m_received))
        return false;
    if (State == AudioRequested)
        AudioPath = path;
    else
        LyricPath = path;
    return true;
}

void TSocketClient::DataBlock(const QByteArray &data)
{
    if (!m_hasReceived)
        return; // nothing was announced: not acknowledged either
    if (m_received.size() + data.size() > g_maxFileBytes) {
        Fail(0, Receive);
        return;
    }
    m_received.append(data);
    BlocksReceived += 1;
    BlocksThisSecond += 1;
    m_fileBlocks += 1;
    // The peer sends nothing until this arrives: it goes out at once, not on the next
    // turn of the event loop.
    static const QByteArray ack("!@$&4", 6); // with its terminating zero
    m_socket->write(ack);
    m_socket->flush();
    Q_EMIT DataEvent(BlocksReceived);
}

void TSocketClient::RateTick()
{
    EndTime = QDateTime::currentDateTime();
    Rate = BlocksThisSecond * 2048;
    BlocksThisSecond = 0;
}

void TSocketClient::StartTick()
{
    const bool elsewhere = m_socket->peerName() != WantedHost || m_socket->peerPort() != quint16(WantedPort);
    if (elsewhere && !WantedHost.isEmpty() && PeerBusy() != 1 && m_socket->state() == QAbstractSocket::UnconnectedState)
        Connect(WantedHost, WantedPort);
    if (m_socket->state() == QAbstractSocket::ConnectedState && LinkState == 1) {
        // Another client that finished meanwhile may have cleared the shared byte; this
        // client is using its connection now, so it takes the byte again rather than wait
        // for a change that would never come.
        if (PeerBusy() != 1)
            SetPeerBusy(1);
        State = ReadyAudio;
        StartTimer->stop();
        StartRequest(CurrentRID);
    }
}
