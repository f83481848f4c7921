/*
 * Answers one catalogue request: looks the requested method name up in a fixed table, runs its
 * handler against the store in the context, and returns the XML text. Handlers read and check
 * their parameters through small helpers, resolve the user from a token or a user name where one
 * is involved, and then write rows out through shared record writers. Any step can stop the
 * request by throwing an error code, which the dispatcher at the end turns into an error answer.
 * The method table and the list of cacheable methods are separate and are kept in step by hand.
 * Handlers keep no state between requests here; what lasts is in the store and the optional
 * sign-in guard.
 */
#include "services/catalogue/Methods.h"

#include "services/catalogue/XmlAnswer.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <unordered_map>

namespace catalogue {

namespace {

// Ends a method with an error answer.
struct ApiFailure {
    // Sent out as is by answerMethod, the one place that catches this type.
    int code;
};

// Numbers that reach the client in error answers, so an existing value can't be renumbered without
// changing what the client sees. The enum is unscoped so that its values convert to the int in
// ApiFailure without a cast.
enum Code {
    // Covers more than absent rows: a malformed id and a failed sign-in give this code too.
    NotFound = 1,
    BadToken = 10,
    EmptyCredentials = 20,
    ForbiddenText = 96,
    // Also the answer when a signed-in user names a play list that belongs to someone else, or
    // signs out with another user's token.
    NotSignedIn = 99,
    UnknownMethod = 112,
    MissingArgument = 125,
    UserDisabled = 128,
    TooManySignIns = 130,
};

using Handler = std::function<void(MethodContext &, XmlAnswer &)>;

// ---- parameters ----

std::string required(MethodContext &c, const char *name)
{
    // Presence is what counts: a parameter sent with an empty value passes and comes back as "".
    // Callers that can't work with an empty value test for it themselves.
    if (!c.query.has(name))
        throw ApiFailure{MissingArgument};
    return c.query.text(name);
}

// Accepts a string only if the whole of it is one decimal number that fits a long long. "12" gives
// 12 and "-5" gives -5, while "", " 12", "+12", "12abc" and an overflowing number give no value.
std::optional<long long> toId(const std::string &text)
{
    long long v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it can't use and still reports success, so "12abc"
    // is caught only by comparing the end pointer.
    if (ec != std::errc() || p != text.data() + text.size() || text.empty())
        return std::nullopt;
    return v;
}

// Separates two failures: an absent or empty parameter is 125, while text that isn't a number is
// 1, the same as an id with no row. "12,15" gives 12; ",15" leaves an empty first part and so
// gives 1.
long long requiredId(MethodContext &c, const char *name)
{
    const std::string text = required(c, name);
    if (text.empty())
        throw ApiFailure{MissingArgument};
    // The client hands a whole artist list ("12,15") where one artist is asked for.
    const auto id = toId(text.substr(0, text.find(',')));
    if (!id)
        throw ApiFailure{NotFound};
    return *id;
}

// Parses a comma-separated list, keeping order and duplicates. Empty parts are skipped, so "3,,7,"
// gives 3 and 7; one bad part, as in "3,x", rejects the whole list. A list with no ids at all,
// such as "" or ",", counts as a missing argument, so callers get at least one id.
std::vector<long long> requiredIdList(MethodContext &c, const char *name)
{
    const std::string text = required(c, name);
    std::vector<long long> ids;
    size_t start = 0;
    // The bound includes size() because a trailing comma leaves start there: for "3," the second
    // round starts at 2, finds an empty part and no comma, and ends.
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty()) {
            const auto id = toId(part);
            if (!id)
                throw ApiFailure{NotFound};
            ids.push_back(*id);
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (ids.empty())
        throw ApiFailure{MissingArgument};
    return ids;
}

// Overwrites both outputs, whatever the caller put in them. A per_page of 0 becomes 1 and 9000
// becomes 5000; a page below 1 becomes 1.
void paging(MethodContext &c, int &perPage, int &page)
{
    // Clamped while still a long long, so a huge value can't wrap when narrowed to int.
    perPage = static_cast<int>(std::clamp<long long>(c.query.integer("per_page", 20), 1, 5000));
    page = static_cast<int>(std::max<long long>(c.query.integer("page", 1), 1));
}

// The user behind a token; 10 when the token is unknown or expired, 128 when the
// account has been disabled since.
UserRow tokenOwner(MethodContext &c, const char *name)
{
    const std::string token = required(c, name);
    const auto userId = c.store.tokenUser(token);
    if (!userId)
        throw ApiFailure{BadToken};
    // A token can outlive its account row; that case is reported as a bad token, just like an
    // unknown one.
    const auto user = c.store.userById(*userId);
    if (!user)
        throw ApiFailure{BadToken};
    if (user->disabled)
        throw ApiFailure{UserDisabled};
    return *user;
}

// The user named by "u_name" (raw CP936 in the request line), who must be signed in.
UserRow signedInUser(MethodContext &c)
{
    if (!c.query.has("u_name"))
        throw ApiFailure{MissingArgument};
    const auto user = c.store.userByNameOrId(c.query.cp936("u_name"));
    if (!user)
        throw ApiFailure{NotFound};
    // Tested before the session, so a disabled account gets 128 whether or not it still has a live
    // token.
    if (user->disabled)
        throw ApiFailure{UserDisabled};
    if (!c.store.hasLiveToken(user->id))
        throw ApiFailure{NotSignedIn};
    return *user;
}

// Loads the play list named by "pl_id" and insists that it belongs to the given user: 1 if there
// is no such list, 99 if it is another user's. Handlers that change or show a list go through here
// before using its id.
PlayListRow ownedPlayList(MethodContext &c, const UserRow &user)
{
    const auto pl = c.store.playList(requiredId(c, "pl_id"));
    if (!pl)
        throw ApiFailure{NotFound};
    if (pl->userId != user.id)
        throw ApiFailure{NotSignedIn};
    return *pl;
}

// Play-list titles and descriptions end up in other users' pages; markup and quoting
// characters are refused. The client sends "'" or "''" for an empty description.
std::string listText(MethodContext &c, const char *name, bool isTitle)
{
    std::string text = required(c, name);
    if (!isTitle && (text == "'" || text == "''"))
        return {};
    // An empty title is refused as a missing argument, whereas an empty description passes every
    // test and is stored as "".
    if (isTitle && text.empty())
        throw ApiFailure{MissingArgument};
    if (text.find_first_of("<>\"'&\\;") != std::string::npos)
        throw ApiFailure{ForbiddenText};
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, fall
    // below 0x20 and get every non-ASCII title refused.
    for (unsigned char ch : text)
        if (ch < 0x20)
            throw ApiFailure{ForbiddenText};
    return text;
}

// ---- addresses ----

std::string fileUrl(MethodContext &c, const std::string &path)
{
    return c.host + "/files/" + path;
}

std::string audioUrl(MethodContext &c, const TrackRow &t)
{
    return fileUrl(c, "audio/" + t.audio);
}

// Lyrics mirror the audio path with another extension: "a/b.mp3" becomes "lyrics/a/b.lrc". With no
// dot at all, rfind gives npos, substr keeps the whole name and ".lrc" is appended.
std::string lyricUrl(MethodContext &c, const TrackRow &t)
{
    const auto dot = t.audio.rfind('.');
    return fileUrl(c, "lyrics/" + t.audio.substr(0, dot) + ".lrc");
}

// Album 42 gives "covers/42_s.jpg" when small and "covers/42.jpg" otherwise. The path is built
// from the id alone, without checking that an image exists.
std::string coverUrl(MethodContext &c, long long albumId, bool small)
{
    return fileUrl(c, "covers/" + std::to_string(albumId) + (small ? "_s.jpg" : ".jpg"));
}

// Minutes aren't folded into hours: 185 gives "03:05" and 3725 gives "62:05".
std::string durationText(int seconds)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", seconds / 60, seconds % 60);
    return buf;
}

// ---- records ----

void writeTrackFields(MethodContext &c, XmlAnswer &a, const TrackRow &t, bool details)
{
    // Only fields are written here; the caller opens and closes the surrounding element, so that
    // single-track and list answers can share this code.
    a.field("TrackID", t.id);
    a.field("TrackName", t.name);
    a.field("AlbumID", t.albumId);
    a.field("AlbumName", t.albumName);
    a.field("ArtistIDList", t.artistIds);
    a.field("ArtistNameList", t.artistNames);
    a.field("Duration", durationText(t.seconds));
    if (details) {
        a.field("Genre", t.genre);
        a.field("Lanaguage", t.language);
        a.field("ReleaseDate", t.releaseDate);
        a.field("LyricUrl", lyricUrl(c, t));
        a.field("SmallImageUrl", coverUrl(c, t.albumId, true));
    }
}

// Writes the short form of each track, side by side with no enclosing element, so an empty list
// adds nothing to the answer.
void writeTracks(MethodContext &c, XmlAnswer &a, const std::vector<TrackRow> &tracks)
{
    for (const auto &t : tracks) {
        a.begin("Track");
        writeTrackFields(c, a, t, false);
        a.end();
    }
}

// Unlike the track writer, this opens and closes its own element. Lists use the short form; the
// single-album method asks for the details.
void writeAlbum(MethodContext &c, XmlAnswer &a, const AlbumRow &al, bool details)
{
    a.begin("Album");
    a.field("AlbumID", al.id);
    a.field("AlbumName", al.name);
    a.field("ArtistIDList", al.artistIds);
    a.field("ArtistNameList", al.artistNames);
    a.field("SmallImageUrl", coverUrl(c, al.id, true));
    a.field("MiddleImageUrl", coverUrl(c, al.id, false));
    if (details) {
        a.field("ReleaseDate", al.releaseDate);
        a.field("Description", al.description);
    }
    a.end();
}

void writeArtist(MethodContext &c, XmlAnswer &a, const ArtistRow &ar, bool details)
{
    a.begin("Artist");
    a.field("ArtistID", ar.id);
    a.field("ArtistName", ar.name);
    a.field("EnglishName", ar.englishName);
    a.field("ImageUrl", fileUrl(c, "artists/" + std::to_string(ar.id) + ".jpg"));
    if (details)
        a.field("Description", ar.description);
    a.end();
}

// The paging element comes first and carries the number of hits as its last attribute:
// the client reads the total from the text after "total".
void writePaging(XmlAnswer &a, int perPage, int page, long long total)
{
    a.emptyElement("Paging", {{"per_page", std::to_string(perPage)},
                              {"page", std::to_string(page)},
                              {"total", std::to_string(total)}});
}

// ---- methods ----

void login(MethodContext &c, XmlAnswer &a)
{
    if (!c.query.has("u_name") || !c.query.has("u_pwd"))
        throw ApiFailure{MissingArgument};
    const std::string name = c.query.cp936("u_name");
    const std::string password = c.query.cp936("u_pwd");
    if (name.empty() || password.empty())
        throw ApiFailure{EmptyCredentials};
    // Runs before the password is looked at, so a refused attempt costs no password check. The
    // guard is optional, and without one attempts aren't limited here.
    if (c.signIns && !c.signIns->admit(name, c.peer))
        throw ApiFailure{TooManySignIns};
    const auto user = c.store.userByName(name);
    // A name without an account costs the same check, so the time of the answer does
    // not tell which names exist.
    const bool passwordOk =
        user ? c.store.checkPassword(user->id, password) : SignInGuard::checkWithoutAccount(password);
    // A wrong password and an unknown name give the same code. Past this point user is known to be
    // set, because the check without an account is expected to fail.
    if (!passwordOk)
        throw ApiFailure{NotFound};
    if (c.signIns)
        c.signIns->succeeded(name, c.peer);
    // Comes after the password check, so only someone who knows the password learns that the
    // account is disabled, and before createToken, so such an account gets no token.
    if (user->disabled)
        throw ApiFailure{UserDisabled};
    a.field("UserID", user->id);
    a.field("UserName", user->name);
    a.field("Token", c.store.createToken(user->id, c.tokenTtl));
}

void userInfo(MethodContext &c, XmlAnswer &a)
{
    const UserRow u = signedInUser(c);
    // The personal fields go only to the user's own session, shown by its token.
    const std::string token = c.query.text("st");
    // A missing or unknown token isn't an error here; it just leaves out the personal fields. The
    // comparison also fails when tokenUser has no value, since an empty optional never equals an
    // id.
    const bool own = !token.empty() && c.store.tokenUser(token) == u.id;
    a.begin("User");
    a.field("UserID", u.id);
    a.field("UserName", u.name);
    if (own) {
        a.field("UserSex", u.sex);
        a.field("UserBirthday", u.birthday);
        a.field("UserEmail", u.email);
        a.field("UserAddress", u.address);
    }
    a.field("UserImage", fileUrl(c, "users/" + std::to_string(u.id) + ".jpg"));
    a.end();
}

// Here "u_name" must hold the numeric user id, not a name as in the other user methods. An unknown
// token gives 10 before the id is judged; a non-numeric id or one that isn't the token's owner
// gives 99, and the token then stays in place.
void logout(MethodContext &c, XmlAnswer &a)
{
    const auto userId = toId(required(c, "u_name"));
    const std::string token = required(c, "st");
    const auto owner = c.store.tokenUser(token);
    if (!owner)
        throw ApiFailure{BadToken};
    if (!userId || *owner != *userId)
        throw ApiFailure{NotSignedIn};
    c.store.dropToken(token);
    a.field("UserID", *userId);
    a.field("Result", "ok");
}

void getTrack(MethodContext &c, XmlAnswer &a)
{
    const auto t = c.store.track(requiredId(c, "trackID"));
    if (!t)
        throw ApiFailure{NotFound};
    a.begin("Track");
    writeTrackFields(c, a, *t, true);
    a.end();
}

void getArtist(MethodContext &c, XmlAnswer &a)
{
    const auto ar = c.store.artist(requiredId(c, "artistID"));
    if (!ar)
        throw ApiFailure{NotFound};
    writeArtist(c, a, *ar, true);
}

void getAlbum(MethodContext &c, XmlAnswer &a)
{
    const auto al = c.store.album(requiredId(c, "albumID"));
    if (!al)
        throw ApiFailure{NotFound};
    writeAlbum(c, a, *al, true);
}

void hotAlbums(MethodContext &c, XmlAnswer &a)
{
    for (const auto &al : c.store.hotAlbums())
        writeAlbum(c, a, al, false);
}

void albumTracks(MethodContext &c, XmlAnswer &a)
{
    const long long id = requiredId(c, "albumID");
    // Tells an unknown album, which is an error, from a known album without tracks, which gives an
    // empty answer.
    if (!c.store.album(id))
        throw ApiFailure{NotFound};
    writeTracks(c, a, c.store.albumTracks(id));
}

void topicsPage(MethodContext &c, XmlAnswer &a)
{
    int perPage = 10, page = 1;
    paging(c, perPage, page);
    const auto p = c.store.topics(perPage, page);
    writePaging(a, perPage, page, p.total);
    for (const auto &t : p.rows) {
        a.begin("Topic");
        a.field("TopicID", t.id);
        a.field("Title", t.title);
        a.field("Description", t.description);
        a.field("ImageUrl", fileUrl(c, "topics/" + std::to_string(t.id) + ".jpg"));
        a.field("CreateDate", t.created);
        a.end();
    }
}

void topicTracks(MethodContext &c, XmlAnswer &a)
{
    const long long id = requiredId(c, "TopicID");
    if (!c.store.topic(id))
        throw ApiFailure{NotFound};
    writeTracks(c, a, c.store.topicTracks(id));
}

// The track id arrives as "ProductID" here and in the download method, not as "trackID".
void playUrl(MethodContext &c, XmlAnswer &a)
{
    const auto t = c.store.track(requiredId(c, "ProductID"));
    if (!t)
        throw ApiFailure{NotFound};
    a.begin("TrackUrl");
    a.field("TrackID", t->id);
    a.field("AuditionUrl", audioUrl(c, *t));
    a.end();
}

void downUrl(MethodContext &c, XmlAnswer &a)
{
    const auto t = c.store.track(requiredId(c, "ProductID"));
    if (!t)
        throw ApiFailure{NotFound};
    a.begin("Track");
    a.field("TrackID", t->id);
    // Download addresses carry the product's delivery data after a ";", which the
    // downloader cuts off.
    a.field("AuditionUrl", audioUrl(c, *t) + ";pid=" + std::to_string(t->id) + ";fmt=mp3");
    a.end();
}

void artistTracks(MethodContext &c, XmlAnswer &a)
{
    const long long id = requiredId(c, "artistID");
    int perPage = 20, page = 1;
    paging(c, perPage, page);
    if (!c.store.artist(id))
        throw ApiFailure{NotFound};
    const auto p = c.store.artistTracks(id, perPage, page);
    writePaging(a, perPage, page, p.total);
    writeTracks(c, a, p.rows);
}

void searchTracks(MethodContext &c, XmlAnswer &a)
{
    const std::string keyword = required(c, "keyword");
    int perPage = 20, page = 1;
    paging(c, perPage, page);
    // An empty keyword isn't an error: the store is skipped and a default page without rows is
    // answered. Leaving the parameter out altogether gives 125.
    const auto p = keyword.empty() ? Page<TrackRow>() : c.store.searchTracks(keyword, perPage, page);
    writePaging(a, perPage, page, p.total);
    writeTracks(c, a, p.rows);
}

void searchAlbums(MethodContext &c, XmlAnswer &a)
{
    const std::string keyword = required(c, "keyword");
    int perPage = 20, page = 1;
    paging(c, perPage, page);
    const auto p = keyword.empty() ? Page<AlbumRow>() : c.store.searchAlbums(keyword, perPage, page);
    writePaging(a, perPage, page, p.total);
    for (const auto &al : p.rows)
        writeAlbum(c, a, al, false);
}

void searchArtists(MethodContext &c, XmlAnswer &a)
{
    const std::string keyword = required(c, "keyword");
    int perPage = 20, page = 1;
    paging(c, perPage, page);
    const auto p = keyword.empty() ? Page<ArtistRow>() : c.store.searchArtists(keyword, perPage, page);
    writePaging(a, perPage, page, p.total);
    for (const auto &ar : p.rows)
        writeArtist(c, a, ar, false);
}

void playLists(MethodContext &c, XmlAnswer &a)
{
    const UserRow u = signedInUser(c);
    // The wrapper is written even when the user has no lists, so the answer then holds an empty
    // element.
    a.begin("PlayLists");
    for (const auto &pl : c.store.playLists(u.id)) {
        a.begin("PlayList");
        a.field("PlayListID", pl.id);
        a.field("PlayListTitle", pl.title);
        a.field("PlayListDesc", pl.description);
        a.field("PlayListCreateDate", pl.created);
        a.field("PlayListSize", pl.size);
        // A firstAlbumId of 0 means there is no cover to point at, and the field is written empty.
        a.field("PlayListSImage", pl.firstAlbumId ? coverUrl(c, pl.firstAlbumId, true) : std::string());
        a.end();
    }
    a.end();
}

void addPlayList(MethodContext &c, XmlAnswer &a)
{
    const UserRow u = tokenOwner(c, "tk");
    const std::string title = listText(c, "PlayListTitle", true);
    const std::string desc = listText(c, "PlayListDesc", false);
    a.field("PlayListID", c.store.addPlayList(u.id, title, desc));
}

void delPlayList(MethodContext &c, XmlAnswer &a)
{
    const UserRow u = tokenOwner(c, "tk");
    const PlayListRow pl = ownedPlayList(c, u);
    c.store.deletePlayList(pl.id);
    a.field("PlayListID", pl.id);
}

// Replaces title and description together; both must be sent, even if only one changes. Ownership
// and both texts are checked before the store is touched, so a refused text leaves the list as it
// was.
void modifyPlayList(MethodContext &c, XmlAnswer &a)
{
    const UserRow u = tokenOwner(c, "tk");
    const PlayListRow pl = ownedPlayList(c, u);
    const std::string title = listText(c, "PlayListTitle", true);
    const std::string desc = listText(c, "PlayListDesc", false);
    c.store.modifyPlayList(pl.id, title, desc);
    a.field("PlayListID", pl.id);
}

void playListTracks(MethodContext &c, XmlAnswer &a)
{
    const UserRow u = signedInUser(c);
    const PlayListRow pl = ownedPlayList(c, u);
    writeTracks(c, a, c.store.playListTracks(pl.id));
}

// Returns the ids unchanged, duplicates included, or throws at the first one without a track. It
// makes one store lookup per id.
std::vector<long long> existingTracks(MethodContext &c, const std::vector<long long> &ids)
{
    for (long long id : ids)
        if (!c.store.track(id))
            throw ApiFailure{NotFound};
    return ids;
}

void addPlayListTracks(MethodContext &c, XmlAnswer &a)
{
    const UserRow u = tokenOwner(c, "tk");
    const PlayListRow pl = ownedPlayList(c, u);
    // The whole list is checked before anything is added, so one unknown id means that none of the
    // others go in either.
    const auto ids = existingTracks(c, requiredIdList(c, "song_ids"));
    c.store.addPlayListTracks(pl.id, ids);
    a.field("PlayListID", pl.id);
    // Read again from the store because pl was fetched before the change and still holds the old
    // size.
    a.field("PlayListSize", c.store.playList(pl.id)->size);
}

void delPlayListTracks(MethodContext &c, XmlAnswer &a)
{
    const UserRow u = tokenOwner(c, "tk");
    const PlayListRow pl = ownedPlayList(c, u);
    // Ids are parsed but not looked up, so tracks that have since left the catalogue can still be
    // named for removal.
    c.store.removePlayListTracks(pl.id, requiredIdList(c, "song_ids"));
    a.field("PlayListID", pl.id);
    a.field("PlayListSize", c.store.playList(pl.id)->size);
}

void collectedAlbums(MethodContext &c, XmlAnswer &a)
{
    const UserRow u = signedInUser(c);
    a.begin("UserAlbums");
    for (const auto &al : c.store.collectedAlbums(u.id))
        writeAlbum(c, a, al, false);
    a.end();
}

void addCollected(MethodContext &c, XmlAnswer &a)
{
    const UserRow u = tokenOwner(c, "tk");
    const auto ids = requiredIdList(c, "album_ids");
    // Checked in a separate pass before the store call, so an unknown album id stops the request
    // with nothing collected.
    for (long long id : ids)
        if (!c.store.album(id))
            throw ApiFailure{NotFound};
    c.store.addCollectedAlbums(u.id, ids);
    a.field("Result", "ok");
}

void delCollected(MethodContext &c, XmlAnswer &a)
{
    const UserRow u = tokenOwner(c, "tk");
    c.store.removeCollectedAlbums(u.id, requiredIdList(c, "album_ids"));
    a.field("Result", "ok");
}

// Builds a handler for one named chart, letting several table entries share this code. The lambda
// keeps only the pointer, so the name must outlive the table; the string literals passed below do.
// An empty or non-numeric area gives 1, as does a chart the store doesn't return.
Handler chartOf(const char *chart)
{
    return [chart](MethodContext &c, XmlAnswer &a) {
        const std::string area = required(c, "areaID");
        const auto areaId = toId(area);
        if (!areaId)
            throw ApiFailure{NotFound};
        const auto tracks = c.store.chart(chart, *areaId);
        if (!tracks)
            throw ApiFailure{NotFound};
        writeTracks(c, a, *tracks);
    };
}

void newHotTen(MethodContext &c, XmlAnswer &a)
{
    // Takes no parameters and reads a fixed chart with area 0. Unlike the area charts, a chart the
    // store doesn't have gives an empty answer instead of an error.
    writeTracks(c, a, c.store.chart("newhot10", 0).value_or(std::vector<TrackRow>()));
}

// Maps method names to handlers. Names are matched exactly, case and spelling included, so a
// request must use them just as written here. The table is built on the first call, which C++
// makes thread-safe for a local static, and is only read afterwards.
const std::unordered_map<std::string, Handler> &methods()
{
    static const std::unordered_map<std::string, Handler> table{
        {"Lyrano.User.Login", login},
        {"Lyrano.User.GetUserInfo", userInfo},
        {"Lyrano.User.Logout", logout},
        {"Lyrano.Track.GetTrack", getTrack},
        {"Lyrano.Artist.GetArtist", getArtist},
        {"Lyrano.Album.GetAlbum", getAlbum},
        {"Lyrano.Album.GetHotAlbum", hotAlbums},
        {"Lyrano.Track.GetByAlbumID", albumTracks},
        {"Lyrano.Topic.GetTopicForPaging", topicsPage},
        {"Lyrano.Topic.GetByTopicID", topicTracks},
        {"Lyrano.Track.GetTrackPlayUrl", playUrl},
        {"Lyrano.Track.GetTrackDownUrl", downUrl},
        {"Lyrano.Track.GetByArtistID", artistTracks},
        {"Lyrano.Search.SearchArtist", searchArtists},
        {"Lyrano.Search.SearchAlbum", searchAlbums},
        {"Lyrano.Search.SearchTrack", searchTracks},
        {"Lyrano.User.GetPalyList", playLists},
        {"Lyrano.User.AddPlayList", addPlayList},
        {"Lyrano.User.DelPlayList", delPlayList},
        {"Lyrano.User.GetPlayListTracks", playListTracks},
        {"Lyrano.User.ModifyPlayList", modifyPlayList},
        {"Lyrano.User.AddPlayListTracks", addPlayListTracks},
        {"Lyrano.User.DelPlayListTracks", delPlayListTracks},
        {"Lyrano.User.GetCollectedAlbums", collectedAlbums},
        {"Lyrano.User.AddCollectedAlbum", addCollected},
        {"Lyrano.User.DelCollectedAlbum", delCollected},
        {"Lyrano.Area.GetHotTrack", chartOf("hot")},
        {"Lyrano.Area.GetRaiseTrack", chartOf("raise")},
        {"Lyrano.Area.GetHotDownload", chartOf("download")},
        {"Lyrano.Area.GetNewHotTrack", chartOf("newhot")},
        {"Lyrano.Track.GetNewHotTrack", newHotTen},
    };
    return table;
}

} // namespace

bool isKnownMethod(const std::string &method)
{
    return methods().count(method) > 0;
}

bool isCacheableMethod(const std::string &method)
{
    // The user methods are left out: their answers turn on whether a sign-in is still
    // live, which changes with the clock and not only with the data.
    static const std::unordered_map<std::string, bool> cacheable{
        {"Lyrano.Track.GetTrack", true},        {"Lyrano.Artist.GetArtist", true},
        {"Lyrano.Album.GetAlbum", true},        {"Lyrano.Album.GetHotAlbum", true},
        {"Lyrano.Track.GetByAlbumID", true},    {"Lyrano.Topic.GetTopicForPaging", true},
        {"Lyrano.Topic.GetByTopicID", true},    {"Lyrano.Track.GetTrackPlayUrl", true},
        {"Lyrano.Track.GetTrackDownUrl", true}, {"Lyrano.Track.GetByArtistID", true},
        {"Lyrano.Search.SearchArtist", true},   {"Lyrano.Search.SearchAlbum", true},
        {"Lyrano.Search.SearchTrack", true},    {"Lyrano.Area.GetHotTrack", true},
        {"Lyrano.Area.GetRaiseTrack", true},    {"Lyrano.Area.GetHotDownload", true},
        {"Lyrano.Area.GetNewHotTrack", true},   {"Lyrano.Track.GetNewHotTrack", true},
    };
    // Only the presence of the key counts, so an entry set to false would still be cacheable. A
    // method absent from the list isn't cached, which makes that the default for a new one;
    // methods that change data must stay out.
    return cacheable.count(method) > 0;
}

// Unknown methods are answered with 112 without running anything. A failure thrown halfway
// discards the partly written answer, so handlers may throw after writing fields, though store
// changes already made aren't undone here. Exceptions other than ApiFailure pass on to the caller.
std::string answerMethod(MethodContext &ctx)
{
    const std::string &method = ctx.query.method();
    const auto it = methods().find(method);
    if (it == methods().end())
        return errorAnswer(UnknownMethod);
    try {
        XmlAnswer answer;
        it->second(ctx, answer);
        return answer.finish();
    } catch (const ApiFailure &f) {
        // Sign-out answers its errors with the error element as the document element.
        if (method == "Lyrano.User.Logout")
            return errorDocument(f.code);
        return errorAnswer(f.code);
    }
}

} // namespace catalogue
