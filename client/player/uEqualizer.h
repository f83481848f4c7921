#pragma once
// The equaliser: ten bands an octave apart and the usual presets. The engine applies the
// gains through libmpv's audio filters (FFmpeg's peaking "equalizer", one per band).
#include <QList>
#include <QString>
#include <array>

namespace Equalizer {

constexpr int BandCount = 10;
// Centre frequencies in Hz.
constexpr std::array<int, BandCount> Bands = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
// The range of a band's gain in dB.
constexpr double MaxGainDb = 12.0;

struct Preset {
    QString name;
    std::array<double, BandCount> gains;
};
// 流行, 摇滚, 古典, 爵士, 人声, 低音增强, then 关 (all bands flat).
const QList<Preset> &Presets();
QString OffName(); // "关"
// The preset of that name, or nullptr.
const Preset *FindPreset(const QString &name);

// "g1,g2,...": what Config.ini keeps and the engine's request carries; a text that is not
// ten numbers reads as flat.
QString GainsText(const std::array<double, BandCount> &gains);
std::array<double, BandCount> ParseGains(const QString &text);
bool IsFlat(const std::array<double, BandCount> &gains);
// libmpv's "af" value for the gains; empty when flat (no filter at all).
QString FilterChain(const std::array<double, BandCount> &gains);

} // namespace Equalizer
