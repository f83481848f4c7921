#pragma once
// The client as a running process: found by its program file name, or its full path, in
// any letter case.
#include <QString>

// The process identifier of a running client (the last one found), 0 when none runs.
qint64 ClientRunning(const QString &clientProgram);
