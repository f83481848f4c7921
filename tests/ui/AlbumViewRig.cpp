#include "AlbumViewRig.h"

#include "Common_Config.h"
#include "uShowInfoThread.h"
#include "uUserInfo.h"
#include "ufrmAlbumView.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace quavix::test {

AlbumViewRig::AlbumViewRig()
{
    if (!server.isRunning()) {
        error = server.errorText();
        return;
    }
    const QString images = dir.path() + QStringLiteral("/images");
    QDir().mkpath(images);
    for (const QFileInfo &f : QDir(QStringLiteral(QUAVIX_PROGRAM_DIR "/images")).entryInfoList(QDir::Files))
        QFile::copy(f.filePath(), images + QLatin1Char('/') + f.fileName());
    QDir().mkpath(dir.path() + QStringLiteral("/Data"));
    SetAppFolder(dir.path());
    ResetClientConfig();
    LoadConfig();
    ClientConfig().System.url = QString::fromStdString(server.baseUrl());
    ClientConfig().System.userUrl = ClientConfig().System.url;
    ResetUserInfo();
    host = std::make_unique<QWidget>();
    host->resize(300, 330);
    view = new TfrmAlbumView(host.get());
    view->setGeometry(host->rect());
    ok = true;
}

AlbumViewRig::~AlbumViewRig()
{
    host.reset();
    if (!QTest::qWaitFor([] { return RunningDetailLoaders() == 0; }, 30000))
        qWarning("record loaders still running after 30 s");
    ResetUserInfo();
}

} // namespace quavix::test
