#pragma once
// ZIP archives for tests, written with libzip (the test links PkgConfig::LIBZIP), and patched
// afterwards into what libzip itself would never write:
//
//   quavix::test::WriteZip(path, {{"a.txt", "text"}, {"sub/b.bin", bytes, 0755}});
//   quavix::test::PatchFile(path, "sub/b.bin", "sub/a.txt"); // two entries of one name
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <sys/stat.h>
#include <zip.h>

namespace quavix::test {

struct ZipEntry {
    QByteArray name;
    QByteArray content;
    mode_t unixMode = 0; // 0: leave the attributes as libzip writes them
    bool stored = false; // no compression
    int level = 0;       // deflate level from 1 (fastest) to 9; 0: libzip's own choice
};

inline bool WriteZip(const QString &path, const QList<ZipEntry> &entries)
{
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const ZipEntry &e : entries) {
        // libzip copies nothing here; the content lives until zip_close below.
        zip_source_t *source =
            zip_source_buffer(zip, e.content.constData(), static_cast<zip_uint64_t>(e.content.size()), 0);
        const zip_int64_t index = zip_file_add(zip, e.name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return false;
        }
        if (e.stored)
            zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        else if (e.level > 0)
            zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     static_cast<zip_uint32_t>(e.level));
        if (e.unixMode)
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(e.unixMode) << 16);
    }
    return zip_close(zip) == 0;
}

// Replaces every occurrence of `from` by `to` (same length) in the file's bytes; false when
// there is none or the file cannot be rewritten.
inline bool PatchFile(const QString &path, const QByteArray &from, const QByteArray &to)
{
    QFile f(path);
    if (from.size() != to.size() || !f.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = f.readAll();
    if (!bytes.contains(from))
        return false;
    bytes.replace(from, to);
    f.seek(0);
    return f.write(bytes) == bytes.size();
}

} // namespace quavix::test
