#pragma once
// A loopback HTTP server for answers the reference service cannot give on purpose
// (exact bodies, a body of hundreds of megabytes, a peer that never answers). It records
// every request line byte for byte.
#include <QByteArray>
#include <QList>
#include <QMap>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class FakeHttpServer {
public:
    struct Answer {
        enum class Kind { Body, Hang, Huge, Status, Trickle };
        Kind kind = Kind::Body;
        QByteArray body;
        int status = 200;
        qint64 hugeBytes = 0;
        int trickleMs = 0; // Trickle: two bytes of the body every this many milliseconds
    };

    FakeHttpServer();
    ~FakeHttpServer();

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT/api?method="
    QString base() const;
    QString host() const;

    // Answers a method (the text after "method=" up to "&"), or a path for file requests.
    void answer(const QByteArray &methodOrPath, const Answer &a);
    void answerBody(const QByteArray &methodOrPath, const QByteArray &body)
    {
        answer(methodOrPath, {Answer::Kind::Body, body});
    }
    QList<QByteArray> requestLines() const;
    void clearRequests();

private:
    void acceptLoop();
    void serve(int fd);
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    mutable std::mutex m_lock;
    std::condition_variable m_stopped;
    std::vector<std::thread> m_workers;
    QMap<QByteArray, Answer> m_answers;
    QList<QByteArray> m_requests;
};
