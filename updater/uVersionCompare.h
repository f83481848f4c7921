#pragma once
// Versions of the product and its components, and the version lists of a manifest.
//
// A version made only of dot-separated numbers is compared number by number (1.10 is newer
// than 1.9; a missing part counts as 0, so 1.0 equals 1.0.0 and is older than 1.0.1). Any
// other version is compared as text: byte by byte in code page 936, case-sensitive, a text
// that begins the other one being the smaller.
#include <QString>

namespace Version {

// Negative when a is older than b, 0 when they are the same version, positive when newer.
int Compare(const QString &a, const QString &b);

inline bool Older(const QString &a, const QString &b)
{
    return Compare(a, b) < 0;
}

// A comma-separated list (a trailing comma allowed) of versions and ranges "low-high" (split
// at the first "-"). True when the version equals an entry or lies within a range. Blanks
// are part of the entries; a list of blanks holds nothing.
bool InList(const QString &version, const QString &list);

} // namespace Version
