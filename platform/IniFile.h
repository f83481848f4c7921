#pragma once
// INI files with the behaviour the program's settings files have always had: sections
// and keys matched without regard to case, single-line values, integers in decimal,
// booleans written "1"/"0" and read as "not 0", a missing key gives the caller's default.
// Files are written in GB18030, which is byte for byte code page 936 wherever code page
// 936 has the character, so older readers still understand them, and which keeps every
// other character (an emoji in a folder name). Only regular files are read. Writes keep
// every other line of the file as it was and replace the file atomically.
#include "platform/AtomicFile.h"

#include <QString>
#include <QStringList>
#include <vector>

class IniFile {
public:
    // Files larger than this are not read at all (the caller gets its defaults).
    static constexpr qint64 MaxFileSize = 4 * 1024 * 1024;
    // A value longer than this is taken as missing.
    static constexpr int MaxValueLength = 8 * 1024;

    explicit IniFile(const QString &path);

    const QString &path() const { return m_path; }
    // False when the file exists but could not be read (or was too large).
    bool readable() const
    {
        return m_result == AtomicFile::ReadResult::Read || m_result == AtomicFile::ReadResult::Missing;
    }
    // How reading the file went.
    AtomicFile::ReadResult readResult() const { return m_result; }

    bool contains(const QString &section, const QString &key) const;
    QString readString(const QString &section, const QString &key, const QString &def = {}) const;
    int readInteger(const QString &section, const QString &key, int def) const;
    bool readBool(const QString &section, const QString &key, bool def) const;
    QStringList sections() const;

    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, int value);
    void writeBool(const QString &section, const QString &key, bool value);

    // The mode save() gives the file (0600 for a file holding secrets); by default an
    // existing file keeps its mode.
    void setFileMode(int mode) { m_mode = mode; }

    // Writes the file atomically, creating its folder when missing. False when it failed.
    [[nodiscard]] bool save(QString *error = nullptr) const;

    // The text the file would hold (the encoding is applied by save()).
    QString text() const;

    // One-shot helpers that open the file by path each time, as the settings routines do.
    static QString read(const QString &path, const QString &section, const QString &key,
                        const QString &def = {});
    [[nodiscard]] static bool write(const QString &path, const QString &section, const QString &key,
                                    const QString &value, int mode = AtomicFile::KeepMode);

private:
    struct Line {
        QString raw;     // the line as it stands in the file
        QString section; // set on a section header line
        QString key;     // set on a key line
        QString value;
    };
    int findKey(const QString &section, const QString &key) const;
    void parse(const QString &text);

    QString m_path;
    AtomicFile::ReadResult m_result = AtomicFile::ReadResult::Missing;
    int m_mode = AtomicFile::KeepMode;
    std::vector<Line> m_lines;
};
