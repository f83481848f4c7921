#include "client/p2p/uSocketClient.h"

#include "client/app/Common_Config.h"
#include "client/p2p/LocalResourceService.h"
#include "platform/Encoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
int g_startInterval = 2000;
qint64 g_maxFileBytes = 0; // 0: from the configuration
int g_connectMs = 0;
int g_idleMs = 0;
int g_minRate = 0;
int g_windowMs = 0;
int g_deadlineRate = 0;
constexpr qint64 kSocketBuffer = 64 * 1024;
constexpr qsizetype kMaxMessage = 4096; // the peer's messages are short texts
const QByteArray kLead = "!@$&";
const QString kPartPrefix = QStringLiteral(".peer-");

const QByteArray kFileInfo = "!@$&0";
const QByteArray kNoFile = "!@$&2";
const QByteArray kAbort = "!@$&6";
const QByteArray kFileEnd = "!@$&7";

// The position of the last command message in bytes that end with a zero, when nothing but
// that message follows it; -1 otherwise.
qsizetype TrailingMessage(const QByteArray &data, const QByteArray &command)
{
    if (!data.endsWith('\0'))
        return -1;
    const qsizetype at = data.lastIndexOf(command);
    return at >= 0 && data.indexOf('\0', at) == data.size() - 1 ? at : -1;
}

// How many bytes at the end of data could start the lead of a message.
qsizetype PartialLead(const QByteArray &data)
{
    for (qsizetype n = qMin<qsizetype>(kLead.size() - 1, data.size()); n > 0; --n)
        if (data.endsWith(kLead.left(n)))
            return n;
    return 0;
}

// Moves a complete file to the free name nearest to the wanted one ("a.mp3", "a(1).mp3",
// ...) without ever replacing a file that is there; returns the name taken, or empty.
QString MoveToFreeName(const QString &from, const QString &wanted)
{
    const QFileInfo info(wanted);
    const QString folder = info.path() + QLatin1Char('/');
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    const QByteArray source = QFile::encodeName(from);
    for (int n = 0; n < 1000; ++n) {
        const QString candidate =
            n == 0 ? wanted : folder + stem + QLatin1Char('(') + QString::number(n) + QLatin1Char(')') + ext;
        const QByteArray target = QFile::encodeName(candidate);
        if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return {};
        // A file system without the exclusive rename: a new link fails on a name taken.
        if (::link(source.constData(), target.constData()) == 0) {
            ::unlink(source.constData());
            return candidate;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// The extension a cover takes from what it holds: a PNG picture is a .png, anything else
// is taken for the JPEG pictures covers are.
QString CoverExtension(const QString &path)
{
    QFile f(path);
    static const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    return f.open(QIODevice::ReadOnly) && f.read(8) == png ? QStringLiteral(".png") : QStringLiteral(".jpg");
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
    return g_maxFileBytes > 0 ? g_maxFileBytes : qint64(qMax(1, ClientConfig().PeerMaxFileMB)) << 20;
}

void TSocketClient::SetPaceLimits(int bytesPerSecond, int windowMs, int deadlineBytesPerSecond)
{
    g_minRate = bytesPerSecond;
    g_windowMs = windowMs;
    g_deadlineRate = deadlineBytesPerSecond;
}

int TSocketClient::MinRate()
{
    return g_minRate > 0 ? g_minRate : qMax(0, ClientConfig().PeerMinRate);
}

int TSocketClient::RateWindowMs()
{
    return g_windowMs > 0 ? g_windowMs : qMax(1, ClientConfig().PeerRateWindow) * 1000;
}

int TSocketClient::DeadlineRate()
{
    return g_deadlineRate > 0 ? g_deadlineRate : qMax(1, ClientConfig().PeerDeadlineRate);
}

QString TSocketClient::SaveFolder()
{
    return PeerSaveFolder();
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

QString TSocketClient::PartFileFor(const QString &rid)
{
    // Numbered per transfer: a transfer that was stopped may still be discarding its part
    // of a file while the next one writes its own. The identifier goes in as hex, so that
    // no identifier can form a folder part or a name of another kind.
    static std::atomic<quint64> next{1};
    return PeerSaveFolder() + kPartPrefix + QString::fromLatin1(rid.toUtf8().toHex()) + QLatin1Char('.') +
           QString::number(next++) + QStringLiteral(".part");
}

bool TSocketClient::IsPartFileName(const QString &fileName)
{
    static const QRegularExpression part(QStringLiteral("^\\.peer-[0-9a-f]*\\.\\d+\\.part$"));
    return part.match(fileName).hasMatch();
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
    m_pace = new QTimer(this);
    connect(m_pace, &QTimer::timeout, this, &TSocketClient::PaceTick);
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this,
            [this] { TooLittleProgress(QStringLiteral("文件传输超过了限定时间")); });
    NewSocket();
}

void TSocketClient::Abandon()
{
    RateTimer->stop();
    StartTimer->stop();
    m_watchdog->stop();
    StopFileTimers();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    DiscardPart();
    m_hasReceived = false;
    m_pending.clear();
    if (!Ended()) {
        // It held the connection it is giving up.
        State = Failed;
        SetPeerBusy(0);
    }
}

void TSocketClient::StopFileTimers()
{
    m_pace->stop();
    m_deadline->stop();
}

void TSocketClient::PaceTick()
{
    if (Ended() || !m_hasReceived)
        return;
    const qint64 least = qint64(MinRate()) * RateWindowMs() / 1000;
    if (m_windowBytes < least) {
        TooLittleProgress(QStringLiteral("传输速度过低"));
        return;
    }
    m_windowBytes = 0;
}

void TSocketClient::TooLittleProgress(const QString &why)
{
    if (Ended())
        return;
    Q_EMIT LogEvent(RemoteAddress() + why + QStringLiteral("，换其它来源，RID=") + CurrentRID);
    Fail(TimedOut, Receive);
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
    StopFileTimers();
    m_hasReceived = false;
    m_pending.clear();
    m_expect = Expect::Message;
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
    // The lyric and the cover come after the audio and are small: the row shows the audio.
    if (AudioStored() || (State == Finished && !AudioPath.isEmpty()))
        return 100;
    if (m_audioCount == 0)
        return 0;
    return int(std::nearbyint(double(m_audioBlocks) / m_audioCount * 100.0));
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
    m_audioBlocks = 0;
    m_audioCount = 0;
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
    StopFileTimers();
    m_hasReceived = false;
    m_pending.clear();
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
    // A request that waits for the connection goes out now rather than at the next start
    // tick (up to two seconds later): the tick is there to wait, not to add a delay. It runs
    // on the next turn, outside the socket's own signal, as the tick would.
    if (StartTimer->isActive())
        QTimer::singleShot(0, this, [this] {
            if (StartTimer->isActive())
                StartTick();
        });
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
    StopFileTimers();
    DiscardPart();
    m_hasReceived = false;
    m_pending.clear();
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
    m_pending += m_socket->readAll();
    try {
        while (!Ended() && !m_pending.isEmpty() && Consume()) {
        }
    } catch (...) {
        Fail(0, General);
    }
}

bool TSocketClient::Consume()
{
    switch (m_expect) {
    case Expect::Block:
        return ConsumeBlock();
    case Expect::Last:
        return ConsumeLast();
    case Expect::End:
        return ConsumeEnd();
    case Expect::Message:
        break;
    }
    return ConsumeMessage();
}

bool TSocketClient::ConsumeMessage()
{
    // Bytes that cannot start a message are data out of place: skipped, never acknowledged.
    if (!m_pending.startsWith(kLead.left(qMin(kLead.size(), m_pending.size())))) {
        const qsizetype at = m_pending.indexOf(kLead);
        m_pending.remove(0, at >= 0 ? at : m_pending.size() - PartialLead(m_pending));
        return !m_pending.isEmpty() && m_pending.size() >= kLead.size();
    }
    const qsizetype zero = m_pending.indexOf('\0');
    if (zero < 0) {
        if (m_pending.size() > kMaxMessage)
            Fail(0, Receive); // no message of the protocol is that long
        return false;
    }
    const QByteArray message = m_pending.left(zero);
    m_pending.remove(0, zero + 1);
    HandleMessage(message);
    return true;
}

bool TSocketClient::ConsumeBlock()
{
    // A bare end or abort message where a block starts is what it says: a block of the
    // file's middle is always a whole block, never that short.
    if (m_blockBytes == 0 && m_pending.size() == kLead.size() + 2 && m_pending.endsWith('\0') &&
        (m_pending.startsWith(kFileEnd) || m_pending.startsWith(kAbort))) {
        const QByteArray message = m_pending.left(kLead.size() + 1);
        m_pending.clear();
        HandleMessage(message);
        return false;
    }
    const int take = int(qMin<qsizetype>(BlockSize - m_blockBytes, m_pending.size()));
    if (!WriteData(m_pending.left(take)))
        return false;
    m_pending.remove(0, take);
    m_blockBytes += take;
    if (m_blockBytes < BlockSize)
        return false;
    BlockDone();
    if (!m_pending.isEmpty()) {
        // The peer sent beyond the block before it was acknowledged.
        Fail(0, Receive);
        return false;
    }
    return false;
}

bool TSocketClient::ConsumeLast()
{
    // The last block is as long as the peer makes it: what came is the block, unless the
    // peer split it, when the rest comes before the end message.
    if (m_pending.size() > BlockSize) {
        Fail(0, Receive);
        return false;
    }
    if (!WriteData(m_pending))
        return false;
    m_blockBytes = int(m_pending.size());
    m_pending.clear();
    m_expect = Expect::End;
    BlockDone();
    return false;
}

bool TSocketClient::ConsumeEnd()
{
    const qsizetype room = BlockSize - m_blockBytes;
    const qsizetype end = TrailingMessage(m_pending, kFileEnd);
    if (end >= 0 && end <= room) {
        if (!WriteData(m_pending.left(end)))
            return false;
        m_pending.clear();
        FileEnd();
        return false;
    }
    const qsizetype abort = TrailingMessage(m_pending, kAbort);
    if (abort >= 0 && abort <= room) {
        m_pending.clear();
        Abort();
        return false;
    }
    // What may come is the rest of the block and then a message: bytes beyond the block
    // that start no message are more than was announced.
    const qsizetype lead = m_pending.indexOf(kLead);
    if (lead > room || (lead < 0 && m_pending.size() - PartialLead(m_pending) > room) ||
        m_pending.size() > room + kMaxMessage)
        Fail(0, Receive);
    return false;
}

bool TSocketClient::WriteData(const QByteArray &data)
{
    if (data.isEmpty())
        return true;
    // Framing never lets more than the announced blocks through; this holds whatever the
    // framing does.
    if (m_fileBytes + data.size() > qint64(BlockCount) * BlockSize) {
        Fail(0, Receive);
        return false;
    }
    // Straight to the part file: what the peer sends is never gathered in memory.
    if (!m_part || m_part->write(data) != data.size()) {
        Fail(0, General);
        return false;
    }
    m_fileBytes += data.size();
    m_windowBytes += data.size();
    return true;
}

void TSocketClient::BlockDone()
{
    BlocksReceived += 1;
    BlocksThisSecond += 1;
    m_fileBlocks += 1;
    if (State == AudioRequested)
        m_audioBlocks = m_fileBlocks;
    if (m_expect == Expect::Block) {
        m_blockBytes = 0;
        m_expect = m_fileBlocks < BlockCount - 1 ? Expect::Block : Expect::Last;
    }
    // The peer sends nothing until this arrives: it goes out at once, not on the next
    // turn of the event loop.
    static const QByteArray ack("!@$&4", 6); // with its terminating zero
    m_socket->write(ack);
    m_socket->flush();
    WaitForPeer(IdleTimeoutMs());
    Q_EMIT DataEvent(BlocksReceived);
}

void TSocketClient::HandleMessage(const QByteArray &text)
{
    if (Ended())
        return;
    const QByteArray command = text.left(5);
    if (command == kFileInfo) {
        FileInformation(text);
    } else if (command == kNoFile) {
        NoFile();
    } else if (command == kFileEnd) {
        FileEnd();
    } else if (command == kAbort) {
        Abort();
    }
}

void TSocketClient::Abort()
{
    // The peer gives the file up: it does not come from this peer.
    DiscardPart();
    StopFileTimers();
    m_hasReceived = false;
    m_expect = Expect::Message;
    Q_EMIT LogEvent(RemoteAddress() + QStringLiteral("邻居节点中止了文件传输，RID=") + CurrentRID);
    Fail(0, Receive);
}

void TSocketClient::NoFile()
{
    DiscardPart();
    StopFileTimers();
    m_hasReceived = false;
    m_expect = Expect::Message;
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
    if (name.isEmpty() || name.endsWith(QStringLiteral(".part"), Qt::CaseInsensitive))
        return {};
    return PeerSaveFolder() + name;
}

void TSocketClient::FileInformation(const QByteArray &raw)
{
    // Only the answer to a request announces a file; the lyric and the cover are named
    // after the audio, so they can come only once it is stored.
    if (State != AudioRequested && !AudioStored()) {
        Fail(0, Receive);
        return;
    }
    QString text = Encoding::fromCp936(raw);
    text.remove(QStringLiteral("!@$&0"));
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    AnnouncedName = text.mid(hash + 1);
    DiscardPart();
    StopFileTimers();
    m_hasReceived = false;
    m_fileBlocks = 0;
    m_fileBytes = 0;
    m_windowBytes = 0;
    m_blockBytes = 0;
    // A name that chooses no file is refused before anything is received; the lyric and
    // the cover take their names from the audio, so only theirs must be there at all.
    m_target = TargetOfAnnounced();
    if (m_target.isEmpty()) {
        Fail(0, General);
        return;
    }
    // Blocks are framed by the announced count: without one, no file can be told from
    // what follows it; and what may be announced is bounded, so that no peer makes the
    // client hold more than a track's worth.
    bool ok = false;
    const qint64 n = hash < 0 ? 0 : text.left(hash).toLongLong(&ok);
    const qint64 announced = n * BlockSize;
    if (!ok || n < 0 || n > INT_MAX || announced > MaxFileBytes() || (State == AudioRequested && n == 0)) {
        Q_EMIT LogEvent(RemoteAddress() + QStringLiteral("邻居节点通告的文件大小无效：") + text.left(hash) +
                        QStringLiteral("，RID=") + CurrentRID);
        Fail(0, Receive);
        return;
    }
    // Created like the HTTP download creates it, so the first track of a fresh
    // installation can come from a peer too.
    QDir().mkpath(PeerSaveFolder());
    m_part = std::make_unique<QFile>(PartFileFor(CurrentRID));
    if (!m_part->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_part.reset();
        Fail(0, General);
        return;
    }
    m_hasReceived = true;
    BlockCount = int(n);
    if (State == AudioRequested)
        m_audioCount = BlockCount;
    m_expect = n == 0 ? Expect::Message : n == 1 ? Expect::Last : Expect::Block;
    SendText(QStringLiteral("!@$&5") + CurrentRID);
    Q_EMIT LogEvent(RemoteAddress() + QStringLiteral("单个文件传输开始，RID=") + CurrentRID);
    StartTime = QDateTime::currentDateTime();
    m_pace->start(RateWindowMs());
    m_deadline->start(int(qMin<qint64>(INT_MAX, RateWindowMs() + announced * 1000 / DeadlineRate())));
    Q_EMIT FileInfoEvent(BlockCount);
}

void TSocketClient::FileEnd()
{
    Q_EMIT LogEvent(RemoteAddress() + QStringLiteral("单个文件传输结束，RID=") + CurrentRID);
    EndTime = QDateTime::currentDateTime();
    const qint64 secs = qint64(std::nearbyint(StartTime.msecsTo(EndTime) / 1000.0));
    Q_EMIT LogEvent(QStringLiteral("内网传送文件：RID：%1， 使用时间:%2秒").arg(CurrentRID).arg(secs));
    StopFileTimers();
    m_expect = Expect::Message;
    // A file that was never announced, or whose size is not what its count announced, is
    // not a file: the transfer fails and the item moves on.
    const qint64 least = BlockCount == 0 ? 0 : qint64(BlockCount - 1) * BlockSize + 1;
    if (!m_hasReceived || m_fileBytes < least || m_fileBytes > qint64(BlockCount) * BlockSize) {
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
    if (!written) {
        QFile::remove(part);
        return false;
    }
    // The audio takes its announced name, the lyric and the cover the audio's name with an
    // extension of their kind; each the nearest free one, so that a peer never replaces a
    // file it did not just send, whatever it announces.
    QString wanted = m_target;
    if (State != AudioRequested) {
        const QFileInfo audio(AudioPath);
        const QString base = audio.path() + QLatin1Char('/') + audio.completeBaseName();
        wanted = base + (State == SecondRequested ? QStringLiteral(".lrc") : CoverExtension(part));
    }
    const QString stored = MoveToFreeName(part, wanted);
    if (stored.isEmpty()) {
        QFile::remove(part);
        return false;
    }
    if (State == AudioRequested)
        AudioPath = stored;
    else if (State == SecondRequested)
        LyricPath = stored;
    else
        CoverPath = stored;
    return true;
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
