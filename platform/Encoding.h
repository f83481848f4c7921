#pragma once
// Code page 936 lives only at the edges of the program: INI files, raw values in a
// request line, the peer wire protocol and the C ABI of the transfer libraries.
#include <QByteArray>
#include <QString>

namespace Encoding {

// Unicode text to its code page 936 (GBK) bytes. Characters GBK cannot hold become '?'.
QByteArray toCp936(const QString &text);

// Code page 936 bytes to Unicode. Byte sequences that are not valid GBK become U+FFFD.
QString fromCp936(const QByteArray &bytes);

// Unicode text to GB18030 bytes, byte for byte the code page 936 bytes for every
// character code page 936 holds; any other character takes a four-byte GB18030 code
// instead of becoming '?'. What the settings files are written in.
QByteArray toGb18030(const QString &text);

// Reads what toGb18030() writes, and therefore every code page 936 file as well.
QString fromGb18030(const QByteArray &bytes);

// True when the bytes are strictly valid UTF-8 and hold at least one non-ASCII character.
bool looksLikeUtf8(const QByteArray &bytes);

} // namespace Encoding
