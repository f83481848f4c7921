#pragma once
// Trace lines to an outside viewer window titled "frmTrace". Without a viewer nothing happens.
#include <QString>
#include <atomic>

class TTraceLog {
public:
    void Send(const QString &message);
    // The title the viewer registers under.
    static QString ViewerTitle();

private:
    // Trace lines may come from worker threads too.
    std::atomic<bool> m_viewerFound{false};
};

void Trace(const QString &message);
