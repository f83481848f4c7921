#pragma once
// What keeps an installation in touch with the peer directory while its client runs:
// - when it shares, it registers the tracks of the local-resource store (again whenever
//   the store changes), renews the registration before it expires and withdraws it when
//   told to end;
// - it keeps Data/PeerList.xml and Data/NbResource.xml filled with the holders the
//   directory names for the tracks of the download list, and for tracks asked for now
//   (want), so the download manager finds peers in the stores as ever.
// Both files are written whole and atomically, and only when their content changes.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

class SharingCompanion : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString directoryUrl; // the base the requests are appended to, e.g. ".../peer/"
        QString peerId;
        QString secret;
        QString dataFolder; // with or without the closing "/"
        int servePort = 0;  // where the peer file service listens; 0: this installation does not share
        int fillIntervalMs = 30000;
        int pollMs = 1000;      // how often the local-resource store is looked at for changes
        int requestMs = 5000;   // the longest one directory request may take
        int mostTracks = 20000; // the most tracks registered (the directory keeps no more)
        int mostLookups = 500;  // the most tracks looked up in one fill
    };

    explicit SharingCompanion(Options options, QObject *parent = nullptr);
    ~SharingCompanion() override;

    void start();
    // Looks the track's holders up now and fills the stores; filled(rid) follows in any case.
    void want(const QString &rid);
    // Withdraws the registration (when there is one), then calls done; at most requestMs.
    void finish(const std::function<void()> &done);

    int registeredPid() const { return m_pid; }

Q_SIGNALS:
    void registered(int pid);
    void filled(const QString &rid);
    void log(const QString &line);

private:
    QString url(const QString &what) const;
    QNetworkReply *post(const QString &what, const QByteArray &body);
    void poll();
    void registerNow();
    void renewNow();
    void fill(const QStringList &asked);
    void withdraw(const std::function<void()> &done);
    void write(const QHash<QString, QList<QByteArray>> &answers);
    QStringList downloadListTracks() const;
    QStringList sharedTracks() const;

    Options m_options;
    QNetworkAccessManager *m_net;
    QTimer *m_poll;
    QTimer *m_fill;
    QByteArray m_storeStamp;
    bool m_registering = false;
    bool m_renewing = false;
    int m_pid = 0;
    qint64 m_ttlMs = 0;
    qint64 m_renewedAt = 0;
    // After a refused or failed registration the next waits, longer each time (to a minute).
    qint64 m_retryAt = 0;
    qint64 m_retryPauseMs = 0;
    bool m_filling = false;
    QStringList m_pending; // asked for while a fill ran
    QStringList m_wanted;  // asked for lately, looked up with the download list
    bool m_finishing = false;
    // What finish() left to do once the registration in flight is answered.
    std::function<void()> m_afterRegistration;
};
