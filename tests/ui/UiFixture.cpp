#include "UiFixture.h"

#include "Common_Config.h"
#include "LocalResourceService.h"
#include "uMusicTopics.h"
#include "uShowInfoThread.h"
#include "uUserInfo.h"
#include "ufrmDelConfirm.h"
#include "ufrmMusicLibraiy.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

namespace quavix::test {

ModalHand::ModalHand()
{
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &ModalHand::look);
    m_timer.start();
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
    if (!b)
        b = box->button(QMessageBox::Ok);
    if (b)
        b->click();
}

static bool copyFolder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    const QDir src(from);
    for (const QFileInfo &f : src.entryInfoList(QDir::Files))
        if (!QFile::copy(f.filePath(), to + QLatin1Char('/') + f.fileName()))
            return false;
    return true;
}

MusicLibraryRig::MusicLibraryRig(bool portraits, const QStringList &serverArgs) : server(serverArgs)
{
    if (!server.isRunning()) {
        m_error = server.errorText();
        return;
    }
    if (!copyFolder(QStringLiteral(QUAVIX_PROGRAM_DIR "/images"), m_dir.path() + QStringLiteral("/images"))) {
        m_error = QStringLiteral("cannot copy the skin pictures");
        return;
    }
    QDir().mkpath(m_dir.path() + QStringLiteral("/Data"));
    QDir().mkpath(m_dir.path() + QStringLiteral("/Actor"));
    if (portraits) {
        const int rc = QProcess::execute(QStringLiteral(QUAVIX_CATALOGUE_EXE),
                                         {QStringLiteral("--data"), CatalogueServer::sharedDemoDir(),
                                          QStringLiteral("--export-portraits"),
                                          m_dir.path() + QStringLiteral("/Actor")});
        if (rc != 0) {
            m_error = QStringLiteral("cannot export the portraits");
            return;
        }
    }
    SetAppFolder(m_dir.path());
    ResetClientConfig();
    LoadConfig();
    ClientConfig().System.url = QString::fromStdString(server.baseUrl());
    ClientConfig().System.userUrl = ClientConfig().System.url;
    ClientConfig().SavePath = AppFolder() + QStringLiteral("Music/");
    ResetUserInfo();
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
    form.reset();
    topics.reset();
    // Record loaders run on by themselves and fill records of the signed-in user object:
    // it is replaced for the next test only once they are through.
    if (!QTest::qWaitFor([] { return RunningDetailLoaders() == 0; }, 30000))
        qWarning("record loaders still running after 30 s");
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
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void DoubleClick(QWidget *w, QPoint pos)
{
    QTest::mouseDClick(w, Qt::LeftButton, {}, pos);
}

} // namespace quavix::test
