#pragma once
// Small routines shared by the whole client: folders below the program folder, links,
// texts, URL encoding and host identity.
#include <QByteArray>
#include <QString>
#include <QStringList>

class QObject;

// UserFolder + "temp/", created when missing (creation failures are ignored).
QString TempFolder();
// AppFolder + "images/", created when missing; skin pictures are loaded from there.
QString ImagesFolder();
// The path of a shell folder (see SpecialFolders::Csidl); `fallback` when there is none.
QString SpecialFolder(int csidl, const QString &fallback = {});
// Size of a file in bytes; -1 when it cannot be opened for reading.
qint64 FileSizeOf(const QString &path);
// Opens a link with the desktop's default browser. Always returns true.
bool OpenAddress(QObject *ownerWindow, const QString &address);

// Splits at every `separator`; a trailing separator gives a last empty entry and an
// empty text gives one empty entry.
void SplitByChar(const QString &text, QChar separator, QStringList &list);
// Splits at every occurrence of `separator`; empty parts between adjacent separators are
// kept, nothing is added after a trailing separator, an empty text gives an empty list.
QStringList SplitByString(const QString &text, const QString &separator);
// 1-based position of the last occurrence of `needle` in `text`, 0 when there is none.
int LastPos(const QString &needle, const QString &text);
// The part after the last "/" (the whole text when there is none).
QString LastPathSegment(const QString &text);
// A list of performers as the catalogue stores it ("A,B" or "A，B") as it is shown to the
// user: "A, B", blanks around each name and empty names dropped.
QString ArtistsText(const QString &list);

// Unreserved bytes (A-Z a-z 0-9 - . _) copied, a blank as "+" or "%20", every other byte
// as "%XX" with upper-case hexadecimal digits.
QByteArray PercentEncode(const QByteArray &bytes, bool blankAsPlus);
// The encoding of every free text in a web-service request: UTF-8 bytes, PercentEncode
// with blanks as "+", then the whole result in lower case (ASCII letters only).
QString UrlEncode(const QString &text);

QString NewGuidText();
QString LocalIpAddress();
QString MacAddress(int index);

// A Windows-style folder text as a native path: "\" becomes "/", a relative folder is
// taken below UserFolder, and the result ends with "/".
QString NativeFolder(const QString &folderText);
