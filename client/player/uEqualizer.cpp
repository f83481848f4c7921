#include "client/player/uEqualizer.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace Equalizer {

const QList<Preset> &Presets()
{
    static const QList<Preset> presets = {
        {QStringLiteral("流行"), {-1, 1, 3, 4, 3, 0, -1, -1, 1, 2}},
        {QStringLiteral("摇滚"), {5, 4, 2, -1, -2, -1, 2, 4, 5, 5}},
        {QStringLiteral("古典"), {4, 3, 2, 1, 0, 0, 0, 2, 3, 4}},
        {QStringLiteral("爵士"), {3, 2, 1, 2, -1, -1, 0, 1, 2, 3}},
        {QStringLiteral("人声"), {-3, -2, -1, 1, 4, 5, 4, 2, 0, -1}},
        {QStringLiteral("低音增强"), {7, 6, 5, 3, 1, 0, 0, 0, 0, 0}},
        {OffName(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    return presets;
}

QString OffName()
{
    return QStringLiteral("关");
}

const Preset *FindPreset(const QString &name)
{
    for (const Preset &p : Presets())
        if (p.name == name)
            return &p;
    return nullptr;
}

QString GainsText(const std::array<double, BandCount> &gains)
{
    QStringList parts;
    for (double g : gains)
        parts << QString::number(g, 'f', 1);
    return parts.join(QLatin1Char(','));
}

std::array<double, BandCount> ParseGains(const QString &text)
{
    std::array<double, BandCount> gains{};
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != BandCount)
        return gains;
    for (int i = 0; i < BandCount; ++i) {
        bool ok = false;
        const double g = parts[i].trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(g))
            return {};
        gains[size_t(i)] = std::clamp(g, -MaxGainDb, MaxGainDb);
    }
    return gains;
}

bool IsFlat(const std::array<double, BandCount> &gains)
{
    return std::all_of(gains.begin(), gains.end(), [](double g) { return std::fabs(g) < 0.05; });
}

namespace {

constexpr double Pi = 3.14159265358979323846;
// The rate the filters' gains are worked out for (the sound's own rate is close enough:
// 48 kHz moves the top band's figure by a few tenths of a dB).
constexpr double DesignRate = 44100;

// The response in dB at `hz` of FFmpeg's "equalizer" (the peaking biquad of the audio EQ
// cookbook) an octave wide at `centre` with `gain` dB.
double peakingDb(double centre, double gain, double hz)
{
    const double w0 = 2 * Pi * centre / DesignRate;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * 1.0 * w0 / std::sin(w0));
    const double a = std::pow(10.0, gain / 40);
    const double b0 = 1 + alpha * a, b1 = -2 * std::cos(w0), b2 = 1 - alpha * a;
    const double a0 = 1 + alpha / a, a1 = -2 * std::cos(w0), a2 = 1 - alpha / a;
    const double w = 2 * Pi * hz / DesignRate;
    auto mag2 = [w](double c0, double c1, double c2) {
        const double re = c0 + c1 * std::cos(w) + c2 * std::cos(2 * w);
        const double im = -c1 * std::sin(w) - c2 * std::sin(2 * w);
        return re * re + im * im;
    };
    return 10 * std::log10(mag2(b0, b1, b2) / mag2(a0, a1, a2));
}

// Neighbouring bands overlap (an octave apart, an octave wide), so each filter's gain is
// set such that the whole chain gives every centre its own figure: a few rounds of
// correcting each gain by what the chain still misses there.
std::array<double, BandCount> filterGains(const std::array<double, BandCount> &wanted)
{
    std::array<double, BandCount> g = wanted;
    for (int round = 0; round < 30; ++round)
        for (int i = 0; i < BandCount; ++i) {
            double total = 0;
            for (int k = 0; k < BandCount; ++k)
                total += peakingDb(Bands[size_t(k)], g[size_t(k)], Bands[size_t(i)]);
            g[size_t(i)] =
                std::clamp(g[size_t(i)] + 0.7 * (wanted[size_t(i)] - total), -2 * MaxGainDb, 2 * MaxGainDb);
        }
    return g;
}

} // namespace

QString FilterChain(const std::array<double, BandCount> &gains)
{
    if (IsFlat(gains))
        return QString();
    // One peaking filter an octave wide per band; the label lets the chain be replaced as
    // a whole.
    const std::array<double, BandCount> g = filterGains(gains);
    QStringList filters;
    for (int i = 0; i < BandCount; ++i)
        if (std::fabs(g[size_t(i)]) >= 0.01)
            filters << QStringLiteral("equalizer=f=%1:t=o:w=1:g=%2")
                           .arg(Bands[size_t(i)])
                           .arg(QString::number(g[size_t(i)], 'f', 2));
    return QStringLiteral("@quavixeq:lavfi=[") + filters.join(QLatin1Char(',')) + QLatin1Char(']');
}

} // namespace Equalizer
