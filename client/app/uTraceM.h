#pragma once
// Trace lines to an outside viewer window titled "frmTrace". Without a viewer nothing happens.
#include <QString>

class TTraceLog {
public:
    void Send(const QString &message);
    // The title the viewer registers under.
    static QString ViewerTitle();

private:
    bool m_viewerFound = false;
};

void Trace(const QString &message);
