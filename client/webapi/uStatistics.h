#pragma once
// Usage events: a bounded queue of events, each turned into a collector address and handed
// to a send step by the reporter's own thread, one event at a time.
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <functional>
#include <memory>
#include <vector>

class TStatisticsTask {
public:
    QString Mode;
    QString Module;
    QString Operation;
    QString User;
    QString Mac;
    QString Channel;
    bool Sent = false;
    quint64 Serial = 0; // tells a replaced entry from the one it replaced
};

class TStatistics : public QThread {
    Q_OBJECT
public:
    static constexpr int Capacity = 100;
    // Gets the complete collector address; returns success. Exceptions are swallowed.
    using SendStep = std::function<bool(const QByteArray &address)>;

    // The reporter starts when the first event arrives if created suspended.
    TStatistics(bool createSuspended, const QString &addressTemplate, QObject *parent = nullptr);
    ~TStatistics() override;

    // Queues an event (the third argument is not part of the address). UI thread.
    void Report(const QString &mode, const QString &module, const QString &extra, const QString &operation);

    // The send step; the default one makes no request and reports success at once, so no
    // event leaves the machine. Set before the first Report.
    void SetSendStep(SendStep step);
    // Pause between two events handled (500 ms).
    void SetInterval(int ms);
    // Tells the thread to end and waits for it.
    void Stop();

    QString Mac() const { return m_mac; }
    QList<TStatisticsTask> Queue() const;
    int SendIndex() const;
    int InsertIndex() const;

    static QByteArray CollectorAddress(const QString &addressTemplate, const TStatisticsTask &task);

protected:
    void run() override;

private:
    const QString m_template;
    const QString m_mac;
    SendStep m_send;
    int m_interval = 500;

    mutable QMutex m_lock;
    QWaitCondition m_wake;
    std::vector<std::unique_ptr<TStatisticsTask>> m_queue;
    int m_sendIndex = 0;
    int m_insertIndex = 0;
    quint64 m_nextSerial = 1;
    bool m_stop = false;
};

// The reporter the main window registers; events reported while none is registered are
// dropped.
void SetStatisticsReporter(TStatistics *reporter);
void ReportStatistics(const QString &mode, const QString &module, const QString &operation);
