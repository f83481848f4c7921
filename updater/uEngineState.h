#pragma once
// The values the updater's engine keeps from its start to its end, shared by the version
// check, the downloads and the installation.
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>

// One update-service address and whether it was tried already.
struct TwsUrl {
    QString Address;
    bool Used = false;
};

// One pending row of the update work list, as the local manifest holds it.
struct TUpdateItem {
    QString Name;
    QString Ver;
    QString Type;
    QString Priority;
    QString Path;
    QString DownState;
    QString InstallState;
    QString DestFolder;
    QString FileSize;
    // The package as the signed release names it: its exact size in bytes and its SHA-256
    // (hex); the installation accepts only the package that matches both.
    QString Size;
    QString SHA256;
    // The mode of a single file the row creates (octal, such as "755"); a file it replaces
    // keeps its own.
    QString Mode;
};

// What the version check decided (the meaning of each state is in Dispatch).
enum class TUpdateDecision {
    UpToDate = 0,
    InstallerDownloaded = 1,
    MandatoryInstaller = 2,
    OptionalInstaller = 3,
    ComponentsDownloaded = 4,
    MandatoryComponents = 5,
    OptionalComponents = 6,
};

// What the alert that is showing leads to when it closes.
enum class TAlertAction {
    LogAndEnd = 1,            // log the failure and end
    LogAndReturnToClient = 2, // log, bring the client back when it started us, and end
    Nothing = 3,
};

struct TUpdateEngineState {
    // Command line
    bool StartedByClient = false;
    bool ShowInfo = false;

    bool Installing = false;
    bool QuitAllowed = false;
    TAlertAction AlertAction = TAlertAction::Nothing;
    std::atomic<bool> TimedOut{false};
    int ServiceTimeOut = 5000;

    // From lib/libver.ini and UpdateFile/ProductVer.xml
    QString ProductName;
    QString ClientProgram;
    QString ProductVer;
    QString UpdateVer;
    QString UpdateMSI;
    QString UpdateFileVer = QStringLiteral("0");

    // The decision and the work it leaves for the downloads and the installation
    TUpdateDecision Decision = TUpdateDecision::UpToDate;
    QList<TUpdateItem> UpdateItem;
    TUpdateItem InstallerEntry;
    qint64 DownloadTotal = 0; // kilobytes still to download

    QList<TwsUrl> ServiceUrls;
    QString ServiceAddress; // the address in use, empty until one is chosen

    // Sets the two command-line flags from the program's arguments (without the program name).
    void ReadCommandLine(const QStringList &arguments);
};

// The service address list from the answer of GetAllUrl: entries separated by ";", the last
// one possibly without it; all unmarked.
QList<TwsUrl> ParseServiceUrls(const QString &answer);

// Reads the five Product keys of lib/libver.ini and the UpdateFileVer of
// UpdateFile/ProductVer.xml ("0" without that file). False when libver.ini is missing or
// unreadable or names no product, and when the local manifest exists but cannot be read.
bool ReadProductIdentity(const QString &programFolder, TUpdateEngineState &state);
