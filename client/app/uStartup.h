#pragma once
// The client's start-up: single instance, the hand-over of the start argument, the
// updater start and the player trust registration.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Startup {

inline constexpr char MutexName[] = "{EC61B774-5FE8-457D-8355-7A04244EAA89}";
inline constexpr char MainWindowTitle[] = "Lyrano P2P DownLoad";
// Taskbar and message-box title of the client: "鸣岚音乐盒".
QString ApplicationTitle();
inline constexpr char HandOverPrefix[] = "CALLQUAVIX:";
inline constexpr char TrustFileName[] = "CustomerTruct.cfg";

// The start argument with everything up to and including the first "CALLQUAVIX:"
// (found in any case) removed; the rest keeps its case.
QString HandOverText(const QString &argument);

// The hand-over record's bytes: the NUL-terminated code page 936 text.
QByteArray HandOverRecord(const QString &handOverText);

// Reads the text of a received hand-over record (up to the first NUL).
QString ReadHandOverRecord(const QByteArray &record);

// The folder whose trust file lists our program folder.
QString FlashTrustFolder();
// Adds AppFolder to the trust file when the trust folder exists. True when the folder
// exists (whether or not the file changed), false otherwise.
bool RegisterFlashTrust();

// Removes what saves of the client's data files killed half-way left beside them (the
// temporary copies "<file>.XXXXXX" in the Data folder and beside Config.ini). Only the
// first instance may call it: a running one may be in the middle of a save. The paths removed.
QStringList RemoveSaveLeftovers();

// Starts AppFolder + "Update" with the argument "LyranoMusic", without waiting; false when it
// could not start, or with per-user folders (the package manager updates the program).
bool StartUpdater();

} // namespace Startup
