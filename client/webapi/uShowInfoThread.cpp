/*
 * Loads a user's lists, and the tracks of their records, on background threads. TShowInfoLoaders
 * keeps one list loader per kind; that loader fills its list and, for kinds other than 1 and 8,
 * then starts a separate thread per record. A list loader can be held or ended at its TLoaderGate,
 * which code running on its thread reaches through a thread-local pointer; record loaders have no
 * gate and run on. A record stays pinned from its loader's construction until its run is over, and
 * an atomic counter tracks the loaders not yet finished.
 */
#include "client/webapi/uShowInfoThread.h"

#include "client/webapi/uUserInfo.h"
#include "platform/Worker.h"

#include <QCoreApplication>
#include <atomic>

namespace {

std::atomic<int> g_detailLoaders{0};
// Lets code deep inside a list's Load ask for the gate without being handed it. It is null on
// threads that set none, and PassLoaderGate then lets them through at once.
thread_local TLoaderGate *t_gate = nullptr;

template <class List> void startRecordLoaders(int kind, List &list, TUserInfo *user)
{
    for (auto *record : list.Snapshot()) {
        // Asked before each record, so a pause or stop takes effect between two starts; loaders
        // already started are not called back.
        if (!PassLoaderGate())
            return;
        StartDetailLoader(kind, record, user);
    }
}

} // namespace

bool PassLoaderGate()
{
    return t_gate ? t_gate->Pass() : true;
}

void TLoaderGate::Pause()
{
    QMutexLocker l(&m_lock);
    m_paused = true;
}

void TLoaderGate::Resume()
{
    QMutexLocker l(&m_lock);
    m_paused = false;
    m_open.wakeAll();
}

void TLoaderGate::Stop()
{
    QMutexLocker l(&m_lock);
    m_stopped = true;
    m_open.wakeAll();
}

bool TLoaderGate::IsPaused() const
{
    QMutexLocker l(&m_lock);
    return m_paused;
}

bool TLoaderGate::IsStopped() const
{
    QMutexLocker l(&m_lock);
    return m_stopped;
}

bool TLoaderGate::IsHolding() const
{
    QMutexLocker l(&m_lock);
    return m_holding;
}

bool TLoaderGate::Pass()
{
    QMutexLocker l(&m_lock);
    // A stop outranks a pause, so a held loader leaves the loop even though m_paused stays true.
    // The loop also absorbs spurious wakeups, and the wait releases m_lock, without which Resume
    // and Stop could never get in.
    while (m_paused && !m_stopped) {
        m_holding = true;
        m_open.wait(&m_lock);
    }
    m_holding = false;
    return !m_stopped;
}

TShowInfoThread::TShowInfoThread(int kind, TUserInfo *user, QObject *parent)
    : QThread(parent), m_kind(kind), m_user(user), m_userName(user ? user->UserName : QString()),
      m_playListsEpoch(user ? user->PlayLists.Epoch() : 0), m_albumsEpoch(user ? user->Albums.Epoch() : 0)
{
}

void TShowInfoThread::run()
{
    t_gate = &m_gate;
    // An exception that left run() would terminate the whole program.
    try {
        work();
    } catch (...) {
        // an error ends the loader; the lists stay as they were left
    }
    t_gate = nullptr;
}

void TShowInfoThread::work()
{
    // A loader paused before it got going waits here and has requested nothing yet.
    if (!m_user || !m_gate.Pass())
        return;
    TUserInfo &u = *m_user;
    switch (m_kind) {
    case 1:
        u.PlayLists.Load(m_userName, m_playListsEpoch);
        return;
    case 2:
        if (u.Albums.Load(m_userName, m_albumsEpoch))
            startRecordLoaders(2, u.Albums, m_user);
        return;
    case 3:
        if (u.Topics.Load())
            startRecordLoaders(3, u.Topics, m_user);
        return;
    case 4:
        u.HotAlbums.Load();
        startRecordLoaders(4, u.HotAlbums, m_user);
        return;
    case 5:
        u.HotSongs.Build();
        // Build reports no result, so the gate is asked here whether the loader was stopped
        // meanwhile.
        if (PassLoaderGate())
            startRecordLoaders(5, u.HotSongs, m_user);
        return;
    case 8:
        // Track results go into the search's own track lists, not into hit records, so there are
        // no record loaders to start.
        Search(u.SearchResults, 8);
        return;
    case 9:
    case 10:
        Search(u.SearchResults, m_kind);
        startRecordLoaders(m_kind, u.SearchResults, m_user);
        return;
    }
}

TShowDetailInfoThread::TShowDetailInfoThread(int kind, TLyranoPO *record, TUserInfo *user, QObject *parent)
    : QThread(parent), m_kind(kind), m_record(record), m_user(user),
      m_userName(user ? user->UserName : QString())
{
    // Pinned on the creating thread, before the loader starts: a list that drops the record in
    // between must leave the freeing to run().
    if (m_record)
        m_record->Pin();
}

TShowDetailInfoThread::TShowDetailInfoThread(TPlayList *playList, TUserInfo *user, QObject *parent)
    : QThread(parent), m_kind(1), m_playList(playList), m_user(user),
      m_userName(user ? user->UserName : QString())
{
    if (m_playList)
        m_playList->Pin();
}

void TShowDetailInfoThread::run()
{
    try {
        work();
    } catch (...) {
        // an error ends the loader with the record as it was
    }
    // A record its list dropped meanwhile is freed here, now that nobody fills it.
    if (m_record && m_record->Unpin())
        delete m_record;
    if (m_playList && m_playList->Unpin())
        delete m_playList;
    // Counted down last, after the unpinning and freeing, so a count of zero means no loader still
    // touches a record.
    --g_detailLoaders;
}

void TShowDetailInfoThread::work()
{
    if (m_kind == 1) {
        if (m_playList && !m_playList->Loaded)
            m_playList->LoadTracks(m_userName, m_playList->PlayListID);
        return;
    }
    if (!m_record)
        return;
    switch (m_kind) {
    case 2:
        // The cast yields null when the record is not of the type its kind calls for, and nothing
        // is loaded then.
        if (auto *album = dynamic_cast<TCollectAlbum *>(m_record); album && !album->TracksLoaded)
            album->LoadTracks(album->AlbumID);
        return;
    case 3:
        if (auto *topic = dynamic_cast<TTopic *>(m_record))
            topic->LoadTracks();
        return;
    case 4:
        if (auto *hot = dynamic_cast<THotAlbum *>(m_record))
            hot->LoadTracks();
        return;
    case 5:
        if (auto *chart = dynamic_cast<THotSongs *>(m_record))
            chart->Load(chart->AreaID().toInt());
        return;
    case 9:
    case 10: {
        auto *hit = dynamic_cast<TSearchMusic *>(m_record);
        if (!hit || !m_user)
            return;
        TSearchMusicList &list = m_user->SearchResults;
        const QString id = m_kind == 9 ? hit->AlbumID : hit->ArtistID;
        if (list.ShowMoreMode)
            LoadHitTracks(list, *hit, id, m_kind, 0, -1);
        else if (m_kind == 9)
            LoadHitTracks(list, *hit, id, list.PerPage, 0, 9);
        else
            LoadHitTracks(list, *hit, id, list.PerPage, list.Page, 10);
        return;
    }
    }
}

TShowDetailInfoThread *StartDetailLoader(int kind, TLyranoPO *record, TUserInfo *user, QObject *context,
                                         std::function<void()> onEnd)
{
    // Counted before the thread exists, so RunningDetailLoaders never misses a loader that was
    // created but has not run yet.
    ++g_detailLoaders;
    auto *t = new TShowDetailInfoThread(kind, record, user ? user : &UserInfo());
    // Must come before the start, since from then on the thread may end and free itself.
    if (record)
        record->Loader.set(t);
    StartWorker(t, context, std::move(onEnd));
    return t;
}

TShowDetailInfoThread *StartPlayListLoader(TPlayList *playList, TUserInfo *user, QObject *context,
                                           std::function<void()> onEnd)
{
    ++g_detailLoaders;
    auto *t = new TShowDetailInfoThread(playList, user ? user : &UserInfo());
    if (playList)
        playList->Loader.set(t);
    StartWorker(t, context, std::move(onEnd));
    return t;
}

int RunningDetailLoaders()
{
    return g_detailLoaders;
}

TShowInfoLoaders::~TShowInfoLoaders()
{
    WaitAll();
}

TShowInfoThread *TShowInfoLoaders::Start(int kind, TUserInfo *user, std::function<void()> onEnd)
{
    auto it = m_running.find(kind);
    if (it != m_running.end()) {
        // A kind still running keeps its thread and the user it was created with. If kind 2 was
        // paused while kind 5 was shown, Start(2) wakes the same loader, and both callers'
        // callbacks run when it ends, in the order they were added.
        it->thread->Gate().Resume();
        if (onEnd)
            it->onEnd.append(std::move(onEnd));
        return it->thread;
    }
    auto *t = new TShowInfoThread(kind, user);
    Entry e;
    e.thread = t;
    if (onEnd)
        e.onEnd.append(std::move(onEnd));
    m_running.insert(kind, std::move(e));
    StartWorker(t, this, [this, kind] { ended(kind); });
    return t;
}

TShowInfoThread *TShowInfoLoaders::Running(int kind) const
{
    const auto it = m_running.constFind(kind);
    return it == m_running.constEnd() ? nullptr : it->thread;
}

void TShowInfoLoaders::PauseAllBut(int kind)
{
    // Only sets the flags: a loader in the middle of a request goes on until it next reaches its
    // gate.
    for (auto it = m_running.cbegin(); it != m_running.cend(); ++it)
        if (it.key() != kind)
            it->thread->Gate().Pause();
}

void TShowInfoLoaders::WaitAll()
{
    for (const Entry &e : std::as_const(m_running)) {
        // A paused loader would wait at its gate for ever and block the wait below; the others are
        // left to finish their work.
        if (e.thread->Gate().IsPaused())
            e.thread->Gate().Stop();
        e.thread->wait();
    }
}

void TShowInfoLoaders::ended(int kind)
{
    // The entry is taken out before the callbacks run, so one that starts the same kind again gets
    // a new thread instead of attaching to the ended one.
    const Entry e = m_running.take(kind);
    for (const auto &f : e.onEnd)
        f();
}
