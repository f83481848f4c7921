#include "client/player/uPlayQueue.h"

#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/p2p/LocalResourceService.h"
#include "client/player/uFlashCall.h"
#include "client/player/uGetMp3Url.h"
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uLyranoPO.h"
#include "platform/Encoding.h"
#include "platform/XmlDoc.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>
#include <cmath>

namespace {

// Artist pictures are kept below temp/ by the artist's identifier.
constexpr qint64 MaxPictureBytes = 16 * 1024 * 1024;

bool fileThere(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// An identifier from the catalogue becomes part of a file name: only its last segment, and
// never a name that points elsewhere.
QString safeFileStem(const QString &id)
{
    QString s = id;
    s = s.mid(s.lastIndexOf(QLatin1Char('/')) + 1);
    s = s.mid(s.lastIndexOf(QLatin1Char('\\')) + 1);
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."))
        return QString();
    return s;
}

// What the user reads when a track is given up; the row and the hint bar show it.
const QString NoAddressReachText = QStringLiteral("无法连接服务器，取不到播放地址");
const QString NoAddressText = QStringLiteral("服务器没有给出播放地址");
const QString AddressLateText = QStringLiteral("播放地址迟迟没有取到");
const QString StreamSilentText = QStringLiteral("音频迟迟没有打开");
const QString CannotPlayText = QStringLiteral("无法播放这首歌曲");

QByteArray catalogueAddress(const QString &methodTemplate, const QString &value)
{
    return Encoding::toCp936(ClientConfig().System.url) +
           FillTemplate(methodTemplate, {ApiValue::Raw(value)});
}

} // namespace

TPlayQueue::TPlayQueue(QObject *parent) : QObject(parent)
{
    // Four times a second: the bar moves a pixel every second or so for a track of a few
    // minutes, and a lyric line is shown a quarter of a second late at most. Every look
    // wakes the window, the engine and a repaint of the bars.
    m_timerPosition.setInterval(PositionPollMs);
    m_secondaryTimer.setSingleShot(true);
    m_secondaryTimer.setInterval(300);
    connect(&m_secondaryTimer, &QTimer::timeout, this, &TPlayQueue::StartSecondaryRequests);
    connect(&m_timerPosition, &QTimer::timeout, this, &TPlayQueue::TimerPositionTimer);
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, &TPlayQueue::StartTimedOut);
}

QString TPlayQueue::AllFailedText()
{
    return QStringLiteral("歌曲都无法播放，已停止播放");
}

TPlayQueue::~TPlayQueue()
{
    m_timerPosition.stop();
    // Fetches still running end now: their answers have nobody to go to.
    for (const QPointer<THttpFetchThread> &t : std::as_const(m_fetches))
        if (t) {
            t->Cancel();
            t->wait();
            delete t.data();
        }
}

void TPlayQueue::Init(QObject *ownerWindow, TPlayerEngine *engine)
{
    delete m_engine;
    m_engine = engine;
    if (m_engine) {
        m_engine->setParent(this);
        // Queued, so that a status the engine reports while a request is being sent never
        // re-enters the code that sent it.
        connect(m_engine, &TPlayerEngine::FlashCall, this, &TPlayQueue::HandleMovieCall,
                Qt::QueuedConnection);
    }
    m_owner = ownerWindow;
    m_resumeArmed = false;
    m_resumeStart = 0;
    m_currentIndex = 0;
    m_playMode = InOrder;
    m_trackLength = 0;
    m_movieStatus = 0;
    SetPlayState(0);
    Q_EMIT PlayModeChanged(m_playMode);
}

int TPlayQueue::RoundEven(double value)
{
    return int(std::nearbyint(value)); // the default rounding mode: halves to even
}

int TPlayQueue::ParseNumberReply(const QString &reply)
{
    QString s = reply.trimmed().toLower();
    s.remove(QStringLiteral("<number>"));
    s.remove(QStringLiteral("</number>"));
    bool ok = false;
    const int v = s.toInt(&ok);
    return ok ? v : -1;
}

QString TPlayQueue::CallEngine(const QString &request)
{
    // A failed call is swallowed: the caller sees an empty reply.
    return m_engine ? m_engine->CallFunction(request) : QString();
}

int TPlayQueue::QueryNumber(const char *function)
{
    const QString reply = CallEngine(FlashCall::Invoke(QString::fromLatin1(function)));
    return reply.isEmpty() ? 0 : ParseNumberReply(reply);
}

void TPlayQueue::SendPlaySong(int mode, const QString &source, const QString &trackId)
{
    // The track's identifier goes along (the engine keeps its loudness by it); an engine
    // that does not read it plays the same.
    if (trackId.isEmpty())
        CallEngine(FlashCall::Invoke(QStringLiteral("playSong"), {mode, source}));
    else
        CallEngine(FlashCall::Invoke(QStringLiteral("playSong"), {mode, source, trackId}));
}

void TPlayQueue::SendSetVolume(int level)
{
    if (m_movieStatus == 2)
        CallEngine(FlashCall::Invoke(QStringLiteral("setVolume"), {level}));
}

void TPlayQueue::SetVolume(int level)
{
    level = std::clamp(level, 0, 100);
    SendSetVolume(level);
    if (level == m_volume)
        return;
    m_volume = level;
    Q_EMIT VolumeChanged(level);
}

void TPlayQueue::SeekTo(qint64 ms)
{
    CallEngine(FlashCall::Invoke(QStringLiteral("setPosition"), {ms}));
    m_lastPosition = int(ms);
    Q_EMIT Seeked(ms);
}

void TPlayQueue::SeekAfterDrag(qint64 ms)
{
    if (ms >= m_trackLength) {
        PlayNext();
        return;
    }
    SeekTo(ms);
    if (m_playState == 2)
        CallEngine(FlashCall::Invoke(QStringLiteral("pauseSong")));
    m_timerPosition.start();
}

void TPlayQueue::SetPlayState(int state)
{
    m_playState = quint8(state);
    Q_EMIT PlayStateChanged(state);
}

void TPlayQueue::TogglePause()
{
    if (!m_trackQueue)
        return;
    if (m_playState == 1) {
        CallEngine(FlashCall::Invoke(QStringLiteral("pauseSong")));
        SetPlayState(2);
    } else if (m_playState == 2) {
        SendPlaySong(2, QString());
        SetPlayState(1);
        // The polling rested while the track stood still.
        if (m_movieStatus == 1 || m_movieStatus == 2)
            m_timerPosition.start();
    } else {
        SetPlayState(0);
    }
}

void TPlayQueue::Play()
{
    if (m_playState == 2)
        TogglePause();
    else if (m_playState == 0 && m_trackQueue && m_trackQueue->Count() > 0) {
        // Asked to play after the whole queue had failed: each entry gets its chance again.
        m_failedInRow = 0;
        StartStepping(std::clamp(m_currentIndex, 0, int(m_trackQueue->Count()) - 1), +1);
    }
}

void TPlayQueue::Stop()
{
    m_startTimer.stop();
    if (m_playState == 0)
        return;
    m_timerPosition.stop();
    DropPrepared();
    CallEngine(FlashCall::Invoke(QStringLiteral("pauseSong")));
    // The next Play starts the entry afresh; its old status must not look current.
    m_movieStatus = 0;
    m_lastPosition = 0;
    SetPlayState(0);
}

const TTrack *TPlayQueue::CurrentTrack() const
{
    if (!m_trackQueue || m_startedFrom != m_trackQueue || m_currentIndex < 0 ||
        m_currentIndex >= m_trackQueue->Count())
        return nullptr;
    return m_trackQueue->Items(m_currentIndex);
}

void TPlayQueue::CycleMode()
{
    m_playMode = quint8((m_playMode + 1) % 3);
    Q_EMIT PlayModeChanged(m_playMode);
    // What follows depends on the mode.
    if (m_preparedIndex >= 0) {
        DropPrepared();
        PrepareNext();
    }
}

void TPlayQueue::SetPlayMode(int mode)
{
    m_playMode = quint8(mode >= 0 && mode <= 2 ? mode : InOrder);
    Q_EMIT PlayModeChanged(m_playMode);
}

void TPlayQueue::ResumeNextStart(qint64 ms, bool paused, int volumeAfter)
{
    m_resumeArmed = true;
    m_resumeMs = std::max<qint64>(ms, 0);
    m_resumePaused = paused;
    m_resumeVolume = std::clamp(volumeAfter, 0, 100);
}

bool TPlayQueue::PutCoverUp(const QString &file)
{
    const bool shown = ShowCover ? ShowCover(file) : QFileInfo(file).size() > 0;
    if (shown) {
        m_coverFile = QFileInfo(file).absoluteFilePath();
        Q_EMIT CoverChanged(m_coverFile);
    }
    return shown;
}

// ---- queue and starting --------------------------------------------------------------

void TPlayQueue::PlayQueue(const TTrackQueue *list, const QString &trackId)
{
    DropPrepared();
    m_trackQueue = list;
    m_failedInRow = 0;
    m_failures.clear();
    m_randomPlayed.clear();
    if (!trackId.isEmpty())
        PlayTrackId(trackId);
    else
        PlayNext();
}

void TPlayQueue::ForgetQueue(const TTrackQueue *list)
{
    if (m_trackQueue == list || m_startedFrom == list)
        DropPrepared();
    if (m_trackQueue == list) {
        m_trackQueue = nullptr;
        m_randomPlayed.clear();
    }
    if (m_startedFrom == list) {
        m_startedFrom = nullptr;
        // The entry being started has gone with its list: there is nothing to give up on.
        m_startTimer.stop();
    }
}

void TPlayQueue::PlayTrackId(const QString &trackId)
{
    if (!m_trackQueue)
        return;
    for (int i = 0; i < m_trackQueue->Count(); ++i) {
        const TTrack *t = m_trackQueue->Items(i);
        if (t && t->TrackID == trackId) {
            StartStepping(i, +1);
            return;
        }
    }
}

void TPlayQueue::StartStepping(int index, int step)
{
    m_currentIndex = index;
    while (!PlayIndex(m_currentIndex)) {
        QThread::msleep(10);
        m_currentIndex += step;
        if (!m_trackQueue || m_currentIndex >= m_trackQueue->Count() || m_currentIndex < 0)
            break;
    }
}

QList<int> TPlayQueue::OpenRandomEntries()
{
    const int count = m_trackQueue->Count();
    // A new round once every entry has had its turn (or the list has changed size). The
    // entry that just played does not open the new round, so it never plays twice in a row.
    const bool newRound = m_randomPlayed.size() != count || !m_randomPlayed.contains(false);
    if (newRound)
        m_randomPlayed = QList<bool>(count, false);
    const int justPlayed = newRound && count > 1 && m_startedFrom == m_trackQueue ? m_currentIndex : -1;
    QList<int> open;
    for (int i = 0; i < count; ++i)
        if (!m_randomPlayed[i] && i != justPlayed)
            open.append(i);
    return open;
}

void TPlayQueue::StartRandom()
{
    const QList<int> open = OpenRandomEntries();
    const int drawn = int(QRandomGenerator::global()->bounded(qsizetype(open.size())));
    // A drawn entry that cannot start hands over to the other open entries, once round at
    // most, so a queue of broken entries never keeps the player drawing.
    for (int i = 0; i < open.size(); ++i) {
        m_currentIndex = open[(drawn + i) % open.size()];
        m_randomPlayed[m_currentIndex] = true;
        if (PlayIndex(m_currentIndex))
            return;
    }
}

void TPlayQueue::PlayByMode(int step)
{
    if (!m_trackQueue || m_trackQueue->Count() == 0)
        return;
    // Going on: the entry prepared to follow is the one (random play drew it already).
    if (step > 0 && m_preparedIndex >= 0 && m_startedFrom == m_trackQueue) {
        const int index = m_preparedIndex;
        const QString id = m_preparedId;
        m_preparedDrawn = false; // it plays now: its pick stands
        DropPrepared();
        if (index < m_trackQueue->Count() && m_trackQueue->Items(index) &&
            m_trackQueue->Items(index)->TrackID == id) {
            StartStepping(index, step);
            return;
        }
    }
    DropPrepared();
    switch (m_playMode) {
    case Random:
        StartRandom();
        break;
    case RepeatOne:
        StartStepping(m_currentIndex, step);
        break;
    default: {
        int index = m_currentIndex + step;
        if (index >= m_trackQueue->Count() || index < 0)
            index = 0;
        StartStepping(index, step);
        break;
    }
    }
}

void TPlayQueue::PlayNext()
{
    PlayByMode(+1);
}

void TPlayQueue::PlayPrevious()
{
    PlayByMode(-1);
}

bool TPlayQueue::PlayIndex(int index)
{
    return StartIndex(index, false);
}

bool TPlayQueue::StartIndex(int index, bool engineHasIt)
{
    if (!m_trackQueue || index < 0 || index >= m_trackQueue->Count())
        return false;
    const TTrack *track = m_trackQueue->Items(index);
    if (!track)
        return false;
    // A track started anew replaces whatever the engine held to follow. Its own start may
    // wait for a play address, so the engine hears of it now.
    if (!engineHasIt) {
        DropPrepared();
        m_advancedEarly = false;
    }
    // In random play an entry started by hand has had its turn in the round too.
    if (m_playMode == Random) {
        if (m_randomPlayed.size() != m_trackQueue->Count())
            m_randomPlayed = QList<bool>(m_trackQueue->Count(), false);
        m_randomPlayed[index] = true;
    }
    try {
        m_movieStatus = 0;
        m_trackLength = 240000;
        m_loadedFull = false;
        m_playedFull = false;
        ++m_startNumber;
        m_secondary.clear();
        if (m_resumeStart != 0) {
            // A resume whose track never stood is given up: its silence must not carry
            // over to the track that starts now.
            if (m_resumePaused)
                CallEngine(FlashCall::Invoke(QStringLiteral("setVolume"), {m_resumeVolume}));
            m_resumeStart = 0;
        }
        if (m_resumeArmed) {
            m_resumeArmed = false;
            m_resumeStart = m_startNumber;
            // The engine takes its volume at once, playing or not: the first moments of a
            // track that is to wait paused are never heard.
            if (m_resumePaused)
                CallEngine(FlashCall::Invoke(QStringLiteral("setVolume"), {0}));
        }

        // Copies: the record may go while fetches for it are still running.
        const QString trackId = track->TrackID;
        const QString trackName = track->TrackName;
        const QString artistIds = track->ArtistIDList;
        const QString caption = trackName + QStringLiteral(" - ") + ArtistsText(track->ArtistNameList);

        QString music, cover, lyric;
        if (LResourceService *local = LocalResourceInstance())
            if (const TLocalResourceItem *item = local->Store().FindLocal(trackId)) {
                music = fileThere(item->Path) ? item->Path : QString();
                cover = fileThere(item->IconPath) ? item->IconPath : QString();
                lyric = fileThere(item->LrcPath) ? item->LrcPath : QString();
            }

        m_coverFile.clear();
        m_lastPosition = 0;
        // Tried again: an earlier failure is no longer the news about it.
        m_failures.remove(trackId);
        if (m_playUrlFetch)
            m_playUrlFetch->Cancel();
        m_playUrlFetch.clear();
        // Armed before anything goes out: an engine that fails at once reports (queued)
        // only after this start is complete.
        if (!engineHasIt)
            m_startTimer.start(std::clamp(ClientConfig().StartTimeoutSec, 1, 600) * 1000);
        Q_EMIT TrackStarting(index, caption);
        if (engineHasIt) {
            // A track the engine has joined on is sounding already.
        } else if (!music.isEmpty()) {
            SendPlaySong(0, music, trackId);
        } else {
            // The track before must not go on while this one's address is fetched: its
            // sound would be heard as this track's, and what the engine reports of it
            // (opened, ended) would count for this start.
            CallEngine(FlashCall::Invoke(QStringLiteral("stopSong")));
            m_playUrlFetch = RequestTrackInfo(
                catalogueAddress(ClientConfig().System.GetTrackPlayUrl, trackId), TGetMp3Url::PlayUrl);
        }

        if (cover.isEmpty() || QFileInfo(cover).size() <= 0 || !PutCoverUp(cover)) {
            Q_EMIT DefaultCover();
            Q_EMIT CoverChanged(QString());
            SecondaryRequest(catalogueAddress(ClientConfig().System.GetArtist, artistIds),
                             TGetMp3Url::Artist);
        }

        if (!lyric.isEmpty())
            Q_EMIT ShowLyric(trackId, artistIds, lyric);
        else
            SecondaryRequest(catalogueAddress(ClientConfig().System.GetTrack, trackId), TGetMp3Url::Track);

        m_secondaryTimer.start();
        m_startedFrom = m_trackQueue;
        SetPlayState(1);
        Q_EMIT TrackStarted(index, QString(trackId + QLatin1Char('|') + trackName));
        return true;
    } catch (...) {
        return false;
    }
}

// ---- the engine's call-backs and the position poll ---------------------------------------

void TPlayQueue::HandleMovieCall(const QString &request)
{
    const Xml::Document doc = Xml::Document::parse(request.toUtf8(), 64 * 1024);
    const Xml::Node arguments = doc.root().firstChild("arguments");
    if (!arguments)
        return;
    const QList<Xml::Node> values = arguments.children();
    const int status = values.isEmpty() ? 0 : values.first().text().trimmed().toInt();
    if (status == TPlayerEngine::StatusNextStarted) {
        if (std::exchange(m_advancedEarly, false))
            return;
        m_timerPosition.stop();
        // The engine plays a track the list no longer holds: the list goes on by itself.
        if (!TakePrepared())
            PlayNext();
        return;
    }
    if (status == 2) {
        const int length = values.last().text().trimmed().toInt();
        const bool news = length != m_trackLength || m_movieStatus != 2;
        m_trackLength = length;
        if (news)
            Q_EMIT TrackLengthKnown(length);
    }
    if (status == m_movieStatus)
        return;
    m_movieStatus = status;
    if (m_resumeStart != 0 && m_resumeStart == m_startNumber && (status == 2 || status >= 3)) {
        // The resumed track stands (or could not start): it goes on from where it was left.
        m_resumeStart = 0;
        if (status == 2) {
            if (m_resumeMs > 0 && m_resumeMs < m_trackLength)
                SeekTo(m_resumeMs);
            if (m_resumePaused) {
                CallEngine(FlashCall::Invoke(QStringLiteral("pauseSong")));
                SetPlayState(2);
            }
        }
        if (m_resumePaused)
            CallEngine(FlashCall::Invoke(QStringLiteral("setVolume"), {m_resumeVolume}));
    }
    // The cover and lyric requests waited for the sound to start (or fail), so that they
    // never slow its start; a slow start holds them up only briefly. They go out one turn of
    // the event loop later: the engine reports "playing" and "length known" together, and
    // starting two threads between the two reports would hold up the second.
    if (!m_secondary.isEmpty()) {
        const quint64 startNumber = m_startNumber;
        QMetaObject::invokeMethod(
            this,
            [this, startNumber] {
                // A newer start has its own requests, which wait for its own sound.
                if (startNumber == m_startNumber && !m_secondary.isEmpty())
                    StartSecondaryRequests();
            },
            Qt::QueuedConnection);
    }
    if (status == 1 || status == 2) {
        // The track has opened: from here a slow stream is loading, not failing to start.
        m_startTimer.stop();
        if (status == 2) {
            m_failedInRow = 0;
            PrepareNext();
        }
        m_timerPosition.start();
    } else if (status == 4) {
        FailCurrent(CannotPlayText);
    } else if (status == 3) {
        m_startTimer.stop();
        m_timerPosition.stop();
        if (std::exchange(m_advancedEarly, false)) {
            // The queue went on at the end, but the engine did not take the prepared entry
            // after all: it starts the way any entry does.
            StartStepping(m_currentIndex, +1);
            return;
        }
        PlayNext();
    }
}

void TPlayQueue::StartTimedOut()
{
    FailCurrent(m_playUrlFetch ? AddressLateText : StreamSilentText);
}

void TPlayQueue::FailCurrent(const QString &reason)
{
    // What was prepared after the failed track is chosen again (and a repeated track that
    // cannot play must not be prepared to repeat).
    DropPrepared();
    m_startTimer.stop();
    m_timerPosition.stop();
    // Whatever still comes for the given-up start (a late address, the engine's own end of
    // the stream it was opening) belongs to no current track.
    ++m_startNumber;
    m_secondary.clear();
    if (m_playUrlFetch)
        m_playUrlFetch->Cancel();
    m_playUrlFetch.clear();
    m_movieStatus = 4;
    CallEngine(FlashCall::Invoke(QStringLiteral("stopSong")));
    const TTrack *track = CurrentTrack();
    if (track) {
        m_failures.insert(track->TrackID, reason);
        Q_EMIT TrackFailed(m_currentIndex, track->TrackID, reason);
    }
    // Every entry of the queue failed in turn: stop rather than go round for ever.
    if (!m_trackQueue || ++m_failedInRow >= m_trackQueue->Count()) {
        if (m_playState != 0)
            SetPlayState(0);
        Q_EMIT QueueFailed(AllFailedText());
        return;
    }
    // Repeating a track that cannot play would retry it without end: move on.
    if (m_playMode == RepeatOne) {
        m_playMode = InOrder;
        PlayNext();
        m_playMode = RepeatOne;
        return;
    }
    PlayNext();
}

void TPlayQueue::TimerPositionTimer()
{
    if (m_trackLength <= 0)
        return;
    if (!m_loadedFull) {
        const int l = QueryNumber("getLoadingPosition");
        m_loadedFull = l >= m_trackLength;
        Q_EMIT LoadedPosition(m_loadedFull ? m_trackLength : l);
    }
    if (m_playedFull)
        return;
    const int p = QueryNumber("getPosition");
    // Paused, and the engine has come to rest where the pause left it: nothing moves until
    // the resume (or a seek), which starts the polling again.
    const bool resting = m_playState == 2 && p == m_lastPosition;
    if (p >= m_trackLength) {
        m_playedFull = true;
        Q_EMIT PlayedPosition(m_trackLength);
        m_timerPosition.stop();
        // A prepared entry is on its way in the engine: the queue follows it, and the
        // engine's word of it that comes after is no news.
        if (m_preparedSent && m_preparedIndex >= 0) {
            m_advancedEarly = TakePrepared();
            if (m_advancedEarly)
                return;
        }
        // The next track has set the bars and the lyric up for itself by now.
        PlayNext();
        return;
    }
    Q_EMIT PlayedPosition(p);
    m_lastPosition = p;
    Q_EMIT LyricPosition(p);
    if (resting)
        m_timerPosition.stop();
}

// ---- per-track fetches --------------------------------------------------------------------

void TPlayQueue::SecondaryRequest(const QByteArray &url, int kind)
{
    m_secondary.append({url, kind});
}

void TPlayQueue::StartSecondaryRequests()
{
    m_secondaryTimer.stop();
    const QList<QPair<QByteArray, int>> requests = std::exchange(m_secondary, {});
    for (const auto &r : requests)
        RequestTrackInfo(r.first, r.second);
}

THttpFetchThread *TPlayQueue::RequestTrackInfo(const QByteArray &url, int kind)
{
    auto *fetch = new TGetMp3Url(url, kind);
    fetch->StartNumber = m_startNumber;
    m_fetches.removeIf([](const QPointer<THttpFetchThread> &t) { return t.isNull(); });
    m_fetches.append(fetch);
    connect(fetch, &QThread::finished, this, [this, fetch] {
        fetch->deleteLater();
        TrackInfoArrived(fetch);
        Q_EMIT TrackInfoHandled(fetch->AnswerKind);
    });
    fetch->start();
    return fetch;
}

void TPlayQueue::TrackInfoArrived(TGetMp3Url *fetch)
{
    // An answer for a track that is no longer the current one would play, show or sing the
    // wrong track.
    if (fetch->StartNumber != (fetch->ForNext ? m_prepareNumber : m_startNumber))
        return;
    const QByteArray answer = fetch->Answer();
    if (fetch->AnswerKind == TGetMp3Url::PlayUrl) {
        const Xml::Document doc = Xml::Document::parse(answer, TGetMp3Url::MaxAnswerBytes);
        const Xml::Node trackUrl = doc.root() ? doc.root().firstChild("TrackUrl") : Xml::Node();
        const QString audition = trackUrl ? trackUrl.childText("AuditionUrl").trimmed() : QString();
        if (fetch->ForNext) {
            // The entry prepared to follow: without an address it starts the usual way
            // when its turn comes, and fails then if it must.
            if (!audition.isEmpty())
                SendPrepared(audition);
            return;
        }
        m_playUrlFetch.clear();
        // Without an address nothing will ever sound: the track has failed now, not when
        // the start's time is up.
        if (answer.isEmpty()) {
            FailCurrent(fetch->Reached() ? NoAddressText : NoAddressReachText);
            return;
        }
        if (audition.isEmpty()) {
            FailCurrent(NoAddressText);
            return;
        }
        SendPlaySong(0, audition, CurrentTrack() ? CurrentTrack()->TrackID : QString());
        return;
    }
    if (answer.isEmpty())
        return;
    const Xml::Document doc = Xml::Document::parse(answer, TGetMp3Url::MaxAnswerBytes);
    const Xml::Node root = doc.root();
    if (!root)
        return;
    switch (fetch->AnswerKind) {
    case TGetMp3Url::Artist: {
        const Xml::Node artist = root.firstChild("Artist");
        if (!artist)
            return;
        const QString imageUrl = artist.childText("ImageUrl");
        if (!imageUrl.isEmpty())
            DownloadArtistImage(artist.childText("ArtistID"), imageUrl);
        break;
    }
    case TGetMp3Url::Track: {
        const Xml::Node track = root.firstChild("Track");
        if (!track)
            return;
        Q_EMIT ShowLyric(track.childText("TrackID"), track.childText("ArtistIDList"),
                         track.childText("LyricUrl"));
        break;
    }
    default:
        break;
    }
}

void TPlayQueue::DownloadArtistImage(const QString &artistId, const QString &imageUrl)
{
    const QString stem = safeFileStem(artistId);
    if (stem.isEmpty())
        return;
    const QString target = TempFolder() + stem + QStringLiteral(".jpg");
    // Each fetch writes its own temporary file and swaps it in whole, so two fetches of the
    // same artist never mix their bytes and a reader never sees half a picture.
    auto *fetch = new THttpFetchThread(Encoding::toCp936(imageUrl), MaxPictureBytes, target);
    const quint64 startNumber = m_startNumber;
    m_fetches.append(fetch);
    connect(fetch, &QThread::finished, this, [this, fetch, target, startNumber] {
        fetch->deleteLater();
        if (fetch->Succeeded() && startNumber == m_startNumber && QFileInfo::exists(target))
            PutCoverUp(target);
        Q_EMIT TrackInfoHandled(3);
    });
    fetch->start();
}

// ---- the next entry, prepared while the current one plays ----------------------------------

void TPlayQueue::PrepareNext()
{
    if (m_preparedIndex >= 0 || !m_trackQueue || m_startedFrom != m_trackQueue || m_playState != 1 ||
        m_movieStatus != 2)
        return;
    const int count = m_trackQueue->Count();
    if (count == 0 || m_currentIndex < 0 || m_currentIndex >= count)
        return;
    int index = m_currentIndex;
    bool drawn = false;
    if (m_playMode == Random) {
        const QList<int> open = OpenRandomEntries();
        if (open.isEmpty())
            return;
        index = open[int(QRandomGenerator::global()->bounded(qsizetype(open.size())))];
        m_randomPlayed[index] = true;
        drawn = true;
    } else if (m_playMode == InOrder) {
        index = m_currentIndex + 1 < count ? m_currentIndex + 1 : 0;
    }
    const TTrack *track = m_trackQueue->Items(index);
    if (!track) {
        if (drawn)
            m_randomPlayed[index] = false;
        return;
    }
    m_preparedIndex = index;
    m_preparedId = track->TrackID;
    m_preparedDrawn = drawn;
    m_preparedSent = false;
    ++m_prepareNumber;
    if (LResourceService *local = LocalResourceInstance())
        if (const TLocalResourceItem *item = local->Store().FindLocal(track->TrackID))
            if (fileThere(item->Path)) {
                SendPrepared(item->Path);
                return;
            }
    // A track from the catalogue: its play address is asked for now, long before the end.
    auto *fetch = new TGetMp3Url(catalogueAddress(ClientConfig().System.GetTrackPlayUrl, track->TrackID),
                                 TGetMp3Url::PlayUrl);
    fetch->StartNumber = m_prepareNumber;
    fetch->ForNext = true;
    m_fetches.removeIf([](const QPointer<THttpFetchThread> &t) { return t.isNull(); });
    m_fetches.append(fetch);
    connect(fetch, &QThread::finished, this, [this, fetch] {
        fetch->deleteLater();
        TrackInfoArrived(fetch);
    });
    fetch->start();
}

void TPlayQueue::SendPrepared(const QString &source)
{
    if (m_preparedIndex < 0)
        return;
    // An engine that does not know the request leaves the queue to start the next entry
    // itself at the end.
    m_preparedSent =
        !CallEngine(FlashCall::Invoke(QStringLiteral("prepareNext"), {source, m_preparedId})).isEmpty();
}

void TPlayQueue::DropPrepared(bool tellEngine)
{
    if (m_preparedIndex < 0)
        return;
    if (m_preparedDrawn && m_preparedIndex < m_randomPlayed.size())
        m_randomPlayed[m_preparedIndex] = false;
    const bool sent = m_preparedSent;
    m_preparedIndex = -1;
    m_preparedId.clear();
    m_preparedDrawn = false;
    m_preparedSent = false;
    ++m_prepareNumber;
    if (sent && tellEngine)
        CallEngine(FlashCall::Invoke(QStringLiteral("dropNext")));
}

bool TPlayQueue::TakePrepared()
{
    if (m_preparedIndex < 0 || !m_preparedSent)
        return false;
    int index = m_preparedIndex;
    const QString id = m_preparedId;
    m_preparedDrawn = false; // it plays: its pick stands
    DropPrepared(false);
    if (!m_trackQueue || m_startedFrom != m_trackQueue)
        return false;
    // Entries may have moved since; the identifier finds it again.
    auto holds = [this, &id](int i) {
        const TTrack *t = i >= 0 && i < m_trackQueue->Count() ? m_trackQueue->Items(i) : nullptr;
        return t && t->TrackID == id;
    };
    if (!holds(index)) {
        index = -1;
        for (int i = 0; i < m_trackQueue->Count() && index < 0; ++i)
            if (holds(i))
                index = i;
        if (index < 0)
            return false;
    }
    m_currentIndex = index;
    return StartIndex(index, true);
}

void TPlayQueue::QueueEdited(const TTrackQueue *list)
{
    if (list != m_trackQueue || m_preparedIndex < 0)
        return;
    if (m_playMode == Random && m_randomPlayed.size() != list->Count())
        m_randomPlayed.clear();
    DropPrepared();
    PrepareNext();
}
