/*
 * Measures how loud a track is and remembers the figure, so that a playback gain can be worked out
 * from it. The measuring thread runs a private libmpv instance with no real output and leaves its
 * result in Lufs, which stays empty on failure, cancel or timeout. The cache loads its file once
 * on construction, answers lookups from memory and writes through on each new figure.
 */
#include "client/player/uLoudness.h"

#include "client/player/uMpvLibrary.h"
#include "platform/IniFile.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <clocale>
#include <cmath>

namespace {

const QString Section = QStringLiteral("Loudness");
// A measurement gives up after this long (a stream that stalls, a huge file).
constexpr int MeasureLimitMs = 120 * 1000;

} // namespace

TLoudnessCache::TLoudnessCache(const QString &file) : m_file(file)
{
    if (m_file.isEmpty())
        return;
    const IniFile ini(m_file);
    // Keys are track identifiers; the file holds nothing else.
    const QString text = ini.text();
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips section headers, lines without "=" and lines whose key is empty.
        if (eq <= 0 || line.startsWith(QLatin1Char('[')))
            continue;
        bool ok = false;
        const double v = line.mid(eq + 1).trimmed().toDouble(&ok);
        if (ok && std::isfinite(v))
            m_lufs.insert(line.left(eq).trimmed(), v);
    }
}

std::optional<double> TLoudnessCache::Find(const QString &key) const
{
    const auto it = m_lufs.constFind(key);
    if (it == m_lufs.constEnd())
        return std::nullopt;
    return *it;
}

bool TLoudnessCache::Store(const QString &key, double lufs)
{
    // The loader drops such entries as well, so memory and file follow the same rule.
    if (key.isEmpty() || !std::isfinite(lufs))
        return false;
    // Memory is filled before the file is written, so the figure serves this run even when saving
    // fails.
    m_lufs.insert(key, lufs);
    if (m_file.isEmpty())
        return true;
    IniFile ini(m_file);
    ini.writeString(Section, key, QString::number(lufs, 'f', 2));
    return ini.save();
}

double TLoudnessCache::GainFor(double lufs)
{
    // A loud track at -9 LUFS gets -18 - (-9) = -9 dB; a very quiet one at -50 would need +32 dB
    // and is held at +20.
    return std::clamp(TargetLufs - lufs, -MaxGainDb, MaxGainDb);
}

TLoudnessMeasure::TLoudnessMeasure(const QString &key, const QString &source, QObject *parent)
    : QThread(parent), Key(key), Source(source)
{
}

TLoudnessMeasure::~TLoudnessMeasure()
{
    // The flag must be set before waiting, or the destructor could block until the measurement
    // ends by itself. A QThread must not be destroyed while it still runs.
    Cancel();
    wait();
}

void TLoudnessMeasure::run()
{
    const TMpvApi *api = MpvApi();
    if (!api)
        return;
    mpv_handle *h = api->create();
    if (!h)
        return;
    auto opt = [api, h](const char *name, const char *value) { api->set_option_string(h, name, value); };
    for (const char *name :
         {"config", "terminal", "input-default-bindings", "video", "ytdl", "load-scripts", "osc",
          "load-stats-overlay", "load-osd-console", "load-auto-profiles", "audio-display"})
        opt(name, "no");
    opt("vo", "null");
    // The filter reports its summary to the log when it closes; nobody reads it.
    opt("msg-level", "all=no");
    opt("idle", "yes");
    // As fast as decoding goes, into nothing; kept open at the end so the filter's figure
    // can still be read there.
    opt("ao", "null");
    opt("ao-null-untimed", "yes");
    opt("keep-open", "yes");
    opt("replaygain", "no");
    opt("af", "@r128:lavfi=[ebur128=metadata=1]");
    // The options above have to be set before this call, since several take effect at
    // initialisation only. From create() on, each way out must destroy the handle.
    if (api->initialize(h) < 0) {
        api->terminate_destroy(h);
        return;
    }
    // Observed before the file is loaded, so that the change to "at end" cannot slip by.
    api->observe_property(h, 1, "eof-reached", MPV_FORMAT_FLAG);
    const QByteArray path = Source.toUtf8();
    const char *cmd[] = {"loadfile", path.constData(), "replace", nullptr};
    api->command_async(h, 0, cmd);
    QDeadlineTimer deadline(MeasureLimitMs);
    bool atEnd = false;
    while (!m_cancel && !atEnd && !deadline.hasExpired()) {
        // The short wait bounds how long a cancel or the deadline can go unnoticed, about 0.2
        // seconds, when no events arrive.
        mpv_event *ev = api->wait_event(h, 0.2);
        if (ev->event_id == MPV_EVENT_END_FILE || ev->event_id == MPV_EVENT_SHUTDOWN)
            break; // failed to load: keep-open holds a file that played to its end
        if (ev->event_id == MPV_EVENT_PROPERTY_CHANGE) {
            auto *p = static_cast<mpv_event_property *>(ev->data);
            // The format is checked first because an unavailable property arrives without data to
            // read.
            atEnd = p->format == MPV_FORMAT_FLAG && *static_cast<int *>(p->data);
        }
    }
    if (atEnd) {
        mpv_node node;
        // The metadata belongs to the live filter, so it is read before the handle is destroyed.
        if (api->get_property(h, "af-metadata/r128", MPV_FORMAT_NODE, &node) >= 0) {
            if (node.format == MPV_FORMAT_NODE_MAP)
                for (int i = 0; i < node.u.list->num; ++i)
                    if (qstrcmp(node.u.list->keys[i], "lavfi.r128.I") == 0 &&
                        node.u.list->values[i].format == MPV_FORMAT_STRING) {
                        bool ok = false;
                        const double v = QByteArray(node.u.list->values[i].u.string).trimmed().toDouble(&ok);
                        // The filter's floor (-70) means no sound worth levelling.
                        if (ok && std::isfinite(v) && v > -70.0)
                            Lufs = v;
                    }
            // The node's contents were allocated by libmpv and must be handed back to it, whether
            // or not a figure was found.
            api->free_node_contents(&node);
        }
    }
    api->terminate_destroy(h);
}
