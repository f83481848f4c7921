#pragma once
// The demo catalogue as data: artists, albums, tracks, topics and charts, made up
// from fixed word lists with a fixed seed, so every generation gives the same catalogue.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace catalogue {

struct DemoSize {
    int artists = 30;
    int albums = 60;
    int tracks = 300;
    int topics = 10;
    int minSeconds = 10;
    int maxSeconds = 30;

    static DemoSize full() { return {}; }
    // For test fixtures: every kind of record, fewer and shorter tracks.
    static DemoSize small() { return {12, 16, 64, 10, 10, 12}; }
};

struct DemoArtist {
    long long id = 0;
    std::string name;
    std::string englishName;
    int area = 2; // 2 Chinese-language, 3 western
    std::string description;
};

struct DemoAlbum {
    long long id = 0;
    std::string name;
    std::vector<int> artists; // indexes into artists
    std::string releaseDate;
    std::string description;
    int hot = 0; // position in the hot-album list, 0 when not in it
};

struct DemoTrack {
    long long id = 0;
    std::string name;
    int album = 0;
    std::vector<int> artists;
    int seconds = 0;
    int trackNo = 0;
    std::string genre;
    std::string language;
    std::uint32_t seed = 0; // drives the melody
    std::vector<std::string> lyricLines;
};

struct DemoTopic {
    long long id = 0;
    std::string title;
    std::string description;
    std::string created;
    std::vector<int> tracks;
};

struct DemoUser {
    long long id = 0;
    std::string name;
    std::string password;
    std::string sex;
    std::string birthday;
    std::string email;
    std::string address;
    bool disabled = false;
    std::vector<std::pair<std::string, std::string>> playLists; // title, description
    std::vector<std::vector<int>> playListTracks;
    std::vector<int> collectedAlbums;
};

struct DemoCatalogue {
    std::vector<DemoArtist> artists;
    std::vector<DemoAlbum> albums;
    std::vector<DemoTrack> tracks;
    std::vector<DemoTopic> topics;
    std::map<std::pair<std::string, int>, std::vector<int>> charts; // (chart, area) -> tracks
    std::vector<DemoUser> users;

    std::string artistIds(const std::vector<int> &idx) const;
    std::string artistNames(const std::vector<int> &idx) const;
};

DemoCatalogue buildDemoCatalogue(const DemoSize &size);

// The sign-in data of the demo accounts, one line each.
std::string demoAccountsText();

} // namespace catalogue
