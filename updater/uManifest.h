#pragma once
// The manifests of the version check: the service's UpdateFile/Server.xml merged into the
// updater's own record of pending work UpdateFile/ProductVer.xml, and the decision drawn from
// that record.
#include "updater/uEngineState.h"

#include <functional>

namespace Manifest {

// A version text longer than this, or holding control characters, is no version.
constexpr int MaxVersionLength = 64;

QString ServicePath(const QString &programFolder);
QString LocalPath(const QString &programFolder);
QString LibVerPath(const QString &programFolder);

// Whether the service manifest can be merged at all: every name a plain file name, every
// target folder inside the program folder, every version a sane text. `why` says what not.
bool Acceptable(const QString &serviceManifestPath, QString *why = nullptr);

} // namespace Manifest

// Merges the service manifest into the local one. `checkNewVersion` 0 turns the new-version
// question off; `askNewVersion` asks it and gives true for "下载" (ShowInfo is cleared first).
// False on any failure; without a service manifest the local one is deleted as well.
bool MergeManifest(const QString &programFolder, TUpdateEngineState &state, int checkNewVersion,
                   const std::function<bool()> &askNewVersion, QString *why = nullptr);

// Reads the local manifest into the work list, the installer entry and the kilobytes to
// download, and sets state.Decision. False when the local manifest cannot be read.
bool Decide(const QString &programFolder, TUpdateEngineState &state);
