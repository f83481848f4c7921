#pragma once
// A program folder (ProgramFolder) laid out as the updater finds it: the built transfer
// libraries in lib/ unless a test wants none, the updater's library loader pointed there
// while the folder lives, and the client's configuration left alone. Header only, for tests
// that link the updater's core (quavix_updater).
//
//   ProgramFolder folder{UpdaterLayout()};
#include "tests/support/ProgramFolder.h"
#include "updater/uDllCommon.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace quavix::test {

inline ProgramFolderOptions UpdaterLayout(bool withLibraries = true)
{
    ProgramFolderOptions o;
    o.current = false;
    if (withLibraries)
        o.libraries = {Dll::Download, Dll::Upload, Dll::WsUrl, Dll::SysInfo};
    o.whenMade = [](const ProgramFolder &folder) {
        EXPECT_TRUE(folder.isValid()) << folder.errorText().toStdString();
        QDir().mkpath(folder.lib());
        Dll::SetLibraryFolder(folder.lib());
    };
    o.whenEnded = [] { Dll::SetLibraryFolder(BuiltProgramFolder() + QStringLiteral("lib/")); };
    return o;
}

// The download library as its copy in lib/, as the updater's start makes it.
inline bool MakeDownloadCopy(const ProgramFolder &folder)
{
    return QFile::copy(folder.lib() + Dll::Download, folder.lib() + Dll::Download2);
}

} // namespace quavix::test
