#pragma once
// Fetches album and topic pictures into temp/, one at a time, for as long as its owner lives.
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>
#include <functional>

class TPictureLoaderThread : public QThread {
    Q_OBJECT
public:
    // Runs on the loader's thread after each picture is available, with its local file.
    using LoadedCallback = std::function<void(const QString &localPath)>;

    explicit TPictureLoaderThread(QObject *parent = nullptr);
    ~TPictureLoaderThread() override;

    void SetOnLoaded(LoadedCallback callback);
    // The same, delivered on the context's thread instead, for as long as the context lives.
    void SetOnLoaded(QObject *context, LoadedCallback callback);
    // Queues an address unless its file is already in temp/ (the caller then loads the file
    // itself). Returns true when queued. UI thread.
    bool Add(const QString &address);
    // Tells the loader to end after the picture it is fetching.
    void Terminate();
    // Entries: addresses, or local files once fetched.
    QStringList Pending() const;
    int Next() const;

    // Pauses (100 ms between pictures, 5 s before looking for new work).
    void SetPauses(int betweenMs, int idleMs);

Q_SIGNALS:
    // Emitted on the loader's thread beside the callback.
    void PictureLoaded(const QString &localPath);

protected:
    void run() override;

private:
    bool pause(int ms); // false when told to end
    mutable QMutex m_lock;
    QWaitCondition m_wake;
    QStringList m_pending;
    int m_next = 0;
    bool m_stop = false;
    int m_betweenMs = 100;
    int m_idleMs = 5000;
    LoadedCallback m_onLoaded;
};
