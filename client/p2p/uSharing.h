#pragma once
// Sharing while the client runs: the peer file service (quavix-peer, beside the client)
// runs as a companion process from the client's start to its end. It serves the tracks of
// the local-resource store on the port in [DLSet] SharePort when [DLSet] Share is on,
// keeps the installation registered in the peer directory ([peerInfo] p2purl) and keeps
// the peer files filled from it. A process of its own and not a thread of the client: a
// hostile or merely busy peer then never costs the user-interface thread anything, a fault
// while serving cannot end the client, and the companion notices the client's end, even a
// crash, by its input closing, and withdraws the registration then.
#include <QHash>
#include <QObject>
#include <QProcess>
#include <QString>
#include <functional>

class TSharing : public QObject {
    Q_OBJECT
public:
    explicit TSharing(QObject *parent = nullptr);
    ~TSharing() override;

    // The companion's program; empty: quavix-peer in the program folder.
    static void SetProgram(const QString &path);
    // How long want() waits at most for the companion.
    static void SetWantTimeout(int ms);

    // Starts the companion with the settings as they are now; false when it cannot run
    // (no directory address, no program, no start).
    bool Start();
    // Ends it and waits a little for its withdrawal from the directory.
    void Stop();
    // Stops and starts again (after the settings changed).
    bool Restart();
    bool Running() const { return m_process.state() == QProcess::Running; }
    // The port it serves on, 0 when it does not share (or has not said yet).
    int Port() const { return m_port; }

    // Has the companion look the track up in the directory; done runs when the peer files
    // hold the answer, when the companion does not answer in time, or at once when it does
    // not run.
    void Want(const QString &rid, std::function<void()> done);

Q_SIGNALS:
    void Log(const QString &line);
    void PortKnown(int port);

private:
    void onOutput();
    void settle(const QString &rid);
    QProcess m_process;
    QByteArray m_pending;
    bool m_portRead = false;
    int m_port = 0;
    QHash<QString, QList<std::function<void()>>> m_waiting;
};
