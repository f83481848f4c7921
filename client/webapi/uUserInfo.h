#pragma once
// The one signed-in user of the process, the holder of the user's collections and of the
// catalogue lists and the search list.
#include "client/webapi/uHotAlbumn.h"
#include "client/webapi/uHotSongs.h"
#include "client/webapi/uPalyList.h"
#include "client/webapi/uSearchMusic.h"

class TUserInfo {
public:
    TUserAlbums Albums;
    TUserPlayLists PlayLists;
    TTopicList Topics;
    THotAlbumList HotAlbums;
    THotSongList HotSongs;
    TSearchMusicList SearchResults;
    TSearchMusic SearchItem;

    QString Token;
    QString UserAddress;
    QString UserBirthday;
    QString UserEmail;
    QString UserID;
    QString UserImage; // the picture address, then the local file once downloaded
    QString UserName;
    QString UserSex;
    std::atomic<bool> LoggedIn{false};

    // Signs in and fetches the user's data and picture. 0 on success; the collections are
    // emptied then, and loaders of the previous session fill them no more.
    int Login(const QString &userName, const QString &password);
    // Signs out; on success clears the user and, with the collections, discards what loaders
    // of this session still bring. A failed sign-out keeps the user signed in.
    int Logout(const QString &userID, const QString &token);
    // Empties the user's collections and texts; the catalogue lists and search stay.
    void Clear();

    // Collecting an album ("收藏专辑"): refused when already collected; otherwise adds it
    // on the server and, on success, appends it with its details to Albums.
    struct CollectOutcome {
        enum class Kind { AlreadyCollected, Failed, Collected } kind;
        int code = 0;
        QString message; // what the window shows; empty when collected
    };
    CollectOutcome CollectAlbum(const QString &albumID, const QString &albumName);
};

// The process-wide signed-in user.
TUserInfo &UserInfo();
// Replaces it with a fresh one (tests).
void ResetUserInfo();

// The local file a picture address is fetched to: TempFolder + its last path segment.
// Empty when the address has no usable file name ("", ".", "..").
QString PictureFileFor(const QString &address);
// Fetches a picture into its local file. True when the file holds at least one byte;
// otherwise no file is left behind.
bool FetchPicture(const QString &address, const QString &localPath);
