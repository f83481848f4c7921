#pragma once
// Test helper: runs the reference catalogue service (quavix-catalogue) on a free
// loopback port with its own copy of the demo database, for integration tests.
//
//   quavix::test::CatalogueServer server;
//   ASSERT_TRUE(server.isRunning()) << server.errorText();
//   fetch(server.baseUrl() + "Lyrano.Album.GetHotAlbum");
//
// The small demo catalogue is generated once per build tree (under
// <build>/test-data/catalogue-demo) and shared read-only; each server gets a private
// copy of the database, so play lists and sign-ins of one test never reach another.
//
// With QUAVIX_TEST_POSTGRESQL set to a PostgreSQL server's address
// ("postgresql://user@127.0.0.1:PORT", tests/services/with-postgresql.sh starts one), each
// server keeps its data in a database of its own on that server instead, loaded by the
// service from its private copy of the demo file.

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace quavix::test {

// A plain HTTP/1.0 GET over a loopback socket; target goes out byte for byte, so a
// test can put raw code page 936 bytes in the request line as the client does.
struct RawResponse {
    int status = 0; // 0 when the connection failed
    QByteArray headers;
    QByteArray body;
};
RawResponse rawGet(int port, const QByteArray &target, int timeoutMs = 10000);

class CatalogueServer {
public:
    // extraArgs are passed to quavix-catalogue (for example "--encoding", "gb2312").
    explicit CatalogueServer(const QStringList &extraArgs = {});
    ~CatalogueServer();
    CatalogueServer(const CatalogueServer &) = delete;
    CatalogueServer &operator=(const CatalogueServer &) = delete;

    bool isRunning() const;
    QString errorText() const { return m_error; }
    int port() const { return m_port; }
    // The service process, for tests that stop it or read its memory; 0 when not running.
    qint64 processId() const { return m_process ? m_process->processId() : 0; }

    // "http://127.0.0.1:PORT/LyranoApis/requestLyrano?method="
    std::string baseUrl() const;
    // "http://127.0.0.1:PORT"
    std::string hostUrl() const;
    // The server's data folder (catalogue.db, files/).
    QString dataDir() const;
    // The options that name the server's data to another quavix-catalogue run:
    // "--data DIR" and, on PostgreSQL, "--database URL".
    QStringList storeArgs() const;
    // True when the data is on a PostgreSQL server.
    bool usesPostgresql() const { return !m_database.isEmpty(); }

    // Switches a fault on for a method ("*" for every method, "file" for file
    // downloads): delay, empty, malformed, http500, error, truncate, trickle, redirect,
    // redirectloop. arg: milliseconds or error code; times: how many requests, -1 all.
    bool setFault(const std::string &method, const std::string &kind, int arg = -1, int times = -1);
    // Clears every fault and the encoding switch.
    bool reset();
    // Answers in GB2312 (true) or UTF-8 (false) from now on.
    bool setGb2312(bool on);
    // Makes every sign-in token expired.
    bool expireTokens();
    // The queries the statistics collector has received, one per line.
    QByteArray statistics();

    // Stops the process and starts it again on the same data (a new port).
    bool restart();
    // Starts a stopped server again on its data and on the port it had, as a service that
    // comes back after an outage (a client keeps the address it was given).
    bool startAgain();
    void stop();

    // The shared demo folder, generated on first use.
    static QString sharedDemoDir(QString *error = nullptr);
    // Copies the demo catalogue's artist portraits into `folder`, named as the client's
    // Actor/ folder names them ("<artist name>.jpg").
    static bool exportPortraits(const QString &folder, QString *error = nullptr);

private:
    bool start(int port = 0);
    bool control(const std::string &pathAndQuery);

    QStringList m_extraArgs;
    QString m_database; // empty: the SQLite file in m_dir
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    int m_lastPort = 0;
    QString m_error;
};

} // namespace quavix::test
