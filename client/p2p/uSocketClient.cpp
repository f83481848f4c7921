#include "client/p2p/uSocketClient.h"

#include "client/app/Common_Config.h"
#include "client/p2p/LocalResourceService.h"
#include "platform/Encoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTcpSocket>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace {
int g_startInterval = 2000;
qint64 g_maxFileBytes = 256 * 1024 * 1024;
int g_connectMs = 0; // 0: from the configuration
int g_idleMs = 0;
constexpr qint64 kSocketBuffer = 64 * 1024;

const QByteArray kFileInfo = "!@$&0";
const QByteArray kNoFile = "!@$&2";
const QByteArray kAbort = "!@$&6";
const QByteArray kFileEnd = "!@$&7";

// A read that is exactly one of the peer's short messages with its terminating zero.
bool IsBareMessage(const QByteArray &data, const QByteArray &command)
{
    return data.size() == command.size() + 1 && data.startsWith(command) && data.endsWith('\0');
}

QString ExtensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot) : QString();
}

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

void TSocketClient::SetTimeouts(int connectMs, int idleMs)
{
    g_connectMs = connectMs;
    g_idleMs = idleMs;
}

int TSocketClient::ConnectTimeoutMs()
{
    return g_connectMs > 0 ? g_connectMs : qMax(1, ClientConfig().PeerConnectTimeout) * 1000;
}

int TSocketClient::IdleTimeoutMs()
{
    return g_idleMs > 0 ? g_idleMs : qMax(1, ClientConfig().PeerIdleTimeout) * 1000;
}

QString TSocketClient::PartFileFor(const QString &target)
{
    // Numbered per transfer: a transfer that was stopped may still be discarding its part
    // of a file while the next one writes its own.
    static std::atomic<quint64> next{1};
    return target + QLatin1Char('.') + QString::number(next++) + QStringLiteral(".part");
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
    m_watchdog = new QTimer(this);
    m_watchdog->setSingleShot(true);
    connect(m_watchdog, &QTimer::timeout, this, &TSocketClient::PeerTooSlow);
    NewSocket();
}

TSocketClient::~TSocketClient()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    DiscardPart();
}

void TSocketClient::WaitForPeer(int ms)
{
    m_watchdog->start(ms);
}

void TSocketClient::PeerTooSlow()
{
    if (Ended())
        return;
    Q_EMIT LogEvent(WantedHost + QLatin1Char(':') + QString::number(WantedPort) +
                    (LinkState == 1 ? QStringLiteral("邻居节点没有响应，RID=")
                                    : QStringLiteral("连接邻居节点超时，RID=")) +
                    CurrentRID);
    Fail(TimedOut, LinkState == 1 ? Receive : ConnectError);
}

void TSocketClient::DiscardPart()
{
    if (!m_part)
        return;
    const QString path = m_part->fileName();
    m_part->close();
    m_part.reset();
    QFile::remove(path);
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
    DiscardPart();
    m_hasReceived = false;
    m_socket->connectToHost(host, quint16(port));
    WaitForPeer(ConnectTimeoutMs());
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
    LyricPath.clear();
    CoverPath.clear();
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
        Finish();
        break;
    default:
        PeerBusy() = 0;
        break;
    }
}

void TSocketClient::Finish()
{
    State = Finished;
    m_watchdog->stop();
    SetPeerBusy(0);
    QueueIndex += 1;
    if (QueueIndex < QueueCount)
        StartRequest(Queue[QueueIndex]->rid);
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT CompleteEvent(this); }, Qt::QueuedConnection);
}

void TSocketClient::FinishWithoutExtras()
{
    // The audio is complete on disk: losing the lyric or the cover must not throw it away.
    // The track ends here; whoever takes it fetches the missing files elsewhere.
    Q_EMIT LogEvent(RemoteAddress() + QStringLiteral("附加文件未能传完，保留已收到的音频，RID=") +
                    CurrentRID);
    DiscardPart();
    m_hasReceived = false;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    Finish();
}

void TSocketClient::SendText(const QString &text)
{
    QByteArray bytes = Encoding::toCp936(text);
    bytes.append('\0');
    m_socket->write(bytes);
    m_socket->flush();
    // Every message of the client asks for an answer.
    WaitForPeer(IdleTimeoutMs());
}

void TSocketClient::OnSocketConnected()
{
    LinkState = 1;
    m_watchdog->stop(); // the peer waits for the request now, not the other way round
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
    const int kind = error == QAbstractSocket::HostNotFoundError       ? Lookup
                     : LinkState == 0                                  ? ConnectError
                     : error == QAbstractSocket::RemoteHostClosedError ? Disconnect
                                                                       : General;
    Fail(error, kind);
}

void TSocketClient::Fail(int errorCode, int errorKind)
{
    if (Ended())
        return;
    if (AudioStored()) {
        FinishWithoutExtras();
        return;
    }
    State = Failed;
    LinkState = 2;
    m_watchdog->stop();
    DiscardPart();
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
    // While fewer blocks than announced have come, a read is data even when it starts like
    // a message: the file may hold those bytes. Only a bare end or abort message (nothing
    // but its text and zero) where a block of the file's middle would be is taken as what
    // it says: a block there is a whole block, never that short.
    if (m_hasReceived && m_blockCountKnown && m_fileBlocks < BlockCount) {
        const bool middle = m_fileBlocks < BlockCount - 1;
        if (!(middle && (IsBareMessage(data, kFileEnd) || IsBareMessage(data, kAbort)))) {
            DataBlock(data);
            return;
        }
    }
    const qsizetype zero = data.indexOf('\0');
    const QByteArray text = zero < 0 ? data : data.left(zero);
    const QByteArray command = text.left(5);
    if (command == kFileInfo) {
        FileInformation(text);
    } else if (command == kNoFile) {
        NoFile();
    } else if (command == kFileEnd) {
        FileEnd();
    } else if (command == kAbort) {
        DiscardPart();
        m_hasReceived = false;
    } else {
        DataBlock(data);
    }
}

void TSocketClient::NoFile()
{
    DiscardPart();
    m_hasReceived = false;
    if (AudioStored()) {
        // A peer may hold a track without its lyric or cover: the audio stays, the missing
        // file is left to the caller, and the next one is asked for.
        Q_EMIT LogEvent(RemoteAddress() + QStringLiteral("邻居节点上没有该歌曲的") +
                        (State == SecondRequested ? QStringLiteral("歌词") : QStringLiteral("封面")) +
                        QStringLiteral("，RID=") + CurrentRID);
        NextStep();
        return;
    }
    Q_EMIT LogEvent(RemoteAddress() + QStringLiteral("当前邻居节点上没有要下载的文件(RID:") + CurrentRID +
                    QStringLiteral(")，换其它邻居节点"));
    if (QueueIndex == QueueCount - 1)
        Fail(0, Disconnect);
}

QString TSocketClient::TargetOfAnnounced() const
{
    const QString name = SafeFileName(AnnouncedName);
    if (name.isEmpty())
        return {};
    if (State == AudioRequested)
        return PeerSaveFolder() + name;
    // The lyric and the cover go beside the audio under its name, as the HTTP download
    // puts them: files of other tracks that share a name (every "cover.jpg") never meet.
    const QFileInfo audio(AudioPath);
    const QString base = audio.path() + QLatin1Char('/') + audio.completeBaseName();
    const QString path = base + ExtensionOf(name);
    return path == AudioPath ? QString() : path;
}

void TSocketClient::FileInformation(const QByteArray &raw)
{
    QString text = Encoding::fromCp936(raw);
    text.remove(QStringLiteral("!@$&0"));
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    AnnouncedName = text.mid(hash + 1);
    DiscardPart();
    m_hasReceived = true;
    m_fileBlocks = 0;
    m_fileBytes = 0;
    // A name that chooses no file is refused before anything is received.
    m_target = TargetOfAnnounced();
    if (m_target.isEmpty()) {
        Fail(0, General);
        return;
    }
    // Created like the HTTP download creates it, so the first track of a fresh
    // installation can come from a peer too.
    QDir().mkpath(QFileInfo(m_target).absolutePath());
    m_part = std::make_unique<QFile>(PartFileFor(m_target));
    if (!m_part->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_part.reset();
        Fail(0, General);
        return;
    }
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
    m_hasReceived = false;
    NextStep();
}

bool TSocketClient::StoreFile()
{
    if (!m_part)
        return false;
    const QString part = m_part->fileName();
    const bool written = m_part->flush() && m_part->error() == QFileDevice::NoError;
    m_part->close();
    m_part.reset();
    // The complete file takes its name in one step, replacing an older one of that name.
    if (!written ||
        std::rename(QFile::encodeName(part).constData(), QFile::encodeName(m_target).constData()) != 0) {
        QFile::remove(part);
        return false;
    }
    if (State == AudioRequested)
        AudioPath = m_target;
    else if (State == SecondRequested)
        LyricPath = m_target;
    else
        CoverPath = m_target;
    return true;
}

void TSocketClient::DataBlock(const QByteArray &data)
{
    if (!m_hasReceived || !m_part)
        return; // nothing was announced: not acknowledged either
    if (m_fileBytes + data.size() > g_maxFileBytes) {
        Fail(0, Receive);
        return;
    }
    // Straight to the part file: what the peer sends is never gathered in memory.
    if (m_part->write(data) != data.size()) {
        Fail(0, General);
        return;
    }
    m_fileBytes += data.size();
    BlocksReceived += 1;
    BlocksThisSecond += 1;
    m_fileBlocks += 1;
    // The peer sends nothing until this arrives: it goes out at once, not on the next
    // turn of the event loop.
    static const QByteArray ack("!@$&4", 6); // with its terminating zero
    m_socket->write(ack);
    m_socket->flush();
    WaitForPeer(IdleTimeoutMs());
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
    if (elsewhere && !WantedHost.isEmpty() && PeerBusy() != 1 &&
        m_socket->state() == QAbstractSocket::UnconnectedState)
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
