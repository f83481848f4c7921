#pragma once
// The downloads and the installation a decision hands on: the full installer or the pending
// component packages, one after the other through the download library, each with its
// signature; the setup question; ending the client; running the installer; installing.
#include "updater/uDllCommon.h"
#include "updater/uVersionCheck.h"

#include <QObject>
#include <functional>

class TPackageWorkEngine : public QObject, public TPackageWork {
    Q_OBJECT
public:
    // An installer that was started this often for the same file without replacing the
    // installation is not started again: it is reported.
    static constexpr int MaxInstallerRuns = 3;

    explicit TPackageWorkEngine(TfrmLoadVerXML &engine);

    void EndClient() override;
    void RunInstaller(const QString &path) override;
    void StartInstallerDownload() override;
    bool StartDownloads() override;
    // As the decision step calls it: a backup that fails raises, for its failure alert.
    void Install() override;

    // The message handlers (wParam and lParam of the download library's messages).
    void DownloadFinished(qint64 taskId);
    void DownloadFailed(qint64 code);
    void DownloadProgress(qint64 bytes, qint64 taskId);

    // The setup question; true for its first button. Tests replace it.
    std::function<bool(bool clientRunning)> AskSetup;
    // Starts a verified installer; false when it could not be started. Tests replace it.
    std::function<bool(const QString &)> StartInstaller;

    // Download bookkeeping.
    int PendingCount = 0;
    int StartedCount = 0;
    int CurrentRow = -1;
    qint64 DoneKB = 0;
    int LastPercent = 0;
    QList<TDownloadTask> Tasks;

Q_SIGNALS:
    // The installation ended (true: installed).
    void installEnded(bool installed);

private:
    bool startRow(int row);
    bool enqueue(const QString &url, const QString &localPath, qint32 &taskId);
    QString localFileOf(const QString &url, const QString &fallbackName) const;
    bool recordDownloaded(const QString &name, const QString &localPath);
    void writeFailure();
    void failDownload(const QString &text, bool deleteManifest);
    void installerFinished(const QString &localPath);
    void componentFinished(const QString &localPath);
    bool install(bool fromDecision);
    void restoreWindow();
    bool authentic(const QString &file) const;

    TfrmLoadVerXML &m_engine;
    qint32 m_packageTask = 0;
    qint32 m_signatureTask = 0;
    // The downloads were given up after a failure: a task that still finishes is removed.
    bool m_abandoned = false;
    QString m_localPath;
};
