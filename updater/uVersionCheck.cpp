/*
 * Runs the steps of an update check on the state held by the engine. The first three hand the work
 * to free functions of the same names, called with "::" because the members hide them, and add the
 * hooks, the checks and the alerts around them. Dispatch then reads the decision from the state,
 * so it must be in place by that time, and turns it into calls on the package work object. A
 * failed request, a refused manifest or an exception during dispatch leaves its text in
 * m_lastError.
 */
#include "updater/uVersionCheck.h"

#include "updater/uDllCommon.h"
#include "updater/uExcepteLog.h"
#include "updater/uManifest.h"
#include "updater/uManifestSignature.h"
#include "updater/uNewVersionTip.h"
#include "updater/uServiceConversation.h"
#include "updater/uUpdateConfig.h"
#include "updater/uUpdatePictures.h"

#include <QRandomGenerator>

namespace {
const QString NoticeSuffix = QStringLiteral("在线更新提示：");
const QString Downloading = QStringLiteral("程序检测到有可更新的内容，正在下载！");
} // namespace

// The work object is kept as a plain pointer and not deleted here, so it must outlive this one. It
// may be null: dispatchDecision then handles only the up-to-date case. Both callbacks get working
// defaults that can be replaced before the check runs.
TServiceVersionCheck::TServiceVersionCheck(TPackageWork *work)
    : m_work(work), m_deadlineMs(TProductUpdateService::DefaultDeadlineMs)
{
    AskNewVersion = [](TfrmLoadVerXML &engine) { return AskNewVersionQuestion(&engine); };
    // The bound is exclusive, so n = 3 gives 0, 1 or 2; n must be above 0.
    Random = [](int n) { return int(QRandomGenerator::global()->bounded(n)); };
}

bool TServiceVersionCheck::Converse(TfrmLoadVerXML &engine)
{
    const QString folder = engine.ProgramFolder();
    const QString ns = ServiceNamespace(folder);
    TConversationHooks hooks;
    // A new service object is made for each call, so the deadline applies to one request and not
    // to the whole conversation. The namespace is captured by reference and lives until Converse
    // returns.
    hooks.call = [this, &ns](const QString &address, const QString &product, const QString &fileVer) {
        TProductUpdateService service(address, ns);
        service.setDeadline(m_deadlineMs);
        const TSoapResult r = service.getProductUpdateXML(product, fileVer);
        if (!r.ok())
            m_lastError = address + QStringLiteral(": ") + r.errorText;
        return r;
    };
    hooks.log = [&engine](const QString &text) {
        if (engine.Log())
            engine.Log()->LogEntry(text);
    };
    hooks.random = Random;
    return ::Converse(folder, engine.State(), hooks);
}

// The order is acceptance, merge, then recording the serial. A failure to record also returns
// false, although the merge has already been done by then.
bool TServiceVersionCheck::MergeManifest(TfrmLoadVerXML &engine)
{
    const QString folder = engine.ProgramFolder();
    // A manifest the publisher did not sign, an old one played back or an expired one is
    // not merged at all.
    qint64 serial = -1;
    if (!ManifestSignature::Accept(folder, QDateTime::currentDateTimeUtc(), &serial, &m_lastError)) {
        if (engine.Log())
            engine.Log()->LogEntry(m_lastError);
        return false;
    }
    // The question is passed as a callback, so it is the merge that determines whether and when
    // the user is asked.
    if (!::MergeManifest(
            folder, engine.State(), ReadCheckNewVersion(folder),
            [this, &engine] { return AskNewVersion(engine); }, &m_lastError))
        return false;
    // Only a manifest accepted as a whole moves the serial on: one refused by the merge must
    // not lock out the release that corrects it.
    if (!ManifestSignature::RecordSerial(folder, serial)) {
        m_lastError = QStringLiteral("the serial number cannot be recorded");
        return false;
    }
    return true;
}

bool TServiceVersionCheck::Decide(TfrmLoadVerXML &engine)
{
    if (::Decide(engine.ProgramFolder(), engine.State()))
        return true;
    TUpdateEngineState &s = engine.State();
    s.AlertAction = TAlertAction::LogAndEnd;
    engine.ShowAlert(s.ProductName + NoticeSuffix, QStringLiteral("分析文件时更新失败"),
                     UpdatePictures::ServerError);
    return false;
}

// Exceptions derived from std::exception, from the work object as well as from the check for a
// missing one, end here as an error alert and do not reach the caller.
void TServiceVersionCheck::Dispatch(TfrmLoadVerXML &engine)
{
    // The address library is not needed any more.
    Dll::Release(Dll::WsUrl);
    try {
        dispatchDecision(engine);
    } catch (const std::exception &e) {
        m_lastError = QString::fromUtf8(e.what());
        TUpdateEngineState &s = engine.State();
        s.AlertAction = TAlertAction::LogAndEnd;
        engine.ShowAlert(s.ProductName + NoticeSuffix, QStringLiteral("下载安装时失败"),
                         UpdatePictures::ServerError);
    }
}

// The mandatory and already downloaded cases end the client before they go on; the optional ones
// leave it running and only announce the download.
void TServiceVersionCheck::dispatchDecision(TfrmLoadVerXML &engine)
{
    TUpdateEngineState &s = engine.State();
    if (!m_work && s.Decision != TUpdateDecision::UpToDate)
        throw std::runtime_error("downloads and installation are not available");
    switch (s.Decision) {
    case TUpdateDecision::UpToDate:
        // Without ShowInfo an up-to-date result ends the program with no message.
        if (!s.ShowInfo) {
            engine.EndProgram();
            return;
        }
        s.AlertAction = TAlertAction::LogAndReturnToClient;
        engine.ShowAlert(NoticeSuffix, QStringLiteral("当前版本已是最新版本"), UpdatePictures::Download);
        engine.hide();
        return;
    case TUpdateDecision::InstallerDownloaded:
        m_work->EndClient();
        m_work->RunInstaller(s.UpdateMSI);
        return;
    case TUpdateDecision::MandatoryInstaller:
        m_work->EndClient();
        engine.ShowEngineWindow();
        m_work->StartInstallerDownload();
        return;
    case TUpdateDecision::OptionalInstaller:
        s.AlertAction = TAlertAction::Nothing;
        engine.ShowAlert(s.ProductName + NoticeSuffix, Downloading, UpdatePictures::Download);
        engine.SetTrayHint(s.ProductName + QStringLiteral("正在下载"));
        m_work->StartInstallerDownload();
        return;
    case TUpdateDecision::ComponentsDownloaded:
        m_work->EndClient();
        engine.ShowEngineWindow();
        engine.SetTrayHint(s.ProductName + QStringLiteral("正在更新系统"));
        m_work->Install();
        return;
    case TUpdateDecision::MandatoryComponents:
        m_work->EndClient();
        engine.ShowEngineWindow();
        // True means that nothing had to be started, so installation can begin at once. On false
        // this function returns without installing.
        if (m_work->StartDownloads()) {
            engine.SetTrayHint(s.ProductName + QStringLiteral("正在更新系统"));
            m_work->Install();
        }
        return;
    case TUpdateDecision::OptionalComponents:
        s.AlertAction = TAlertAction::Nothing;
        engine.SetTrayHint(s.ProductName + QStringLiteral("正在下载"));
        engine.ShowAlert(s.ProductName + NoticeSuffix, Downloading, UpdatePictures::Download);
        m_work->StartDownloads();
        return;
    }
}
