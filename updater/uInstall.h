#pragma once
// Installing downloaded packages into the program folder: the backup of everything that will
// be replaced into UpdateFile/lastlib.rar (a ZIP archive), the packages themselves, the
// installed versions in lib/libver.ini and the local manifest, and the rollback.
//
// A journal, UpdateFile/Install.journal, is on the disk from the moment the backup is complete
// until the installation has either succeeded or been rolled back. It lists the files and
// folders the installation creates (the backup cannot bring back their absence). An updater
// that finds it at its start was killed in the middle of an installation: it restores the
// backup before it does anything else.
#include "updater/uEngineState.h"

#include <QString>
#include <functional>

namespace InstallFiles {
QString Journal(const QString &programFolder);
QString BackupArchive(const QString &programFolder);
QString BackupFolder(const QString &programFolder);
} // namespace InstallFiles

// What the installation shows and records as it goes; every hook may be left empty.
struct TInstallHooks {
    std::function<void(const QString &)> info;     // the window's info line
    std::function<void(const QString &)> label;    // the progress label
    std::function<void(int)> progress;             // the progress bar, 0 to 100
    std::function<void(const QString &)> log;      // the exception log
    std::function<void(const QString &)> trayHint; // the tray icon's hint
    // An alert with the install-failure picture: header, text.
    std::function<void(const QString &, const QString &)> alert;
    // Whether a downloaded file is the publisher's (its signature checks out).
    std::function<bool(const QString &)> authentic;
};

enum class TInstallOutcome {
    NotReady,     // a row still waits for its download: nothing was done
    BackupFailed, // the backup could not be made: nothing was changed
    Installed,
    // A package was refused before anything was installed, or a row failed and the backup was
    // restored; both manifests and the downloaded packages are deleted.
    RolledBack,
};

// The texts of the installation's failure alerts.
namespace InstallTexts {
inline const QString Failed =
    QStringLiteral("自动更新程序出错，为了确保客户端能正常运行，建议重新安装客户端。");
inline const QString DiskFullBackup = QStringLiteral("您的磁盘空间不足，自动更新备份文件时出错。");
inline const QString DiskFullInstall = QStringLiteral("您的磁盘空间不足，自动更新安装文件时出错。");
} // namespace InstallTexts

// Installs the work list of `state` (rows with InstallState "0") into the program folder.
// `diskFull` tells whether a failure was the disk's (or the file size limit's): the backup's
// for BackupFailed, which then deletes the downloads and the manifests too, an installing
// step's for RolledBack.
TInstallOutcome InstallPackages(const QString &programFolder, TUpdateEngineState &state,
                                const TInstallHooks &hooks, bool *diskFull = nullptr);

// Whether an installation was interrupted (its journal is there).
bool InstallInterrupted(const QString &programFolder);

// Puts the program folder back as it was before an interrupted installation: removes what it
// created, unpacks the backup, deletes both manifests and the journal. True when nothing was
// interrupted or the folder was restored; false (the journal stays, so the next start tries
// again) with a reason in `why`.
bool RecoverInterruptedInstall(const QString &programFolder, QString *why = nullptr);
