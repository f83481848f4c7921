// Feeds arbitrary bytes to the XML reader and walks what it accepts.
#include "platform/XmlDoc.h"

#include <cstdint>

namespace {
void walk(const Xml::Node &n, int depth)
{
    if (depth > 64)
        return;
    (void)n.name();
    (void)n.lastAttributeValue();
    (void)n.attribute("code");
    for (const Xml::Node &c : n.children()) {
        (void)c.text();
        walk(c, depth + 1);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    Xml::Document d = Xml::Document::parse(bytes, 1 << 20);
    if (!d.isNull())
        walk(d.root(), 0);
    return 0;
}
