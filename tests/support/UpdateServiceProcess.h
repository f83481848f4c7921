#pragma once
// Test helper: runs the reference update service (quavix-update) on loopback ports it
// chooses, serving a release folder the test writes.
//
//   quavix::test::UpdateService service(releaseFolder, 3); // three listening addresses
//   ASSERT_TRUE(service.isRunning()) << service.errorText().toStdString();
//   service.setFault(1, "minus1");
//   ... service.address(0) ... service.calls(1) ...
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace quavix::test {

class UpdateService {
public:
    UpdateService(const QString &releaseFolder, int listeners = 1, const QStringList &extraArgs = {});
    ~UpdateService();
    UpdateService(const UpdateService &) = delete;
    UpdateService &operator=(const UpdateService &) = delete;

    bool isRunning() const;
    QString errorText() const { return m_error; }
    int port(int listener) const { return m_ports.value(listener); }
    // The service process, for tests that stop it or read its memory; 0 when not running.
    qint64 processId() const { return m_process ? m_process->processId() : 0; }
    // The SOAP endpoint of a listener.
    QString address(int listener) const;

    // minus1, empty, notxml, soapfault, http500, delay (arg ms), huge (arg bytes), none.
    bool setFault(int listener, const QString &kind, int arg = -1, int times = -1);
    // Clears the fault and the call counter of a listener.
    bool reset(int listener);
    // SOAP calls the listener has received.
    int calls(int listener) const;
    QByteArray lastRequest(int listener) const;

    // Writes release.xml into a folder.
    static bool writeRelease(const QString &folder, const QByteArray &xml);

private:
    QByteArray control(int listener, const QByteArray &pathAndQuery, bool *ok = nullptr) const;

    std::unique_ptr<QProcess> m_process;
    QList<int> m_ports;
    QString m_error;
};

} // namespace quavix::test
