#pragma once
// The program folder (the folder of the running executable) and the folders and files both
// programs derive from it. Any thread may ask.
#include <QString>

// Folder of the running executable with a trailing "/".
QString AppFolder();
// Sets the program folder (normally the executable's folder; tests and the peer service
// use their own).
void SetAppFolder(const QString &folder);
// AppFolder + "Install.ini": the installation settings (service hosts, folder kind).
QString InstallPath();

// Whether the client keeps its files per user in the XDG folders instead of the program
// folder: when the installation says so (Install.ini [folders] PerUser=1, written by the
// system installation) or when the user may not write to the program folder.
bool PerUserFolders();
// The root of the client's own files with a trailing "/": the program folder, or with
// per-user folders the XDG data folder's "Quavix/".
QString UserFolder();
// UserFolder + "Data/": the lists (download list, local resources, peers, play list, searches).
QString DataFolder();
