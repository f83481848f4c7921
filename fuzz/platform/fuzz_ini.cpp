// Feeds arbitrary bytes to the INI reader as a settings file.
#include "platform/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

// Writes the input over one Config.ini, then puts an IniFile through reads, a write and a text
// dump; results are discarded, so only a crash or sanitizer report is a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    {
        // Leaving this block flushes and closes the file before IniFile is given its path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    IniFile ini(path);
    (void)ini.readString(QStringLiteral("BaseSet"), QStringLiteral("SavePath"));
    (void)ini.readInteger(QStringLiteral("DLSet"), QStringLiteral("SongNum"), 5);
    ini.writeString(QStringLiteral("BaseSet"), QStringLiteral("SavePath"), QStringLiteral("/x/"));
    (void)ini.text();
    return 0;
}
