#pragma once
// Where a transfer library lies: the libraries sit in the program folder's "lib" folder and
// read the installation settings of the program folder above it.
#include <QString>

namespace LibraryPlace {

// The folder of the shared object that holds `anySymbol`, with a trailing "/".
QString folderOf(const void *anySymbol);

// The program folder for a library in its "lib" folder, with a trailing "/".
QString programFolderOf(const void *anySymbol);

// The program folder's installation settings file.
QString installSettingsOf(const void *anySymbol);

} // namespace LibraryPlace
