/*
 * Takes a track, reads its lyric from a local file at once or from a download later, and ends both
 * ways in Loaded, which parses the bytes and sets the state. From then on SetPosition turns the
 * play time into a line index, ScrollToCurrent turns the index into a vertical offset, and
 * paintEvent draws the rows from that offset. A generation number ties each load to the PlaySong
 * that asked for it.
 */
#include "client/ui/player/uLyricPanel.h"

#include "client/player/uFlashCall.h"
#include "client/player/uHttpFetchThread.h"
#include "platform/AtomicFile.h"
#include "platform/Encoding.h"
#include "platform/Worker.h"

#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>

namespace {

bool isAddress(const QString &s)
{
    return s.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           s.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

const QColor Blue(43, 130, 217);

} // namespace

TLyricPanel::TLyricPanel(QWidget *parent) : QWidget(parent)
{
    // paintEvent fills the whole widget itself, so Qt need not clear the background before it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_scrollAnimation.setDuration(220);
    m_scrollAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_scrollAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_scroll = v.toDouble();
        update();
    });
}

TLyricPanel::~TLyricPanel()
{
    // A fetch result that still turns up no longer matches the current generation.
    ++m_generation;
    for (const QPointer<THttpFetchThread> &t : std::as_const(m_fetches))
        if (t) {
            t->Cancel();
            // Destroying a QThread that is still running ends the program, so each fetch is told
            // to stop and waited for before it is deleted. Pointers to fetches already gone are
            // null and skipped.
            t->wait();
            delete t.data();
        }
}

// Extra arguments are ignored. Too few, an unknown name or a position that is not an integer give
// the empty reply and change nothing.
QString TLyricPanel::CallFunction(const QString &request)
{
    const FlashCall::Call call = FlashCall::Parse(request);
    if (!call.valid)
        return QString();
    if (call.name == QLatin1String("playSong") && call.values.size() >= 3) {
        PlaySong(call.values[0], call.values[1], call.values[2]);
        return QStringLiteral("<undefined/>");
    }
    if (call.name == QLatin1String("setPosition") && !call.values.isEmpty()) {
        bool ok = false;
        const qint64 ms = call.values[0].trimmed().toLongLong(&ok);
        if (!ok)
            return QString();
        SetPosition(ms);
        return QStringLiteral("<undefined/>");
    }
    return QString();
}

void TLyricPanel::PlaySong(const QString &trackId, const QString &artistIds, const QString &lyricLocation)
{
    // The state is reset before loading starts, since an empty location or a local file calls
    // Loaded, and so emits LyricLoaded, before this method returns.
    const quint64 generation = ++m_generation;
    m_trackId = trackId;
    m_artistIds = artistIds;
    m_lyric.Clear();
    m_current = -1;
    m_position = 0;
    m_state = LoadState::Loading;
    ScrollToCurrent(false);
    update();

    const QString where = lyricLocation.trimmed();
    if (where.isEmpty()) {
        Loaded(generation, {}, false);
        return;
    }
    if (isAddress(where)) {
        // Fetches for earlier tracks are not cancelled here; they run on, and Loaded drops their
        // answers by the generation captured in the callback. The list keeps them for the
        // destructor, and entries that have become null are cleared out first.
        auto *fetch = new THttpFetchThread(Encoding::toCp936(where), MaxLyricBytes);
        m_fetches.removeIf([](const QPointer<THttpFetchThread> &t) { return t.isNull(); });
        m_fetches.append(fetch);
        StartWorker(fetch, this,
                    [this, fetch, generation] { Loaded(generation, fetch->Answer(), fetch->Succeeded()); });
        return;
    }
    // Never blocks: a named pipe in the lyric's place is no lyric.
    QByteArray bytes;
    if (!AtomicFile::read(where, bytes, MaxLyricBytes)) {
        Loaded(generation, {}, false);
        return;
    }
    Loaded(generation, bytes, true);
}

void TLyricPanel::Loaded(quint64 generation, const QByteArray &bytes, bool ok)
{
    // If track A started as generation 4 and B as 5, A's late answer compares 4 with 5 and leaves
    // B's state alone.
    if (generation != m_generation) {
        Q_EMIT LyricDropped();
        return;
    }
    // A failed read is never parsed, and bytes that do not parse count as no lyric.
    ok = ok && m_lyric.Parse(bytes);
    m_state = ok ? LoadState::Loaded : LoadState::NoLyric;
    // m_position may have moved on during the download, so the panel opens at the line being sung
    // now, not at the first.
    m_current = ok ? m_lyric.IndexAt(m_position) : -1;
    ScrollToCurrent(false);
    update();
    Q_EMIT LyricLoaded(ok);
}

void TLyricPanel::SetPosition(qint64 ms)
{
    // Stored before the state check, so that positions reported while the lyric loads are not lost
    // to Loaded.
    m_position = ms;
    if (m_state != LoadState::Loaded)
        return;
    const int index = m_lyric.IndexAt(ms);
    if (index == m_current)
        return;
    // A jump of more than a few lines is a seek: go there at once rather than scroll through.
    const bool jump = std::abs(index - m_current) > 3;
    m_current = index;
    ScrollToCurrent(!jump && isVisible());
    update();
    Q_EMIT CurrentLineChanged(index);
}

int TLyricPanel::LineHeight() const
{
    return fontMetrics().height() + 14;
}

void TLyricPanel::ScrollToCurrent(bool animate)
{
    // The current line sits in the middle; before the first line, the first sits there.
    const int index = std::max(m_current, 0);
    // With a height of 360, rows of 30 and index 4 the offset is 180 - 4.5 * 30 = 45: row 4 starts
    // at 45 + 120 = 165 and its middle lies at 180.
    const double target = height() / 2.0 - (index + 0.5) * LineHeight();
    // A scroll still running would overwrite m_scroll after a direct placement. A new animation
    // starts from the offset reached so far, so the text does not jump back.
    m_scrollAnimation.stop();
    if (animate) {
        m_scrollAnimation.setStartValue(m_scroll);
        m_scrollAnimation.setEndValue(target);
        m_scrollAnimation.start();
    } else {
        m_scroll = target;
    }
}

// The offset depends on the height, so it is worked out again; it is set directly so that the text
// keeps up with the resizing.
void TLyricPanel::resizeEvent(QResizeEvent *)
{
    ScrollToCurrent(false);
}

void TLyricPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient bg(0, 0, 0, height());
    bg.setColorAt(0, QColor(250, 252, 255));
    bg.setColorAt(1, QColor(226, 239, 252));
    p.fillRect(rect(), bg);

    QFont base = font();
    base.setPixelSize(14);
    if (m_state != LoadState::Loaded) {
        p.setFont(base);
        p.setPen(QColor(120, 146, 176));
        QString text;
        switch (m_state) {
        case LoadState::NoTrack:
            text = QStringLiteral("LYRANO音乐盒");
            break;
        case LoadState::Loading:
            text = QStringLiteral("正在载入歌词…");
            break;
        default:
            text = QStringLiteral("暂无歌词");
            break;
        }
        p.drawText(rect(), Qt::AlignCenter, text);
        return;
    }

    const int lh = LineHeight();
    const QList<TLyricLine> &lines = m_lyric.Lines();
    // Skips rows above the top edge but keeps one spare: an offset of -300 with rows of 30 starts
    // at 10 - 1 = 9. A positive offset, as near the start of the lyric, gives 0.
    const int first = std::max(0, int((-m_scroll) / lh) - 1);
    for (int i = first; i < lines.size(); ++i) {
        const double y = m_scroll + i * lh;
        // Rows only go downwards, so the first one below the bottom edge ends the drawing.
        if (y > height())
            break;
        const QRectF row(10, y, width() - 20, lh);
        const bool current = i == m_current;
        QFont f = base;
        if (current) {
            f.setPixelSize(17);
            f.setBold(true);
            QLinearGradient band(0, y, 0, y + lh);
            band.setColorAt(0, QColor(43, 130, 217, 0));
            band.setColorAt(0.5, QColor(43, 130, 217, 28));
            band.setColorAt(1, QColor(43, 130, 217, 0));
            p.fillRect(QRectF(0, y, width(), lh), band);
        }
        p.setFont(f);
        // Lines fade towards the top and bottom edges.
        const double middle = height() / 2.0;
        // 0 in the middle and 1 at an edge; the lower bound of 1.0 avoids dividing by zero when
        // the widget has no height.
        const double distance = std::abs(y + lh / 2.0 - middle) / std::max(middle, 1.0);
        QColor c = current ? Blue : QColor(70, 86, 108);
        // At a height of 360, a row centred 90 pixels from the middle has distance 0.5 and alpha 1
        // - 0.375 = 0.625. Rows past the edge stop at 0.2, and the current line stays opaque even
        // while it scrolls in.
        c.setAlphaF(current ? 1.0 : std::clamp(1.0 - distance * 0.75, 0.2, 1.0));
        p.setPen(c);
        p.drawText(row, Qt::AlignCenter, lines[i].text);
    }
}
