#pragma once
// Background loaders: a list loader fills one list of the signed-in user's holder and
// starts one record loader per record; a record loader fills one record's tracks. Both
// free themselves when they end; their end is delivered on the UI thread.
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>
#include <functional>

class TUserInfo;
class TLyranoPO;
class TPlayList;

// Where a list loader may be held while the window shows another kind. A thread cannot
// be suspended from outside at a safe point, so the loader passes this gate between
// records instead: while paused it waits there, holding no list lock and having written
// nothing of the records it has read; a stop lets it through for good and it ends without
// publishing what it read.
class TLoaderGate {
public:
    void Pause();
    void Resume();
    void Stop();
    bool IsPaused() const;
    bool IsStopped() const;
    // A loader is waiting at the gate right now.
    bool IsHolding() const;
    // Waits while paused; false once stopped.
    bool Pass();

private:
    mutable QMutex m_lock;
    QWaitCondition m_open;
    bool m_paused = false;
    bool m_stopped = false;
    bool m_holding = false;
};

class TShowInfoThread : public QThread {
    Q_OBJECT
public:
    // The user name and the session are taken now, on the creating thread.
    TShowInfoThread(int kind, TUserInfo *user, QObject *parent = nullptr);
    int Kind() const { return m_kind; }
    TLoaderGate &Gate() { return m_gate; }

protected:
    void run() override;

private:
    void work();
    const int m_kind;
    TUserInfo *const m_user;
    const QString m_userName;
    // The session the loader belongs to: what it reads is thrown away once the user's lists
    // were emptied by a sign-out or a new sign-in.
    const quint64 m_playListsEpoch;
    const quint64 m_albumsEpoch;
    TLoaderGate m_gate;
};

class TShowDetailInfoThread : public QThread {
    Q_OBJECT
public:
    TShowDetailInfoThread(int kind, TLyranoPO *record, TUserInfo *user, QObject *parent = nullptr);
    TShowDetailInfoThread(TPlayList *playList, TUserInfo *user, QObject *parent = nullptr);
    int Kind() const { return m_kind; }

protected:
    void run() override;

private:
    void work();
    const int m_kind;
    TLyranoPO *const m_record = nullptr;
    TPlayList *const m_playList = nullptr;
    TUserInfo *const m_user;
    const QString m_userName;
};

// Creates a record loader, stores it in the record's Loader field and starts it. It frees
// itself when it ends; with a context, onEnd runs on the context's thread after the end.
// May be called from any thread while the application object exists.
TShowDetailInfoThread *StartDetailLoader(int kind, TLyranoPO *record, TUserInfo *user = nullptr,
                                         QObject *context = nullptr, std::function<void()> onEnd = {});
TShowDetailInfoThread *StartPlayListLoader(TPlayList *playList, TUserInfo *user = nullptr,
                                           QObject *context = nullptr, std::function<void()> onEnd = {});

// Record loaders started and not yet through their work (the owner of the records waits
// for none before it frees them).
int RunningDetailLoaders();

// The list loaders of one window: at most one per kind. Starting a kind whose loader is
// still running attaches the end notification to that loader instead. UI thread only.
class TShowInfoLoaders : public QObject {
    Q_OBJECT
public:
    explicit TShowInfoLoaders(QObject *parent = nullptr) : QObject(parent) {}
    ~TShowInfoLoaders() override;

    TShowInfoThread *Start(int kind, TUserInfo *user, std::function<void()> onEnd = {});
    TShowInfoThread *Running(int kind) const;
    int RunningCount() const { return int(m_running.size()); }
    // Holds every running loader but the one of `kind` at its gate (Start resumes a held one).
    void PauseAllBut(int kind);
    // Waits for every running loader (when the window goes away); held ones are stopped.
    void WaitAll();

private:
    struct Entry {
        TShowInfoThread *thread = nullptr;
        QList<std::function<void()>> onEnd;
    };
    void ended(int kind);
    QHash<int, Entry> m_running;
};
