/*
 * Carries an update from download to installation, driven by the message signal of TfrmLoadVerXML.
 * Packages are fetched one at a time: startRow queues a signature and its package, the package's
 * finish message leads to componentFinished, and that starts the next row or goes on to install. A
 * full installer takes the shorter path through installerFinished to RunInstaller. Progress is
 * kept both in the engine's state and in the local manifest, so a later start can pick up finished
 * downloads. ProgramFolder() is joined to relative names by plain concatenation and so has to end
 * in a slash.
 */
#include "updater/uPackageWork.h"

#include "platform/AtomicFile.h"
#include "platform/IniFile.h"
#include "platform/Shell.h"
#include "platform/XmlDoc.h"
#include "updater/uClientProcess.h"
#include "updater/uExcepteLog.h"
#include "updater/uInstall.h"
#include "updater/uManifest.h"
#include "updater/uPackageSignature.h"
#include "updater/uSetupHint.h"
#include "updater/uUpdatePictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>

namespace {

const QString NoticeSuffix = QStringLiteral("在线更新提示：");
const QString DownloadedText = QStringLiteral("更新文件下载完毕");
const QString &InstallFailedText = InstallTexts::Failed;
const QString NetworkText =
    QStringLiteral("自动更新下载过程出错，为了确保客户端的正常运行，建议重新检查网络连接是否有"
                   "问题或下载安装最新版本的客户端。");
const QString DiskFullText = QStringLiteral("您的磁盘空间不足，自动更新下载过程出错。");
constexpr qint64 DiskFullCode = 104;

// Tells whether a name can stand as a single file name inside a folder. A forward slash is not
// tested because localFileOf has already cut the address after its last one; a backslash or colon
// is refused because Windows reads them as path syntax.
bool plainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.size() > 255 ||
        name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

QString runsFile(const QString &folder)
{
    return folder + QStringLiteral("UpdateFile/InstallerRuns.txt");
}

// How often the installer file was started already (the count belongs to one file: its path
// and size).
int installerRuns(const QString &folder, const QString &identity)
{
    // The file holds one line: identity, tab, count. Another identity, a damaged line or an
    // unreadable file counts as 0 runs, and toInt also gives 0 for text that is no number.
    QByteArray bytes;
    if (!AtomicFile::read(runsFile(folder), bytes, 4096))
        return 0;
    const QList<QByteArray> parts = bytes.trimmed().split('\t');
    if (parts.size() != 2 || QString::fromUtf8(parts[0]) != identity)
        return 0;
    return parts[1].toInt();
}

} // namespace

TPackageWorkEngine::TPackageWorkEngine(TfrmLoadVerXML &engine) : QObject(&engine), m_engine(engine)
{
    connect(&engine, &TfrmLoadVerXML::downloadMessage, this, [this](uint msg, qint64 wParam, qint64 lParam) {
        switch (msg) {
        case UM_DOWNLOADFINISHED:
            DownloadFinished(lParam);
            break;
        case UM_DOWNLOADFAILED:
            DownloadFailed(wParam);
            break;
        case UM_DOWNLOADPROGRESS:
            DownloadProgress(wParam, lParam);
            break;
        default:
            break;
        }
    });
    AskSetup = [this](bool clientRunning) {
        TfrmSetupHint hint(&m_engine, m_engine.State().ProductName, clientRunning);
        // The engine can reach the dialog only while exec runs. The dialog lives on this stack
        // frame, so the pointer has to be cleared before the lambda returns or it would dangle.
        m_engine.SetupHint = &hint;
        hint.raise();
        const bool yes = hint.exec() == QDialog::Accepted;
        m_engine.SetupHint = nullptr;
        return yes;
    };
    StartInstaller = [this](const QString &file) {
        return Shell::startProgram(file, {}, m_engine.ProgramFolder());
    };
}

void TPackageWorkEngine::EndClient()
{
    ::EndClient(m_engine.ProgramFolder() + m_engine.State().ClientProgram);
}

bool TPackageWorkEngine::authentic(const QString &file) const
{
    return PackageSignature::VerifyInstalled(file, m_engine.ProgramFolder());
}

QString TPackageWorkEngine::localFileOf(const QString &url, const QString &fallbackName) const
{
    // With no slash, lastIndexOf gives -1 and the whole text is the name. An address ending in
    // pack/core.zip?v=3 becomes core.zip, stored as UpdateFile/core.zip.
    QString name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype query = name.indexOf(QLatin1Char('?'));
    if (query >= 0)
        name.truncate(query);
    // The address comes from outside: whatever it ends in must stay a file in UpdateFile.
    if (!plainFileName(name))
        name = fallbackName;
    return QStringLiteral("UpdateFile/") + name;
}

bool TPackageWorkEngine::enqueue(const QString &url, const QString &localPath, qint32 &taskId)
{
    TDownloadTask task;
    task.Url = url;
    task.LocalPath = m_engine.ProgramFolder() + localPath;
    // A leftover file of the same name is removed before queuing, so that it is not mistaken for
    // the new download.
    QFile::remove(task.LocalPath);
    if (!Download_EnTask(task))
        return false;
    taskId = task.TaskId;
    Tasks.append(task);
    return true;
}

// Queues one row of the update list. The counters move only after both tasks were accepted, so a
// false result leaves CurrentRow and StartedCount as they were.
bool TPackageWorkEngine::startRow(int row)
{
    const TUpdateItem &item = m_engine.State().UpdateItem.at(row);
    QDir().mkpath(m_engine.ProgramFolder() + QStringLiteral("UpdateFile"));
    m_localPath = localFileOf(item.Path, item.Name);
    // The signature comes first: when the package's finish message arrives both are there.
    if (!enqueue(item.Path + QStringLiteral(".sig"), m_localPath + QStringLiteral(".sig"), m_signatureTask) ||
        !enqueue(item.Path, m_localPath, m_packageTask))
        return false;
    ++StartedCount;
    CurrentRow = row;
    return true;
}

// Counts the rows that still have an address and no finished mark, then starts the first one; the
// others follow from componentFinished. True means that nothing has to be fetched, false that a
// download is under way.
bool TPackageWorkEngine::StartDownloads()
{
    const QList<TUpdateItem> &rows = m_engine.State().UpdateItem;
    PendingCount = 0;
    int first = -1;
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows[i].Path.isEmpty() && rows[i].DownState != QLatin1String("1")) {
            ++PendingCount;
            if (first < 0)
                first = i;
        }
    }
    StartedCount = 0;
    DoneKB = 0;
    if (first < 0)
        return true;
    if (!startRow(first))
        throw std::runtime_error("the download could not be queued");
    return false;
}

void TPackageWorkEngine::StartInstallerDownload()
{
    TUpdateEngineState &s = m_engine.State();
    QDir().mkpath(m_engine.ProgramFolder() + QStringLiteral("UpdateFile"));
    m_localPath = localFileOf(s.InstallerEntry.Path, s.InstallerEntry.Name);
    if (!enqueue(s.InstallerEntry.Path + QStringLiteral(".sig"), m_localPath + QStringLiteral(".sig"),
                 m_signatureTask) ||
        !enqueue(s.InstallerEntry.Path, m_localPath, m_packageTask))
        throw std::runtime_error("the download could not be queued");
    PendingCount = 1;
    StartedCount = 1;
}

// Marks the entry as downloaded in the local manifest on disk and swaps its address for the local
// path. Names are compared without regard to case, and the loop goes on after a match, so entries
// sharing a name are all marked.
bool TPackageWorkEngine::recordDownloaded(const QString &name, const QString &localPath)
{
    const QString path = Manifest::LocalPath(m_engine.ProgramFolder());
    if (!QFileInfo::exists(path))
        return false;
    Xml::Document local = Xml::Document::parseFile(path);
    if (local.isNull() || local.root().isNull() || local.root().firstChild("Product").isNull())
        return false;
    for (Xml::Node e : local.root().firstChild("Product").children()) {
        if (e.attribute("Name").compare(name, Qt::CaseInsensitive) == 0) {
            e.setAttribute("Path", localPath);
            e.setAttribute("DownState", QStringLiteral("1"));
        }
    }
    return local.save(path, "GB2312", true, nullptr);
}

// Ends the download run with an alert. deleteManifest decides whether the downloads and the
// manifest are given up for a fresh start or kept on disk, as after a failed write of the records.
void TPackageWorkEngine::failDownload(const QString &text, bool deleteManifest)
{
    TUpdateEngineState &s = m_engine.State();
    try {
        Download_TaskCancel(0);
    } catch (const EDllError &) {
        // Nothing runs any more either way.
    }
    // Zero is the value for no awaited task: failure messages that come after this are ignored by
    // DownloadFailed, so one broken run raises one alert.
    m_packageTask = m_signatureTask = 0;
    if (deleteManifest) {
        // The next start checks afresh and downloads again: what this one downloaded would
        // only take room (the disk may be what is short of it).
        m_abandoned = true;
        const QString folder = m_engine.ProgramFolder();
        QStringList downloads{m_localPath};
        for (const TUpdateItem &row : std::as_const(s.UpdateItem))
            if (row.DownState == QLatin1String("1"))
                downloads << row.Path;
        for (const QString &d : std::as_const(downloads)) {
            // Only paths below UpdateFile are deleted: UpdateFile/a.zip passes, while a web
            // address or UpdateFile/../a.zip is skipped.
            if (!d.startsWith(QLatin1String("UpdateFile/")) || d.contains(QLatin1String("/../")))
                continue;
            QFile::remove(folder + d);
            QFile::remove(PackageSignature::SignaturePath(folder + d));
        }
        QFile::remove(Manifest::LocalPath(folder));
    }
    m_engine.DismissCloseQuery();
    s.AlertAction = TAlertAction::LogAndEnd;
    m_engine.SetTrayHint(s.ProductName + QStringLiteral("更新程序：") + QStringLiteral("程序版本下载出错"));
    m_engine.ShowAlert(s.ProductName + NoticeSuffix, text, UpdatePictures::ServerError);
}

void TPackageWorkEngine::writeFailure()
{
    failDownload(NetworkText, false);
}

void TPackageWorkEngine::DownloadFailed(qint64 code)
{
    if (m_packageTask == 0)
        return;
    failDownload(code == DiskFullCode ? DiskFullText : NetworkText, true);
}

// Sizes are counted in KB: DoneKB holds the finished packages, bytes the current one. With a total
// of 2000, 1000 done and 524288 bytes received, (512 + 1000) * 100 / 2000 gives 75. The cap at 100
// covers a listed total smaller than what really arrives.
void TPackageWorkEngine::DownloadProgress(qint64 bytes, qint64 taskId)
{
    const TUpdateEngineState &s = m_engine.State();
    if (taskId != m_packageTask || s.DownloadTotal <= 0)
        return;
    const qint64 kb = bytes / 1024;
    LastPercent = int(qMin<qint64>(100, (kb + DoneKB) * 100 / s.DownloadTotal));
    m_engine.pbgDownBar->setValue(LastPercent);
    m_engine.labprogress->setText(QStringLiteral("总进度：%1%").arg(LastPercent));
    m_engine.SetTrayHint(s.ProductName + QStringLiteral(" 正在下载更新:%1%").arg(LastPercent));
}

void TPackageWorkEngine::DownloadFinished(qint64 taskId)
{
    if (m_abandoned && taskId != 0) {
        // A task the cancel came too late for: what it wrote goes like the rest.
        for (const TDownloadTask &t : std::as_const(Tasks)) {
            if (t.TaskId == taskId &&
                t.LocalPath.startsWith(m_engine.ProgramFolder() + QStringLiteral("UpdateFile/"))) {
                QFile::remove(t.LocalPath);
                QFile::remove(PackageSignature::SignaturePath(t.LocalPath));
            }
        }
        return;
    }
    // An id of 0 needs its own test, because m_packageTask is also 0 while nothing is awaited and
    // would match.
    if (taskId == 0 || taskId != m_packageTask)
        return; // a signature, or a task from before a failure
    // Cleared before the handlers run, so a repeated message for this id is dropped; startRow sets
    // the next id.
    m_packageTask = 0;
    TDownloadTask task;
    task.TaskId = qint32(taskId);
    try {
        Download_ExTask(task);
    } catch (const EDllError &) {
        // The path is known: it is the one the task was given.
    }
    switch (m_engine.State().Decision) {
    case TUpdateDecision::MandatoryInstaller:
    case TUpdateDecision::OptionalInstaller:
        installerFinished(m_localPath);
        break;
    case TUpdateDecision::MandatoryComponents:
    case TUpdateDecision::OptionalComponents:
        componentFinished(m_localPath);
        break;
    default:
        break;
    }
}

void TPackageWorkEngine::installerFinished(const QString &localPath)
{
    TUpdateEngineState &s = m_engine.State();
    m_engine.DismissCloseQuery();
    // The path is written to disk before the state in memory changes, so a failed write stops here
    // with the state still as it was.
    if (!IniFile::write(Manifest::LibVerPath(m_engine.ProgramFolder()), QStringLiteral("Product"),
                        QStringLiteral("UpdateMSI"), localPath) ||
        !recordDownloaded(s.InstallerEntry.Name, localPath)) {
        writeFailure();
        return;
    }
    s.UpdateMSI = localPath;
    s.InstallerEntry.Path = localPath;
    s.InstallerEntry.DownState = QStringLiteral("1");
    if (m_engine.Log())
        m_engine.Log()->LogEntry(s.InstallerEntry.Name + QStringLiteral("  下载成功"));
    m_engine.labprogress->setText(QStringLiteral("总进度：100%"));
    m_engine.lblInfo->setText(DownloadedText);
    m_engine.pbgDownBar->setValue(100);
    m_engine.SetTrayHint(s.ProductName + QStringLiteral(" 正在下载更新:100%"));
    m_engine.SetTrayHint(s.ProductName + DownloadedText);
    if (s.Decision == TUpdateDecision::OptionalInstaller) {
        const bool running = ClientRunning(m_engine.ProgramFolder() + s.ClientProgram) != 0;
        if (AskSetup(running)) {
            EndClient();
            RunInstaller(localPath);
        } else {
            s.QuitAllowed = true;
            m_engine.close();
        }
        return;
    }
    RunInstaller(localPath);
}

void TPackageWorkEngine::componentFinished(const QString &localPath)
{
    TUpdateEngineState &s = m_engine.State();
    // StartedCount follows the packages: with two pending it is 1 during the first and 2 during
    // the second, and it is raised to 3 once both are done. A finish message seen after that is
    // turned away by the test against PendingCount.
    if (CurrentRow < 0 || CurrentRow >= s.UpdateItem.size() || StartedCount > PendingCount)
        return;
    TUpdateItem &row = s.UpdateItem[CurrentRow];
    // FileSize is taken as KB. Text that is no number gives 0 and a negative value is raised to 0,
    // so this step never lowers DoneKB.
    DoneKB += qMax<qint64>(0, row.FileSize.trimmed().toLongLong());
    if (!recordDownloaded(row.Name, localPath)) {
        writeFailure();
        return;
    }
    row.Path = localPath;
    row.DownState = QStringLiteral("1");
    if (m_engine.Log())
        m_engine.Log()->LogEntry(row.Name + QStringLiteral("  下载成功"));

    if (StartedCount < PendingCount) {
        // The search can begin at the current row, because StartDownloads chose the first pending
        // row and the rows are worked in order; the current one was just marked finished and is
        // passed over.
        for (int i = CurrentRow; i < s.UpdateItem.size(); ++i) {
            if (!s.UpdateItem[i].Path.isEmpty() && s.UpdateItem[i].DownState != QLatin1String("1")) {
                if (!startRow(i))
                    failDownload(NetworkText, true);
                return;
            }
        }
        return;
    }
    m_engine.DismissCloseQuery();
    ++StartedCount;
    m_engine.lblInfo->setText(DownloadedText);
    m_engine.SetTrayHint(s.ProductName + DownloadedText);
    if (s.Decision == TUpdateDecision::OptionalComponents) {
        const bool running = ClientRunning(m_engine.ProgramFolder() + s.ClientProgram) != 0;
        if (!AskSetup(running)) {
            // The downloads are recorded: the next start installs them without a question.
            s.QuitAllowed = true;
            m_engine.close();
            return;
        }
        EndClient();
        m_engine.ShowEngineWindow();
    }
    m_engine.SetTrayHint(s.ProductName + QStringLiteral("正在更新系统"));
    install(false);
}

// Starts a full installer, or reports failure and clears the records of it. A relative path is
// taken from the program folder; an empty path or a missing file goes the failure way without any
// start.
void TPackageWorkEngine::RunInstaller(const QString &path)
{
    TUpdateEngineState &s = m_engine.State();
    const QString folder = m_engine.ProgramFolder();
    const QString file = path.isEmpty() ? QString() : (QFileInfo(path).isAbsolute() ? path : folder + path);
    const QFileInfo info(file);
    // The size is part of the identity, so an installer of another size under the same name starts
    // again at 0 runs.
    const QString identity = info.absoluteFilePath() + QLatin1Char('/') + QString::number(info.size());
    const int runs = info.isFile() ? installerRuns(folder, identity) : 0;
    bool started = false;
    // With a limit of 3, stored counts of 0, 1 and 2 still allow a start; a stored 3 leads to the
    // alert below, where the count is removed as well.
    if (info.isFile() && runs >= MaxInstallerRuns) {
        // The same installer at every start, and the installation never changed: it fails
        // the same way each time, so the user hears about it instead.
        if (m_engine.Log())
            m_engine.Log()->LogEntry(path + QStringLiteral(" 安装程序已运行%1次仍未完成更新").arg(runs));
    } else if (info.isFile() && authentic(file) &&
               PackageSignature::MatchesRelease(file, s.InstallerEntry.Size, s.InstallerEntry.SHA256)) {
        // The publisher's, and the very installer the signed release names.
        QDir().mkpath(folder + QStringLiteral("UpdateFile"));
        // The run is counted before the start, since this program ends once the installer is
        // running and could not count it later.
        QFile counter(runsFile(folder));
        if (counter.open(QIODevice::WriteOnly | QIODevice::Truncate))
            counter.write(identity.toUtf8() + '\t' + QByteArray::number(runs + 1) + '\n');
        counter.close();
        // A downloaded file normally has no execute permission on Unix systems, and starting it
        // would fail.
        QFile::setPermissions(file, QFile::permissions(file) | QFile::ExeOwner | QFile::ExeUser);
        started = StartInstaller(file);
    }
    if (started) {
        s.QuitAllowed = true;
        m_engine.EndProgram();
        return;
    }
    // Left set, the next start offers the installer once more, which is harmless.
    (void)IniFile::write(Manifest::LibVerPath(folder), QStringLiteral("Product"), QStringLiteral("UpdateMSI"),
                         QString());
    s.UpdateMSI.clear();
    QFile::remove(runsFile(folder));
    s.AlertAction = TAlertAction::LogAndEnd;
    m_engine.ShowAlert(s.ProductName + NoticeSuffix, InstallFailedText, UpdatePictures::Failed);
    m_engine.SetTrayHint(s.ProductName + QStringLiteral(" 系统升级失败"));
    QFile::remove(Manifest::LocalPath(folder));
    QFile::remove(Manifest::ServicePath(folder));
}

void TPackageWorkEngine::Install()
{
    if (!install(true))
        throw std::runtime_error("the backup could not be made");
}

// Runs InstallPackages between BeginInstall and EndInstall and passes its texts on through hooks.
// True means the outcome was dealt with here, not that the update went in: installEnded carries
// that. False leaves the report to the caller, happens only with fromDecision, and emits no
// signal.
bool TPackageWorkEngine::install(bool fromDecision)
{
    TUpdateEngineState &s = m_engine.State();
    m_engine.BeginInstall();
    TInstallHooks hooks;
    hooks.info = [this](const QString &t) { m_engine.lblInfo->setText(t); };
    hooks.label = [this](const QString &t) { m_engine.labprogress->setText(t); };
    hooks.progress = [this](int v) { m_engine.pbgDownBar->setValue(v); };
    hooks.log = [this](const QString &t) {
        if (m_engine.Log())
            m_engine.Log()->LogEntry(t);
    };
    hooks.trayHint = [this](const QString &t) { m_engine.SetTrayHint(t); };
    hooks.alert = [this, &s](const QString &header, const QString &text) {
        s.AlertAction = TAlertAction::LogAndEnd;
        m_engine.ShowAlert(header, text, UpdatePictures::Failed);
    };
    hooks.authentic = [this](const QString &file) { return authentic(file); };
    bool diskFull = false;
    const TInstallOutcome outcome = InstallPackages(m_engine.ProgramFolder(), s, hooks, &diskFull);
    m_engine.EndInstall(outcome == TInstallOutcome::Installed);
    switch (outcome) {
    case TInstallOutcome::Installed:
        Q_EMIT installEnded(true);
        return true;
    case TInstallOutcome::RolledBack:
        m_engine.hide();
        Q_EMIT installEnded(false);
        return true;
    case TInstallOutcome::NotReady:
    case TInstallOutcome::BackupFailed:
        if (diskFull) {
            // The disk is what failed, not the client: say so, whoever called.
            s.AlertAction = TAlertAction::LogAndEnd;
            m_engine.ShowAlert(s.ProductName + NoticeSuffix, InstallTexts::DiskFullBackup,
                               UpdatePictures::Failed);
            m_engine.SetTrayHint(s.ProductName + QStringLiteral(" 系统升级失败"));
            m_engine.hide();
            Q_EMIT installEnded(false);
            return true;
        }
        if (fromDecision)
            return false;
        // Nothing was changed; the user learns that the update did not happen, and the
        // next start tries again.
        s.AlertAction = TAlertAction::LogAndEnd;
        m_engine.ShowAlert(s.ProductName + NoticeSuffix, InstallFailedText, UpdatePictures::Failed);
        m_engine.hide();
        Q_EMIT installEnded(false);
        return true;
    }
    return true;
}
