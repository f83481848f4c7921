/*
 * Describes a web service as plain data: one table tells which types, parameters and namespaces go
 * by which wire name, and one list gives the operation names. Both are only returned to the
 * caller; nothing here contacts the service or changes other state. The quoted names have to be
 * kept in step with the header by hand, since the compiler does not link a string to the member it
 * stands for.
 */
#include "ClientService1.h"

#include <QStringList>

namespace ClientService1 {

const QList<Registration> &Registrations()
{
    // Built on the first call and kept until exit, so the returned reference stays valid between
    // calls. Each row fills Registration by position: the recWebExport row maps "name" on the wire
    // to the C++ parameter name_, and {} leaves a field that does not apply empty.
    static const QList<Registration> table = {
        {Registration::Interface, QStringLiteral("ClientService"), QStringLiteral("ClientService"),
         InterfaceNamespace, {}, {}, QStringLiteral("UTF-8")},
        {Registration::SoapAction, QStringLiteral("ClientService"), QString(), InterfaceNamespace, {}, {}, {}},
        {Registration::ParamName, QStringLiteral("recWebExport"), QString(), InterfaceNamespace,
         QStringLiteral("name"), QStringLiteral("name_"), {}},
        {Registration::ExceptionType, QStringLiteral("BusinessException"), QStringLiteral("BusinessException"),
         ExceptionNamespace, QStringLiteral("message"), QStringLiteral("message_"), {}},
        {Registration::Type, QStringLiteral("DownloadInfo"), QStringLiteral("urn:DownloadInfo"), QString(), {}, {}, {}},
        {Registration::ArrayType, QStringLiteral("ArrayOf_tns4_DownloadInfo"),
         QStringLiteral("ArrayOf_tns4_DownloadInfo"), ServiceNamespace, {}, {}, {}},
        {Registration::ArrayType, QStringLiteral("ArrayOf_tns5_NotCollectFile"),
         QStringLiteral("ArrayOf_tns5_NotCollectFile"), ServiceNamespace, {}, {}, {}},
        {Registration::Type, QStringLiteral("NotCollectFile"), QStringLiteral("urn:NotCollectFile"), QString(), {}, {}, {}},
        {Registration::Type, QStringLiteral("OpusInfo"), QStringLiteral("urn:OpusInfo"), QString(), {}, {}, {}},
        {Registration::Type, QStringLiteral("VersionInfo"), QStringLiteral("urn:VersionInfo"), QString(), {}, {}, {}},
    };
    return table;
}

QStringList OperationNames()
{
    // The order follows ClientService, so a method added there needs its name at the same place
    // here. Spellings such as getUpoadURL match the declared methods.
    return {QStringLiteral("doc2XmlFile"),          QStringLiteral("settingOpusState"),
            QStringLiteral("auditingOpus"),         QStringLiteral("getContentDetailInfo"),
            QStringLiteral("string2XmlFile"),       QStringLiteral("getFileUrl"),
            QStringLiteral("setFileUrl"),           QStringLiteral("sendGrade"),
            QStringLiteral("testRelease"),          QStringLiteral("recWebExport"),
            QStringLiteral("getCommendContentList"), QStringLiteral("getContentDownUrl"),
            QStringLiteral("fileErrorLog"),         QStringLiteral("getUpoadURL"),
            QStringLiteral("getCLogUpoadURL"),      QStringLiteral("getNotAuditingFileList"),
            QStringLiteral("getNotCollectFileList"), QStringLiteral("settingCollectState"),
            QStringLiteral("getOpusInfo"),          QStringLiteral("updateAccessCount"),
            QStringLiteral("getClientIP"),          QStringLiteral("getVersion")};
}

} // namespace ClientService1
