#pragma once
// The client as a running process: found by its program file name, or its full path, in
// any letter case.
#include <QList>
#include <QString>

// The process identifier of a running client (the last one found), 0 when none runs.
qint64 ClientRunning(const QString &clientProgram);

// Every running client process, matched the same way.
QList<qint64> ClientProcesses(const QString &clientProgram);

// Ends every running client: asked to end (so it keeps its lists and settings), and killed
// when it has not ended within `graceMs`. Never waits longer than that.
void EndClient(const QString &clientProgram, int graceMs = 3000);
