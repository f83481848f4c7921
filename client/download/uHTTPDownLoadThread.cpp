#include "client/download/uHTTPDownLoadThread.h"

#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/download/uResumePart.h"
#include "client/p2p/uSocketClient.h"
#include "platform/Encoding.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <cmath>
#include <sys/statvfs.h>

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

QString THTTPDownLoadThread::AudioTarget(const QString &mName, const QString &artist, const QString &path,
                                         int namingStyle, const QString &savePath, const QString &appFolder)
{
    const QString name = CleanFileName(mName);
    const QString cleanArtist = CleanFileName(artist);
    const QString urlName = LastPathSegment(path);
    const QString ext = ExtensionOf(urlName);
    QString fileName;
    if (namingStyle == 2)
        fileName = name + QLatin1Char('_') + cleanArtist + ext;
    else if (namingStyle == 3)
        fileName = cleanArtist + QLatin1Char('_') + name + ext;
    else
        fileName = urlName;
    if (fileName == path)
        return fileName;
    // The address chooses at most a file name, never a folder.
    const QString safe = SafeFileName(fileName);
    return safe.isEmpty() ? QString() : SaveFolderPath(safe, savePath, appFolder);
}

bool THTTPDownLoadThread::Pass(int &failures)
{
    Outcome o = Result();
    if (!ExtrasOnly) {
        QMutexLocker g(&m_lock);
        m_out.StartTime = QDateTime::currentDateTime();
        o.StartTime = m_out.StartTime;
    }
    // An item without a download address has nothing to fetch; counting that as a failure
    // ends the worker after five passes instead of holding a download slot for ever.
    if (!ExtrasOnly && o.Path.isEmpty()) {
        failures += 1;
        return true;
    }
    const QString target = AudioTarget(m_mName, m_artist, o.Path, m_namingStyle, m_savePath, m_appFolder);
    if (target.isEmpty()) {
        failures += 1;
        return true;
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
        {
            QMutexLocker g(&m_lock);
            if (ok)
                m_out.Path = target;
            m_out.EndTime = QDateTime::currentDateTime();
        }
        if (m_control->OutOfSpace.load())
            return false; // retrying fills the disk again; the item says why it failed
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
            if (m_control->OutOfSpace.load())
                return false;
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
    // The audio file is written into its resumable part when no other worker of the same
    // track writes it: a stopped worker that is still ending lets go of it within moments.
    TPartClaim claim;
    if (audio) {
        QDeadlineTimer until(ClaimWaitMs);
        for (;;) {
            if (claim.Take(target) || until.hasExpired() || Stopping())
                break;
            QThread::msleep(20);
        }
    }
    const bool ok =
        claim.Owned() ? ResumableTransfer(address, target, claim) : PlainTransfer(address, target);
    if (!ok)
        failures += 1;
    else if (audio && !claim.Owned())
        DiscardResumeParts(target); // what the other worker kept is worth nothing now
    if (audio) {
        WorkMax = 0;
        WorkCount = 0;
    }
    Speed = 0;
    return ok;
}

HttpOptions THTTPDownLoadThread::TransferOptions(const qint64 &base)
{
    HttpOptions options = HttpDefaults();
    options.http10 = true;
    options.maxBytes = -1;
    // A track may take long on a slow line; only a stall ends it.
    options.totalTimeoutSec = 0;
    options.cancel = &m_cancel;
    options.progress = [this, &base](qint64 now, qint64 total) {
        if (total > 0)
            WorkMax = base + total;
        WorkCount = base + now;
        if (Stopping())
            m_cancel = true;
    };
    return options;
}

bool THTTPDownLoadThread::Finish(QFile &file, const QString &part, const QString &target, bool ok)
{
    // Stop or keep is decided together with the rename and the end of "in progress": a
    // removal that stops the worker either finds the file still in progress, and this
    // discards it, or finds it under its name and deletes it.
    if (file.isOpen()) {
        ok = ok && file.flush();
        file.close();
    }
    QMutexLocker g(&m_lock);
    ok = ok && !Stopping() && QFile::rename(part, target);
    m_inProgress.clear();
    return ok;
}

bool THTTPDownLoadThread::FailedForSpace(QFile &file, const QString &part)
{
    if (file.isOpen())
        file.flush(); // what is still buffered tells whether there was room for it
    // Qt reports ENOSPC as a resource error; a quota or a file size limit as a write error
    // with the system's text, so the folder's free space decides those.
    bool full = file.error() == QFileDevice::ResourceError;
    if (!full && file.error() == QFileDevice::WriteError) {
        struct statvfs fs {};
        const QByteArray folder = QFile::encodeName(QFileInfo(part).absolutePath());
        full =
            ::statvfs(folder.constData(), &fs) == 0 && qint64(fs.f_bavail) * qint64(fs.f_frsize) < 64 * 1024;
        full = full || file.errorString().contains(QLatin1String("too large"), Qt::CaseInsensitive);
    }
    if (!full)
        return false;
    file.close();
    QFile::remove(part);
    m_control->OutOfSpace = true;
    m_control->RunState = 2;
    return true;
}

bool THTTPDownLoadThread::PlainTransfer(const QString &address, const QString &target)
{
    TDLHttp http;
    // Written under a temporary name beside the target and renamed at the end: a partial
    // file never appears under the track's name, not even after a crash. No sync to disk:
    // that would cost more than the transfer of a whole track. The name is the worker's
    // own: a worker that was stopped may still be ending while the next one writes.
    const QString part = target + QLatin1Char('.') + QString::number(m_serial) + QStringLiteral(".part");
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    {
        QMutexLocker g(&m_lock);
        m_inProgress = target;
    }
    WorkMax = 0;
    WorkCount = 0;
    m_cancel = false;
    const qint64 base = 0;
    const HttpResult r = http.Get(Encoding::toCp936(address), file, TransferOptions(base));
    if (!r.ok() && FailedForSpace(file, part)) {
        Finish(file, part, target, false);
        return false;
    }
    const bool ok = Finish(file, part, target, r.ok());
    if (!ok && !FailedForSpace(file, part))
        QFile::remove(part);
    return ok;
}

bool THTTPDownLoadThread::ResumableTransfer(const QString &address, const QString &target, TPartClaim &claim)
{
    {
        QMutexLocker g(&m_lock);
        m_inProgress = target;
    }
    TResumePart found = FindResumePart(target);
    QString part = found.path;
    bool keep = true;
    bool ok = false;
    // At most two requests: one for the missing bytes, and one for the whole file when the
    // answer to the first shows the part cannot be continued.
    for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
        const qint64 from = part.isEmpty() ? 0 : found.size;
        const qint64 expected = part.isEmpty() ? 0 : found.total;
        qint64 base = from;
        qint64 whole = -1; // the size the finished file must have, -1 unknown
        WorkMax = expected;
        WorkCount = from;
        m_cancel = false;
        QFile file;
        bool decided = false, askAgain = false;
        // Opens the file as the answer asks: appended to, or written afresh under a name
        // that carries the whole file's size.
        auto accept = [&](long status, const QByteArray &headers) {
            decided = true;
            const TRangeAnswer a = JudgeRangeAnswer(from, expected, status, headers);
            whole = a.total;
            if (a.verdict == TRangeVerdict::Continue) {
                file.setFileName(part);
                if (file.open(QIODevice::WriteOnly | QIODevice::Append) && file.size() == from)
                    return true;
                file.close(); // changed under our hands: start afresh
                askAgain = true;
                return false;
            }
            if (a.verdict == TRangeVerdict::AskAgain) {
                askAgain = true;
                return false;
            }
            if (a.verdict != TRangeVerdict::StartOver)
                return false;
            base = 0;
            if (!part.isEmpty())
                QFile::remove(part);
            // A server that gives no length leaves nothing to check a later answer
            // against: such a part goes when the transfer ends without the whole file.
            keep = a.total >= 0;
            part = keep ? ResumePartName(target, a.total)
                        : target + QLatin1Char('.') + QString::number(m_serial) + QStringLiteral(".part");
            file.setFileName(part);
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        };
        HttpOptions options = TransferOptions(base);
        if (from > 0)
            options.range = QByteArray::number(from) + '-';
        options.beforeBody = accept;
        TDLHttp http;
        const HttpResult r = http.Get(Encoding::toCp936(address), file, options);
        bool got = r.ok();
        if (!decided && (r.ok() || (r.outcome == HttpResult::Outcome::HttpError && r.httpStatus == 416))) {
            // No body came: an empty file, or a part that already holds all of it.
            const TRangeAnswer a = JudgeRangeAnswer(from, expected, r.httpStatus, r.headers);
            if (a.verdict == TRangeVerdict::Complete) {
                got = true;
            } else {
                got = accept(r.httpStatus, r.headers);
            }
        }
        if (askAgain) {
            QFile::remove(part);
            part.clear();
            continue;
        }
        if (got && whole >= 0 && file.isOpen() && file.flush() && file.size() != whole) {
            // More or fewer bytes than the server announced for the whole file: a body
            // that does not match its own Content-Range. Nothing of it is kept.
            got = false;
            keep = false;
        }
        if (!got && FailedForSpace(file, part)) {
            keep = false;
            Finish(file, part, target, false);
            break;
        }
        ok = Finish(file, part, target, got);
        if (!ok && FailedForSpace(file, part))
            keep = false;
        break;
    }
    {
        QMutexLocker g(&m_lock);
        m_inProgress.clear();
    }
    claim.Release(part, keep && !ok);
    return ok;
}
