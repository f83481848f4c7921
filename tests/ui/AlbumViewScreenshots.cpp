// Not a test: draws the album view into docs/ against the demo catalogue, hosted the way
// the main window hosts it. Run under xvfb-run: ui_album_screenshots [output folder]
#include "client/app/tool.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/ufrmAlbumView.h"
#include "client/webapi/uUserInfo.h"
#include "tests/ui/AlbumViewRig.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>

using namespace quavix::test;

namespace {

// The spy is attached before the request, so a signal sent during ShowAlbumKind itself still
// counts.
bool showKind(TfrmAlbumView *view, int kind)
{
    QSignalSpy shown(view, &TfrmAlbumView::GridShown);
    view->ShowAlbumKind(kind, true);
    return QTest::qWaitFor([&] { return !shown.isEmpty(); }, 20000);
}

bool save(QWidget *w, const QString &folder, const char *name)
{
    QTest::qWait(300); // let the last paint land
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

} // namespace

// Takes the pictures in a fixed order: the sign-in state has to come before the login, and the
// play lists and albums after it. A failed save is counted and the run goes on, whereas a failed
// setup, login or play list load ends it with 1.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QUAVIX_SOURCE_DIR "/docs");
    // Declared after app, so the rig's widgets are destroyed while the application object still
    // exists.
    AlbumViewRig rig;
    if (!rig.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(rig.error));
        return 1;
    }
    QWidget *host = rig.host.get();
    host->setWindowTitle(QStringLiteral("我的音乐"));
    host->show();
    if (!QTest::qWaitForWindowExposed(host))
        return 1;
    TfrmAlbumView *view = rig.view;
    int failures = 0;

    if (!showKind(view, 1) || !save(host, out, "album-view-signin.png"))
        ++failures;

    if (UserInfo().Login(QStringLiteral("demo"), QStringLiteral("demo123")) != 0) {
        std::fprintf(stderr, "cannot sign in as demo\n");
        return 1;
    }
    // Panels 0 and 1 are both used below, so fewer than two lists ends the run.
    if (!showKind(view, 1) || view->Panels().size() < 2) {
        std::fprintf(stderr, "no play lists\n");
        return 1;
    }
    // The second list plays; the pointer rests on the first one's cover.
    view->MarkPanel(view->Panels().at(1));
    view->SelectPanel(view->Panels().at(0));
    TAlbumPanel *first = view->Panels().at(0);
    QTest::mouseMove(first->Cover(), first->Cover()->rect().center());
    // A missing hover picture is only reported; the screenshot is still taken.
    if (!QTest::qWaitFor([&] { return view->imgMaskBG->isVisible(); }, 2000))
        std::fprintf(stderr, "the hover picture did not show\n");
    if (!save(host, out, "album-view-playlists.png"))
        ++failures;

    if (showKind(view, 2)) {
        const bool covers = QTest::qWaitFor(
            [&] {
                // A cover counts as arrived once its PictureLocation lies under the temporary
                // folder. One panel without it keeps the wait going, for up to 20 seconds, and a
                // grid with no panels passes at once.
                for (TAlbumPanel *p : view->Panels())
                    if (!p->PictureLocation.startsWith(TempFolder()))
                        return false;
                return true;
            },
            20000);
        if (!covers)
            std::fprintf(stderr, "some covers did not arrive\n");
        if (!save(host, out, "album-view-albums.png"))
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
