// Update: checks the update service for a newer product or newer components, downloads and
// installs them, and ends. The client starts it at each of its own starts.
#include "platform/AppFolder.h"
#include "platform/NamedMutex.h"
#include "platform/XmlDoc.h"
#include "updater/uDllCommon.h"
#include "updater/uEngineState.h"
#include "updater/uExcepteLog.h"
#include "updater/uInstall.h"
#include "updater/uLoadVerXML.h"
#include "updater/uPackageWork.h"
#include "updater/uUpdateConfig.h"
#include "updater/uUpdatePictures.h"
#include "updater/uVersionCheck.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <clocale>

namespace {

const QString UpdaterMutex = QStringLiteral("{58E0570F-FE66-4E3E-BEBC-B774A2BB6513}");

void LoadAppIcon()
{
    const QString file = UpdateConfig::AppIconFile(AppFolder());
    const QIcon icon(file);
    QApplication::setWindowIcon(file.isEmpty() || icon.isNull() ? UpdatePictures::programIcon() : icon);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setQuitOnLastWindowClosed(false);
    Xml::initialise();

    // 0. a program the system's package manager installed is updated by it: nothing here
    // writes into the folder it owns
    if (PerUserFolders()) {
        QMessageBox::information(
            nullptr, QStringLiteral("Update"),
            QStringLiteral("本程序由系统的软件包管理器安装，请通过软件包管理器（如 apt）更新。"));
        return 0;
    }

    // 1. the libraries and the update-service addresses
    Dll::SetLibraryFolder(AppFolder() + QStringLiteral("lib/"));
    QList<TwsUrl> urls;
    try {
        urls = ParseServiceUrls(GetAllUrl(QStringLiteral("Update")));
    } catch (const EDllError &e) {
        QMessageBox::critical(nullptr, QStringLiteral("Update"), e.message());
        return 1;
    }

    // 2. one updater at a time; a second start ends silently
    NamedMutex mutex(UpdaterMutex);
    if (!mutex.acquire())
        return 0;

    // 3. the journal, the icon, the engine
    TExcepteLog log(AppFolder());
    // An installation that was cut off leaves a half-replaced program folder: it is put back
    // from its backup before anything else looks at the folder.
    if (InstallInterrupted(AppFolder())) {
        QString why;
        if (RecoverInterruptedInstall(AppFolder(), &why)) {
            log.LogEntry(QStringLiteral("上次更新未完成，已恢复备份"));
        } else {
            // Updating on top of a half-replaced folder would only make it worse.
            log.LogEntry(QStringLiteral("上次更新未完成，恢复备份失败：") + why);
            return 1;
        }
    }
    log.onError = [](const QString &message) {
        QMessageBox::critical(nullptr, QStringLiteral("Update"), message);
    };
    LoadAppIcon();
    TfrmLoadVerXML engine(&log, AppFolder(), urls);
    engine.setWindowIcon(QApplication::windowIcon());
    TPackageWorkEngine work(engine);
    TServiceVersionCheck check(&work);
    engine.setVersionCheck(&check);
    engine.StartEngine(QApplication::arguments().mid(1));
    return app.exec();
}
