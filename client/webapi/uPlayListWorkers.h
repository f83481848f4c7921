#pragma once
// The workers that carry the user's play-list changes and the hot-song lists to the
// catalogue service without blocking the windows. Each runs once: the creator fills the
// public fields (copies of the rows it acts on; a worker never touches a widget), connects
// QThread::finished (delivered on the creator's thread) to read the results, and starts it.
// The worker deletes itself once its finished handlers have run.
#include "client/webapi/uHotSongs.h"
#include "client/webapi/uLyranoPO.h"
#include "client/webapi/uPalyList.h"

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QWaitCondition>
#include <functional>
#include <memory>

// The view kind whose rows carry download items rather than catalogue tracks.
constexpr int SourceKindDownloads = 6;

// Tracks go to the service in groups of this many TrackIDs.
constexpr int PlayListTrackGroup = 6;

// The TrackIDs of the tracks joined with ",".
QString JoinTrackIds(const QList<TTrack> &tracks);

class TPlayListWorker : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

    // Starts the work; `done` runs on the creator's thread when it is over (not when
    // `context` is gone by then), and only after `done` has returned is the worker deleted,
    // even when `done` waits in an event loop of its own (a message box). Read the results
    // there: a handler connected to QThread::finished is not guaranteed to find the worker.
    // Started without an end handler (StartWorker(worker)), it is deleted all the same.
    void StartThen(QObject *context, std::function<void()> done);
};

// Creates a play list, and puts the seed track (the first selected row) into it.
class TAddPlayList : public TPlayListWorker {
    Q_OBJECT
public:
    using TPlayListWorker::TPlayListWorker;
    int Result = -1;
    int Origin = 0;
    QString Title;
    QString Description;
    QString NewId;
    QString Token;
    // The TrackID of the first row selected at creation; empty for none.
    QString Seed;
    int SourceKind = -1;

protected:
    void run() override;
};

// Creates a play list and fills it with Source.
class TAddMusicToPlayList : public TPlayListWorker {
    Q_OBJECT
public:
    using TPlayListWorker::TPlayListWorker;
    QList<TTrack> Source;
    // The record of the new play list with the tracks the service accepted; the handler
    // takes it over.
    std::unique_ptr<TPlayList> NewList;
    QString Title;
    QString Description;
    QString NewId;
    QString Token;
    int FillState = 0; // 0 creation failed, 2 created and filled as far as accepted
    int Result = -1;

protected:
    void run() override;
};

// Adds tracks to an existing play list.
class TAddPlayListTracks : public TPlayListWorker {
    Q_OBJECT
public:
    using TPlayListWorker::TPlayListWorker;
    int PlayListIndex = -1;
    QString PlayListId;
    QString Token;
    int SourceKind = -1;
    QList<TTrack> Source; // the selected rows at creation
    QList<TTrack> Added;  // those the service accepted
    int Result = -1;      // of the last group

protected:
    void run() override;
};

// Removes tracks from a play list.
class TDelMusicFromPlayList : public TPlayListWorker {
    Q_OBJECT
public:
    using TPlayListWorker::TPlayListWorker;
    QString PlayListId;
    QString Token;
    int Result = 0;
    QString TrackIds; // joined with ","

protected:
    void run() override;
};

// Where the default-list fillers hand their tracks: called on the thread of `context`
// (the main thread), in order, one call per track.
struct TDefaultListTarget {
    QPointer<QObject> context;
    std::function<void(const TTrack &track, bool play)> addTrack;
};

// First start: fetches the new hot tracks and, once the default play list exists, hands
// them to it. Stop() ends it promptly at any point.
class TAddHotSongThread : public TPlayListWorker {
    Q_OBJECT
public:
    using TPlayListWorker::TPlayListWorker;
    bool PlayFirst = false;
    bool FirstPending = true;
    QList<TTrack> Fetched;
    TTrack Current;

    // The default play list exists now (called from the main thread); the tracks go there.
    void DefaultListReady(const TDefaultListTarget &target);
    void Stop();

Q_SIGNALS:
    // The tracks are fetched and wait for the default play list (emitted on the worker).
    void WaitingForDefaultList();

protected:
    void run() override;

private:
    QMutex m_lock;
    QWaitCondition m_changed;
    TDefaultListTarget m_target;
    bool m_ready = false;
};

// Appends a hot list's tracks to the default play list, loading them first when needed.
// The tracks go to Target; without one the worker only loads the list.
class TAddHotSongstoPaly : public TPlayListWorker {
    Q_OBJECT
public:
    // Keeps the record alive until the worker is gone.
    explicit TAddHotSongstoPaly(THotSongs *hotList, QObject *parent = nullptr);
    ~TAddHotSongstoPaly() override;
    THotSongs *const HotList;
    bool PlayFirst = false;
    TTrack Current;
    TDefaultListTarget Target;
    int Handed = 0; // tracks handed over

protected:
    void run() override;
};

Q_DECLARE_METATYPE(TTrack)
