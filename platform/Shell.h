#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QObject;

namespace Shell {

// Starts a program without waiting for it. False when it could not be started.
bool startProgram(const QString &program, const QStringList &arguments = {}, const QString &workingDir = {});

// Opens an address (http, https, mailto, or a local file or folder) with the user's
// default application. Other schemes are refused: a link text must never run a program.
bool openAddress(const QString &address);

// Shows a file selected in the file manager; falls back to opening its folder.
bool showInFolder(const QString &filePath);

// Shows a file selected in the file manager (or, for a folder, opens it) and says through
// `answered`, while `context` lives, whether anything took it: the file manager's bus
// service, or the desktop's opener ending well. An opener still running after
// `patienceMs` has started something and counts as taken. A path that does not exist is
// not taken.
void openFolder(const QString &path, QObject *context, const std::function<void(bool)> &answered,
                int patienceMs = 5000);

// A new identifier in its standard text form without braces: 36 upper-case characters.
QString newGuidText();

} // namespace Shell
