/*
 * Builds a whole made-up music catalogue in memory from the word tables below and a single random
 * generator with a fixed seed. buildDemoCatalogue fills artists, albums, tracks, topics, charts
 * and users in that order; tracks take their artists from albums, and charts sort tracks by the
 * area of their lead artist, so the stages cannot be swapped. Records refer to one another by
 * position in the catalogue's vectors, not by id. artistIds and artistNames turn such positions
 * into comma-joined text for a finished catalogue.
 */
#include "services/catalogue/DemoNames.h"

#include <algorithm>
#include <array>
#include <random>
#include <set>

namespace catalogue {

namespace {

struct ArtistSeed {
    const char *name;
    const char *english;
    int area;
};

// Made-up names. Some use characters outside GB2312 (喆, 堃), as real catalogues do.
constexpr std::array<ArtistSeed, 34> kArtists{{
    {"张喆", "Zhang Zhe", 2},
    {"林晓雨", "Lin Xiaoyu", 2},
    {"Nova Lane", "Nova Lane", 3},
    {"陈默", "Chen Mo", 2},
    {"王一帆", "Wang Yifan", 2},
    {"Echo Harbor", "Echo Harbor", 3},
    {"李星辰", "Li Xingchen", 2},
    {"赵悦", "Zhao Yue", 2},
    {"Milo Grant", "Milo Grant", 3},
    {"周子航", "Zhou Zihang", 2},
    {"吴嘉怡", "Wu Jiayi", 2},
    {"Stella Vey", "Stella Vey", 3},
    {"刘青山", "Liu Qingshan", 2},
    {"孙语桐", "Sun Yutong", 2},
    {"The Paper Lanterns", "The Paper Lanterns", 3},
    {"郑凯文", "Zheng Kaiwen", 2},
    {"何雪", "He Xue", 2},
    {"Aria Quinn", "Aria Quinn", 3},
    {"许安然", "Xu Anran", 2},
    {"冯思远", "Feng Siyuan", 2},
    {"Jasper Fold", "Jasper Fold", 3},
    {"高岚", "Gao Lan", 2},
    {"罗天佑", "Luo Tianyou", 2},
    {"Luna Meridian", "Luna Meridian", 3},
    {"梁静怡", "Liang Jingyi", 2},
    {"宋雨晴", "Song Yuqing", 2},
    {"Oskar Vale", "Oskar Vale", 3},
    {"唐亦舒", "Tang Yishu", 2},
    {"韩子墨", "Han Zimo", 2},
    {"Ivy Calder", "Ivy Calder", 3},
    {"蓝色海湾乐队", "Blue Bay Band", 2},
    {"夜行者组合", "Night Walkers", 2},
    {"王堃", "Wang Kun", 2},
    {"Wren and Finch", "Wren and Finch", 3},
}};

// The size of each word array must equal its number of entries. A missing entry would be a null
// pointer, and building a std::string from it is undefined behaviour.
constexpr std::array<const char *, 20> kAlbumHeads{"夏日", "城市", "星空", "远方", "时光", "晚风", "雨季",
                                                   "海边", "梦境", "旧街", "秋天", "月光", "北方", "南方",
                                                   "青春", "午夜", "花园", "白色", "蓝色", "记忆"};
constexpr std::array<const char *, 15> kAlbumTails{"之歌", "来信",   "旅行", "故事", "光影",
                                                   "物语", "回声",   "日记", "季节", "航线",
                                                   "漫步", "练习曲", "地图", "心事", "纪念册"};
constexpr std::array<const char *, 10> kEnglishHeads{"Midnight", "Paper",    "Silver", "Quiet",  "Golden",
                                                     "Northern", "Electric", "Summer", "Hidden", "Falling"};
constexpr std::array<const char *, 10> kEnglishTails{"Train",  "Letters", "Harbor", "Lights", "Avenue",
                                                     "Garden", "Rain",    "Signal", "Waves",  "Echoes"};
constexpr std::array<const char *, 12> kTrackHeads{"你的",   "我们的", "夜空中的", "雨中的",
                                                   "遥远的", "最后的", "温柔的",   "第一次",
                                                   "小小的", "永远的", "安静的",   "明天的"};
constexpr std::array<const char *, 18> kTrackTails{"微笑", "约定", "晴天", "告白", "烟火", "星星",
                                                   "拥抱", "秘密", "旅人", "灯塔", "风筝", "列车",
                                                   "河流", "信号", "花火", "回忆", "歌",   "信"};
constexpr std::array<const char *, 32> kLyrics{
    "窗外的风轻轻吹过", "你的笑容还在心里",   "我们走过长长的街",   "夜色温柔像一首歌", "雨点落在旧窗台",
    "把思念写进信里",   "星星在远方闪烁",     "时间带走了夏天",     "我在路口等你回来", "城市的灯一盏盏亮起",
    "海浪拍打着沙滩",   "月光洒满小小的房间", "那年我们都还年轻",   "列车开往下一个站", "心里有一座灯塔",
    "风筝飞过蓝色的天", "你说明天会更好",     "我把梦想放进口袋",   "花开的声音很轻",   "走过四季的风景",
    "记得那天的晚霞",   "让歌声陪你入睡",     "远方的朋友你好吗",   "每一步都算数",     "灯火阑珊的夜晚",
    "听见心跳的声音",   "我们约好不说再见",   "雪落下的时候想起你", "河流带着故事远行", "在人海里找到你",
    "一起唱完这首歌",   "天亮以后就出发"};
constexpr std::array<const char *, 6> kGenres{"流行", "摇滚", "民谣", "电子", "爵士", "R&B"};
constexpr std::array<std::pair<const char *, const char *>, 10> kTopics{{
    {"深夜电台", "夜深了，听几首安静的歌。"},
    {"雨天的歌", "下雨天，适合发呆和想念。"},
    {"通勤路上", "地铁和公交上的好心情。"},
    {"周末咖啡馆", "慢下来，享受一杯咖啡的时间。"},
    {"运动节拍", "跟着节奏一起跑起来。"},
    {"怀旧金曲", "那些年我们一起听过的歌。"},
    {"专注学习", "不打扰的旋律，陪你专心做事。"},
    {"公路旅行", "车窗外是风景，耳机里是歌。"},
    {"温柔民谣", "一把吉他，一个故事。"},
    {"电子实验室", "合成器的奇妙世界。"},
}};

// Draws one element with equal chance. The vector must not be empty, as size() - 1 would wrap
// round to a huge upper bound.
template <typename T> const T &pick(std::mt19937 &rng, const std::vector<T> &v)
{
    return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
}

// Both ends are included, and lo must not exceed hi.
int range(std::mt19937 &rng, int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Joins with a bare comma, no space, so {"1001", "1006"} becomes "1001,1006". An empty list gives
// an empty string.
std::string joinNames(const std::vector<std::string> &parts)
{
    std::string out;
    for (const auto &p : parts)
        out += (out.empty() ? "" : ",") + p;
    return out;
}

} // namespace

// Takes positions in artists, not ids: {0, 5} gives "1001,1006" in a built catalogue. Positions
// are not range-checked, so they must come from the same catalogue.
std::string DemoCatalogue::artistIds(const std::vector<int> &idx) const
{
    std::vector<std::string> parts;
    for (int i : idx)
        parts.push_back(std::to_string(artists[static_cast<size_t>(i)].id));
    return joinNames(parts);
}

std::string DemoCatalogue::artistNames(const std::vector<int> &idx) const
{
    std::vector<std::string> parts;
    for (int i : idx)
        parts.push_back(artists[static_cast<size_t>(i)].name);
    return joinNames(parts);
}

DemoCatalogue buildDemoCatalogue(const DemoSize &size)
{
    DemoCatalogue c;
    // Shuffles, track lengths, melody seeds, lyric lines and charts all draw from this one engine
    // in sequence. Adding, removing or moving a draw changes everything drawn after it. The
    // standard leaves the algorithms of std::shuffle and the distributions open, so another
    // standard library may give other results from the same seed.
    std::mt19937 rng(20240611u);

    // Asking for more artists than the table holds gives the whole table. The code below divides
    // by this count and, for duets, by one less, so a catalogue with tracks needs at least two
    // artists.
    const int artistCount = std::min<int>(size.artists, static_cast<int>(kArtists.size()));
    for (int i = 0; i < artistCount; ++i) {
        const auto &s = kArtists[static_cast<size_t>(i)];
        DemoArtist a;
        a.id = 1001 + i;
        a.name = s.name;
        a.englishName = s.english;
        a.area = s.area;
        a.description = a.area == 2 ? std::string(s.name) + "，华语歌手，作品以" +
                                          kGenres[static_cast<size_t>(i) % 5] + "为主。"
                                    : std::string(s.name) + "，欧美乐坛新声。";
        c.artists.push_back(a);
    }

    // Album titles: every head/tail pair once, in a shuffled order.
    std::vector<std::string> chineseTitles, englishTitles;
    for (auto h : kAlbumHeads)
        for (auto t : kAlbumTails)
            chineseTitles.push_back(std::string(h) + t);
    for (auto h : kEnglishHeads)
        for (auto t : kEnglishTails)
            englishTitles.push_back(std::string(h) + " " + t);
    std::shuffle(chineseTitles.begin(), chineseTitles.end(), rng);
    std::shuffle(englishTitles.begin(), englishTitles.end(), rng);

    // Albums go round the artists in turn: with 60 albums and 30 artists, albums 4 and 34 both
    // belong to artist 4. Titles are taken by album number from the shuffled lists, so none
    // repeats until the number passes the list's length, 300 for Chinese and 100 for English.
    for (int i = 0; i < size.albums; ++i) {
        DemoAlbum al;
        al.id = 20001 + i;
        const int artist = i % artistCount;
        al.artists = {artist};
        const bool western = c.artists[static_cast<size_t>(artist)].area == 3;
        al.name = western ? englishTitles[static_cast<size_t>(i) % englishTitles.size()]
                          : chineseTitles[static_cast<size_t>(i) % chineseTitles.size()];
        // The remainders spread the dates without using the generator. Days stop at 28, so each
        // date exists in every month, February included.
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2003 + (i * 7) % 20, 1 + (i * 5) % 12,
                      1 + (i * 11) % 28);
        al.releaseDate = date;
        al.description = "《" + al.name + "》是" + c.artists[static_cast<size_t>(artist)].name +
                         "的专辑，收录了多首原创作品。";
        c.albums.push_back(al);
    }
    // Gives hot positions 1 to 12 to albums five apart. With 60 albums these are 0, 5, 10 and so
    // on up to 55, all different; with 16 the steps wrap round (0, 5, 10, 15, 4, ...) and still
    // hit twelve different albums.
    for (int i = 0; i < std::min(12, size.albums); ++i)
        c.albums[static_cast<size_t>((i * 5) % size.albums)].hot = i + 1;

    std::vector<std::string> chineseTracks, englishTracks;
    for (auto h : kTrackHeads)
        for (auto t : kTrackTails)
            chineseTracks.push_back(std::string(h) + t);
    // Pairs of two different tail words add 18 * 17 = 306 names to the 12 * 18 = 216 above, 522 in
    // all. The full catalogue needs 200 Chinese names, so none is used twice.
    for (auto h : kTrackTails)
        for (auto t : kTrackTails)
            if (std::string(h) != t)
                chineseTracks.push_back(std::string(h) + "与" + t);
    for (auto h : kEnglishHeads)
        for (auto t : kEnglishTails)
            englishTracks.push_back(std::string(h) + " " + t);
    std::shuffle(chineseTracks.begin(), chineseTracks.end(), rng);
    std::shuffle(englishTracks.begin(), englishTracks.end(), rng);
    // Separate counters, unlike the album titles: a name is used up only by a track of its own
    // language. The full size has 100 western tracks, exactly the number of English names, so a
    // larger catalogue starts repeating them.
    size_t nextChinese = 0, nextEnglish = 0;

    std::vector<int> perAlbum(static_cast<size_t>(size.albums), 0);
    const std::vector<std::string> lyricPool(kLyrics.begin(), kLyrics.end());
    for (int i = 0; i < size.tracks; ++i) {
        DemoTrack t;
        t.id = 300001 + i;
        // Tracks are dealt out to the albums in turn, so an album's tracks are not adjacent: with
        // 60 albums, tracks 0, 60 and 120 are numbers 1, 2 and 3 of album 0. This is why perAlbum
        // keeps a running count for each album.
        t.album = i % size.albums;
        const DemoAlbum &al = c.albums[static_cast<size_t>(t.album)];
        // The album's artist stays first, and language, genre and chart area go by that entry. The
        // second artist of a duet lies 1 to artistCount - 1 places further on, so it is never the
        // same one: track 5 with 30 artists gets (5 + 1 + 5) % 30 = 11.
        t.artists = al.artists;
        // Now and then a duet with a second artist.
        if (i % 17 == 5)
            t.artists.push_back((al.artists[0] + 1 + i % (artistCount - 1)) % artistCount);
        const bool western = c.artists[static_cast<size_t>(al.artists[0])].area == 3;
        t.name = western ? englishTracks[nextEnglish++ % englishTracks.size()]
                         : chineseTracks[nextChinese++ % chineseTracks.size()];
        t.seconds = range(rng, size.minSeconds, size.maxSeconds);
        t.trackNo = ++perAlbum[static_cast<size_t>(t.album)];
        t.genre = kGenres[static_cast<size_t>(al.artists[0]) % kGenres.size()];
        t.language = western ? "英语" : (al.artists[0] % 7 == 3 ? "粤语" : "国语");
        t.seed = static_cast<std::uint32_t>(rng());
        // About one line for every three seconds, but at least four: 10 seconds gives 4 lines, 30
        // seconds gives 10. The lines are drawn independently, so one may occur twice in a song.
        const int lines = std::max(4, t.seconds / 3);
        for (int l = 0; l < lines; ++l)
            t.lyricLines.push_back(pick(rng, lyricPool));
        c.tracks.push_back(t);
    }

    const int topicCount = std::min<int>(size.topics, static_cast<int>(kTopics.size()));
    for (int i = 0; i < topicCount; ++i) {
        DemoTopic tp;
        tp.id = 501 + i;
        tp.title = kTopics[static_cast<size_t>(i)].first;
        tp.description = kTopics[static_cast<size_t>(i)].second;
        // Room for any int, so the compiler can see nothing is cut.
        char date[40];
        std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + i, 3 + i * 2);
        tp.created = date;
        const int n = std::min(12, size.tracks);
        for (int k = 0; k < n; ++k)
            tp.tracks.push_back((i * 13 + k * 7) % size.tracks);
        // std::unique drops only neighbouring duplicates, hence the sort first. Duplicates arise
        // when the steps of 7 wrap round in a short track list: with 14 tracks, topic 0 keeps just
        // tracks 0 and 7.
        std::sort(tp.tracks.begin(), tp.tracks.end());
        tp.tracks.erase(std::unique(tp.tracks.begin(), tp.tracks.end()), tp.tracks.end());
        c.topics.push_back(tp);
    }

    // The four charts by area: 1 everything, 2 Chinese-language, 3 western.
    const char *const charts[] = {"hot", "raise", "download", "newhot"};
    for (int area = 1; area <= 3; ++area) {
        std::vector<int> pool;
        for (int i = 0; i < size.tracks; ++i) {
            const int a = c.artists[static_cast<size_t>(c.tracks[static_cast<size_t>(i)].artists[0])].area;
            if (area == 1 || a == area)
                pool.push_back(i);
        }
        for (const char *chart : charts) {
            // Each chart shuffles its own copy, leaving the pool in track order for the next one.
            // A pool of fewer than 25 tracks gives a shorter chart.
            std::vector<int> list = pool;
            std::shuffle(list.begin(), list.end(), rng);
            list.resize(std::min<size_t>(list.size(), 25));
            c.charts[{chart, area}] = list;
        }
    }
    // The new hot tracks of the first start: the last ten tracks out.
    std::vector<int> ten;
    for (int i = std::max(0, size.tracks - 10); i < size.tracks; ++i)
        ten.push_back(i);
    // Stored under area 0, outside the 1 to 3 of the other charts, and in track order rather than
    // shuffled.
    c.charts[{"newhot10", 0}] = ten;

    // Picks every third track from a starting point, wrapping at the end: tracksOf(40, 6) gives
    // 40, 43, 46, 49, 52 and 55. The second loop condition also keeps the remainder from dividing
    // by zero when there are no tracks.
    auto tracksOf = [&](int from, int count) {
        std::vector<int> v;
        for (int k = 0; k < count && k < size.tracks; ++k)
            v.push_back((from + k * 3) % size.tracks);
        return v;
    };
    DemoUser demo{10001, "demo", "demo123", "男", "1990-05-20", "demo@example.com", "北京市海淀区",
                  false, {},     {},        {}};
    demo.playLists = {{"我的最爱", "常听的歌"}, {"开车听", ""}};
    // One track list for each entry of playLists, in the same order; both must grow together.
    demo.playListTracks = {tracksOf(0, 8), tracksOf(40, 6)};
    // The remainders keep these positions valid in a catalogue with fewer albums.
    demo.collectedAlbums = {0, 3 % size.albums, 7 % size.albums};
    DemoUser chinese{10002, "张喆", "zhangzhe", "男", "1988-11-02", "zhangzhe@example.com", "上海市徐汇区",
                     false, {},     {},         {}};
    chinese.playLists = {{"午后时光", "安静的午后"}};
    chinese.playListTracks = {tracksOf(11, 5)};
    chinese.collectedAlbums = {1 % size.albums};
    DemoUser blocked{10003, "blocked", "blocked123", "女", "1995-01-01", "blocked@example.com", "",
                     true,  {},        {},           {}};
    c.users = {demo, chinese, blocked};
    return c;
}

// Written out by hand, not derived from the users in buildDemoCatalogue, so a change to an account
// there has to be repeated here.
std::string demoAccountsText()
{
    return "user=demo password=demo123\n"
           "user=张喆 password=zhangzhe\n"
           "user=blocked password=blocked123 (disabled)\n";
}

} // namespace catalogue
