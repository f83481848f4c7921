/*
 * Builds the music library window on top of a running catalogue service and gives UI programs the
 * input helpers to drive it. MusicLibraryRig's constructor works in stages, and a stage that fails
 * leaves its text in m_error with ok() still false, so a rig has a form only after it got through
 * all of them. The settings it writes are shared by the whole process, so its destructor takes the
 * window and controller down before it resets the local resource instance and the user info.
 * ModalHand runs beside this on a timer, because a modal box holds up the code that opened it.
 */
#include "tests/ui/UiFixture.h"

#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/p2p/LocalResourceService.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/ufrmDelConfirm.h"
#include "client/ui/ufrmMusicLibraiy.h"
#include "client/webapi/uShowInfoThread.h"
#include "client/webapi/uUserInfo.h"
#include "tests/support/WaitUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace quavix::test {

ModalHand::ModalHand()
{
    // A modal box runs its own event loop, in which this timer keeps firing, so a box is answered
    // about 20 ms after it opens.
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &ModalHand::look);
    m_timer.start();
}

bool CoversIn(TMusicTopics *topics)
{
    for (TAlbumPanel *p : topics->Panels())
        if (!p->PictureLocation.startsWith(TempFolder()))
            return false;
    // No panels must count as false, or a wait on this would end before the first ones arrive.
    return !topics->Panels().isEmpty();
}

void ModalHand::look()
{
    if (auto *confirm = qobject_cast<TfrmDelConfirm *>(QApplication::activeModalWidget())) {
        texts << confirm->lbl1->text();
        if (tickCheckBox && !confirm->chk1->isHidden())
            confirm->chk1->setChecked(true);
        (cancel ? confirm->btnCancel : confirm->btnOK)->click();
        return;
    }
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    texts << box->text();
    if (tickCheckBox && box->checkBox())
        box->checkBox()->setChecked(true);
    QAbstractButton *b = box->button(cancel ? QMessageBox::Cancel : QMessageBox::Ok);
    // A box without a Cancel button is closed with OK, so cancel = true does not leave it open.
    if (!b)
        b = box->button(QMessageBox::Ok);
    if (b)
        b->click();
}

QString PointClientAt(const CatalogueServer &server, const ProgramFolder &folder)
{
    if (!server.isRunning())
        return server.errorText();
    if (!folder.isValid())
        return folder.errorText();
    ClientConfig().System.url = QString::fromStdString(server.baseUrl());
    ClientConfig().System.userUrl = ClientConfig().System.url;
    ResetUserInfo();
    return {};
}

void WaitForRecordLoaders()
{
    // Running out of time only warns, so the caller carries on with its teardown.
    if (!waitUntil([] { return RunningDetailLoaders() == 0; }, 30000))
        qWarning("record loaders still running after 30 s");
}

MusicLibraryRig::MusicLibraryRig(bool portraits, const QStringList &serverArgs)
    : server(serverArgs), m_folder(ProgramFolderOptions().withSkinPictures())
{
    m_error = PointClientAt(server, m_folder);
    if (!m_error.isEmpty())
        return;
    QDir().mkpath(m_folder.file(QStringLiteral("Actor")));
    if (portraits && !CatalogueServer::exportPortraits(m_folder.file(QStringLiteral("Actor")), &m_error))
        return;
    ClientConfig().SavePath = AppFolder() + QStringLiteral("Music/");
    SearchPageSize() = 50;
    local = std::make_unique<LResourceService>(AppFolder() + QStringLiteral("Data/LocalRecource.xml"));
    SetLocalResourceInstance(local.get());
    topics = std::make_unique<TMusicTopics>(local.get());
    topics->OnHint = [this](const QString &t) { hints << t; };
    form = std::make_unique<TfrmMusicLibraiy>(topics.get());
    m_ok = true;
}

MusicLibraryRig::~MusicLibraryRig()
{
    // Window first, then the controller it was built on; local, which the controller was given,
    // outlives both and is freed with the members.
    form.reset();
    topics.reset();
    WaitForRecordLoaders();
    SetLocalResourceInstance(nullptr);
    ResetUserInfo();
}

void Click(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

void Click(QWidget *w, QPoint pos)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, pos);
}

void TypeText(QWidget *w, const QString &text)
{
    // Each QChar goes out as text with an unknown key code, since characters such as Chinese ones
    // have no key of their own.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void DoubleClick(QWidget *w, QPoint pos)
{
    QTest::mouseDClick(w, Qt::LeftButton, {}, pos);
}

} // namespace quavix::test
