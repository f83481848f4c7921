#pragma once
// The peer side of the file transfer protocol: answers a client's requests for the audio
// file, the lyric and the cover of a track with the files a program folder's local-resource
// store lists, in 256-byte blocks, each sent after the previous one was acknowledged.
#include <QHash>
#include <QObject>
#include <QString>
#include <memory>

class QTcpServer;
class QTcpSocket;
class Tt_LocalResource;

class PeerFileService : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString programFolder; // its Data/LocalRecource.xml lists what is served
        int blockSize = 256;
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
    // How often the local-resource list was read so far.
    int storeReads() const { return m_storeReads; }

Q_SIGNALS:
    // The fault switch fired.
    void died();

private:
    struct Session;
    void onConnection();
    void onRead(QTcpSocket *socket);
    void handle(QTcpSocket *socket, Session &s, const QByteArray &message);
    void request(QTcpSocket *socket, Session &s, char which, const QString &rid);
    void sendBlock(QTcpSocket *socket, Session &s);
    QString localFile(const QString &rid, char which);
    const Tt_LocalResource &store();

    Options m_options;
    // The local-resource list as last read, and what its file looked like then.
    std::unique_ptr<Tt_LocalResource> m_store;
    QByteArray m_storeStamp;
    int m_storeReads = 0;
    QTcpServer *m_server;
    QHash<QTcpSocket *, Session *> m_sessions;
    int m_blocksSent = 0;
};
