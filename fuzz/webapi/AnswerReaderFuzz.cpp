// Feeds arbitrary bytes to the readers of catalogue answers: the envelope, the record
// fields of every list, and the paging total of search answers.
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uLyranoPO.h"
#include "client/webapi/uSearchMusic.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const bool errDocument : {false, true}) {
        const ApiResponse r = ReadApiAnswer(bytes, errDocument);
        (void)r.result();
        if (!r.isData())
            continue;
        const Xml::Node root = r.root();
        int total = 0;
        (void)ReadSearchTotal(root, total);
        const auto tracks = ReadTracks(root, true);
        for (const Xml::Node &c : root.children()) {
            QString a, b, d;
            ReadFields(c, {{"AlbumID", &a}, {"PlayLists", &b}, {"UserAlbums", &d}});
            for (const Xml::Node &inner : c.children())
                (void)ReadTrack(inner, false);
        }
        (void)root.firstChild("err").attribute("code");
    }
    return 0;
}
