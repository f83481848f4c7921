#pragma once
// Generates the demo catalogue into a data folder on first use: the database and the
// files below files/ (audio/, lyrics/, covers/, artists/, topics/, users/).

#include "services/catalogue/DemoNames.h"

#include <filesystem>
#include <string>

namespace catalogue {

struct GenerationReport {
    bool generated = false; // false when the folder already held a catalogue
    int artists = 0;
    int albums = 0;
    int tracks = 0;
    double seconds = 0;
    int threads = 0;
};

bool hasDemoCatalogue(const std::filesystem::path &dataDir);

// Generates the demo catalogue unless dataDir already holds one. The database appears
// under its final name only when everything is written.
bool ensureDemoCatalogue(const std::filesystem::path &dataDir, const DemoSize &size, GenerationReport &report,
                         std::string &error);

// Copies the artist portraits into folder as "<artist name>.jpg", the names the
// client's artist page shows.
bool exportPortraits(const std::filesystem::path &dataDir, const std::filesystem::path &folder, int &count,
                     std::string &error);

} // namespace catalogue
