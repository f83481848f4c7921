#pragma once
// What the player does, without a window: the list being played and the entry in it, the
// play modes, the engine's status call-backs, the position poll and the per-track fetches
// (play address, lyric location, artist picture). The player frame shows what this reports
// and forwards the user's clicks; tests drive it with no window and no sound device.
#include "client/app/uCommon.h"
#include "client/player/uPlayerEngine.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class TTrack;
class TGetMp3Url;
class THttpFetchThread;

class TPlayQueue : public QObject {
    Q_OBJECT
public:
    using TTrackQueue = TObjList<TTrack>;
    enum Mode : quint8 { InOrder = 0, Random = 1, RepeatOne = 2 };

    explicit TPlayQueue(QObject *parent = nullptr);
    ~TPlayQueue() override;

    // Takes the engine over (it becomes a child of the queue), remembers the window that
    // hears of every started track and puts the player in its first state.
    void Init(QObject *ownerWindow, TPlayerEngine *engine);

    // Plays a list the caller keeps (the player never owns it), from the TrackID or, with an
    // empty TrackID, from the next entry by the play mode. A caller that frees a list it has
    // handed over calls ForgetQueue first.
    void PlayQueue(const TTrackQueue *list, const QString &trackId);
    void ForgetQueue(const TTrackQueue *list);
    void PlayTrackId(const QString &trackId);
    bool PlayIndex(int index);
    void PlayNext();
    void PlayPrevious();
    // The caller has changed the list being played (entries added, removed, moved): the
    // entry prepared to follow the current one is chosen again.
    void QueueEdited(const TTrackQueue *list);
    // The entry the engine holds to follow the current one without a gap; -1 for none.
    int PreparedIndex() const { return m_preparedIndex; }

    // The engine's call-back text.
    void HandleMovieCall(const QString &request);

    // The reason the entry of this TrackID failed the last time it was tried in the current
    // queue; empty when it did not fail (or has been tried again since).
    QString FailureOf(const QString &trackId) const { return m_failures.value(trackId); }
    // The text the player stops with once every entry of the queue has failed.
    static QString AllFailedText();

    // The play button: a playing track pauses, a paused one goes on; nothing before the
    // first start.
    void TogglePause();
    // In order -> random -> repeat one -> in order.
    void CycleMode();
    // A mode put back as it was (0..2; anything else counts as in order).
    void SetPlayMode(int mode);
    // The next start goes on from `ms` instead of the beginning, and with `paused` waits
    // there paused (the player as it was left at the last exit). A paused resume is silent
    // until it stands; `volumeAfter` is the level it is heard at afterwards (0 while muted).
    void ResumeNextStart(qint64 ms, bool paused, int volumeAfter);
    // Volume 0..100. Only a track that is playing hears it; otherwise nothing is sent.
    void SendSetVolume(int level);
    // The player's volume 0..100: kept, sent as SendSetVolume does, and reported to
    // whoever shows it (the frame, the desktop's media controls).
    void SetVolume(int level);
    int Volume() const { return m_volume; }
    // Play from where it stands: a paused track goes on, a stopped player starts the
    // current entry again.
    void Play();
    // The track pauses and the player counts as stopped; Play starts the entry again.
    void Stop();
    // A click on the progress bar: jump there.
    void SeekTo(qint64 ms);
    // The end of a knob drag: jump there (a paused track stays paused) and poll again; a
    // drag to the very end moves on to the next entry.
    void SeekAfterDrag(qint64 ms);
    // One round of the position poll (every PositionPollMs while the timer runs).
    void TimerPositionTimer();
    // The poll stops while the user drags the knob.
    void StopPolling() { m_timerPosition.stop(); }

    QString CallEngine(const QString &request);
    // The reply of a query such as "getPosition"; 0 when the engine did not answer.
    int QueryNumber(const char *function);

    // Reply text to number: trimmed, lower case, without <number> tags; -1 when the rest is
    // not an integer.
    static int ParseNumberReply(const QString &reply);
    // Rounding to the nearest integer, halves to even.
    static int RoundEven(double value);

    // Puts a cover picture up and says whether it could. The frame decodes it; without a
    // frame a cover counts when the file is not empty.
    std::function<bool(const QString &file)> ShowCover;

    const TTrackQueue *TrackQueue() const { return m_trackQueue; }
    // The entry being played, or null before the first start and after its list is gone.
    const TTrack *CurrentTrack() const;
    // The cover picture put up for the current entry; empty while the default shows.
    QString CoverFile() const { return m_coverFile; }
    int CurrentIndex() const { return m_currentIndex; }
    int PlayMode() const { return m_playMode; }
    int PlayState() const { return m_playState; }
    int TrackLength() const { return m_trackLength; }
    int MovieStatus() const { return m_movieStatus; }
    int LastPosition() const { return m_lastPosition; }
    TPlayerEngine *Engine() const { return m_engine; }
    QTimer *TimerPosition() { return &m_timerPosition; }

Q_SIGNALS:
    // An entry starts: its index in the list and the caption "name - artists".
    void TrackStarting(int index, const QString &caption);
    // The entry is under way: its index and "trackId|trackName" (the owner window marks it).
    void TrackStarted(int index, const QString &idAndName);
    // No cover of the track could be put up: the default picture until the artist's arrives.
    void DefaultCover();
    void PlayStateChanged(int state);
    void PlayModeChanged(int mode);
    void VolumeChanged(int level);
    // The engine knows the length of the current track (TrackLength).
    void TrackLengthKnown(int ms);
    // A cover was put up for the current entry (empty: the default picture).
    void CoverChanged(const QString &file);
    // The position jumped (a seek), to this many ms.
    void Seeked(qint64 ms);
    // The position poll: how far the engine has loaded and played, in ms of TrackLength.
    void LoadedPosition(qint64 ms);
    void PlayedPosition(qint64 ms);
    // To the lyric panel.
    void ShowLyric(const QString &trackId, const QString &artistIdList, const QString &lyricLocation);
    void LyricPosition(qint64 ms);
    // A per-track fetch has ended and been handled: its kind, or 3 for the artist picture.
    void TrackInfoHandled(int answerKind);
    // The entry could not start in time or failed to play: its index, TrackID and why, in
    // words for the user. The queue moves on by itself.
    void TrackFailed(int index, const QString &trackId, const QString &reason);
    // Every entry of the queue failed in turn and the player has stopped (AllFailedText).
    void QueueFailed(const QString &text);

private:
    void SetPlayState(int state);
    void SendPlaySong(int mode, const QString &source, const QString &trackId = QString());
    THttpFetchThread *RequestTrackInfo(const QByteArray &url, int kind);
    void SecondaryRequest(const QByteArray &url, int kind);
    void StartSecondaryRequests();
    void TrackInfoArrived(TGetMp3Url *fetch);
    void DownloadArtistImage(const QString &artistId, const QString &imageUrl);
    bool PutCoverUp(const QString &file);
    // Starts the entry; with engineHasIt the engine is playing it already (it followed the
    // last one without a gap), so only the frame, the covers and the lyric are set up.
    bool StartIndex(int index, bool engineHasIt);
    // The next entry by the play mode, handed to the engine while the current one plays;
    // in random mode this is where the next pick is drawn.
    void PrepareNext();
    // Forgets the prepared entry (its random pick is put back) and, unless the engine is
    // about to replace its track anyway, tells the engine.
    void DropPrepared(bool tellEngine = true);
    // The engine has gone on to the prepared entry: the queue follows. False when the
    // entry is no longer in the list.
    bool TakePrepared();
    void SendPrepared(const QString &source);
    // The entries random play may draw from now (a new round starts when none is left).
    QList<int> OpenRandomEntries();
    // Starting from `index`, tries entries one after the other in the direction until one
    // starts or the queue's bound is reached.
    void StartStepping(int index, int step);
    void StartRandom();
    // Next (+1) or previous (-1) by the play mode; in order, out of range means the first.
    void PlayByMode(int step);
    // The current entry did not start (or stopped playing) for this reason: it is marked,
    // the engine lets go of it and the queue moves on, or stops once all have failed.
    void FailCurrent(const QString &reason);
    void StartTimedOut();

    QObject *m_owner = nullptr;
    const TTrackQueue *m_trackQueue = nullptr;
    int m_currentIndex = 0;
    quint8 m_playMode = InOrder;
    quint8 m_playState = 0;
    int m_trackLength = 240000;
    int m_movieStatus = 0;
    int m_lastPosition = 0;
    int m_volume = 100;
    QString m_coverFile;
    bool m_loadedFull = false;
    bool m_playedFull = false;
    // Tracks that failed to play in a row; once every entry of the queue has failed the
    // player stops instead of cycling through them for ever.
    int m_failedInRow = 0;
    // Random play goes through the whole list before an entry comes round again.
    QList<bool> m_randomPlayed;
    // The list the current entry was started from (only compared, never read).
    const TTrackQueue *m_startedFrom = nullptr;
    // Counts track starts; fetches remember the start that asked for them.
    quint64 m_startNumber = 0;
    // The entry prepared to follow the current one, by index and identifier (the list may
    // change under it), whether random play drew it, and whether the engine holds it.
    int m_preparedIndex = -1;
    QString m_preparedId;
    bool m_preparedDrawn = false;
    bool m_preparedSent = false;
    // Counts preparations; a play-address fetch for an earlier one is not used.
    quint64 m_prepareNumber = 0;
    // The poll saw the end and the queue has gone on to the prepared entry before the
    // engine said so; the engine's word that follows is then no news.
    bool m_advancedEarly = false;
    // A resume armed for the next start, then the start it belongs to until it is done.
    bool m_resumeArmed = false;
    quint64 m_resumeStart = 0;
    qint64 m_resumeMs = 0;
    bool m_resumePaused = false;
    int m_resumeVolume = 0;
    // Runs from a start until the engine reports the track open ([Player] StartTimeoutSec):
    // an address that never comes or a stream that never opens must not hold the player.
    QTimer m_startTimer;
    // The play-address fetch of the current start while it runs.
    QPointer<THttpFetchThread> m_playUrlFetch;
    // Why entries of the current queue failed, by TrackID.
    QHash<QString, QString> m_failures;

    TPlayerEngine *m_engine = nullptr;
    static constexpr int PositionPollMs = 250;
    QTimer m_timerPosition;
    // Cover and lyric requests of the current start, held until the engine reports.
    QList<QPair<QByteArray, int>> m_secondary;
    QTimer m_secondaryTimer;
    QList<QPointer<THttpFetchThread>> m_fetches;
};
