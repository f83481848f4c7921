/*
 * Runs a single HTTP GET on the thread and keeps its outcome for the owner to read after the
 * finish. Without a target the body lands in m_answer; with one it goes through a QSaveFile that
 * replaces the target on commit.
 */
#include "client/player/uHttpFetchThread.h"

#include "client/app/uCommon.h"

#include <QBuffer>
#include <QFileInfo>
#include <QSaveFile>

THttpFetchThread::THttpFetchThread(const QByteArray &address, qint64 maxBytes, const QString &targetFile,
                                   QObject *parent)
    : QThread(parent), m_address(address), m_maxBytes(maxBytes), m_target(targetFile)
{
}

void THttpFetchThread::run()
{
    try {
        HttpOptions options = HttpDefaults();
        options.maxBytes = m_maxBytes;
        options.cancel = &m_cancel;
        if (m_target.isEmpty()) {
            QBuffer buffer(&m_answer);
            buffer.open(QIODevice::WriteOnly);
            const HttpResult result = HttpGet(m_address, buffer, options);
            m_ok = result.ok();
            // An error status or an oversized body still proves that a server answered.
            m_reached = result.ok() || result.outcome == HttpResult::Outcome::HttpError ||
                        result.outcome == HttpResult::Outcome::TooLarge;
            if (!m_ok)
                m_answer.clear();
            return;
        }
        QSaveFile file(m_target);
        // Without this, a folder that allows no temporary file would have the target itself
        // overwritten in place.
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // An empty body counts as a failure, so the existing target stays as it was.
        if (HttpGet(m_address, file, options).ok() && file.size() > 0)
            m_ok = file.commit();
        else
            file.cancelWriting();
    } catch (...) {
        // Nothing leaves the thread: a failed fetch is simply no answer.
        m_ok = false;
    }
}
