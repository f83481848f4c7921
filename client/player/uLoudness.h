#pragma once
// Loudness levelling for tracks without ReplayGain tags: their integrated loudness (EBU
// R128, by libmpv's own filter) is measured once, on a thread of its own, and kept in a
// small file beside the lists, keyed by track; the player turns each track by the
// difference to one reference level.
#include <QHash>
#include <QString>
#include <QThread>

#include <atomic>

#include <optional>

class TLoudnessCache {
public:
    // The level every track is brought to, in LUFS (ReplayGain 2's reference).
    static constexpr double TargetLufs = -18.0;
    // A figure further from the target than this is taken as this: a near-silent track is
    // not blown up into noise.
    static constexpr double MaxGainDb = 20.0;

    // An empty path keeps the figures in memory only.
    explicit TLoudnessCache(const QString &file = QString());
    std::optional<double> Find(const QString &key) const;
    // Keeps the figure and writes the file (false when it could not be written).
    bool Store(const QString &key, double lufs);
    // The gain in dB that brings a track of this loudness to the target.
    static double GainFor(double lufs);

private:
    QString m_file;
    QHash<QString, double> m_lufs;
};

// One measurement: libmpv decodes the file as fast as it can into no output, through its
// EBU R128 filter, and the integrated loudness is read at the end.
class TLoudnessMeasure : public QThread {
    Q_OBJECT
public:
    TLoudnessMeasure(const QString &key, const QString &source, QObject *parent = nullptr);
    ~TLoudnessMeasure() override;
    const QString Key;
    const QString Source;
    // Valid once the thread has finished with a figure.
    std::optional<double> Lufs;
    // Ends a measurement under way (the thread finishes soon after).
    void Cancel() { m_cancel = true; }

protected:
    void run() override;

private:
    std::atomic<bool> m_cancel{false};
};
