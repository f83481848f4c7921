#pragma once
// The version check as the engine runs it: the conversation with the update service, the
// merge of its manifest, the decision, and the dispatch of the decision to the downloads and
// the installation.
#include "updater/uLoadVerXML.h"

#include <functional>

// What a decision hands on: ending the client, the downloads and the installation.
class TPackageWork {
public:
    virtual ~TPackageWork() = default;
    virtual void EndClient() = 0;
    virtual void RunInstaller(const QString &path) = 0;
    virtual void StartInstallerDownload() = 0;
    // True when there was nothing to start.
    virtual bool StartDownloads() = 0;
    virtual void Install() = 0;
};

class TServiceVersionCheck : public TVersionCheck {
public:
    explicit TServiceVersionCheck(TPackageWork *work);

    bool Converse(TfrmLoadVerXML &engine) override;
    bool MergeManifest(TfrmLoadVerXML &engine) override;
    bool Decide(TfrmLoadVerXML &engine) override;
    void Dispatch(TfrmLoadVerXML &engine) override;

    // The new-version question; true for "下载". Tests replace it.
    std::function<bool(TfrmLoadVerXML &)> AskNewVersion;
    // A uniformly random index below n for the first address. Tests replace it.
    std::function<int(int)> Random;
    // The total deadline of one request to the service.
    void setRequestDeadline(long ms) { m_deadlineMs = ms; }

    // Why the last step failed, for the trace.
    QString lastError() const { return m_lastError; }

private:
    void dispatchDecision(TfrmLoadVerXML &engine);

    TPackageWork *m_work;
    long m_deadlineMs;
    QString m_lastError;
};
