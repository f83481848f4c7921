#pragma once
// Declarations of the operator-side web service for shared works, file collection and
// versions. The client carries them and registers them at start; it never calls the
// service, so no transport is attached.
#include <QList>
#include <QString>
#include <QVariant>

namespace ClientService1 {

// Operator-specific namespaces of the service.
inline const QString InterfaceNamespace = QStringLiteral("urn:ClientService");
inline const QString ExceptionNamespace = QStringLiteral("urn:ClientService.exceptions");
inline const QString ServiceNamespace = QStringLiteral("urn:ClientService.service");

struct BusinessException {
    QVariant cause;
    QString message_; // "message" on the wire
};

struct DownloadInfo {
    QString clientKey;
    QString filePath;
};

struct NotCollectFile {
    QString filePath;
    QString imitateCode;
};

struct OpusInfo {
    QString categoryName;
    QString clientKey;
    int commentCount = 0;
    int favoriteCount = 0;
    int fileLength = 0;
    int fileSize = 0;
    QString fileType;
    QString mood;
    QString publishTime;
    int resourceId = 0;
    QString resourceName;
    int scoreCount = 0;
    QString userName;
    int viewCount = 0;
};

struct VersionInfo {
    QString description;
    QString id;
    QString status;
    QString url;
};

using ArrayOf_tns4_DownloadInfo = QList<DownloadInfo>;
using ArrayOf_tns5_NotCollectFile = QList<NotCollectFile>;

class ClientService {
public:
    virtual ~ClientService() = default;
    virtual bool doc2XmlFile(QVariant &document, const QString &filename) = 0;
    virtual bool settingOpusState(const QString &clientKey, int state) = 0;
    virtual bool auditingOpus(const QString &clientKey, const QString &ftpPath) = 0;
    virtual QString getContentDetailInfo(int resourceType, const QString &resourceIdList) = 0;
    virtual bool string2XmlFile(const QString &str, const QString &filename) = 0;
    virtual QString getFileUrl(const QString &fileCode) = 0;
    virtual bool setFileUrl(const QString &fileCode, const QString &host) = 0;
    virtual int sendGrade(const QString &clientkey, int contentId, int grade) = 0;
    virtual QString testRelease() = 0;
    virtual QString recWebExport(const QString &clientkey, const QString &resourceType,
                                 const QString &resourceId, const QString &userId, const QString &id,
                                 const QString &name_, const QString &fileSize, const QString &lengthTime,
                                 const QString &mood, const QString &exportFtp) = 0;
    virtual QString getCommendContentList(int ContentType, const QString &clientkey) = 0;
    virtual QString getContentDownUrl(int ContentType, int ContentID) = 0;
    virtual bool fileErrorLog(int fileId, const QString &url, const QString &sort) = 0;
    virtual QString getUpoadURL(const QString &flag) = 0;
    virtual QString getCLogUpoadURL(const QString &flag) = 0;
    virtual ArrayOf_tns4_DownloadInfo getNotAuditingFileList() = 0;
    virtual ArrayOf_tns5_NotCollectFile getNotCollectFileList() = 0;
    virtual bool settingCollectState(const QString &imitateCode, const QString &ftpPath, int fileState) = 0;
    virtual OpusInfo getOpusInfo(const QString &clientKey) = 0;
    virtual void updateAccessCount(int resourceId) = 0;
    virtual QString getClientIP() = 0;
    virtual VersionInfo getVersion(const QString &programID, const QString &verID) = 0;
};

// One entry of the registration table, in the order the entries are registered.
struct Registration {
    enum Kind { Interface, SoapAction, ParamName, ExceptionType, Type, ArrayType };
    Kind kind;
    QString typeName;     // C++ name of what is registered
    QString xmlName;      // its name on the wire
    QString nameSpace;    // namespace it is registered in
    QString externalName; // renamed member or parameter ("name_" -> "name"), when any
    QString memberName;
    QString encoding; // for the interface
};

// The registrations, made once when first asked for; the table is the only effect.
const QList<Registration> &Registrations();

// The operations of ClientService in declaration order, for the registry.
QStringList OperationNames();

} // namespace ClientService1
