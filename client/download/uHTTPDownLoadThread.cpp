#include "uHTTPDownLoadThread.h"

#include "Common_Config.h"
#include "Encoding.h"
#include "tool.h"
#include "uSocketClient.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <cmath>

namespace {

bool IsFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// The extension of a file name with its dot; empty when it has none.
QString ExtensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return dot > slash ? name.mid(dot) : QString();
}

QString ChangeExtension(const QString &path, const QString &ext)
{
    const QString old = ExtensionOf(path);
    return path.left(path.size() - old.size()) + ext;
}

// An extra that has no address has nothing left to fetch.
bool ExtraDone(const QString &value)
{
    return value.isEmpty() || IsFile(value);
}

quint64 NextSerial()
{
    static std::atomic<quint64> next{1};
    return next++;
}

} // namespace

THTTPDownLoadThread::THTTPDownLoadThread(TDLItem *item, bool extrasOnly)
    : ExtrasOnly(extrasOnly), m_serial(NextSerial()), m_control(item->Control()), m_mName(item->MName),
      m_artist(item->Artist), m_savePath(ClientConfig().SavePath), m_appFolder(AppFolder()),
      m_namingStyle(ClientConfig().NamingStyle)
{
    m_out.Path = item->Path;
    m_out.LRC = item->LRC;
    m_out.AlbumFace = item->AlbumFace;
    m_out.StartTime = item->StartTime;
    m_out.EndTime = item->EndTime;
}

int THTTPDownLoadThread::PercentDone() const
{
    const qint64 max = WorkMax.load();
    if (max == 0)
        return 0;
    return int(std::nearbyint(double(WorkCount.load()) / double(max) * 100.0));
}

double THTTPDownLoadThread::SpeedSample()
{
    const qint64 count = WorkCount.load();
    Speed = double(count - LastCount) / 500.0;
    LastCount = count;
    return Speed;
}

THTTPDownLoadThread::Outcome THTTPDownLoadThread::Result() const
{
    QMutexLocker g(&m_lock);
    return m_out;
}

QDateTime THTTPDownLoadThread::CurrentStartTime() const
{
    QMutexLocker g(&m_lock);
    return m_out.StartTime;
}

QString THTTPDownLoadThread::FileInProgress() const
{
    QMutexLocker g(&m_lock);
    return m_inProgress;
}

bool THTTPDownLoadThread::Stopping() const
{
    return m_control->RunState.load() > 0 || isInterruptionRequested();
}

void THTTPDownLoadThread::run()
{
    try {
        Work();
    } catch (...) {
        // Nothing may leave the thread; the item sees the worker ended.
    }
}

void THTTPDownLoadThread::Work()
{
    int failures = 0;
    auto done = [this] {
        const Outcome o = Result();
        return IsFile(o.Path) && (!ExtrasOnly || (ExtraDone(o.AlbumFace) && ExtraDone(o.LRC)));
    };
    for (;;) {
        if (done() || Stopping())
            break;
        bool goOn = true;
        try {
            goOn = Pass(failures);
        } catch (...) {
            failures += 1;
        }
        if (!goOn)
            break;
        if (failures > 4) {
            m_control->RunState = 2;
            break;
        }
        // The pause is for retries; a pass that got everything ends the worker at once.
        if (done())
            break;
        Pause(1000);
    }
}

void THTTPDownLoadThread::Pause(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired() && !Stopping())
        QThread::msleep(20);
}

bool THTTPDownLoadThread::Pass(int &failures)
{
    Outcome o = Result();
    const QString name = CleanFileName(m_mName);
    const QString artist = CleanFileName(m_artist);
    const QString urlName = LastPathSegment(o.Path);
    const QString ext = ExtensionOf(urlName);
    if (!ExtrasOnly) {
        QMutexLocker g(&m_lock);
        m_out.StartTime = QDateTime::currentDateTime();
        o.StartTime = m_out.StartTime;
    }
    QString fileName;
    if (m_namingStyle == 2)
        fileName = name + QLatin1Char('_') + artist + ext;
    else if (m_namingStyle == 3)
        fileName = artist + QLatin1Char('_') + name + ext;
    else
        fileName = urlName;

    // An item without a download address has nothing to fetch; counting that as a failure
    // ends the worker after five passes instead of holding a download slot for ever.
    if (!ExtrasOnly && o.Path.isEmpty()) {
        failures += 1;
        return true;
    }
    QString target;
    if (fileName != o.Path) {
        // The address chooses at most a file name, never a folder.
        const QString safe = SafeFileName(fileName);
        if (safe.isEmpty()) {
            failures += 1;
            return true;
        }
        target = SaveFolderPath(safe, m_savePath, m_appFolder);
    } else {
        target = fileName;
    }

    const QString audioFile = IsFile(o.Path) ? o.Path : target;
    {
        QMutexLocker g(&m_lock);
        m_out.AudioFile = audioFile;
    }
    if (Stopping())
        return false;

    // Audio.
    if (IsFile(o.Path) || QFileInfo::exists(target) || o.Path.isEmpty()) {
        if (QFileInfo::exists(target)) {
            QMutexLocker g(&m_lock);
            m_out.Path = target;
            m_out.EndTime = o.StartTime;
        }
    } else {
        const bool ok = Transfer(o.Path, target, true, failures);
        QMutexLocker g(&m_lock);
        if (ok)
            m_out.Path = target;
        m_out.EndTime = QDateTime::currentDateTime();
    }

    // Lyric, then cover: each beside the audio file under its own extension.
    struct Extra {
        QString Outcome::*value;
        QString Outcome::*file;
    };
    const Extra extras[] = {{&Outcome::LRC, &Outcome::LyricFile}, {&Outcome::AlbumFace, &Outcome::CoverFile}};
    for (const Extra &e : extras) {
        const QString address = Result().*e.value;
        const QString file = ChangeExtension(audioFile, ExtensionOf(LastPathSegment(address)));
        {
            QMutexLocker g(&m_lock);
            m_out.*e.file = file;
        }
        if (Stopping())
            return false;
        if (QFileInfo::exists(file)) {
            QMutexLocker g(&m_lock);
            m_out.*e.value = file;
        } else if (!address.isEmpty()) {
            const bool ok = Transfer(address, file, false, failures);
            if (ok) {
                QMutexLocker g(&m_lock);
                m_out.*e.value = file;
            } else if (e.file == &Outcome::CoverFile && failures > 4) {
                m_control->RunState = 2;
                return false;
            }
        }
    }
    return true;
}

bool THTTPDownLoadThread::Transfer(const QString &address, const QString &target, bool audio, int &failures)
{
    Speed = 0;
    bool ok = false;
    {
        TDLHttp http;
        // Written under a temporary name beside the target and renamed at the end: a
        // partial file never appears under the track's name, not even after a crash. No
        // sync to disk: that would cost more than the transfer of a whole track. The name
        // is the worker's own: a worker that was stopped may still be discarding its part
        // of the same track while the next one (the item resumed, or the list reloaded)
        // writes its own.
        const QString part = target + QLatin1Char('.') + QString::number(m_serial) + QStringLiteral(".part");
        QFile file(part);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            failures += 1;
            return false;
        }
        {
            QMutexLocker g(&m_lock);
            m_inProgress = target;
        }
        WorkMax = 0;
        WorkCount = 0;
        m_cancel = false;
        HttpOptions options = HttpDefaults();
        options.http10 = true;
        options.maxBytes = -1;
        // A track may take long on a slow line; only a stall ends it.
        options.totalTimeoutSec = 0;
        options.cancel = &m_cancel;
        options.progress = [this](qint64 now, qint64 total) {
            if (total > 0)
                WorkMax = total;
            WorkCount = now;
            if (Stopping())
                m_cancel = true;
        };
        const HttpResult r = http.Get(Encoding::toCp936(address), file, options);
        ok = r.ok() && file.flush();
        file.close();
        {
            // Stop or keep is decided together with the rename and the end of "in
            // progress": a removal that stops the worker either finds the file still in
            // progress, and this discards it, or finds it under its name and deletes it.
            QMutexLocker g(&m_lock);
            ok = ok && !Stopping() && QFile::rename(part, target);
            m_inProgress.clear();
        }
        if (!ok) {
            QFile::remove(part);
            failures += 1;
        }
        if (audio) {
            WorkMax = 0;
            WorkCount = 0;
        }
    }
    Speed = 0;
    return ok;
}
