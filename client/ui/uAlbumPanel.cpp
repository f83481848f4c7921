#include "client/ui/uAlbumPanel.h"

#include "client/app/tool.h"
#include "client/ui/skin/uSkinImage.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontMetrics>
#include <QHash>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <cmath>

QColor WinColor(unsigned value)
{
    return QColor(int(value & 0xff), int((value >> 8) & 0xff), int((value >> 16) & 0xff));
}

namespace {

int roundEven(double v)
{
    return int(std::nearbyint(v)); // the default rounding mode sends halves to even
}

// A text line of the tile. Its font and colours come from the tile, set once there: the
// title draws in the window-text colour, the second line in the text colour.
QLabel *makeLine(QWidget *parent, int top, QPalette::ColorRole role, const QString &text)
{
    // Titles are shown as typed, never read as markup.
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setForegroundRole(role);
    l->setGeometry(63, top, 280 - 85, 16);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// The frame around a cover: a grey line and a white line. Tiles share one per size.
QPixmap FramePicture(QSize size, const QColor &grey)
{
    static QHash<QPair<int, int>, QPixmap> cache;
    const QPair<int, int> key(size.width(), size.height());
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    QPixmap frame(size);
    frame.fill(Qt::transparent);
    {
        QPainter p(&frame);
        p.setPen(grey);
        p.drawRect(0, 0, size.width() - 1, size.height() - 1);
        p.setPen(Qt::white);
        p.drawRect(1, 1, size.width() - 3, size.height() - 3);
    }
    if (cache.size() < 64)
        cache.insert(key, frame);
    return frame;
}

// The font and colours every tile gives its lines.
const QFont &LineFont()
{
    static const QFont font = [] {
        QFont f = QApplication::font();
        f.setPointSize(9);
        return f;
    }();
    return font;
}

} // namespace

TAlbumPanel::TAlbumPanel(QWidget *parent) : QWidget(parent)
{
    // Font and colours first, so the lines take them as they are created.
    if (font() != LineFont())
        setFont(LineFont());
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, WinColor(3355443));
    pal.setColor(QPalette::Text, WinColor(6710886));
    setPalette(pal);
    m_cover = new TSkinImage(this);
    m_title = makeLine(this, 15, QPalette::WindowText, QStringLiteral("MusicName"));
    m_subtitle = makeLine(this, 32, QPalette::Text, QStringLiteral("Artist"));
    resize(280, 58);
    setMouseTracking(true);
    m_frameRect = QRect(4, 6, 50, 50);
    m_cover->setGeometry(6, 4, CoverSize, CoverSize);
    m_cover->SetStretch(true);
    m_cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    SetColour(WinColor(NormalColor));
}

TAlbumPanel::~TAlbumPanel()
{
    m_destroying = true;
}

void TAlbumPanel::SetColour(const QColor &c)
{
    if (c == m_colour)
        return;
    m_colour = c;
    update();
}

void TAlbumPanel::SetTag(int tag)
{
    m_tag = tag;
    SetColour(WinColor(tag == 1 ? SelectedColor : NormalColor));
}

void TAlbumPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_colour);
    p.setPen(QColor(232, 238, 246));
    p.drawLine(0, height() - 1, width(), height() - 1);
    if (!m_framePicture.isNull())
        p.drawPixmap(m_frameRect.topLeft(), m_framePicture);
}

void TAlbumPanel::resizeEvent(QResizeEvent *)
{
    m_title->resize(std::max(0, width() - 85), m_title->height());
    m_subtitle->resize(std::max(0, width() - 85), m_subtitle->height());
    PlaceMark();
    ShowTitle();
}

void TAlbumPanel::PlaceMark()
{
    if (m_mark)
        m_mark->move(width() - 20, roundEven((height() - m_mark->height()) / 2.0) + 5);
}

void TAlbumPanel::mouseMoveEvent(QMouseEvent *event)
{
    SetColour(WinColor(m_tag == 1 ? SelectedColor : HoverColor));
    if (m_onCoverMouseMove && m_cover->geometry().contains(event->position().toPoint()))
        m_onCoverMouseMove(this);
}

void TAlbumPanel::leaveEvent(QEvent *)
{
    SetColour(WinColor(m_tag == 1 ? SelectedColor : NormalColor));
}

void TAlbumPanel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_onClick)
        m_onClick(this);
}

void TAlbumPanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_onDoubleClick)
        m_onDoubleClick(this);
}

void TAlbumPanel::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_menu)
        return;
    Q_EMIT MenuRequested(this, event->globalPos());
    m_menu->popup(event->globalPos());
}

QString TAlbumPanel::ShortTitle(const QString &text, const std::function<bool(const QString &)> &fits)
{
    if (fits(text))
        return text;
    QString s = text;
    while (!s.isEmpty() && !fits(s))
        s.chop(1);
    // The ellipsis takes the room of three narrow or four wide characters.
    if (s.size() >= 4 && s.at(s.size() - 4).unicode() < 129)
        return s.left(s.size() - 3) + QStringLiteral("...");
    return s.left(std::max<qsizetype>(0, s.size() - 4)) + QStringLiteral("...");
}

void TAlbumPanel::ShowTitle()
{
    const QFontMetrics fm(m_title->font());
    const int w = m_title->width();
    m_title->setText(ShortTitle(FullTitle, [&](const QString &s) { return fm.horizontalAdvance(s) <= w; }));
    // The performers' line ends in an ellipsis rather than at the tile's edge mid-name; the
    // tooltip has it whole.
    if (!Subtitle.isEmpty()) {
        m_subtitle->setText(
            m_subtitle->fontMetrics().elidedText(Subtitle, Qt::ElideRight, m_subtitle->width()));
        m_subtitle->setToolTip(m_subtitle->text() == Subtitle ? QString() : Subtitle);
    }
}

void TAlbumPanel::SetTitle(const QString &text)
{
    FullTitle = text;
    // A tile resized before it was shown fits its title when the resize reaches it.
    if (testAttribute(Qt::WA_PendingResizeEvent) && m_title->width() != std::max(0, width() - 85))
        m_title->setText(text);
    else
        ShowTitle();
}

void TAlbumPanel::SetSubtitle(const QString &text)
{
    Subtitle = text;
    if (testAttribute(Qt::WA_PendingResizeEvent))
        m_subtitle->setText(text);
    else
        ShowTitle();
}

QRect TAlbumPanel::CoverRect(QSize picture)
{
    const int pw = picture.width();
    const int ph = picture.height();
    const double ratio = ph > 0 ? double(pw) / ph : 0;
    const bool tooBig = pw > CoverSize || ph > CoverSize;
    int w = CoverSize;
    int h = CoverSize;
    if (ratio > 1) {
        h = roundEven(CoverSize / ratio);
    } else if (ratio > 0 && ratio < 1) {
        w = roundEven(ratio * CoverSize);
    } else if (ratio == 1 && !tooBig) {
        w = pw;
        h = ph;
    }
    const int left = roundEven(CoverSize / 2.0 + CoverLeft - w / 2.0);
    const int top = roundEven(CoverSize / 2.0 + CoverTop - h / 2.0);
    return {left, top, w, h};
}

void TAlbumPanel::SetPicture(const QString &location)
{
    if (m_destroying)
        return;
    PictureLocation = location;
    const QString local = TempFolder() + LastPathSegment(location);
    QString file = DefaultPicture;
    if (!LastPathSegment(location).isEmpty() && QFile::exists(local)) {
        PictureLocation = local;
        file = local;
    }
    // QPixmap::load keeps decoded files in the pixmap cache: a grid of tiles sharing the
    // default cover decodes it once. The format comes from the content.
    QPixmap img;
    if (!img.load(file) && file != DefaultPicture)
        img.load(DefaultPicture); // a cover that is not a picture shows the default one
    if (img.isNull())
        return;
    const QRect r = CoverRect(img.size());
    m_cover->setGeometry(r);
    m_cover->SetPicture(img);
    // The frame lies behind the cover, on the tile itself.
    update(m_frameRect);
    m_frameRect = r.adjusted(-2, -2, 2, 2);
    m_framePicture = FramePicture(m_frameRect.size(),
                                  QApplication::palette().color(QPalette::Disabled, QPalette::WindowText));
    update(m_frameRect);
}

void TAlbumPanel::SetPlaying(bool on)
{
    if (on == m_playing)
        return;
    m_playing = on;
    if (on) {
        const QString file = ImagesFolder() + QStringLiteral("Icon_list_playing.png");
        if (!m_mark) {
            // Few tiles ever play: the mark is made on first use.
            m_mark = new TSkinImage(this);
            m_mark->resize(16, 16);
            m_mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_mark->hide();
        }
        if (QFile::exists(file) && m_mark->LoadPicture(QStringLiteral("Icon_list_playing.png"))) {
            m_mark->resize(SkinPictureSize(m_mark->Picture()));
            PlaceMark();
            m_mark->show();
        }
    } else if (m_mark) {
        m_mark->hide();
    }
}
