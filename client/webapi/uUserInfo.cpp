/*
 * Holds the process's one user object and carries out sign-in, sign-out and the collecting of
 * albums against the service. Login gathers two answers and the picture in a scratch object and
 * copies the texts over only when the result is 0, so a half-read answer never reaches the live
 * user. Usage events are reported after the state has changed, because the reporter reads LoggedIn
 * and UserID from this same object.
 */
#include "client/webapi/uUserInfo.h"

#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uStatistics.h"
#include "platform/Encoding.h"

#include <QFile>

namespace {

std::unique_ptr<TUserInfo> &instance()
{
    static std::unique_ptr<TUserInfo> user = std::make_unique<TUserInfo>();
    return user;
}

constexpr qint64 MaxPictureBytes = 8 * 1024 * 1024;

} // namespace

TUserInfo &UserInfo()
{
    return *instance();
}

void ResetUserInfo()
{
    // Destroys the old object, so references obtained from UserInfo before this call dangle.
    instance() = std::make_unique<TUserInfo>();
}

QString PictureFileFor(const QString &address)
{
    // A name from outside is reduced to its last segment and never climbs out of temp/.
    QString name = address.trimmed();
    // With a/b\face.png the last slash is at 1 and the backslash at 3, so mid(4) gives face.png.
    // Without either separator both searches give -1 and mid(0) keeps the whole name.
    name = name.mid(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return TempFolder() + name;
}

bool FetchPicture(const QString &address, const QString &localPath)
{
    // Removed first so that an earlier picture is gone even when opening the file fails.
    QFile::remove(localPath);
    QFile file(localPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    HttpOptions opts = HttpDefaults();
    opts.maxBytes = MaxPictureBytes;
    const HttpResult r = HttpGet(Encoding::toCp936(address), file, opts);
    file.close();
    if (r.ok() && file.size() > 0)
        return true;
    QFile::remove(localPath);
    return false;
}

int TUserInfo::Login(const QString &userName, const QString &password)
{
    const TSystemConfig &sys = ClientConfig().System;
    const ApiResponse signIn =
        ApiRequest(sys.url, sys.login, {ApiValue::Raw(password), ApiValue::Raw(userName)});
    if (signIn.status == ApiResponse::Status::Empty || signIn.isMalformed())
        return signIn.result();
    const Xml::Node root = signIn.root();
    if (!root.firstChild("UserID")) {
        // A sign-in answer without an identifier and without an error code is no sign-in.
        const int code = signIn.result();
        return code != 0 ? code : ApiMalformed;
    }

    TUserInfo read;
    read.UserID = root.childText("UserID");
    read.UserName = root.childText("UserName");
    read.Token = root.childText("Token");

    // The token comes along so the service answers the personal fields (it gives them
    // only to the user's own session); a service that does not know it ignores it.
    const ApiResponse data =
        ApiFetch(Encoding::toCp936(sys.url + sys.userInfo) + ApiValue::Raw(read.UserName).bytes() +
                 "&st=" + ApiValue::Raw(read.Token).bytes());
    if (data.status == ApiResponse::Status::Empty || data.isMalformed())
        return data.result();
    if (const Xml::Node user = data.root().firstChild("User")) {
        ReadFields(user, {{"UserSex", &read.UserSex},
                          {"UserBirthday", &read.UserBirthday},
                          {"UserEmail", &read.UserEmail},
                          {"UserAddress", &read.UserAddress},
                          {"UserImage", &read.UserImage}});
    }
    // If the download fails, UserImage keeps the address and the sign-in still goes on.
    if (!read.UserImage.trimmed().isEmpty()) {
        const QString local = PictureFileFor(read.UserImage);
        if (!local.isEmpty() && FetchPicture(read.UserImage, local))
            read.UserImage = local;
    }

    int result = data.result();
    // Success needs all three identifying texts even when the service reports 0: an empty Token,
    // for example, turns the result into ApiMalformed.
    if (result == 0 && (read.UserID.isEmpty() || read.UserName.isEmpty() || read.Token.isEmpty()))
        result = ApiMalformed;
    if (result == 0) {
        // Copied one by one: the atomic LoggedIn makes TUserInfo unassignable, and the catalogue
        // lists and the search must stay as they are.
        Token = read.Token;
        UserAddress = read.UserAddress;
        UserBirthday = read.UserBirthday;
        UserEmail = read.UserEmail;
        UserID = read.UserID;
        UserImage = read.UserImage;
        UserName = read.UserName;
        UserSex = read.UserSex;
        // A new session: whatever a loader of the previous one still brings is dropped.
        Albums.Reset();
        PlayLists.Reset();
        LoggedIn = true;
    } else {
        LoggedIn = false;
        Clear();
    }
    // Comes after the state is settled, so the event carries the new UserID on success and an
    // empty user on failure.
    ReportStatistics(QStringLiteral("01"), QStringLiteral("09"), QStringLiteral("021"));
    return result;
}

int TUserInfo::Logout(const QString &userID, const QString &token)
{
    const TSystemConfig &sys = ClientConfig().System;
    ApiCallOptions opts;
    opts.errDocument = true;
    const ApiResponse r =
        ApiRequest(sys.url, sys.logout, {ApiValue::Raw(userID), ApiValue::Raw(token)}, opts);
    if (r.status != ApiResponse::Status::Data)
        return r.result();
    LoggedIn = false;
    // userID and token may refer to the very members cleared here; the request that needs them is
    // already done.
    Clear();
    ReportStatistics(QStringLiteral("01"), QStringLiteral("09"), QStringLiteral("022"));
    return 0;
}

// LoggedIn is left alone; Login and Logout set it to false themselves before calling this.
void TUserInfo::Clear()
{
    Albums.Reset();
    PlayLists.Reset();
    Token.clear();
    UserAddress.clear();
    UserBirthday.clear();
    UserEmail.clear();
    UserID.clear();
    UserImage.clear();
    UserName.clear();
    UserSex.clear();
}

TUserInfo::CollectOutcome TUserInfo::CollectAlbum(const QString &albumID, const QString &albumName)
{
    using Kind = CollectOutcome::Kind;
    if (Albums.Find(albumID))
        return {Kind::AlreadyCollected, 0, QStringLiteral("该专辑已经被收藏。")};
    const int code = Albums.Add(albumID, Token);
    if (code != 0)
        return {Kind::Failed, code, ApiError(code)};
    auto album = std::make_unique<TCollectAlbum>();
    album->AlbumID = albumID;
    album->AlbumName = albumName;
    album->LoadDetails(albumID);
    std::vector<std::unique_ptr<TCollectAlbum>> one;
    one.push_back(std::move(album));
    // Appended only after the server has accepted the album and LoadDetails has run, so a refused
    // album never enters the list here.
    Albums.Append(std::move(one));
    return {Kind::Collected, 0, {}};
}
