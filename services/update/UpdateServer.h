#pragma once
// The reference update service: the SOAP operation getProductUpdateXML of ProductUpdate_v1
// answering the manifest of a release folder, the release's package files over HTTP, at
// several listening addresses at once. Each address can be switched to misbehave, at start
// and at run time through a control interface that answers loopback peers only.
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace update {

enum class FaultKind {
    None,
    MinusOne,  // the operation answers "-1"
    Empty,     // the operation answers an empty text
    NotXml,    // the operation answers a text that is not XML
    SoapFault, // a SOAP fault (status 500)
    Http500,   // status 500 with a plain text body
    Delay,     // wait arg ms (default 1000), then answer normally
    Huge,      // the operation answers arg bytes (default 8 MiB) of text
};

struct Fault {
    FaultKind kind = FaultKind::None;
    int arg = -1;   // -1: the kind's default
    int times = -1; // how many requests it hits; -1: every request
};

std::optional<FaultKind> parseFaultKind(const QString &name);
// "KIND[:ARG[:TIMES]]"
std::optional<Fault> parseFault(const QString &spec);

struct ServerOptions {
    QString releaseFolder;
    QString ns;                      // namespace URI of the operation
    QList<QString> listen;           // "address:port", port 0 for any free one
    QList<QPair<int, Fault>> faults; // listener index (-1: all) and its fault at start
    QString publicUrl;               // host part of package addresses; empty: the listener's own
};

class UpdateServer {
public:
    explicit UpdateServer(ServerOptions options);
    ~UpdateServer();
    UpdateServer(const UpdateServer &) = delete;
    UpdateServer &operator=(const UpdateServer &) = delete;

    // Binds every listening address; the ports in the order given, empty when one failed.
    QList<int> bind(QString &error);
    // Serves on every address until stop().
    void run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace update
