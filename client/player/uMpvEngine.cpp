#include "client/player/uMpvEngine.h"

#include "client/app/uTraceM.h"
#include "client/player/uEqualizer.h"
#include "client/player/uFlashCall.h"
#include "client/player/uLoudness.h"
#include "client/player/uMpvLibrary.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <clocale>
#include <cmath>

namespace {

// What a reply answers, in the low bits of the number its request went out with.
enum ReplyKind : quint64 { ReplyPosition = 1, ReplyDuration = 2, ReplyCache = 3, ReplyKindMask = 0xf };

bool isPositive(double v)
{
    return std::isfinite(v) && v > 0;
}

} // namespace

void TMpvEngine::Free::operator()(mpv_handle *h) const
{
    const TMpvApi *api = MpvApi();
    api->set_wakeup_callback(h, nullptr, nullptr);
    api->terminate_destroy(h);
}

TMpvEngine::TMpvEngine(const TPlayerEngineSettings &settings, QObject *parent)
    : TPlayerEngine(parent), m_settings(settings), m_volume(std::clamp(settings.initialVolume, 0, 100))
{
}

bool TMpvEngine::Start()
{
    if (m_mpv)
        return true;
    if (m_startFailed)
        return false;
    // Once only: a library or an instance that failed does not come to life later.
    m_startFailed = true;
    const TMpvApi *api = MpvApi();
    if (!api)
        return false;
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle *h = api->create();
    if (!h)
        return false;
    m_holder.reset(h);
    auto opt = [api, h](const char *name, const QByteArray &value) {
        api->set_option_string(h, name, value.constData());
    };
    opt("config", "no");
    opt("terminal", "no");
    opt("input-default-bindings", "no");
    opt("idle", "yes");
    opt("vo", "null");
    opt("video", "no");
    opt("audio-display", "no");
    opt("ytdl", "no");
    opt("load-scripts", "no");
    // mpv's built-in scripts (on-screen controller, statistics, console, profiles) each run
    // a Lua state on a thread of its own, some 5 MB together, for a screen we do not have.
    opt("osc", "no");
    opt("load-stats-overlay", "no");
    opt("load-osd-console", "no");
    opt("load-auto-profiles", "no");
    // PulseAudio asks for sound in pieces of its buffer: half a second (mpv's default is
    // less than a fifth of that; other players keep as much) wakes mpv's core, its audio
    // thread and the stream's thread several times fewer a second. A pause, a seek or a new
    // track still take effect at once (the stream is corked or flushed); only a volume
    // change is heard up to that much later. Other outputs ignore it.
    opt("pulse-buffer", "500");
    // Unset, libmpv tries the desktop's outputs in its own order.
    if (!m_settings.audioOutput.isEmpty())
        opt("ao", m_settings.audioOutput.toUtf8());
    opt("network-timeout", QByteArray::number(m_settings.networkTimeoutSec));
    opt("demuxer-max-bytes", QByteArray::number(m_settings.cacheBytes));
    // Of what has been played only a little is kept (mpv keeps 50 MB by default): a seek
    // further back in a stream asks the server again, as a seek beyond the cache does.
    opt("demuxer-max-back-bytes", QByteArray::number(m_settings.backCacheBytes));
    opt("cache", "auto");
    // A track that has played to its end stays loaded, paused at its end, until the next
    // one replaces it. Ending it would send mpv idle, which closes the audio output, and
    // every track would open a new stream on the sound server; kept open, the output goes
    // on from one track to the next. The end is seen by "eof-reached" instead.
    opt("keep-open", "yes");
    opt("volume", QByteArray::number(m_volume));
    SetJoinOptions(h);
    SetDeviceOptions(h);
    SetLevellingOptions(h);
    SetEqualizerOptions(h);
    for (const auto &extra : m_settings.mpvOptions)
        opt(extra.first.constData(), extra.second);
    if (api->initialize(h) < 0) {
        m_holder.reset();
        return false;
    }
    m_api = api;
    m_mpv = h;
    m_startFailed = false;
    // Whatever the engine needs to know of mpv comes to it as events: nothing here ever
    // waits for mpv's core, which can be busy for many seconds while an output that does not
    // answer is being opened. The position and the cache state change all the time and are
    // asked for (asynchronously) only when someone wants them.
    api->observe_property(h, 1, "duration", MPV_FORMAT_DOUBLE);
    api->observe_property(h, 2, "current-ao", MPV_FORMAT_STRING);
    api->observe_property(h, 3, "eof-reached", MPV_FORMAT_FLAG);
    api->observe_property(h, 4, "core-idle", MPV_FORMAT_FLAG);
    api->observe_property(h, 5, "pause", MPV_FORMAT_FLAG);
    api->observe_property(h, 6, "volume", MPV_FORMAT_DOUBLE);
    if (!m_settings.audioDevice.isEmpty())
        WatchDevices();
    // mpv calls this from its own thread: only queue the drain onto ours.
    api->set_wakeup_callback(
        h, [](void *self) { static_cast<TMpvEngine *>(self)->WakeUp(); }, this);
    return true;
}

TMpvEngine::~TMpvEngine()
{
    m_mpv = nullptr;
    m_holder.reset();
}

void TMpvEngine::WakeUp()
{
    // Runs on an mpv thread: hand the work to ours. Once the engine is gone the queued call
    // is dropped with it (the wakeup callback is cleared before mpv is destroyed).
    // One queued drain at a time is enough: it reads every event there is, and a wakeup that
    // comes while it runs queues the next.
    if (m_drainQueued.exchange(true))
        return;
    QPointer<TMpvEngine> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->DrainEvents();
        },
        Qt::QueuedConnection);
}

void TMpvEngine::Command(std::initializer_list<const char *> args)
{
    if (!m_mpv)
        return;
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    m_api->command_async(m_mpv, 0, argv.data());
}

QString TMpvEngine::CurrentOutput() const
{
    return m_mpv ? m_output : QString();
}

QString TMpvEngine::NoDeviceHint()
{
    return QStringLiteral("没有可用的音频设备");
}

bool TMpvEngine::IsPaused() const
{
    return m_mpv && m_mpvPaused;
}

void TMpvEngine::SetState(State state)
{
    StopClock();
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT StateChanged(state);
}

void TMpvEngine::Report(int status, qint64 lengthMs)
{
    if (status == StatusLength)
        m_lengthMs = lengthMs;
    Q_EMIT FlashCall(StatusCall(status, lengthMs));
}

void TMpvEngine::ReportEnd()
{
    m_endReported = true;
    SetState(State::Ended);
    Report(StatusFinished);
}

void TMpvEngine::PlaySong(int mode, const QString &source)
{
    if (mode == 2) { // resume after pause
        if (m_mpv) {
            const char *no = "no";
            m_api->set_property_async(m_mpv, 0, "pause", MPV_FORMAT_STRING, &no);
        }
        if (m_state == State::Paused)
            SetState(State::Playing);
        return;
    }
    const QString where = source.trimmed();
    m_source = where;
    m_isStream = where.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                 where.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    m_lengthReported = false;
    m_playingReported = false;
    m_endReported = false;
    m_fileLoaded = false;
    m_clockValid = false;
    m_positionMs = 0;
    m_loadedMs = 0;
    m_lengthMs = -1;
    m_entryId = -1;
    m_seekTarget = -1;
    // Whatever was asked of the track before answers for that track.
    m_positionRequest = m_durationRequest = m_cacheRequest = 0;
    m_cacheAsked.invalidate();
    ForgetNext();
    if (where.isEmpty() || !Start()) {
        SetState(State::Failed);
        Report(StatusFailed);
        return;
    }
    if (m_silent) {
        // The silent output stood in for the last track only: a device may have come back
        // since (headphones plugged in, a sound server started).
        m_silent = false;
        const QByteArray outputs = m_settings.audioOutput.toUtf8();
        const char *value = outputs.constData();
        m_api->set_property_async(m_mpv, 0, "ao", MPV_FORMAT_STRING, &value);
    }
    const char *unpaused = "no";
    // Both go to mpv without waiting for its core, which may still be busy with the track
    // being replaced; mpv carries out asynchronous requests in the order they were made.
    m_api->set_property_async(m_mpv, 0, "pause", MPV_FORMAT_STRING, &unpaused);
    const QByteArray path = where.toUtf8();
    SetState(State::Loading);
    ApplyTrackGain();
    LoadReplacing(path);
}

void TMpvEngine::StopSong()
{
    // The host has given up on the track (it did not open in time): a stream still being
    // opened is dropped, and nothing more is reported about it.
    m_entryId = -1;
    m_fileLoaded = false;
    m_playingReported = true;
    m_lengthReported = true;
    m_endReported = true;
    m_seekTarget = -1;
    m_source.clear();
    // "stop" empties mpv's list: an entry prepared to follow goes with it.
    ForgetNext();
    if (m_mpv)
        Command({"stop"});
    SetState(State::Idle);
}

void TMpvEngine::Pause()
{
    if (!m_mpv)
        return;
    const char *yes = "yes";
    m_api->set_property_async(m_mpv, 0, "pause", MPV_FORMAT_STRING, &yes);
    if (m_state == State::Playing || m_state == State::Loading)
        SetState(State::Paused);
}

void TMpvEngine::Seek(qint64 ms)
{
    if (m_state == State::Idle || m_state == State::Failed)
        return;
    StopClock();
    m_seekTarget = std::max<qint64>(ms, 0);
    // A position asked before the seek is the old place.
    m_positionRequest = 0;
    const QByteArray seconds = QByteArray::number(double(m_seekTarget) / 1000.0, 'f', 3);
    Command({"seek", seconds.constData(), "absolute+exact"});
}

void TMpvEngine::SetVolume(int level)
{
    m_volume = std::clamp(level, 0, 100);
    if (!m_mpv)
        return; // taken when mpv starts
    double v = m_volume;
    m_api->set_property_async(m_mpv, 0, "volume", MPV_FORMAT_DOUBLE, &v);
}

double TMpvEngine::VolumeLevel() const
{
    return m_mpv ? m_mpvVolume : double(m_volume);
}

bool TMpvEngine::ClockRunning() const
{
    return m_clockValid && !m_coreIdle && m_state == State::Playing;
}

void TMpvEngine::StopClock()
{
    if (ClockRunning()) {
        qint64 guess = m_clockBaseMs + m_clock.elapsed();
        // Near the end only mpv's word counts (see PositionMs).
        if (m_lengthMs > 0)
            guess = std::min(guess, m_lengthMs - ClockTrustMs);
        m_positionMs = std::max(m_positionMs, guess);
    }
    m_clockValid = false;
}

bool TMpvEngine::AskOnce(quint64 &request, quint64 kind, const char *name, int format)
{
    // One answer of each kind on its way at a time; its id says which kind it is.
    if (!m_mpv || request)
        return false;
    const quint64 id = (++m_lastRequest << 4) | kind;
    if (m_api->get_property_async(m_mpv, id, name, static_cast<mpv_format>(format)) < 0)
        return false;
    request = id;
    return true;
}

void TMpvEngine::AskPosition()
{
    AskOnce(m_positionRequest, ReplyPosition, "time-pos", MPV_FORMAT_DOUBLE);
}

void TMpvEngine::AskDuration()
{
    AskOnce(m_durationRequest, ReplyDuration, "duration", MPV_FORMAT_DOUBLE);
}

void TMpvEngine::AskCache()
{
    if (m_cacheAsked.isValid() && m_cacheAsked.elapsed() < CacheAskMs)
        return;
    if (AskOnce(m_cacheRequest, ReplyCache, "demuxer-cache-state", MPV_FORMAT_NODE))
        m_cacheAsked.start();
}

qint64 TMpvEngine::PositionMs()
{
    if (m_state == State::Idle || m_state == State::Failed)
        return 0;
    if (m_seekTarget >= 0)
        return m_seekTarget;
    // The track before may still be loaded, kept at its end, until the new one has loaded.
    if (!m_fileLoaded)
        return 0;
    // The frame asks several times a second. While the sound runs on steadily (playing, not
    // waiting for data, no seek under way), the position goes on with the clock from mpv's
    // last word, and mpv is asked again once a second; otherwise it is asked at once, and
    // the answer is the last word until the new one comes.
    if (ClockRunning()) {
        const qint64 elapsed = m_clock.elapsed();
        const qint64 guess = m_clockBaseMs + elapsed;
        // The end itself is mpv's word, never the clock's: the list moves on from there.
        if (m_lengthMs <= 0 || guess < m_lengthMs - ClockTrustMs) {
            if (elapsed >= ClockTrustMs)
                AskPosition();
            return guess;
        }
        StopClock();
    }
    AskPosition();
    return m_positionMs;
}

qint64 TMpvEngine::LoadedMs()
{
    if (m_state == State::Idle || m_state == State::Failed || !m_fileLoaded)
        return 0;
    const qint64 durationMs = m_lengthMs > 0              ? m_lengthMs
                              : isPositive(m_durationSec) ? qint64(std::llround(m_durationSec * 1000.0))
                                                          : 0;
    // A local file is there as a whole; a stream is loaded as far as the cache reaches.
    if (!m_isStream)
        return durationMs;
    AskCache();
    return durationMs > 0 ? std::min(m_loadedMs, durationMs) : m_loadedMs;
}

void TMpvEngine::ReportLength(double seconds)
{
    if (m_lengthReported || !m_playingReported || !isPositive(seconds))
        return;
    m_lengthReported = true;
    Report(StatusLength, std::llround(seconds * 1000.0));
}

void TMpvEngine::TakeReply(const mpv_event *ev)
{
    const quint64 id = ev->reply_userdata;
    const auto *p = static_cast<const mpv_event_property *>(ev->data);
    const bool ok = ev->error >= 0 && p;
    switch (id & ReplyKindMask) {
    case ReplyPosition:
        if (id != m_positionRequest)
            return;
        m_positionRequest = 0;
        if (ok && p->format == MPV_FORMAT_DOUBLE) {
            const double seconds = *static_cast<const double *>(p->data);
            if (std::isfinite(seconds)) {
                m_positionMs = std::max<qint64>(0, std::llround(seconds * 1000.0));
                m_clockBaseMs = m_positionMs;
                m_clock.start();
                m_clockValid = true;
            }
        }
        break;
    case ReplyDuration:
        if (id != m_durationRequest)
            return;
        m_durationRequest = 0;
        if (ok && p->format == MPV_FORMAT_DOUBLE)
            ReportLength(*static_cast<const double *>(p->data));
        break;
    case ReplyCache: {
        if (id != m_cacheRequest)
            return;
        m_cacheRequest = 0;
        if (!ok || p->format != MPV_FORMAT_NODE)
            break;
        const auto *node = static_cast<const mpv_node *>(p->data);
        if (node->format != MPV_FORMAT_NODE_MAP)
            break;
        bool eofCached = false;
        double cacheEnd = 0;
        for (int i = 0; i < node->u.list->num; ++i) {
            const char *key = node->u.list->keys[i];
            const mpv_node &value = node->u.list->values[i];
            if (qstrcmp(key, "eof-cached") == 0 && value.format == MPV_FORMAT_FLAG)
                eofCached = value.u.flag;
            else if (qstrcmp(key, "cache-end") == 0 && value.format == MPV_FORMAT_DOUBLE &&
                     std::isfinite(value.u.double_))
                cacheEnd = value.u.double_;
        }
        const double duration = m_lengthMs > 0 ? m_lengthMs / 1000.0 : m_durationSec;
        const double loaded = eofCached && isPositive(duration)
                                  ? duration
                                  : std::min(cacheEnd, isPositive(duration) ? duration : cacheEnd);
        m_loadedMs = std::max<qint64>(0, std::llround(loaded * 1000.0));
        break;
    }
    default:
        break;
    }
}

QString TMpvEngine::CallFunction(const QString &request)
{
    const FlashCall::Call call = FlashCall::Parse(request);
    // An engine whose mpv could not start answers nothing; one that has not started yet
    // answers as an idle one and starts with the first track.
    if (!call.valid || (!m_mpv && m_startFailed))
        return QString();
    auto number = [&call](int i, bool *ok) -> qint64 {
        *ok = i < call.values.size();
        return *ok ? call.values[i].trimmed().toLongLong(ok) : 0;
    };
    bool ok = false;
    if (call.name == QLatin1String("playSong")) {
        const qint64 mode = number(0, &ok);
        if (!ok)
            return QString();
        if (mode != 2)
            m_trackKey = call.values.value(2).trimmed().isEmpty() ? call.values.value(1).trimmed()
                                                                  : call.values.value(2).trimmed();
        PlaySong(int(mode), call.values.value(1));
        return QStringLiteral("<undefined/>");
    }
    if (call.name == QLatin1String("stopSong")) {
        StopSong();
        return QStringLiteral("<undefined/>");
    }
    if (call.name == QLatin1String("pauseSong")) {
        Pause();
        return QStringLiteral("<undefined/>");
    }
    if (call.name == QLatin1String("setPosition")) {
        const qint64 ms = number(0, &ok);
        if (!ok)
            return QString();
        Seek(ms);
        return QStringLiteral("<undefined/>");
    }
    if (call.name == QLatin1String("setVolume")) {
        const qint64 level = number(0, &ok);
        if (!ok)
            return QString();
        SetVolume(int(std::clamp<qint64>(level, 0, 100)));
        return QStringLiteral("<undefined/>");
    }
    if (call.name == QLatin1String("prepareNext")) {
        PrepareNext(call.values.value(0), call.values.value(1));
        return QStringLiteral("<undefined/>");
    }
    if (call.name == QLatin1String("dropNext")) {
        DropNext();
        return QStringLiteral("<undefined/>");
    }
    if (call.name == QLatin1String("getAudioDevices"))
        return DeviceListReply(AudioDevices());
    if (call.name == QLatin1String("setEqualizer")) {
        SetEqualizer(call.values.value(0));
        return QStringLiteral("<undefined/>");
    }
    if (call.name == QLatin1String("setLevelling")) {
        const qint64 on = number(0, &ok);
        if (!ok)
            return QString();
        SetLevelling(on != 0);
        return QStringLiteral("<undefined/>");
    }
    if (call.name == QLatin1String("setAudioDevice")) {
        SetAudioDevice(call.values.value(0));
        return QStringLiteral("<undefined/>");
    }
    if (call.name == QLatin1String("getPosition"))
        return FlashCall::NumberReply(PositionMs());
    if (call.name == QLatin1String("getLoadingPosition"))
        return FlashCall::NumberReply(LoadedMs());
    return QString();
}

void TMpvEngine::FallBackToSilence()
{
    // No output opened at all: the track is heard nowhere but still runs in real time, so
    // the list goes on at its pace instead of skipping through every track. The user hears
    // of it once, not with every track of a silent evening.
    m_silent = true;
    const char *null = "null";
    m_api->set_property_async(m_mpv, 0, "ao", MPV_FORMAT_STRING, &null);
    const QByteArray path = m_source.toUtf8();
    m_fileLoaded = false;
    // The replace empties mpv's playlist, the prepared track with it: append it again.
    const QString next = m_nextSource;
    const QString nextKey = m_nextKey;
    ForgetNext();
    SetState(State::Loading);
    LoadReplacing(path);
    if (!next.isEmpty())
        PrepareNext(next, nextKey);
    if (!m_noDeviceTold) {
        m_noDeviceTold = true;
        Trace(NoDeviceHint());
        Q_EMIT UserHint(NoDeviceHint());
    }
}

void TMpvEngine::DrainEvents()
{
    m_drainQueued = false;
    while (m_mpv) {
        mpv_event *ev = m_api->wait_event(m_mpv, 0);
        if (ev->event_id == MPV_EVENT_NONE)
            break;
        switch (ev->event_id) {
        case MPV_EVENT_START_FILE: {
            const qint64 id = static_cast<mpv_event_start_file *>(ev->data)->playlist_entry_id;
            if (m_entryId >= 0) {
                // No replace is under way: mpv has gone on to the next entry of its list.
                if (id != m_entryId)
                    BeginNext(id);
            } else if (m_replacingEntry >= 0 ? id == m_replacingEntry : !m_staleEntries.contains(id)) {
                // The replacing track; an entry begun before mpv read the replace is stale.
                m_entryId = id;
                m_staleEntries.clear();
            }
            break;
        }
        case MPV_EVENT_COMMAND_REPLY:
            if (ev->reply_userdata != 0 && ev->reply_userdata == m_replaceToken)
                m_replacingEntry = EntryIdOf(ev->error, &static_cast<mpv_event_command *>(ev->data)->result);
            else if (ev->reply_userdata != 0)
                NextReply(ev->reply_userdata, ev->error, &static_cast<mpv_event_command *>(ev->data)->result);
            break;
        case MPV_EVENT_PLAYBACK_RESTART:
            // Landed (after a seek, or at the start): until mpv's word on the new place
            // comes, the place asked for is the best answer.
            StopClock();
            if (m_seekTarget >= 0)
                m_positionMs = m_seekTarget;
            m_seekTarget = -1;
            m_positionRequest = 0;
            if (m_fileLoaded)
                AskPosition();
            break;
        case MPV_EVENT_FILE_LOADED:
            m_fileLoaded = true;
            if (m_state == State::Loading)
                SetState(State::Playing);
            if (!m_playingReported) {
                m_playingReported = true;
                Report(StatusPlaying);
            }
            // The observed duration may still be the replaced track's: ask for this one's.
            if (!m_lengthReported)
                AskDuration();
            break;
        case MPV_EVENT_GET_PROPERTY_REPLY:
            TakeReply(ev);
            break;
        case MPV_EVENT_PROPERTY_CHANGE: {
            auto *p = static_cast<mpv_event_property *>(ev->data);
            // An unavailable property (no output open, no track loaded) comes with no value.
            const bool none = p->format == MPV_FORMAT_NONE;
            if (qstrcmp(p->name, "current-ao") == 0) {
                const char *name = p->format == MPV_FORMAT_STRING ? *static_cast<char **>(p->data) : nullptr;
                m_output = QString::fromUtf8(name ? name : "");
                // A real output works again: losing it later is news again.
                if (name && *name && qstrcmp(name, "null") != 0)
                    m_noDeviceTold = false;
                break;
            }
            if (p->format == MPV_FORMAT_NODE && qstrcmp(p->name, "audio-device-list") == 0) {
                DevicesChanged(static_cast<mpv_node *>(p->data));
                break;
            }
            if (p->format == MPV_FORMAT_FLAG && qstrcmp(p->name, "core-idle") == 0) {
                // Paused, or waiting for data: the position stands still, or runs again.
                StopClock();
                m_coreIdle = *static_cast<int *>(p->data) != 0;
                if (m_fileLoaded && m_seekTarget < 0)
                    AskPosition();
                break;
            }
            if (p->format == MPV_FORMAT_FLAG && qstrcmp(p->name, "pause") == 0) {
                m_mpvPaused = *static_cast<int *>(p->data) != 0;
                break;
            }
            if (p->format == MPV_FORMAT_DOUBLE && qstrcmp(p->name, "volume") == 0) {
                m_mpvVolume = *static_cast<double *>(p->data);
                break;
            }
            if (none && qstrcmp(p->name, "duration") == 0) {
                m_durationSec = -1;
                break;
            }
            if (p->format == MPV_FORMAT_FLAG && qstrcmp(p->name, "eof-reached") == 0) {
                // Only the track we started, once it has played: the flag of the track
                // being replaced can still arrive after the new one was asked for.
                // With a next track in mpv's list the end is no end: the next one follows.
                if (*static_cast<int *>(p->data) && m_playingReported && !m_endReported && !NextPending() &&
                    (m_state == State::Playing || m_state == State::Paused))
                    ReportEnd();
                break;
            }
            if (p->format == MPV_FORMAT_DOUBLE && qstrcmp(p->name, "duration") == 0) {
                m_durationSec = *static_cast<double *>(p->data);
                ReportLength(m_durationSec);
            }
            break;
        }
        case MPV_EVENT_END_FILE: {
            auto *e = static_cast<mpv_event_end_file *>(ev->data);
            // A track replaced by the next one ends with "stop": nothing to report.
            if (e->playlist_entry_id != m_entryId || e->reason == MPV_END_FILE_REASON_STOP ||
                e->reason == MPV_END_FILE_REASON_REDIRECT)
                break;
            if (e->reason == MPV_END_FILE_REASON_ERROR && e->error == MPV_ERROR_AO_INIT_FAILED && !m_silent) {
                if (!FallBackToDefaultDevice())
                    FallBackToSilence();
                break;
            }
            if (e->reason == MPV_END_FILE_REASON_EOF) {
                // The prepared track starts next; its start is the news (BeginNext).
                if (NextPending())
                    break;
                if (!m_endReported)
                    ReportEnd();
            } else {
                SetState(State::Failed);
                Report(StatusFailed);
            }
            break;
        }
        case MPV_EVENT_SHUTDOWN:
            m_mpv = nullptr;
            SetState(State::Failed);
            break;
        default:
            break;
        }
    }
}

// ---- the next track, joined without a gap ---------------------------------------------------

void TMpvEngine::SetJoinOptions(mpv_handle *h)
{
    // The output stays open from one track to the next, even when the next has another
    // sample rate (it is converted), and the next file is opened while the current one is
    // still playing, so its first samples are there when the last of the current are out.
    const TMpvApi *api = MpvApi();
    api->set_option_string(h, "gapless-audio", "yes");
    api->set_option_string(h, "prefetch-playlist", "yes");
}

void TMpvEngine::PrepareNext(const QString &source, const QString &key)
{
    DropNext();
    m_nextSource = source.trimmed();
    m_nextKey = key.trimmed().isEmpty() ? m_nextSource : key.trimmed();
    if (!m_nextSource.isEmpty() && m_mpv)
        AppendNext();
}

void TMpvEngine::AppendNext()
{
    // Whatever else is in mpv's list goes first: the tracks already played (mpv keeps them
    // there) and a track prepared before. Only the one playing is left.
    Command({"playlist-clear"});
    m_nextToken = ++m_nextTokens;
    const QByteArray path = m_nextSource.toUtf8();
    // The next track's levelling goes with it as an option of its own entry, so it holds
    // from its first sample (a change made when mpv reports the start would come late).
    const QByteArray gain = QByteArray::number(TrackGain(m_nextKey, m_nextSource), 'f', 2);
    char *optionKeys[] = {const_cast<char *>("replaygain-fallback")};
    mpv_node optionValues[] = {{}};
    optionValues[0].format = MPV_FORMAT_STRING;
    optionValues[0].u.string = const_cast<char *>(gain.constData());
    mpv_node_list options{1, optionValues, optionKeys};
    char *keys[] = {const_cast<char *>("name"), const_cast<char *>("url"), const_cast<char *>("flags"),
                    const_cast<char *>("options")};
    mpv_node values[4] = {};
    const char *texts[] = {"loadfile", path.constData(), "append"};
    for (int i = 0; i < 3; ++i) {
        values[i].format = MPV_FORMAT_STRING;
        values[i].u.string = const_cast<char *>(texts[i]);
    }
    values[3].format = MPV_FORMAT_NODE_MAP;
    values[3].u.list = &options;
    mpv_node_list args{4, values, keys};
    mpv_node command;
    command.format = MPV_FORMAT_NODE_MAP;
    command.u.list = &args;
    m_api->command_node_async(m_mpv, m_nextToken, &command);
}

void TMpvEngine::DropNext()
{
    const bool inList = NextPending();
    m_nextSource.clear();
    m_nextToken = 0;
    m_nextEntryId = -1;
    // Should mpv have begun the entry already, it stays the current one and BeginNext
    // reports it; the host then chooses again.
    if (inList && m_mpv)
        Command({"playlist-clear"});
}

void TMpvEngine::ForgetNext()
{
    // A replace empties mpv's list by itself. An entry mpv began just before it read the
    // replace must not pass for the replacing track.
    if (m_nextEntryId >= 0)
        m_staleEntries.append(m_nextEntryId);
    if (m_nextToken != 0)
        m_staleTokens.append(m_nextToken);
    m_nextSource.clear();
    m_nextToken = 0;
    m_nextEntryId = -1;
}

void TMpvEngine::LoadReplacing(const QByteArray &path)
{
    // Until mpv has begun the replacing track, events of other entries are stale; mpv's
    // answer to the command names the entry to wait for.
    if (m_entryId < 0 && m_replaceToken != 0)
        m_staleTokens.append(m_replaceToken); // the replace before this one never began
    m_entryId = -1;
    m_replacingEntry = -1;
    m_replaceToken = ++m_nextTokens;
    const char *argv[] = {"loadfile", path.constData(), "replace", nullptr};
    m_api->command_async(m_mpv, m_replaceToken, argv);
}

qint64 TMpvEngine::EntryIdOf(int error, const mpv_node *result)
{
    if (error >= 0 && result && result->format == MPV_FORMAT_NODE_MAP)
        for (int i = 0; i < result->u.list->num; ++i)
            if (qstrcmp(result->u.list->keys[i], "playlist_entry_id") == 0 &&
                result->u.list->values[i].format == MPV_FORMAT_INT64)
                return result->u.list->values[i].u.int64;
    return -1;
}

void TMpvEngine::NextReply(quint64 token, int error, const mpv_node *result)
{
    const qint64 id = EntryIdOf(error, result);
    if (m_staleTokens.removeOne(token)) {
        if (id >= 0)
            m_staleEntries.append(id);
        return;
    }
    if (token != m_nextToken)
        return;
    m_nextToken = 0;
    if (error < 0 || id < 0) {
        // Not in mpv's list: the current track ends as any other, and the host starts the
        // next one itself.
        Trace(QStringLiteral("next track not queued: %1").arg(m_nextSource));
        m_nextSource.clear();
        return;
    }
    m_nextEntryId = id;
}

void TMpvEngine::BeginNext(qint64 entryId)
{
    // A short track can end before the answer about its length has come (that answer is
    // then the replaced track's and is dropped): the length mpv told while it played is
    // reported before the next track is, so the host hears of every track's length.
    if (m_playingReported && !m_lengthReported && m_durationSec > 0)
        ReportLength(m_durationSec);
    m_entryId = entryId;
    m_trackKey = entryId == m_nextEntryId ? m_nextKey : QString();
    m_nextKey.clear();
    m_source = entryId == m_nextEntryId ? m_nextSource : QString();
    m_isStream = m_source.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                 m_source.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    m_nextSource.clear();
    m_nextToken = 0;
    m_nextEntryId = -1;
    m_lengthReported = false;
    m_playingReported = false;
    m_endReported = false;
    m_fileLoaded = false;
    m_clockValid = false;
    m_lengthMs = -1;
    m_seekTarget = -1;
    SetState(State::Loading);
    Report(StatusNextStarted);
}

// ---- the audio device of the user's choice ---------------------------------------------------

QString TMpvEngine::DeviceGoneHint()
{
    return QStringLiteral("所选的音频设备不可用，已改用默认设备");
}

void TMpvEngine::SetDeviceOptions(mpv_handle *h)
{
    if (!m_settings.audioDevice.isEmpty())
        MpvApi()->set_option_string(h, "audio-device", m_settings.audioDevice.toUtf8().constData());
}

void TMpvEngine::UseDevice(const QString &name)
{
    if (!m_mpv)
        return;
    // mpv reopens its output on the new device by itself, the track playing on.
    const QByteArray value = name.isEmpty() ? QByteArray("auto") : name.toUtf8();
    const char *text = value.constData();
    m_api->set_property_async(m_mpv, 0, "audio-device", MPV_FORMAT_STRING, &text);
}

void TMpvEngine::WatchDevices()
{
    // Watching the list keeps libmpv probing the sound servers and cards for changes, so it
    // is done only once there is a choice to look after or a list to show.
    if (m_watchingDevices || !m_mpv)
        return;
    m_watchingDevices = true;
    m_api->observe_property(m_mpv, 10, "audio-device-list", MPV_FORMAT_NODE);
}

void TMpvEngine::SetAudioDevice(const QString &name)
{
    m_settings.audioDevice = name.trimmed();
    m_deviceFallenBack = false;
    UseDevice(m_settings.audioDevice);
    if (!m_settings.audioDevice.isEmpty())
        WatchDevices();
}

bool TMpvEngine::FallBackToDefaultDevice()
{
    // The chosen device would not open: the default gets the track, once; should that fail
    // too, the silent output stands in as before.
    if (m_settings.audioDevice.isEmpty() || m_deviceFallenBack || !m_mpv)
        return false;
    m_deviceFallenBack = true;
    const char *automatic = "auto";
    m_api->set_property_async(m_mpv, 0, "audio-device", MPV_FORMAT_STRING, &automatic);
    const QByteArray path = m_source.toUtf8();
    m_fileLoaded = false;
    const QString next = m_nextSource;
    const QString nextKey = m_nextKey;
    ForgetNext();
    SetState(State::Loading);
    LoadReplacing(path);
    if (!next.isEmpty())
        PrepareNext(next, nextKey);
    Trace(DeviceGoneHint() + QStringLiteral(": ") + m_settings.audioDevice);
    Q_EMIT UserHint(DeviceGoneHint());
    return true;
}

void TMpvEngine::DevicesChanged(const mpv_node *list)
{
    m_devices.clear();
    m_devicesKnown = true;
    if (list && list->format == MPV_FORMAT_NODE_ARRAY)
        for (int i = 0; i < list->u.list->num; ++i) {
            const mpv_node &item = list->u.list->values[i];
            if (item.format != MPV_FORMAT_NODE_MAP)
                continue;
            TAudioDevice d;
            for (int k = 0; k < item.u.list->num; ++k) {
                const mpv_node &v = item.u.list->values[k];
                if (v.format != MPV_FORMAT_STRING)
                    continue;
                if (qstrcmp(item.u.list->keys[k], "name") == 0)
                    d.name = QString::fromUtf8(v.u.string);
                else if (qstrcmp(item.u.list->keys[k], "description") == 0)
                    d.description = QString::fromUtf8(v.u.string);
            }
            if (!d.name.isEmpty())
                m_devices.append(d);
        }
    const QString chosen = m_settings.audioDevice;
    if (chosen.isEmpty())
        return;
    const bool there = std::any_of(m_devices.begin(), m_devices.end(),
                                   [&chosen](const TAudioDevice &d) { return d.name == chosen; });
    if (!there && !m_deviceFallenBack) {
        // Unplugged, or its sound server gone: the sound goes on on the default device.
        m_deviceFallenBack = true;
        UseDevice(QString());
        Trace(DeviceGoneHint() + QStringLiteral(": ") + chosen);
        Q_EMIT UserHint(DeviceGoneHint());
    } else if (there && m_deviceFallenBack) {
        // Plugged in again: the sound goes back to it.
        m_deviceFallenBack = false;
        UseDevice(chosen);
    }
}

QList<TAudioDevice> TMpvEngine::AudioDevices()
{
    if (!Start())
        return {};
    WatchDevices();
    // Asked before mpv has sent the list it was told to watch (just started): wait for it a
    // moment, through the events it comes with, never in a call that waits for mpv's core
    // (which may be stuck opening an output). Only the options dialog asks.
    QDeadlineTimer deadline(DeviceListWaitMs);
    while (!m_devicesKnown && m_mpv && !deadline.hasExpired()) {
        DrainEvents();
        if (!m_devicesKnown)
            QThread::msleep(10);
    }
    return m_devices;
}

// ---- loudness levelling ----------------------------------------------------------------------

void TMpvEngine::SetLevellingOptions(mpv_handle *h)
{
    // ReplayGain's track figure where a file has one (mpv keeps it from clipping); for a
    // file without, the gain of "replaygain-fallback", set per track from the measured
    // loudness.
    MpvApi()->set_option_string(h, "replaygain", m_settings.levelLoudness ? "track" : "no");
}

void TMpvEngine::SetLevelling(bool on)
{
    m_settings.levelLoudness = on;
    if (!m_mpv)
        return;
    const char *mode = on ? "track" : "no";
    m_api->set_property_async(m_mpv, 0, "replaygain", MPV_FORMAT_STRING, &mode);
    ApplyTrackGain();
}

double TMpvEngine::TrackGain(const QString &key, const QString &source)
{
    if (!m_settings.levelLoudness || key.isEmpty())
        return 0;
    if (!m_loudness)
        m_loudness = std::make_unique<TLoudnessCache>(m_settings.loudnessCacheFile);
    if (const std::optional<double> lufs = m_loudness->Find(key))
        return TLoudnessCache::GainFor(*lufs);
    // Not measured yet: it is, now, and the track plays as it is until the figure is in.
    m_measures.removeIf([](const QPointer<TLoudnessMeasure> &m) { return m.isNull(); });
    if (std::none_of(m_measures.begin(), m_measures.end(),
                     [&key](const QPointer<TLoudnessMeasure> &m) { return m->Key == key; })) {
        auto *measure = new TLoudnessMeasure(key, source, this);
        connect(measure, &QThread::finished, this, [this, measure] { Measured(measure); });
        m_measures.append(measure);
        measure->start(QThread::LowPriority);
    }
    return 0;
}

void TMpvEngine::ApplyTrackGain()
{
    if (!m_mpv)
        return;
    const QByteArray gain = QByteArray::number(TrackGain(m_trackKey, m_source), 'f', 2);
    const char *value = gain.constData();
    m_api->set_property_async(m_mpv, 0, "replaygain-fallback", MPV_FORMAT_STRING, &value);
}

void TMpvEngine::Measured(TLoudnessMeasure *measure)
{
    measure->deleteLater();
    if (!measure->Lufs || !m_loudness)
        return;
    const QString key = measure->Key;
    if (!m_loudness->Store(key, *measure->Lufs))
        Trace(QStringLiteral("loudness cache not written: %1").arg(m_settings.loudnessCacheFile));
    if (key == m_trackKey)
        ApplyTrackGain();
    // The prepared track still waits in mpv's list: it goes in again with its gain.
    if (key == m_nextKey && NextPending()) {
        const QString next = m_nextSource;
        PrepareNext(next, key);
    }
}

// ---- the equaliser -------------------------------------------------------------------------

void TMpvEngine::SetEqualizerOptions(mpv_handle *h)
{
    const QString chain = Equalizer::FilterChain(Equalizer::ParseGains(m_settings.equalizerGains));
    if (!chain.isEmpty())
        MpvApi()->set_option_string(h, "af", chain.toUtf8().constData());
}

void TMpvEngine::SetEqualizer(const QString &gains)
{
    m_settings.equalizerGains = gains;
    if (!m_mpv)
        return;
    // The chain is replaced whole while the track plays on; an empty one takes it away.
    const QByteArray chain = Equalizer::FilterChain(Equalizer::ParseGains(gains)).toUtf8();
    const char *value = chain.constData();
    m_api->set_property_async(m_mpv, 0, "af", MPV_FORMAT_STRING, &value);
}
