#pragma once
// One HTTP GET on a thread of its own. The address goes out as the bytes given (text
// addresses as their code page 936 bytes, as everywhere in the client): into memory (capped) or into a file.
// The owner may cancel it and wait for it, so nothing outlives the window that asked.
#include <QByteArray>
#include <QString>
#include <QThread>
#include <atomic>

class THttpFetchThread : public QThread {
    Q_OBJECT
public:
    // With a target file the body goes to a private temporary file beside it, which then
    // replaces the target in one step: two fetches of the same file never mix their bytes.
    THttpFetchThread(const QByteArray &address, qint64 maxBytes, const QString &targetFile = QString(),
                     QObject *parent = nullptr);

    QByteArray Address() const { return m_address; }
    QString TargetFile() const { return m_target; }
    // Valid after the thread has finished.
    QByteArray Answer() const { return m_answer; }
    bool Succeeded() const { return m_ok; }
    // The server was reached and answered (maybe with an error); false when it could not
    // be reached at all or the address was no address.
    bool Reached() const { return m_reached; }

    void Cancel() { m_cancel = true; }

protected:
    void run() override;

private:
    QByteArray m_address;
    qint64 m_maxBytes;
    QString m_target;
    QByteArray m_answer;
    bool m_ok = false;
    bool m_reached = false;
    std::atomic<bool> m_cancel{false};
};
