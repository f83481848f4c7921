#pragma once
// The updater's engine and main window: a small progress window that stays invisible until
// an update needs the user, a tray icon with its menu, the desktop alerts, and the start of
// the update work in its fixed order.
#include "platform/Messages.h"
#include "updater/uEngineState.h"
#include "updater/uUpdateConfig.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QMenu;
class QAction;
class QDialog;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class TDesktopAlert;
class TExcepteLog;
class TfrmLoadVerXML;

// The download library's messages to this window.
enum : uint {
    UM_DOWNLOADFINISHED = 0x40B, // LParam: task identifier
    UM_DOWNLOADFAILED = 0x40C,   // WParam: error code (104: disk full)
    UM_DOWNLOADSTARTED = 0x40D,  // ignored
    UM_DOWNLOADPROGRESS = 0x40E, // WParam: bytes received by the running task
};

// The version check the engine runs in its start: asking the update service, merging its
// manifest and deciding and dispatching what to update.
class TVersionCheck {
public:
    virtual ~TVersionCheck() = default;
    // The service conversation; runs while the time-out watchdog watches.
    virtual bool Converse(TfrmLoadVerXML &engine) = 0;
    virtual bool MergeManifest(TfrmLoadVerXML &engine) = 0;
    // False when it failed; it has then alerted the user itself.
    virtual bool Decide(TfrmLoadVerXML &engine) = 0;
    // Raises on a failure.
    virtual void Dispatch(TfrmLoadVerXML &engine) = 0;
};

class TfrmLoadVerXML : public QWidget, public MessageTarget {
    Q_OBJECT
public:
    static constexpr int AlertSeconds = 5;

    TfrmLoadVerXML(TExcepteLog *log, const QString &programFolder, const QList<TwsUrl> &serviceUrls,
                   QWidget *parent = nullptr);
    ~TfrmLoadVerXML() override;

    void setVersionCheck(TVersionCheck *check) { m_check = check; }

    // Runs the start steps with the program's arguments (without the program name).
    void StartEngine(const QStringList &arguments);

    TUpdateEngineState &State() { return m_state; }
    TExcepteLog *Log() const { return m_log; }
    QString ProgramFolder() const { return m_folder; }

    void ShowAlert(const QString &header, const QString &text, int picture, int seconds = AlertSeconds);
    TDesktopAlert *CurrentAlert() const;
    // Applies AlertAction; runs when an alert closes.
    void AlertClosed();

    void SetTrayHint(const QString &hint);
    QString TrayHint() const { return m_trayHint; }
    // Alpha 255, shown and in front.
    void ShowEngineWindow();

    // Tray menu: proxy settings and close.
    void N1Click();
    void N2Click();
    // What "确定" in the proxy dialog does with its values.
    void ApplyProxySettings(const TProxySetting &setting);

    qintptr handleMessage(uint msg, const QVariant &wParam, const QVariant &lParam) override;

    // Ends the program at once (the close question is bypassed). Tests replace it.
    std::function<void()> EndProgram;
    // Shows a notice to the user (caption, text). Tests replace it.
    std::function<void(const QString &, const QString &)> MessageBox;
    // Asked on a close request that is neither allowed nor refused outright; true ends the program.
    std::function<bool()> CloseQuery;

    // The close question, answered "继续" and hidden when it is open.
    void DismissCloseQuery();
    // The window while packages are installed: no tray menu, no border icons, a disabled "完成".
    void BeginInstall();
    void EndInstall(bool installed);
    // "完成": back to the client when it started us, and end.
    void btnOKClick();

    // The setup question while it is shown.
    QPointer<QDialog> SetupHint;
    QPointer<QDialog> CloseQueryWindow;

    QLabel *lblInfo;
    QLabel *labprogress;
    QProgressBar *pbgDownBar;
    QPushButton *btnOK;
    QSystemTrayIcon *RzTrayIcon;
    QMenu *PopupMenu1;
    QAction *N1;
    QAction *N2;

Q_SIGNALS:
    // Each download-library message as it arrives.
    void downloadMessage(uint msg, qint64 wParam, qint64 lParam);
    void alertShown(const QString &header, const QString &text, int picture);

protected:
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void failStart(const QString &trayText, const QString &header, const QString &text, bool hide);
    bool copyDownloadLibrary();
    void dispatchStep();

    TExcepteLog *m_log;
    QString m_folder;
    TUpdateEngineState m_state;
    TVersionCheck *m_check = nullptr;
    QPointer<TDesktopAlert> m_alert;
    QString m_trayHint;
};
