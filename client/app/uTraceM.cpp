/*
 * Passes trace lines through one shared log to the viewer window as code page 936 bytes.
 */
#include "client/app/uTraceM.h"

#include "platform/Encoding.h"
#include "platform/WindowChannel.h"

QString TTraceLog::ViewerTitle()
{
    return QStringLiteral("frmTrace");
}

void TTraceLog::Send(const QString &message)
{
    // Only success is remembered: until a viewer is found, every call looks again.
    if (!m_viewerFound)
        m_viewerFound = WindowChannel::windowExists(ViewerTitle());
    if (!m_viewerFound)
        return;
    // The viewer reads a NUL-terminated ANSI text.
    QByteArray bytes = Encoding::toCp936(message);
    bytes.append('\0');
    WindowChannel::sendCopyData(ViewerTitle(), bytes, 2000);
}

void Trace(const QString &message)
{
    static TTraceLog log;
    log.Send(message);
}
