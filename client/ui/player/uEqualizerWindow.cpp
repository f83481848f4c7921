/*
 * Keeps three views of one set of gains in step: the slider positions, the figures above them and
 * the preset list. The sliders hold the only copy; Gains() reads it back, and the preset shown is
 * found by comparing with it. The user's changes come in through PresetChosen or SliderMoved and
 * leave as GainsChanged, while SetGains updates the display without a signal. The m_filling flag
 * keeps these two paths apart.
 */
#include "client/ui/player/uEqualizerWindow.h"

#include "client/ui/skin/uMyButton.h"
#include "client/ui/skin/uSkinImage.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <cmath>

namespace {

// A slider step is a tenth of a dB.
constexpr int Steps = 10;

// Whole thousands only, by integer division: 16000 becomes "16K", 500 stays "500".
QString bandText(int hz)
{
    return hz >= 1000 ? QString::number(hz / 1000) + QLatin1Char('K') : QString::number(hz);
}

} // namespace

QString TfrmEqualizer::CustomName()
{
    return QStringLiteral("自定义");
}

TfrmEqualizer::TfrmEqualizer(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmEqualizer"));
    setWindowTitle(QStringLiteral("均衡器"));
    setFixedSize(330, 220 + TitleHeight);
    setStyleSheet(QStringLiteral("TfrmEqualizer { background: #f5f9fd; border: 1px solid #7aaee4; }"));
    setAttribute(Qt::WA_StyledBackground);

    imgTitle = new TSkinImage(this);
    imgTitle->setObjectName(QStringLiteral("imgTitle"));
    imgTitle->setGeometry(0, 0, width(), TitleHeight);
    imgTitle->SetStretch(true);
    imgTitle->LoadPicture(QStringLiteral("MusicBox_Title.png"));
    // The title bar moves the window: its presses reach the window's own handlers.
    imgTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *caption = new QLabel(windowTitle(), this);
    caption->move(8, 5);
    QPalette captionPal = caption->palette();
    captionPal.setColor(QPalette::WindowText, Qt::white);
    caption->setPalette(captionPal);
    QFont captionFont = caption->font();
    captionFont.setBold(true);
    caption->setFont(captionFont);
    caption->adjustSize();
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    btnClose = new TSkinImage(this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(width() - 23, 3, 20, 20);
    btnClose->setToolTip(QStringLiteral("关闭窗口"));
    new TMyButton(btnClose, QStringLiteral("btn_close_down"), QStringLiteral("btn_close_over"),
                  QStringLiteral("btn_close"));
    connect(btnClose, &TSkinImage::Click, this, &QWidget::close);

    auto *presetLabel = new QLabel(QStringLiteral("预设："), this);
    presetLabel->move(14, TitleHeight + 14);
    presetLabel->adjustSize();
    cbbPreset = new QComboBox(this);
    cbbPreset->setObjectName(QStringLiteral("cbbPreset"));
    cbbPreset->setGeometry(60, TitleHeight + 10, 120, 22);
    for (const Equalizer::Preset &p : Equalizer::Presets())
        cbbPreset->addItem(p.name);
    // Must stay the last entry: the presets before it then have the same indexes as in
    // Equalizer::Presets(), and count() - 1 means "custom" in SetGains and SliderMoved.
    cbbPreset->addItem(CustomName());
    // activated fires for a choice by the user but not for setCurrentIndex, so SetGains and
    // SliderMoved can move the list without running PresetChosen.
    connect(cbbPreset, &QComboBox::activated, this, &TfrmEqualizer::PresetChosen);

    for (int i = 0; i < Equalizer::BandCount; ++i) {
        const int x = 14 + i * 31;
        auto *s = new QSlider(Qt::Vertical, this);
        s->setObjectName(QStringLiteral("sldBand%1").arg(i));
        s->setRange(int(-Equalizer::MaxGainDb * Steps), int(Equalizer::MaxGainDb * Steps));
        s->setPageStep(Steps);
        s->setGeometry(x, TitleHeight + 60, 24, 110);
        s->setToolTip(QStringLiteral("%1 Hz").arg(Equalizer::Bands[size_t(i)]));
        connect(s, &QSlider::valueChanged, this, &TfrmEqualizer::SliderMoved);
        sliders[i] = s;
        auto *v = new QLabel(this);
        v->setGeometry(x - 4, TitleHeight + 42, 32, 14);
        v->setAlignment(Qt::AlignCenter);
        values[i] = v;
        auto *band = new QLabel(bandText(Equalizer::Bands[size_t(i)]), this);
        band->setGeometry(x - 4, TitleHeight + 174, 32, 14);
        band->setAlignment(Qt::AlignCenter);
    }
    // Comes last because SetGains writes to the sliders, the labels and the preset list, which
    // must all exist by then.
    SetGains(Equalizer::FindPreset(Equalizer::OffName())->gains);
}

void TfrmEqualizer::SetGains(const std::array<double, Equalizer::BandCount> &gains)
{
    // setValue emits valueChanged at once for each slider that changes. Without the flag,
    // SliderMoved would report gains that are half old and half new.
    m_filling = true;
    for (int i = 0; i < Equalizer::BandCount; ++i)
        sliders[i]->setValue(int(std::lround(gains[size_t(i)] * Steps)));
    m_filling = false;
    int preset = cbbPreset->count() - 1; // custom
    // Compares with the gains read back from the sliders, not with the argument. Exact equality of
    // doubles works for gains in whole tenths, as 23 / 10.0 gives the same double as the literal
    // 2.3. If two presets had equal gains, the later one would be named.
    for (int i = 0; i < Equalizer::Presets().size(); ++i)
        if (Equalizer::Presets()[i].gains == Gains())
            preset = i;
    cbbPreset->setCurrentIndex(preset);
    ShowValues();
}

std::array<double, Equalizer::BandCount> TfrmEqualizer::Gains() const
{
    std::array<double, Equalizer::BandCount> g{};
    for (int i = 0; i < Equalizer::BandCount; ++i)
        g[size_t(i)] = sliders[i]->value() / double(Steps);
    return g;
}

QString TfrmEqualizer::PresetName() const
{
    return cbbPreset->currentText();
}

void TfrmEqualizer::ShowValues()
{
    for (int i = 0; i < Equalizer::BandCount; ++i)
        values[i]->setText(QString::number(sliders[i]->value() / double(Steps), 'f', 1));
}

// The sliders move silently inside SetGains, so a new preset is reported once here rather than
// once for each band. Choosing the custom entry reports nothing.
void TfrmEqualizer::PresetChosen(int index)
{
    if (index < 0 || index >= Equalizer::Presets().size())
        return; // "自定义" keeps the sliders as they are
    SetGains(Equalizer::Presets()[index].gains);
    Q_EMIT GainsChanged(Equalizer::GainsText(Gains()), PresetName());
}

void TfrmEqualizer::SliderMoved()
{
    if (m_filling)
        return;
    ShowValues();
    int preset = cbbPreset->count() - 1;
    // Moving a slider off a preset switches the list to the custom entry; moving it back to the
    // exact values names the preset again.
    for (int i = 0; i < Equalizer::Presets().size(); ++i)
        if (Equalizer::Presets()[i].gains == Gains())
            preset = i;
    cbbPreset->setCurrentIndex(preset);
    Q_EMIT GainsChanged(Equalizer::GainsText(Gains()), PresetName());
}

// Closed goes out before the base class handles the event, so directly connected listeners can
// still read the sliders of an open window.
void TfrmEqualizer::closeEvent(QCloseEvent *event)
{
    Q_EMIT Closed();
    QWidget::closeEvent(event);
}

// Keeps the distance from the window's corner to the pointer. A press at (500, 310) on a window at
// (480, 300) stores (20, 10); moving the pointer to (600, 400) then puts the window at (580, 390).
// A press below the title bar or with another button stores the null point, which mouseMoveEvent
// takes as "not dragging".
void TfrmEqualizer::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && event->position().y() < TitleHeight)
        m_dragFrom = event->globalPosition().toPoint() - frameGeometry().topLeft();
    else
        m_dragFrom = QPoint();
}

void TfrmEqualizer::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragFrom.isNull() && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_dragFrom);
}
