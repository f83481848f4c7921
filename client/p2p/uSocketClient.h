#pragma once
// Fetches one track from a peer over TCP: the audio file, then its lyric and its cover,
// each announced by the peer, sent in 256-byte blocks and acknowledged one by one. Blocks
// are framed by their size and the announced count, whatever TCP does to the segments, and
// go to a part file at once: a transfer holds little memory and never writes more than was
// announced. Every wait on the peer ends after a time-out, and a file that makes too little
// progress ends too. A received file never replaces one that is there already.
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
    // The audio's progress: its blocks against its announced count, 100 once it is stored.
    int PercentDone() const;
    QString RemoteAddress() const;

    // The start tick's interval for clients created from now on (2000 ms normally).
    static void SetDefaultStartInterval(int ms);
    // The bytes of one data block; every block but a file's last is exactly this long.
    static constexpr int BlockSize = 256;
    // The most a peer may announce for one file; a larger announcement fails the transfer
    // before anything is received. 0 takes [Network] PeerMaxFileMB.
    static void SetMaxFileBytes(qint64 bytes);
    static qint64 MaxFileBytes();
    // How long a peer may take to accept the connection, and to send its next message or
    // complete its next block while the client waits for one; 0 takes [Network]
    // PeerConnectTimeout and PeerIdleTimeout. Tests shorten them below a second.
    static void SetTimeouts(int connectMs, int idleMs);
    static int ConnectTimeoutMs();
    static int IdleTimeoutMs();
    // The least progress a file must make: bytesPerSecond over every window of windowMs,
    // and all of it within windowMs plus its announced size at deadlineBytesPerSecond.
    // 0 takes [Network] PeerMinRate, PeerRateWindow and PeerDeadlineRate.
    static void SetPaceLimits(int bytesPerSecond, int windowMs, int deadlineBytesPerSecond);
    static int MinRate();
    static int RateWindowMs();
    static int DeadlineRate();
    // The save folder as the peer transfer forms it (with a trailing separator).
    static QString SaveFolder();
    // The part file a transfer of the track writes before a file is complete: hidden in
    // the save folder, named by the track identifier and a number of this process, so that
    // whatever the peer announces, a later start finds it.
    static QString PartFileFor(const QString &rid);
    // Whether a file name in the save folder is one of those part files.
    static bool IsPartFileName(const QString &fileName);

    // Stops the transfer at once and removes its part file: used when the client is let go,
    // which may be after the event loop has ended (so a deferred deletion never runs).
    void Abandon();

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
    // How the bytes that come next are read.
    enum class Expect {
        Message, // a text up to its zero; data out of place is skipped
        Block,   // the rest of a block of the file's middle: exactly BlockSize bytes
        Last,    // the file's last block: whatever the first read holds, at most BlockSize
        End      // the rest of the last block, if the peer split it, then the end message
    };

    void StartRequest(const QString &rid);
    void NextStep();
    void SendText(const QString &text);
    void OnSocketConnected();
    void OnSocketDisconnected();
    void OnSocketError(int error);
    void OnSocketRead();
    // Takes what it can from the bytes received; false when it needs more.
    bool Consume();
    bool ConsumeMessage();
    bool ConsumeBlock();
    bool ConsumeLast();
    bool ConsumeEnd();
    void HandleMessage(const QByteArray &data);
    void FileInformation(const QByteArray &text);
    void FileEnd();
    void NoFile();
    void Abort();
    [[nodiscard]] bool StoreFile();
    bool WriteData(const QByteArray &data);
    void BlockDone();
    void RateTick();
    void StartTick();
    void PaceTick();
    void Fail(int errorCode, int errorKind);
    // The audio is on disk and an extra could not come: the track ends without it.
    void FinishWithoutExtras();
    void Finish();
    void SetPeerBusy(quint8 value);
    void NewSocket();
    void WaitForPeer(int ms);
    void PeerTooSlow();
    void TooLittleProgress(const QString &why);
    void StopFileTimers();
    void DiscardPart();
    // The name the audio announced now would take in the save folder; empty when refused.
    QString TargetOfAnnounced() const;
    bool Ended() const { return State == Finished || State == Failed; }
    bool AudioStored() const { return State == SecondRequested || State == ThirdRequested; }

    QTcpSocket *m_socket = nullptr;
    QTimer *m_watchdog = nullptr;  // the wait on the peer that is running, if any
    QTimer *m_pace = nullptr;      // checks the progress of the file over each window
    QTimer *m_deadline = nullptr;  // the end of the time the file may take
    std::unique_ptr<QFile> m_part; // the file being received, or none
    QString m_target;              // where the audio goes once complete (a free name near it)
    QByteArray m_pending;          // bytes received and not taken yet (a block at most)
    Expect m_expect = Expect::Message;
    qint64 m_fileBytes = 0;     // bytes of the current file so far
    qint64 m_windowBytes = 0;   // bytes of the current file in this window
    int m_blockBytes = 0;       // bytes of the current block so far
    bool m_hasReceived = false; // a file was announced and is being received
    int m_fileBlocks = 0;       // complete blocks of the current file
    int m_audioBlocks = 0;      // complete blocks of the audio, and its announced count
    int m_audioCount = 0;
};
