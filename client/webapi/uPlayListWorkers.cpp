/*
 * Carries out play-list changes and hot-song transfers on worker threads, leaving the results in
 * public fields for the end handler. The play-list workers send track IDs in small groups and
 * record which groups were accepted. The hot-song workers collect tracks first and then queue them
 * one by one onto the thread of the default list's owner. Interruption is checked between groups
 * or tracks, so work already sent or queued stays done.
 */
#include "client/webapi/uPlayListWorkers.h"

#include "client/app/Common_Config.h"
#include "client/webapi/uApiRequest.h"
#include "platform/Worker.h"

#include <QDate>
#include <QLocale>
#include <QMetaObject>

namespace {

QString userBase()
{
    return ClientConfig().System.userUrl;
}

// Hands a track to the default play list's owner, queued onto the target's thread. Without
// a target (or once its context is gone) the track goes nowhere.
bool handOver(const TDefaultListTarget &target, const TTrack &track, bool play)
{
    QObject *context = target.context.data();
    if (!target.addTrack || !context)
        return false;
    // Copied because the queued call runs later, when the worker and its fields may be gone. A
    // true result means queued, not yet added.
    auto add = target.addTrack;
    return QMetaObject::invokeMethod(
        context, [add, track, play] { add(track, play); }, Qt::QueuedConnection);
}

} // namespace

// Tracks without an ID are left out: "12", "" and "15" give "12,15", and a list with no IDs gives
// an empty string.
QString JoinTrackIds(const QList<TTrack> &tracks)
{
    QStringList ids;
    ids.reserve(tracks.size());
    for (const TTrack &t : tracks)
        if (!t.TrackID.isEmpty())
            ids << t.TrackID;
    return ids.join(QLatin1Char(','));
}

void TPlayListWorker::StartThen(QObject *context, std::function<void()> done)
{
    StartWorker(this, context, std::move(done));
}

void TAddPlayList::run()
{
    // Result speaks for the creation only; the outcome of adding the seed track is not recorded.
    Result = AddPlayListFor(Title, Description, Token, NewId);
    if (Result == 0 && !Seed.isEmpty())
        AddPlayListTracks(NewId, Seed, Token);
}

void TAddMusicToPlayList::run()
{
    Result = AddPlayListFor(Title, Description, Token, NewId);
    // NewList stays null on this path, so the handler has to look at Result or FillState before
    // using it.
    if (Result != 0) {
        FillState = 0;
        return;
    }
    NewList = std::make_unique<TPlayList>();
    NewList->PlayListID = NewId;
    NewList->PlayListCreateDate = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    NewList->PlayListDesc = Description;
    NewList->PlayListTitle = Title;
    NewList->PlayListSize = QStringLiteral("0");
    int count = 0;
    // mid() shortens the last group: 14 tracks go out as 6, 6 and 2.
    for (qsizetype at = 0; at < Source.size() && !isInterruptionRequested(); at += PlayListTrackGroup) {
        const QList<TTrack> group = Source.mid(at, PlayListTrackGroup);
        const QString ids = JoinTrackIds(group);
        if (ids.isEmpty() || AddPlayListTracks(NewId, ids, Token) != 0)
            continue; // a refused group is skipped; the next one may still go in
        std::vector<std::unique_ptr<TTrack>> copies;
        for (const TTrack &t : group)
            copies.push_back(std::make_unique<TTrack>(t));
        count += int(copies.size());
        NewList->Append(std::move(copies));
    }
    NewList->PlayListSize = QString::number(count);
    // Marks the record as complete, so a later LoadTracks does not fetch what was just put in.
    NewList->Loaded = true;
    // Refused groups do not turn the creation into a failure; PlayListSize shows how many tracks
    // went in.
    Result = 0;
    FillState = 2;
}

void TAddPlayListTracks::run()
{
    for (qsizetype at = 0; at < Source.size() && !isInterruptionRequested(); at += PlayListTrackGroup) {
        const QList<TTrack> group = Source.mid(at, PlayListTrackGroup);
        // Each group overwrites Result, so a refusal in the middle shows only by comparing Added
        // with Source. With an empty Source it stays -1.
        Result = AddPlayListTracks(PlayListId, JoinTrackIds(group), Token);
        if (Result == 0)
            Added += group;
    }
}

void TDelMusicFromPlayList::run()
{
    const ApiResponse r =
        ApiRequest(userBase(), ClientConfig().System.DelPlayListTracks,
                   {ApiValue::Raw(PlayListId), ApiValue::Raw(TrackIds), ApiValue::Raw(Token)});
    Result = r.result();
}

void TAddHotSongThread::DefaultListReady(const TDefaultListTarget &target)
{
    QMutexLocker l(&m_lock);
    m_target = target;
    m_ready = true;
    m_changed.wakeAll();
}

void TAddHotSongThread::Stop()
{
    requestInterruption();
    // The flag is set first and the lock taken before waking. The worker tests the flag under this
    // lock, so it either sees the flag or is already waiting when the wake-up comes.
    QMutexLocker l(&m_lock);
    m_changed.wakeAll();
}

void TAddHotSongThread::run()
{
    if (isInterruptionRequested())
        return;
    const ApiResponse r = ApiRequest(ClientConfig().System.GetNewHotTrack10, {});
    if (r.isData())
        for (const auto &t : ReadTracks(r.root(), false))
            Fetched << *t;
    if (Fetched.isEmpty())
        return;

    TDefaultListTarget target;
    {
        QMutexLocker l(&m_lock);
        // Skipped when the default list was ready before the tracks arrived.
        if (!m_ready)
            Q_EMIT WaitingForDefaultList();
        while (!m_ready && !isInterruptionRequested())
            m_changed.wait(&m_lock);
        // Still not ready means that Stop() ended the wait, so there is no target to hand to.
        if (!m_ready)
            return;
        target = m_target;
    }
    for (const TTrack &t : std::as_const(Fetched)) {
        if (isInterruptionRequested())
            return;
        Current = t;
        const bool play = PlayFirst && FirstPending;
        // Cleared only after a successful hand-over; if the first track cannot be queued, the next
        // one carries the play request.
        if (handOver(target, Current, play) && play)
            FirstPending = false;
    }
}

TAddHotSongstoPaly::TAddHotSongstoPaly(THotSongs *hotList, QObject *parent)
    : TPlayListWorker(parent), HotList(hotList)
{
    // The record stays alive while this worker reads it, even when its list drops it.
    if (HotList)
        HotList->Pin();
}

TAddHotSongstoPaly::~TAddHotSongstoPaly()
{
    // A true Unpin() leaves the deletion of the record to this worker.
    if (HotList && HotList->Unpin())
        delete HotList;
}

void TAddHotSongstoPaly::run()
{
    if (!HotList)
        return;
    if (!HotList->Loaded)
        HotList->Load(HotList->AreaID().toInt());
    QList<TTrack> tracks;
    {
        // The lock covers only the copying, so the list is free again while the tracks are handed
        // over.
        QMutexLocker l(&HotList->Tracks.Lock());
        for (const auto &t : HotList->Tracks)
            tracks << *t;
    }
    for (const TTrack &t : std::as_const(tracks)) {
        if (isInterruptionRequested())
            return;
        Current = t;
        // Handed counts only queued tracks, so the play request goes with the first one that gets
        // through.
        if (handOver(Target, Current, PlayFirst && Handed == 0))
            ++Handed;
    }
}
