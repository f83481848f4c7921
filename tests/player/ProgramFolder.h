#pragma once
// A private program folder for the player's tests and tools: Data/ and the skin pictures
// the build drew, with the configuration loaded from it.
#include <QString>

namespace quavix::test {

// Makes `folder` (ending in "/") the program folder; false when the pictures could not be copied.
bool MakeProgramFolder(const QString &folder, const QString &builtProgramFolder);

} // namespace quavix::test
