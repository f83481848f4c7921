#pragma once
// The peer side of the file transfer protocol: answers a client's requests for the audio
// file, the lyric and the cover of a track with the files a program folder's local-resource
// store lists, in 256-byte blocks, each sent after the previous one was acknowledged.
// Only regular files inside the save folder are served, after links are resolved. The
// service outlives its clients: connections that say nothing for a while are closed, at
// most so many are held (the one quiet longest makes room for a new one), and when
// descriptors run out it stops accepting for a moment instead of trying again at once.
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;
class QTcpSocket;
class QTimer;
class Tt_LocalResource;

class PeerFileService : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString programFolder; // its Data/LocalRecource.xml lists what is served
        // Where LocalRecource.xml is when not in the program folder's Data (an installation
        // with per-user folders); empty: programFolder + "/Data".
        QString dataFolder = QString();
        // Only files inside it are served; empty: the program folder's Music folder.
        QString saveFolder = QString();
        int blockSize = 256;
        // Serve every network this computer is on, not only itself (what sharing with
        // other computers needs).
        bool anyAddress = false;
        // The most every connection together is sent, in KiB a second (0: no limit).
        int uploadKiBps = 0;
        // A connection whose client sent nothing for this long is closed.
        int idleTimeoutMs = 30000;
        // The most connections held at once; fewer when the descriptor limit is lower.
        int maxConnections = 512;
        // How long accepting pauses when descriptors have run out.
        int acceptPauseMs = 100;
        // Test fault: the service ends abruptly, dropping every connection, once it has sent
        // this many blocks in all (-1: never).
        int dieAfterBlocks = -1;
        // Test fault: once this many blocks went out in all, the service answers nothing
        // more and keeps every connection open (-1: never; 0: not even a request).
        int silentAfterBlocks = -1;
        // Test fault: every acknowledgement is answered with this many bytes instead of a
        // block, for ever (0: off).
        int floodBytes = 0;
    };

    explicit PeerFileService(Options options, QObject *parent = nullptr);
    ~PeerFileService() override;

    bool listen(quint16 port);
    quint16 port() const;
    // Connections held now, and the most that are held (no more than the descriptor limit
    // leaves room for: a connection that is sent a file takes a second one).
    int connections() const { return int(m_sessions.size() + m_waiting.size()); }
    int connectionCap() const;
    // How often the local-resource list was read so far.
    int storeReads() const { return m_storeReads; }

Q_SIGNALS:
    // The fault switch fired.
    void died();

private:
    struct Session;
    void onConnection();
    void adopt(int fd);
    void onWaitingReadable();
    void startSession(int fd);
    void dropWaiting(int fd);
    void close(QTcpSocket *socket);
    // Closes the connection quiet longest (never keep); false when there is none.
    bool evictQuietest(QTcpSocket *keep = nullptr);
    int descriptorBudget() const;
    int descriptorsInUse() const;
    // Closes quiet connections until this many more descriptors fit the budget.
    void makeRoom(int descriptors, QTcpSocket *keep = nullptr);
    void sweep();
    void onRead(QTcpSocket *socket);
    void handle(QTcpSocket *socket, Session &s, const QByteArray &message);
    void request(QTcpSocket *socket, Session &s, char which, const QString &rid);
    void sendBlock(QTcpSocket *socket, Session &s);
    // Takes `bytes` from the upload budget; false with the wait until they fit.
    bool takeBudget(qint64 bytes, int &waitMs);
    QString localFile(const QString &rid, char which);
    const Tt_LocalResource &store();

    Options m_options;
    // The local-resource list as last read, and what its file looked like then.
    std::unique_ptr<Tt_LocalResource> m_store;
    QByteArray m_storeStamp;
    int m_storeReads = 0;
    int m_listenFd = -1;
    quint16 m_port = 0;
    QSocketNotifier *m_acceptNotifier = nullptr;
    // Connections whose client has not spoken yet wait in an epoll set of their own, with
    // the time they came: the event loop polls every descriptor it watches at each turn, so
    // hundreds of silent clients there would slow every answer to the others.
    int m_epoll = -1;
    QSocketNotifier *m_waitingNotifier = nullptr;
    QHash<int, QElapsedTimer> m_waiting;
    QTimer *m_sweep;
    QString m_saveRoot; // the save folder with its links resolved
    QHash<QTcpSocket *, Session *> m_sessions;
    int m_blocksSent = 0;
    // The upload budget: bytes that may go now, refilled at the limit's rate.
    double m_budget = 0;
    QElapsedTimer m_budgetClock;
};
