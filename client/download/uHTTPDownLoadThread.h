#pragma once
// The HTTP download of one item: the audio file, then its lyric and its cover, each
// written into the save folder under the configured naming style.
#include "client/app/uCommon.h"
#include "client/download/uDownLoadItem.h"
#include "client/download/uResumePart.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <memory>

// The HTTP client of the worker; one per file fetched.
class TDLHttp : public TURLHTTP {};

class THTTPDownLoadThread : public QThread {
    Q_OBJECT
public:
    // What the worker found and wrote; read by the item when the worker has ended.
    struct Outcome {
        QString Path, LRC, AlbumFace;
        QDateTime StartTime, EndTime;
        QString AudioFile, LyricFile, CoverFile;
    };

    // Created on the user-interface thread; copies what it needs from the item, which it
    // never touches again.
    THTTPDownLoadThread(TDLItem *item, bool extrasOnly);

    const bool ExtrasOnly;
    std::atomic<qint64> WorkCount{0}; // bytes received of the file being fetched
    std::atomic<qint64> WorkMax{0};   // its announced size
    std::atomic<double> Speed{0};
    qint64 LastCount = 0; // user-interface thread only

    int PercentDone() const;
    double SpeedSample();
    Outcome Result() const;
    QDateTime CurrentStartTime() const;
    // The file being written right now, empty between transfers.
    QString FileInProgress() const;

    // Where the audio file of a track goes: its name by the naming style (or the address's
    // last segment), in the save folder. Empty when the address names no usable file.
    static QString AudioTarget(const QString &mName, const QString &artist, const QString &path,
                               int namingStyle, const QString &savePath, const QString &appFolder);
    // How long a worker waits for another one of the same track to let go of its part
    // file before it writes a part of its own that it cannot resume later.
    static constexpr int ClaimWaitMs = 3000;

protected:
    void run() override;

private:
    bool Stopping() const;
    void Work();
    // One pass; false when the worker must stop.
    bool Pass(int &failures);
    bool Transfer(const QString &address, const QString &target, bool audio, int &failures);
    // Continues the target's part file where the server honours ranges, else writes it anew.
    bool ResumableTransfer(const QString &address, const QString &target, TPartClaim &claim);
    // Writes a part of this worker's own, dropped when the transfer fails.
    bool PlainTransfer(const QString &address, const QString &target);
    HttpOptions TransferOptions(const qint64 &base);
    // Renames the written part to the target when the transfer got it all and goes on.
    bool Finish(QFile &file, const QString &part, const QString &target, bool ok);
    void Pause(int ms);
    // After a failed transfer into `file`: true when it failed for lack of space. The part
    // is then removed (a resumable one too: keeping it keeps the disk full for every later
    // download) and the item is marked failed for that reason.
    bool FailedForSpace(QFile &file, const QString &part);

    const quint64 m_serial; // tells the part files of workers on the same track apart
    std::shared_ptr<TDLControl> m_control;
    const QString m_mName, m_artist;
    const QString m_savePath, m_appFolder;
    const int m_namingStyle;
    std::atomic<bool> m_cancel{false};

    mutable QMutex m_lock; // guards m_out and m_inProgress
    Outcome m_out;
    QString m_inProgress;
};
