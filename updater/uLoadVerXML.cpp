/*
 * Runs the updater's small progress window and tray icon, and steers the program from its start to
 * its end. StartEngine works through the start in order: library copy, command line and product
 * identity, the service conversation under a watchdog, manifest merge, decision, then dispatch
 * through m_check. Its steps share m_state, whose AlertAction, Installing and QuitAllowed flags
 * decide later what a closing alert or a close request does. A failed start doesn't end the
 * program directly: it shows an alert, and AlertClosed ends it once that alert is gone.
 * BeginInstall and EndInstall bracket an installation, during which the window can't be closed in
 * the ordinary way.
 */
#include "updater/uLoadVerXML.h"

#include "platform/Shell.h"
#include "updater/uClientProcess.h"
#include "updater/uCloseQuery.h"
#include "updater/uDesktopAlert.h"
#include "updater/uDllCommon.h"
#include "updater/uExcepteLog.h"
#include "updater/uNewVersionTip.h"
#include "updater/uSetProxy.h"
#include "updater/uUpdatePictures.h"
#include "updater/uWSTimeOutThread.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
// These pieces are joined behind the product name to form tray hints and alert headers, so they
// carry their own punctuation.
const QString UpdaterPrefix = QStringLiteral("更新程序：");
const QString NoticeSuffix = QStringLiteral("在线更新提示：");
const QString StartFailed = QStringLiteral("更新程序启动失败");
} // namespace

// Only builds the window and its default hooks; nothing is contacted until StartEngine. The folder
// is stored with exactly one slash added if it has none, because paths are later made by plain
// concatenation such as m_folder + "lib/". EndProgram, MessageBox and CloseQuery are callable
// members, so other behaviour can be assigned after construction.
TfrmLoadVerXML::TfrmLoadVerXML(TExcepteLog *log, const QString &programFolder,
                               const QList<TwsUrl> &serviceUrls, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      m_log(log),
      m_folder(programFolder.endsWith(QLatin1Char('/')) ? programFolder : programFolder + QLatin1Char('/'))
{
    setObjectName(QStringLiteral("frmLoadVerXML"));
    m_state.ServiceUrls = serviceUrls;
    setFixedSize(543, 119);

    auto *panel = new QWidget(this);
    panel->setGeometry(0, 0, 543, 119);
    lblInfo = new QLabel(QStringLiteral("正在下载更新，请稍候..."), panel);
    QFont bold = lblInfo->font();
    bold.setBold(true);
    lblInfo->setFont(bold);
    lblInfo->setGeometry(13, 8, 509, 18);
    labprogress = new QLabel(QStringLiteral("总进度：0%"), panel);
    labprogress->setGeometry(13, 30, 509, 18);
    pbgDownBar = new QProgressBar(panel);
    pbgDownBar->setRange(0, 100);
    pbgDownBar->setValue(0);
    pbgDownBar->setTextVisible(false);
    pbgDownBar->setGeometry(13, 59, 509, 16);
    btnOK = new QPushButton(QStringLiteral("完成"), panel);
    btnOK->setGeometry(447, 83, 75, 25);
    // Only an installation shows it, disabled until the installation is complete.
    btnOK->hide();

    PopupMenu1 = new QMenu(this);
    N1 = PopupMenu1->addAction(QIcon(UpdatePictures::menuPicture(UpdatePictures::MenuProxy)),
                               QStringLiteral(" 设置代理(&S)"));
    N2 = PopupMenu1->addAction(QIcon(UpdatePictures::menuPicture(UpdatePictures::MenuClose)),
                               QStringLiteral(" 关闭系统(&X)"));
    connect(N1, &QAction::triggered, this, &TfrmLoadVerXML::N1Click);
    // The new-version question must not cover the menu, nor the proxy settings opened from it.
    connect(PopupMenu1, &QMenu::aboutToShow, this, [] {
        if (TfrmNewVersionTip *tip = TfrmNewVersionTip::Current())
            tip->setStayOnTop(false);
    });
    connect(N2, &QAction::triggered, this, &TfrmLoadVerXML::N2Click);

    RzTrayIcon = new QSystemTrayIcon(this);
    RzTrayIcon->setIcon(QApplication::windowIcon().isNull() ? UpdatePictures::programIcon()
                                                            : QApplication::windowIcon());
    RzTrayIcon->setContextMenu(PopupMenu1);
    connect(RzTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r != QSystemTrayIcon::DoubleClick)
            return;
        ShowEngineWindow();
        if (SetupHint)
            SetupHint->raise();
    });

    // Queued, so that an end decided during the start, before the event loop runs, still
    // ends the program once the loop starts.
    EndProgram = [] {
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    };
    // A hidden window is not used as parent, so the message also works while the updater lives
    // only in the tray.
    MessageBox = [this](const QString &caption, const QString &text) {
        QMessageBox::information(isVisible() ? this : nullptr, caption, text);
    };
    // exec() runs a nested event loop, so other code can run while the question is open.
    // CloseQueryWindow points to this stack object only for that time and must be null again
    // before the function returns.
    CloseQuery = [this] {
        TfrmCloseQuery query(this);
        query.move(geometry().center() - query.rect().center());
        CloseQueryWindow = &query;
        const bool quit = query.exec() == QDialog::Accepted;
        CloseQueryWindow = nullptr;
        return quit;
    };
    connect(btnOK, &QPushButton::clicked, this, &TfrmLoadVerXML::btnOKClick);
}

// Rejecting makes the pending exec() return, so CloseQuery yields false and closeEvent keeps the
// window open. Without an open question this does nothing.
void TfrmLoadVerXML::DismissCloseQuery()
{
    if (CloseQueryWindow) {
        CloseQueryWindow->reject();
        CloseQueryWindow->hide();
    }
}

// Takes away the ways to quit while files are being replaced: the tray menu, the title bar buttons
// and, through Installing, the close event. EndInstall must follow to give them back.
void TfrmLoadVerXML::BeginInstall()
{
    RzTrayIcon->setContextMenu(nullptr);
    const bool shown = isVisible();
    // setWindowFlags hides a visible window, so the visibility is noted beforehand and restored
    // afterwards. A window that was in the tray stays there.
    setWindowFlags((windowFlags() &
                    ~(Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)) |
                   Qt::CustomizeWindowHint);
    if (shown)
        show();
    m_state.Installing = true;
    btnOK->setEnabled(false);
    btnOK->show();
}

// Undoes BeginInstall whatever the outcome. The finish button stays visible, but can be clicked
// only if the installation succeeded.
void TfrmLoadVerXML::EndInstall(bool installed)
{
    RzTrayIcon->setContextMenu(PopupMenu1);
    const bool shown = isVisible();
    setWindowFlags(windowFlags() | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    if (shown)
        show();
    m_state.Installing = false;
    btnOK->setEnabled(installed);
}

// Hands control back to the client if the client started the updater, then ends the program.
// QuitAllowed is set because the exit is only queued: a close event arriving before it must pass
// without a question.
void TfrmLoadVerXML::btnOKClick()
{
    if (m_state.StartedByClient) {
        hide();
        if (!m_state.ClientProgram.isEmpty())
            Shell::startProgram(m_folder + m_state.ClientProgram, {}, m_folder);
    }
    m_state.QuitAllowed = true;
    EndProgram();
}

// The alert is created without passing this window as parent, so it is deleted here explicitly.
// m_alert holds just the latest one.
TfrmLoadVerXML::~TfrmLoadVerXML()
{
    if (m_alert)
        delete m_alert.data();
}

// Each step returns at once on failure, so a later step can rely on the earlier ones. All flags
// are reset first, since closeEvent and AlertClosed read them.
void TfrmLoadVerXML::StartEngine(const QStringList &arguments)
{
    // 1. identity of the journal's entries, no task-bar button, flags, hidden "完成"
    if (m_log)
        m_log->setTestCode(QStringLiteral("Update"));
    m_state.Installing = false;
    m_state.QuitAllowed = false;
    m_state.AlertAction = TAlertAction::Nothing;
    m_state.TimedOut = false;
    m_state.ServiceTimeOut = UpdateConfig::DefaultServiceTimeOut;
    btnOK->hide();
    RzTrayIcon->show();

    // 2. the download library is used as its copy, so an update can replace the original
    if (!copyDownloadLibrary()) {
        m_state.AlertAction = TAlertAction::LogAndEnd;
        ShowAlert(m_state.ProductName, StartFailed, UpdatePictures::ServerError);
        return;
    }

    // 3. command line and the installed product
    SetTrayHint(QStringLiteral("正在启动更新"));
    m_state.ReadCommandLine(arguments);
    if (!ReadProductIdentity(m_folder, m_state)) {
        failStart(
            m_state.ProductName + UpdaterPrefix + QStringLiteral("程序版本升级检测出错"),
            m_state.ProductName + NoticeSuffix,
            QStringLiteral("程序版本升级检测出错，为了保证程序能正常运行，建议重启客户端进行更新检测。"),
            true);
        return;
    }

    // 4. the service conversation under the watchdog
    setWindowTitle(m_state.ProductName + QStringLiteral("客户端在线更新 "));
    SetTrayHint(m_state.ProductName + UpdaterPrefix + QStringLiteral("正在检查更新"));
    ReadTimeOut(m_folder, m_state.ServiceTimeOut);
    m_state.TimedOut = false;
    bool conversed = false;
    {
        // The watchdog covers the conversation alone. The catch below swallows every exception, so
        // Stop() is reached on both paths before the thread object is destroyed.
        TWSTimeOutThread watchdog(m_state.ServiceTimeOut, m_state.TimedOut);
        watchdog.start();
        try {
            // A null m_check counts as a failed conversation and returns below, which is why the
            // later steps use m_check without testing it.
            conversed = m_check && m_check->Converse(*this);
        } catch (...) {
            conversed = false;
        }
        watchdog.Stop();
    }

    // 5.
    if (!conversed) {
        const QString text = QStringLiteral("自动更新检测超时，建议重启客户端进行更新检测。");
        failStart(m_state.ProductName + UpdaterPrefix + text, m_state.ProductName + NoticeSuffix, text, true);
        return;
    }

    // 6.
    bool merged = false;
    try {
        merged = m_check->MergeManifest(*this);
    } catch (...) {
        merged = false;
    }
    if (!merged) {
        failStart(m_state.ProductName + UpdaterPrefix + StartFailed + QStringLiteral("。"),
                  m_state.ProductName, StartFailed, false);
        return;
    }

    // 7.
    try {
        // False means there is nothing to dispatch: the start ends here without an alert or a call
        // to EndProgram.
        if (!m_check->Decide(*this))
            return;
    } catch (...) {
        return;
    }
    dispatchStep();
}

// The download library is initialised first, then given the stored proxy if one can be read, and
// only then does the work begin. An exception from any of these calls ends in the start-failed
// alert.
void TfrmLoadVerXML::dispatchStep()
{
    try {
        Download_InitObjects(this, 1, 1);
        TProxySetting proxy;
        if (ReadProxy(m_folder, proxy))
            Download_ProxyParam(proxy.Type.toInt(), proxy.Host, proxy.User, proxy.Password,
                                ProxyPortNumber(proxy.Port));
        m_check->Dispatch(*this);
    } catch (...) {
        m_state.AlertAction = TAlertAction::LogAndEnd;
        ShowAlert(m_state.ProductName, StartFailed, UpdatePictures::ServerError);
        hide();
    }
}

// AlertAction is set before the alert appears, so that closing it, however soon, logs the failure
// and ends the program. Until then the program keeps running, even with the window hidden.
void TfrmLoadVerXML::failStart(const QString &trayText, const QString &header, const QString &text,
                               bool hideWindow)
{
    m_state.AlertAction = TAlertAction::LogAndEnd;
    SetTrayHint(trayText);
    ShowAlert(header, text, UpdatePictures::ServerError);
    if (hideWindow)
        hide();
}

// QFile::copy refuses to overwrite, so an old copy must be removed first. If that fails, for
// instance because the file is locked, the result is false and the start is abandoned.
bool TfrmLoadVerXML::copyDownloadLibrary()
{
    const QString lib = m_folder + QStringLiteral("lib/");
    const QString copy = lib + Dll::Download2;
    if (QFile::exists(copy) && !QFile::remove(copy))
        return false;
    return QFile::copy(lib + Dll::Download, copy);
}

// Callers set AlertAction beforehand, because AlertClosed looks at its value when the alert
// closes, not when it is shown. The signal is connected before popUp() so that no closing is
// missed.
void TfrmLoadVerXML::ShowAlert(const QString &header, const QString &text, int picture, int seconds)
{
    auto *alert = new TDesktopAlert(header, text, UpdatePictures::alertPicture(picture), seconds);
    alert->setWindowIcon(windowIcon());
    connect(alert, &TDesktopAlert::closed, this, &TfrmLoadVerXML::AlertClosed);
    m_alert = alert;
    alert->popUp();
    Q_EMIT alertShown(header, text, picture);
}

TDesktopAlert *TfrmLoadVerXML::CurrentAlert() const
{
    return m_alert.data();
}

void TfrmLoadVerXML::AlertClosed()
{
    switch (m_state.AlertAction) {
    case TAlertAction::LogAndEnd:
        if (m_log)
            m_log->LogEntry(QStringLiteral("系统更新失败") + QStringLiteral("更新过程出错自动关闭升级程序"));
        EndProgram();
        break;
    case TAlertAction::LogAndReturnToClient:
        if (m_log)
            m_log->LogEntry(QStringLiteral("系统更新失败") + QStringLiteral("自动关闭升级程序"));
        if (m_state.StartedByClient) {
            hide();
            m_state.QuitAllowed = true;
            // The client is started only if no instance is running, so a client that is still open
            // doesn't get a second one.
            if (!m_state.ClientProgram.isEmpty() && ClientRunning(m_state.ClientProgram) == 0)
                Shell::startProgram(m_folder + m_state.ClientProgram, {}, m_folder);
        }
        EndProgram();
        break;
    case TAlertAction::Nothing:
        break;
    }
}

void TfrmLoadVerXML::SetTrayHint(const QString &hint)
{
    m_trayHint = hint;
    RzTrayIcon->setToolTip(hint);
}

void TfrmLoadVerXML::ShowEngineWindow()
{
    setWindowOpacity(1.0);
    // Centres by subtracting half the window from the middle of the usable screen. With 1920x1040
    // usable at the origin, the middle is (959, 519); the 543x119 window's own middle is (271,
    // 59), giving position (688, 460).
    if (QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    showNormal();
    raise();
    activateWindow();
}

void TfrmLoadVerXML::N1Click()
{
    TfrmSetProxy dialog(this);
    TProxySetting stored;
    if (ReadProxy(m_folder, stored))
        dialog.setSetting(stored);
    dialog.setTestAddress(m_state.ServiceAddress);
    dialog.setFallbackAddress(ProxyTestFallbackAddress(m_folder));
    if (dialog.exec() == QDialog::Accepted)
        ApplyProxySettings(dialog.setting());
    // Opening the tray menu took the new-version question off the top. It goes back there whether
    // the dialog was accepted or cancelled.
    if (TfrmNewVersionTip *tip = TfrmNewVersionTip::Current())
        tip->setStayOnTop(true);
}

// Applies the setting to the running download library, then saves it. A library error is reported
// but doesn't prevent the saving.
void TfrmLoadVerXML::ApplyProxySettings(const TProxySetting &setting)
{
    try {
        Download_ProxyParam(setting.Type.toInt(), setting.Host, setting.User, setting.Password,
                            ProxyPortNumber(setting.Port));
    } catch (const EDllError &e) {
        // The stored setting still applies from the next start on.
        MessageBox(QStringLiteral("错误"), e.message());
    }
    if (SaveProxy(m_folder, setting))
        MessageBox(QStringLiteral("提示"), QStringLiteral("代理设置保存成功"));
}

void TfrmLoadVerXML::N2Click()
{
    // Set before close() so that closeEvent accepts at once and the user isn't asked again after
    // choosing to quit from the menu.
    m_state.QuitAllowed = true;
    close();
}

// Passes the four download messages on as one signal and returns 1 for them; 0 tells the caller
// the message wasn't handled.
qintptr TfrmLoadVerXML::handleMessage(uint msg, const QVariant &wParam, const QVariant &lParam)
{
    switch (msg) {
    case UM_DOWNLOADFINISHED:
    case UM_DOWNLOADFAILED:
    case UM_DOWNLOADSTARTED:
    case UM_DOWNLOADPROGRESS:
        Q_EMIT downloadMessage(msg, wParam.toLongLong(), lParam.toLongLong());
        return 1;
    default:
        return 0;
    }
}

// The order of the tests matters: QuitAllowed overrides everything, a running installation refuses
// without asking, and only then is the user asked. With an empty CloseQuery the window closes
// without a question.
void TfrmLoadVerXML::closeEvent(QCloseEvent *e)
{
    if (m_state.QuitAllowed) {
        e->accept();
        EndProgram();
        return;
    }
    if (m_state.Installing) {
        e->ignore();
        return;
    }
    if (CloseQuery && !CloseQuery()) {
        e->ignore();
        return;
    }
    e->accept();
    EndProgram();
}

// The hiding waits for the next pass of the event loop, so the window isn't hidden in the middle
// of its own state change.
void TfrmLoadVerXML::changeEvent(QEvent *e)
{
    QWidget::changeEvent(e);
    // Minimising puts the window away in the tray.
    if (e->type() == QEvent::WindowStateChange && isMinimized())
        QTimer::singleShot(0, this, &QWidget::hide);
}
