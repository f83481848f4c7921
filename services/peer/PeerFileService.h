#pragma once
// The peer side of the file transfer protocol: answers a client's requests for the audio
// file, the lyric and the cover of a track with the files a program folder's local-resource
// store lists, in 256-byte blocks, each sent after the previous one was acknowledged.
#include <QHash>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

class PeerFileService : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString programFolder; // its Data/LocalRecource.xml lists what is served
        int blockSize = 256;
        // Test fault: the service ends abruptly, dropping every connection, once it has sent
        // this many blocks in all (-1: never).
        int dieAfterBlocks = -1;
    };

    explicit PeerFileService(Options options, QObject *parent = nullptr);
    ~PeerFileService() override;

    bool listen(quint16 port);
    quint16 port() const;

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
    QString localFile(const QString &rid, char which) const;

    Options m_options;
    QTcpServer *m_server;
    QHash<QTcpSocket *, Session *> m_sessions;
    int m_blocksSent = 0;
};
