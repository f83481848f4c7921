// Draws the updater's windows, questions and alerts into PNG files for the documentation:
//   xvfb-run -a build/tests/e2e/updater_screenshots docs
#include "uCloseQuery.h"
#include "uDesktopAlert.h"
#include "uLoadVerXML.h"
#include "uNewVersionTip.h"
#include "uSetupHint.h"
#include "uUpdatePictures.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>

namespace {

bool save(QWidget &w, const QString &folder, const QString &name)
{
    w.show();
    QApplication::processEvents();
    const bool ok = w.grab().save(folder + QLatin1Char('/') + name);
    std::printf("%s %s\n", ok ? "wrote" : "cannot write", qPrintable(name));
    w.hide();
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QTemporaryDir folder;
    bool ok = true;

    TfrmLoadVerXML engine(nullptr, folder.path(), {});
    engine.setWindowTitle(QStringLiteral("Quavix客户端在线更新 "));
    engine.labprogress->setText(QStringLiteral("总进度：45%"));
    engine.pbgDownBar->setValue(45);
    ok = save(engine, out, QStringLiteral("updater-downloading.png")) && ok;

    engine.lblInfo->setText(QStringLiteral("正在更新系统，请稍候..."));
    engine.labprogress->setText(QStringLiteral("安装进度：60%"));
    engine.pbgDownBar->setValue(60);
    engine.BeginInstall();
    ok = save(engine, out, QStringLiteral("updater-installing.png")) && ok;
    engine.EndInstall(true);
    engine.lblInfo->setText(QStringLiteral("更新完成"));
    engine.labprogress->setText(QStringLiteral("安装进度：100%"));
    engine.pbgDownBar->setValue(100);
    ok = save(engine, out, QStringLiteral("updater-installed.png")) && ok;

    TfrmNewVersionTip tip(nullptr);
    ok = save(tip, out, QStringLiteral("updater-new-version.png")) && ok;
    TfrmCloseQuery query(nullptr);
    ok = save(query, out, QStringLiteral("updater-close-query.png")) && ok;
    TfrmSetupHint hintRunning(nullptr, QStringLiteral("Quavix"), true);
    ok = save(hintRunning, out, QStringLiteral("updater-setup-hint.png")) && ok;

    TDesktopAlert failed(QStringLiteral("Quavix在线更新提示："),
                         QStringLiteral("自动更新程序出错，为了确保客户端能正常运行，建议重新安装客户端。"),
                         UpdatePictures::alertPicture(UpdatePictures::Failed), 5);
    ok = save(failed, out, QStringLiteral("updater-install-failed.png")) && ok;
    TDesktopAlert download(QStringLiteral("Quavix在线更新提示："),
                           QStringLiteral("您的磁盘空间不足，自动更新下载过程出错。"),
                           UpdatePictures::alertPicture(UpdatePictures::ServerError), 5);
    ok = save(download, out, QStringLiteral("updater-disk-full.png")) && ok;
    return ok ? 0 : 1;
}
