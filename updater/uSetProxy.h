#pragma once
// The proxy settings dialog of the updater's tray menu.
#include "updater/uUpdateConfig.h"

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmSetProxy : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSetProxy(QWidget *parent = nullptr);

    void setSetting(const TProxySetting &setting);
    // Type as "0", "1" or "2" and the port as typed.
    TProxySetting setting() const;

    // The service address in use: the proxy test fetches it first.
    void setTestAddress(const QString &address) { m_testAddress = address; }
    void setFallbackAddress(const QString &address) { m_fallbackAddress = address; }

    // How the dialog reports to the user; message boxes unless replaced.
    std::function<void(const QString &caption, const QString &text)> messageBox;

    void cmbProxyTypeChange();
    void btnTestClick();

    QComboBox *cmbProxyType;
    QLineEdit *edtHost;
    QLineEdit *edtPort;
    QLineEdit *edtUser;
    QLineEdit *edtPassword;
    QPushButton *btnOK;
    QPushButton *btnCancel;
    QPushButton *btnTest;

private:
    QString m_testAddress;
    QString m_fallbackAddress;
};
