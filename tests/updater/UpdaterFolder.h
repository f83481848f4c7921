#pragma once
// The updater's tests run in a program folder of their own (ProgramFolder, from the support
// library) laid out as the updater finds it: the built transfer libraries in lib/ unless a
// test wants none, the updater's library loader pointed there while the folder lives, and
// the client's configuration left alone.
#include "ProgramFolder.h"
#include "uDllCommon.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using quavix::test::ProgramFolder;

inline quavix::test::ProgramFolderOptions UpdaterLayout(bool withLibraries = true)
{
    quavix::test::ProgramFolderOptions o;
    o.current = false;
    if (withLibraries)
        o.libraries = {Dll::Download, Dll::Upload, Dll::WsUrl, Dll::SysInfo};
    o.whenMade = [](const ProgramFolder &folder) {
        EXPECT_TRUE(folder.isValid()) << folder.errorText().toStdString();
        QDir().mkpath(folder.lib());
        Dll::SetLibraryFolder(folder.lib());
    };
    o.whenEnded = [] { Dll::SetLibraryFolder(quavix::test::BuiltProgramFolder() + QStringLiteral("lib/")); };
    return o;
}

// The download library as its copy in lib/, as the updater's start makes it.
inline bool MakeDownloadCopy(const ProgramFolder &folder)
{
    return QFile::copy(folder.lib() + Dll::Download, folder.lib() + Dll::Download2);
}
