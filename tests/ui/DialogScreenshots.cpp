// Not a test: draws the sign-in, options, play-list and delete dialogs into docs/.
// Run under xvfb-run: ui_dialog_screenshots [output folder]
#include "client/app/Common_Config.h"
#include "client/ui/ufrmDelConfirm.h"
#include "client/ui/ufrmLogin.h"
#include "client/ui/ufrmPlayListInfo.h"
#include "client/ui/ufrmSetOption.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

bool save(QWidget *w, const QString &folder, const char *name)
{
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        return false;
    QTest::qWait(200);
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    w->hide();
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QUAVIX_SOURCE_DIR "/docs");
    ScopedXdgHome home;
    QTemporaryDir program;
    QDir(program.path()).mkpath(QStringLiteral("Data"));
    QFile::link(QStringLiteral(QUAVIX_PROGRAM_DIR "/images"), program.filePath(QStringLiteral("images")));
    SetAppFolder(program.path() + QStringLiteral("/"));
    ResetClientConfig();
    SetAppFolder(program.path() + QStringLiteral("/"));
    LoadConfig();
    if (!SaveUser(QStringLiteral("demo"), QStringLiteral("demo123")))
        qWarning("the remembered account could not be stored");
    ClientConfig().userId = QStringLiteral("demo");
    ClientConfig().password = QStringLiteral("demo123");
    ClientConfig().rmPWD = true;
    ClientConfig().AutoLogin = true;

    int failures = 0;
    {
        TfrmLogin f;
        f.PrepareShow();
        failures += !save(&f, out, "dialog-login.png");
    }
    {
        // A user's folder, not the temporary program folder's default.
        ClientConfig().SavePath = QStringLiteral("/home/demo/音乐/");
        TfrmSetOption f;
        f.Fill();
        failures += !save(&f, out, "dialog-options.png");
    }
    {
        TfrmPlayListInfo f;
        f.Setup(true, QStringLiteral("周末午后听的轻音乐"), QStringLiteral("已选择 3 首歌曲"),
                QStringLiteral("周末轻音乐"));
        failures += !save(&f, out, "dialog-playlist.png");
    }
    {
        TfrmDelConfirm f(0);
        failures += !save(&f, out, "dialog-delete.png");
    }
    return failures == 0 ? 0 : 1;
}
