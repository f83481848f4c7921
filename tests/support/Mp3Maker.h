#pragma once
// Real MP3 files for the player's tests and benchmarks: a few seconds of a tone, encoded
// with the LAME library.
#include <QByteArray>
#include <QString>

#include <vector>

namespace quavix::test {

// Mono MP3 of the given length; empty when encoding failed.
QByteArray MakeMp3(double seconds, int sampleRate = 22050, double frequency = 440.0);

// Mono MP3 of one tone after another, for checking what a player sent to the speakers.
struct Tone {
    double seconds;
    double frequency;
};
QByteArray MakeToneSequenceMp3(const std::vector<Tone> &tones, int sampleRate = 22050);

// Writes MakeMp3 to a file; false when it could not be written.
bool WriteMp3(const QString &path, double seconds, double frequency = 440.0);

} // namespace quavix::test
