#pragma once
// Fetches one track from a peer over TCP: the audio file, then its lyric and its cover,
// each announced by the peer, sent in 256-byte blocks and acknowledged one by one. Every
// block goes to a part file at once, so a transfer holds little memory whatever the peer
// sends, and every wait on the peer ends after a time-out.
#include "client/p2p/t_NbResource.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QFile;

class QTcpSocket;
class QTimer;
class PListService;
class TNRLService;
class LResourceService;

// A file name received from outside: the last segment after "/" and backslash; "", "." and
// ".." give an empty text (refused).
QString SafeFileName(const QString &name);

class TSocketClient : public QObject {
    Q_OBJECT
public:
    // Transfer states.
    enum : quint8 {
        ReadyAudio = 0,
        AudioRequested = 1,
        SecondRequested = 3,
        ThirdRequested = 4,
        Finished = 5,
        Failed = 6
    };
    // Kinds of failure handed to FailedEvent.
    enum ErrorKind { General = 0, Send = 1, Receive = 2, ConnectError = 3, Disconnect = 4, Lookup = 6 };
    // The error code handed to FailedEvent when the peer kept the client waiting too long.
    static constexpr int TimedOut = 5; // QAbstractSocket::SocketTimeoutError

    explicit TSocketClient(QObject *parent = nullptr);
    ~TSocketClient() override;

    QString WantedHost;
    int WantedPort = 0;
    QString CurrentRID;
    QString AudioPath;
    QString AnnouncedName;
    QString CoverPath;
    QString LyricPath;
    int BlockCount = 0;
    int BlocksReceived = 0; // since StartRequest, over all three files
    QDateTime StartTime;
    QDateTime EndTime;
    int BlocksThisSecond = 0;
    QTimer *RateTimer = nullptr;
    QTimer *StartTimer = nullptr;
    int QueueIndex = 0;
    int QueueCount = 0;
    TNRLPO Queue;
    PListService *PeerDirectory = nullptr; // kept, not used
    TNRLService *Neighbours = nullptr;     // kept, not used
    LResourceService *LocalResources = nullptr;
    std::function<bool(const QString &)> OnSkipRID;
    int Rate = 0; // blocks of the last second x 2048
    quint8 State = ReadyAudio;
    int LinkState = 0; // 0 not connected, 1 connected, 2 socket error

    // Points the client at a peer; the connection is set up in the background.
    void Connect(const QString &host, int port);
    // Queues the track; the request goes out on the next start tick once connected.
    void RequestFile(const QString &rid);
    int PercentDone() const;
    QString RemoteAddress() const;

    // The start tick's interval for clients created from now on (2000 ms normally).
    static void SetDefaultStartInterval(int ms);
    // The most a peer may make the client hold for one file; a larger file fails the transfer.
    static void SetMaxFileBytes(qint64 bytes);
    static qint64 MaxFileBytes();
    // How long a peer may take to accept the connection, and to send its next message while
    // the client waits for one; 0 takes [Network] PeerConnectTimeout and PeerIdleTimeout.
    // Tests shorten them below a second.
    static void SetTimeouts(int connectMs, int idleMs);
    static int ConnectTimeoutMs();
    static int IdleTimeoutMs();
    // The part file a transfer writes before the file is complete: the target's name with a
    // number of this process and ".part" after it.
    static QString PartFileFor(const QString &target);

Q_SIGNALS:
    void FileInfoEvent(int blockCount);
    void DataEvent(int blocksReceived);
    // Delivered after the client's own socket handler has returned, so a receiver may
    // release or re-point the client.
    void CompleteEvent(TSocketClient *client);
    void FailedEvent(TSocketClient *client, int errorCode, int errorKind);
    void LogEvent(const QString &line);
    void ConnectedEvent();
    void DisconnectedEvent();

private:
    void StartRequest(const QString &rid);
    void NextStep();
    void SendText(const QString &text);
    void OnSocketConnected();
    void OnSocketDisconnected();
    void OnSocketError(int error);
    void OnSocketRead();
    void HandleMessage(const QByteArray &data);
    void FileInformation(const QByteArray &text);
    void FileEnd();
    void NoFile();
    [[nodiscard]] bool StoreFile();
    void DataBlock(const QByteArray &data);
    void RateTick();
    void StartTick();
    void Fail(int errorCode, int errorKind);
    // The audio is on disk and an extra could not come: the track ends without it.
    void FinishWithoutExtras();
    void Finish();
    void SetPeerBusy(quint8 value);
    void NewSocket();
    void WaitForPeer(int ms);
    void PeerTooSlow();
    void DiscardPart();
    // Where the file now announced goes: the audio into the save folder under its
    // announced name, the lyric and cover beside the audio under their own extensions.
    QString TargetOfAnnounced() const;
    bool Ended() const { return State == Finished || State == Failed; }
    bool AudioStored() const { return State == SecondRequested || State == ThirdRequested; }

    QTcpSocket *m_socket = nullptr;
    QTimer *m_watchdog = nullptr;   // the wait on the peer that is running, if any
    std::unique_ptr<QFile> m_part;  // the file being received, or none
    QString m_target;               // where it goes once complete
    qint64 m_fileBytes = 0;         // bytes of the current file so far
    bool m_hasReceived = false;     // a file was announced and is being received
    bool m_blockCountKnown = false; // the current file announced a numeric block count
    int m_fileBlocks = 0;           // blocks of the current file
};
