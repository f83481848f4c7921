#pragma once
// Hands bytes to a top-level window of another process, found by its exact title, and
// returns once the receiver has handled them. The receiving window listens on a local
// socket named after its title in the user's runtime folder.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

class WindowChannelReceiver : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QByteArray &)>;
    static constexpr qint32 MaxMessageSize = 1024 * 1024;

    explicit WindowChannelReceiver(QObject *parent = nullptr);
    ~WindowChannelReceiver() override;

    // Starts listening under the title; a stale socket left by a crashed process is
    // replaced. Returns false when the title is taken by a live receiver.
    bool listen(const QString &title, Handler handler);
    void close();
    QString title() const { return m_title; }

private:
    void onNewConnection();
    QLocalServer *m_server = nullptr;
    QString m_title;
    Handler m_handler;
};

namespace WindowChannel {

// The local socket path used for a title.
QString socketPath(const QString &title);

// True when a receiver with this title is listening.
bool windowExists(const QString &title);

// Sends the bytes and waits until the receiver has handled them. Returns false when no
// receiver has the title or it did not answer within the time-out.
bool sendCopyData(const QString &title, const QByteArray &data, int timeoutMs = 10000);

} // namespace WindowChannel
