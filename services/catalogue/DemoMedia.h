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
