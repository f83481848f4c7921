#pragma once
// The equaliser's small window, opened from the player: a preset list and ten sliders under
// a title bar of the skin's pictures. Every change is heard at once (GainsChanged); the
// player keeps the last one in Config.ini when the window closes.
#include "client/player/uEqualizer.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QSlider;
class TSkinImage;

class TfrmEqualizer : public QWidget {
    Q_OBJECT
public:
    static constexpr int TitleHeight = 26;
    explicit TfrmEqualizer(QWidget *parent = nullptr);

    // Shows these gains; the preset list names the preset they are, else "自定义".
    void SetGains(const std::array<double, Equalizer::BandCount> &gains);
    std::array<double, Equalizer::BandCount> Gains() const;
    // The preset shown ("自定义" for gains of the user's own).
    QString PresetName() const;
    static QString CustomName();

    QComboBox *cbbPreset;
    QSlider *sliders[Equalizer::BandCount];
    QLabel *values[Equalizer::BandCount];
    TSkinImage *imgTitle;
    TSkinImage *btnClose;

Q_SIGNALS:
    void GainsChanged(const QString &gainsText, const QString &presetName);
    void Closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void ShowValues();
    void PresetChosen(int index);
    void SliderMoved();
    bool m_filling = false;
    QPoint m_dragFrom;
};
