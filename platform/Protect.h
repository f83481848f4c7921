#pragma once
// Protection of secrets stored in settings files: libsodium secret-box under a random
// per-user key kept in a file only the user can read. The stored form is Base64 of
// nonce + cipher text.
#include <QString>

namespace Protect {

// Empty input gives an empty text. An empty result for non-empty input means the key
// could not be had; callers must then not store the secret.
QString protect(const QString &plain);

// Returns true and the plain text when `stored` is a value protect() made for this user.
bool unprotect(const QString &stored, QString &plain);

// Where the per-user key lives (created with mode 0600 on first use).
QString keyPath();

} // namespace Protect
