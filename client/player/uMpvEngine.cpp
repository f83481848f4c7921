#include "client/player/uMpvEngine.h"

#include "client/app/uTraceM.h"
#include "client/player/uFlashCall.h"
#include "client/player/uMpvLibrary.h"

#include <QMetaObject>
#include <QPointer>
#include <clocale>
#include <cmath>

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
    // PulseAudio asks for sound in pieces of its buffer: a quarter of a second (mpv's
    // default is less than half that) wakes mpv's core, its audio thread and the stream's
    // thread fewer times a second, for a volume change heard that much later. Other outputs
    // ignore it.
    opt("pulse-buffer", "250");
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
    if (api->initialize(h) < 0) {
        m_holder.reset();
        return false;
    }
    m_api = api;
    m_mpv = h;
    m_startFailed = false;
    api->observe_property(h, 1, "duration", MPV_FORMAT_DOUBLE);
    api->observe_property(h, 2, "current-ao", MPV_FORMAT_STRING);
    api->observe_property(h, 3, "eof-reached", MPV_FORMAT_FLAG);
    api->observe_property(h, 4, "core-idle", MPV_FORMAT_FLAG);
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

double TMpvEngine::DoubleProperty(const char *name, double fallback) const
{
    double value = 0;
    if (!m_mpv || m_api->get_property(m_mpv, name, MPV_FORMAT_DOUBLE, &value) < 0 || !std::isfinite(value))
        return fallback;
    return value;
}

QString TMpvEngine::CurrentOutput() const
{
    if (!m_mpv)
        return QString();
    char *name = nullptr;
    if (m_api->get_property(m_mpv, "current-ao", MPV_FORMAT_STRING, &name) < 0 || !name)
        return QString();
    const QString text = QString::fromUtf8(name);
    m_api->free(name);
    return text;
}

QString TMpvEngine::NoDeviceHint()
{
    return QStringLiteral("没有可用的音频设备");
}

bool TMpvEngine::IsPaused() const
{
    int flag = 0;
    return m_mpv && m_api->get_property(m_mpv, "pause", MPV_FORMAT_FLAG, &flag) >= 0 && flag;
}

void TMpvEngine::SetState(State state)
{
    m_clockValid = false;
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
        if (m_mpv)
            m_api->set_property_string(m_mpv, "pause", "no");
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
    m_lengthMs = -1;
    m_entryId = -1;
    m_seekTarget = -1;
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
    Command({"loadfile", path.constData(), "replace"});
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
    if (m_mpv)
        Command({"stop"});
    SetState(State::Idle);
}

void TMpvEngine::Pause()
{
    if (!m_mpv)
        return;
    m_api->set_property_string(m_mpv, "pause", "yes");
    if (m_state == State::Playing || m_state == State::Loading)
        SetState(State::Paused);
}

void TMpvEngine::Seek(qint64 ms)
{
    if (m_state == State::Idle || m_state == State::Failed)
        return;
    m_seekTarget = std::max<qint64>(ms, 0);
    m_clockValid = false;
    const QByteArray seconds = QByteArray::number(double(m_seekTarget) / 1000.0, 'f', 3);
    Command({"seek", seconds.constData(), "absolute+exact"});
}

void TMpvEngine::SetVolume(int level)
{
    m_volume = std::clamp(level, 0, 100);
    if (!m_mpv)
        return; // taken when mpv starts
    double v = m_volume;
    m_api->set_property(m_mpv, "volume", MPV_FORMAT_DOUBLE, &v);
}

double TMpvEngine::VolumeLevel() const
{
    return m_mpv ? DoubleProperty("volume", -1) : double(m_volume);
}

qint64 TMpvEngine::PositionMs() const
{
    if (m_state == State::Idle || m_state == State::Failed)
        return 0;
    if (m_seekTarget >= 0)
        return m_seekTarget;
    // The track before may still be loaded, kept at its end, until the new one has loaded.
    if (!m_fileLoaded)
        return 0;
    // The frame asks ten times a second, and every read of mpv's position waits for mpv's
    // core to answer. While the sound runs on steadily (playing, not waiting for data, no
    // seek under way), the position goes on with the clock: mpv is asked again once a
    // second, or at once after anything that stops or moves it.
    if (m_clockValid && !m_coreIdle && m_state == State::Playing && m_clock.elapsed() < ClockTrustMs) {
        const qint64 guess = m_clockBaseMs + m_clock.elapsed();
        // The end itself is mpv's word, never the clock's: the list moves on from there.
        if (m_lengthMs <= 0 || guess < m_lengthMs - ClockTrustMs)
            return guess;
    }
    const qint64 ms = qint64(std::llround(DoubleProperty("time-pos", 0) * 1000.0));
    m_clockBaseMs = ms;
    m_clock.start();
    m_clockValid = m_state == State::Playing && !m_coreIdle;
    return ms;
}

qint64 TMpvEngine::LoadedMs() const
{
    if (m_state == State::Idle || m_state == State::Failed || !m_fileLoaded)
        return 0;
    const double duration = DoubleProperty("duration", 0);
    // A local file is there as a whole; a stream is loaded as far as the cache reaches.
    if (!m_isStream)
        return qint64(std::llround(duration * 1000.0));
    const double cached = DoubleProperty("demuxer-cache-time", 0);
    int eofCached = 0;
    mpv_node node;
    if (m_api->get_property(m_mpv, "demuxer-cache-state", MPV_FORMAT_NODE, &node) >= 0) {
        if (node.format == MPV_FORMAT_NODE_MAP)
            for (int i = 0; i < node.u.list->num; ++i)
                if (qstrcmp(node.u.list->keys[i], "eof-cached") == 0 &&
                    node.u.list->values[i].format == MPV_FORMAT_FLAG)
                    eofCached = node.u.list->values[i].u.flag;
        m_api->free_node_contents(&node);
    }
    const double loaded = eofCached ? duration : std::min(cached, duration > 0 ? duration : cached);
    return qint64(std::llround(loaded * 1000.0));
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
    m_api->set_property_string(m_mpv, "ao", "null");
    const QByteArray path = m_source.toUtf8();
    m_fileLoaded = false;
    SetState(State::Loading);
    Command({"loadfile", path.constData(), "replace"});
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
        case MPV_EVENT_START_FILE:
            m_entryId = static_cast<mpv_event_start_file *>(ev->data)->playlist_entry_id;
            break;
        case MPV_EVENT_PLAYBACK_RESTART:
            m_seekTarget = -1;
            m_clockValid = false;
            break;
        case MPV_EVENT_FILE_LOADED:
            m_fileLoaded = true;
            if (m_state == State::Loading)
                SetState(State::Playing);
            if (!m_playingReported) {
                m_playingReported = true;
                Report(StatusPlaying);
            }
            if (!m_lengthReported) {
                const double d = DoubleProperty("duration", 0);
                if (d > 0) {
                    m_lengthReported = true;
                    Report(StatusLength, std::llround(d * 1000.0));
                }
            }
            break;
        case MPV_EVENT_PROPERTY_CHANGE: {
            auto *p = static_cast<mpv_event_property *>(ev->data);
            if (p->format == MPV_FORMAT_STRING && qstrcmp(p->name, "current-ao") == 0) {
                const char *name = *static_cast<char **>(p->data);
                // A real output works again: losing it later is news again.
                if (name && *name && qstrcmp(name, "null") != 0)
                    m_noDeviceTold = false;
                break;
            }
            if (p->format == MPV_FORMAT_FLAG && qstrcmp(p->name, "core-idle") == 0) {
                // Paused, or waiting for data: the position stands still.
                m_coreIdle = *static_cast<int *>(p->data) != 0;
                m_clockValid = false;
                break;
            }
            if (p->format == MPV_FORMAT_FLAG && qstrcmp(p->name, "eof-reached") == 0) {
                // Only the track we started, once it has played: the flag of the track
                // being replaced can still arrive after the new one was asked for.
                if (*static_cast<int *>(p->data) && m_playingReported && !m_endReported &&
                    (m_state == State::Playing || m_state == State::Paused))
                    ReportEnd();
                break;
            }
            if (p->format == MPV_FORMAT_DOUBLE && qstrcmp(p->name, "duration") == 0 && m_playingReported &&
                !m_lengthReported) {
                const double d = *static_cast<double *>(p->data);
                if (d > 0) {
                    m_lengthReported = true;
                    Report(StatusLength, std::llround(d * 1000.0));
                }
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
                FallBackToSilence();
                break;
            }
            if (e->reason == MPV_END_FILE_REASON_EOF) {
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
