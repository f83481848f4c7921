#pragma once
// The media files of the demo catalogue: synthesized melodies encoded as MP3, their
// synchronised lyrics, and pictures drawn with QPainter.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace catalogue {

constexpr int kDemoSampleRate = 22050;

// A melody of the given length: a pentatonic tune over a bass line, its tempo, key,
// timbre and notes drawn from the seed. 16-bit mono samples at kDemoSampleRate.
std::vector<short> synthesizeMelody(std::uint32_t seed, int seconds);

// MP3 (mono, 22.05 kHz, 48 kbit/s); empty on failure.
std::vector<unsigned char> encodeMp3(const std::vector<short> &samples);

// The demo's tracks are of clearly different loudness, so that a player's levelling can be
// heard: a track is turned down by 0, 6 or 12 dB by its seed.
double demoTrackLevelDb(std::uint32_t seed);
void applyLevel(std::vector<short> &samples, double db);
// Half of the demo's tracks carry ReplayGain tags (by the seed), the other half leave the
// player to measure them.
bool demoTrackTagged(std::uint32_t seed);
// The ReplayGain track gain in dB that brings these samples to -18 LUFS, taking their
// mean square level as the loudness (near enough for the demo's melodies), and the peak.
double replayGainDb(const std::vector<short> &samples);
double samplePeak(const std::vector<short> &samples);
// An ID3v2.3 tag with REPLAYGAIN_TRACK_GAIN and _PEAK (TXXX frames) put before the MP3.
std::vector<unsigned char> withReplayGainTag(const std::vector<unsigned char> &mp3, double gainDb,
                                             double peak);

// An LRC file: title, artist and album tags, then one timed line every few seconds,
// every time inside the track's length.
std::string makeLyric(const std::string &title, const std::string &artist, const std::string &album,
                      const std::vector<std::string> &lines, int seconds);

// JPEG pictures; false when the file cannot be written.
bool drawAlbumCover(const std::filesystem::path &middle, const std::filesystem::path &small,
                    const std::string &album, const std::string &artist, std::uint32_t seed);
bool drawArtistPortrait(const std::filesystem::path &file, const std::string &name, std::uint32_t seed);
bool drawTopicPicture(const std::filesystem::path &file, const std::string &title, std::uint32_t seed);
bool drawUserPicture(const std::filesystem::path &file, const std::string &name, std::uint32_t seed);

} // namespace catalogue
