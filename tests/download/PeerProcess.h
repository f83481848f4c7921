#pragma once
// Runs the peer file service over a program folder of its own and writes the tracks it
// serves into that folder's local-resource store.
#include "client/p2p/t_LocalResource.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

class PeerProcess {
public:
    explicit PeerProcess(const QStringList &extra = {}) : PeerProcess(QString(), extra) {}
    // Serves a program folder that exists already (a client's own).
    PeerProcess(const QString &folder, const QStringList &extra)
        : m_folder(folder.isEmpty() ? m_dir.path() : folder)
    {
        QDir(m_folder).mkpath(QStringLiteral("Data"));
        m_process.setProgram(QStringLiteral(QUAVIX_PEER_EXE));
        m_process.setArguments(QStringList{QStringLiteral("--folder"), m_folder} + extra);
        m_process.start();
        if (m_process.waitForStarted(5000) && m_process.waitForReadyRead(5000))
            m_port = m_process.readLine().trimmed().toInt();
    }
    ~PeerProcess()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }
    QString folder() const { return m_folder; }
    bool running() const { return m_process.state() == QProcess::Running; }

    // Adds a track with its three files; returns false when a file cannot be written.
    bool serve(const QString &rid, const QString &stem, const QByteArray &audio)
    {
        const QString music = m_folder + QStringLiteral("/Music/");
        QDir().mkpath(music);
        const QString a = music + stem + ".mp3", l = music + stem + ".lrc", c = music + stem + ".jpg";
        if (!write(a, audio) || !write(l, "[00:00.50]" + stem.toUtf8()) || !write(c, "cover"))
            return false;
        Tt_LocalResource store(m_folder + QStringLiteral("/Data/LocalRecource.xml"));
        return store.AddLocal(rid, stem, {}, {}, {}, {}, c, l, a, {}, 0);
    }

private:
    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    QTemporaryDir m_dir;
    QString m_folder;
    QProcess m_process;
    int m_port = 0;
};
