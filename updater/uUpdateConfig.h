#pragma once
// The updater's settings file lib/UpdateConfig.xml (GB2312): the program icon, whether to
// ask about new versions, the service time-out and the proxy for the download library.
// Every routine takes the program folder (with or without a trailing "/").
#include <QString>

namespace UpdateConfig {

constexpr int DefaultServiceTimeOut = 5000;

QString Path(const QString &programFolder);

// The program icon file named by Resource/Icon (Path) and its "APPICON" child (File);
// empty when the file, an element or the icon file itself is missing.
QString AppIconFile(const QString &programFolder);

} // namespace UpdateConfig

struct TProxySetting {
    QString Type; // "0" none, "1" SOCKS5, "2" HTTP, or empty
    QString Host;
    QString Port; // as typed
    QString User;
    QString Password; // plain text in memory only
};

// CheckNewVersion below the document element; 1 when missing or not a number.
int ReadCheckNewVersion(const QString &programFolder);

// WSTimeOut in milliseconds into `serviceTimeOut` (5000 when missing or not a number);
// true when the value was read from the file.
bool ReadTimeOut(const QString &programFolder, int &serviceTimeOut);

// False when the file is missing, does not parse or has no ProxySet below its document
// element; otherwise the five values, and true exactly when a type is stored.
bool ReadProxy(const QString &programFolder, TProxySetting &proxy);

// Type "0" empties the stored proxy (the file must exist); any other type stores the five
// values, creating the file when missing. The password is stored protected for this user.
bool SaveProxy(const QString &programFolder, const TProxySetting &proxy);

// The port as the download library takes it: an empty or unreadable port is 0.
int ProxyPortNumber(const QString &port);

// Fetches the test address through the proxy (type 0 none, 1 SOCKS5, 2 HTTP) and, when that
// fails, the fallback address; true when either answered. An empty host fails at once.
bool TestProxy(int type, const QString &host, int port, const QString &user, const QString &password,
               const QString &testAddress, const QString &fallbackAddress);

// The namespace URI of the update service's operation: an installation setting
// ([update] ServiceNamespace in Install.ini), the built-in one when it is not set.
QString ServiceNamespace(const QString &programFolder);

// The fixed public address of the proxy test's second request: an installation setting.
QString ProxyTestFallbackAddress(const QString &programFolder);
