// The catalogue service's readers of the raw request: the query parser with its percent
// decoding, the code page conversions, and the byte range of a Range header. The first
// byte picks the reader.
#include "services/catalogue/ByteRange.h"
#include "services/catalogue/TextCodec.h"

#include "fuzz/support/FuzzSupport.h"

#include <string>
#include <utility>
#include <vector>

using namespace catalogue;

namespace {

std::string percentEncodeAll(std::string_view s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : s) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// canonical() gives "<len>:<name><len>:<value>..." in name order.
std::vector<std::pair<std::string, std::string>> pairsOf(const std::string &canonical)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    auto piece = [&](std::string &into) {
        const size_t colon = canonical.find(':', pos);
        FUZZ_CHECK(colon != std::string::npos);
        const size_t n = std::stoul(canonical.substr(pos, colon - pos));
        FUZZ_CHECK(colon + 1 + n <= canonical.size());
        into = canonical.substr(colon + 1, n);
        pos = colon + 1 + n;
    };
    while (pos < canonical.size()) {
        std::pair<std::string, std::string> p;
        piece(p.first);
        piece(p.second);
        out.push_back(std::move(p));
    }
    return out;
}

void query(const std::string &target)
{
    const QueryParams q = QueryParams::parse(target);
    const auto pairs = pairsOf(q.canonical());
    for (const auto &[name, value] : pairs) {
        FUZZ_CHECK(q.has(name));
        FUZZ_CHECK(q.raw(name) == value);
        (void)q.text(name);
        (void)q.cp936(name);
        (void)q.integer(name, -7);
        // Names are looked up without regard to ASCII case.
        std::string upper = name;
        for (char &c : upper)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        FUZZ_CHECK(q.raw(upper) == value);
    }
    // Written back as a query (names fully escaped, values as they came), the same
    // parameters come out.
    std::string again = "/x?";
    for (const auto &[name, value] : pairs)
        again += percentEncodeAll(name) + '=' + value + '&';
    FUZZ_CHECK(QueryParams::parse(again).canonical() == q.canonical());
    FUZZ_CHECK(QueryParams::parse(again).method() == q.method());
}

void decoding(const std::string &s)
{
    (void)percentDecode(s, false);
    const std::string plus = percentDecode(s, true);
    // Every byte escaped decodes to itself, in either case of hex digit.
    FUZZ_CHECK(percentDecode(percentEncodeAll(s), false) == s);
    std::string lower = percentEncodeAll(s);
    for (char &c : lower)
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');
    FUZZ_CHECK(percentDecode(lower, true) == s);
    if (s.find('%') == std::string::npos && s.find('+') == std::string::npos)
        FUZZ_CHECK(plus == s);
}

void codePages(const std::string &s)
{
    const std::string utf8 = cp936ToUtf8(s);
    // Bytes that are not CP936 pass through as they came (a name nobody has); CP936 comes
    // out as UTF-8 that converts back to the same bytes.
    if (convertText(s, "CP936", "UTF-8").has_value()) {
        FUZZ_CHECK(isValidUtf8(utf8));
        FUZZ_CHECK(convertText(utf8, "UTF-8", "CP936") == s);
    } else {
        FUZZ_CHECK(utf8 == s);
    }
    const bool valid = isValidUtf8(s);
    FUZZ_CHECK(valid == convertText(s, "UTF-8", "UTF-16LE").has_value());
    if (valid) {
        // GB18030 holds every Unicode character: the way there and back is lossless.
        const std::string gb = utf8ToGb18030(s);
        const auto back = convertText(gb, "GB18030", "UTF-8");
        FUZZ_CHECK(back.has_value() && *back == s);
    }
    (void)convertText(s, "GB2312", "UTF-8");
    (void)convertText(s, "UTF-8", "GB2312");
}

void byteRange(Fuzz::Input &in)
{
    const std::uint64_t size =
        in.number<std::uint16_t>() % 2 ? in.number<std::uint64_t>() : in.number<std::uint16_t>();
    const QByteArray header = in.rest();
    const ByteRange r = parseByteRange(header.toStdString(), size);
    FUZZ_CHECK(!(r.present && r.unsatisfiable));
    if (r.present) {
        FUZZ_CHECK(size > 0);
        FUZZ_CHECK(r.first <= r.last);
        FUZZ_CHECK(r.last < size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    switch (in.byte() % 4) {
    case 0:
        query(in.rest().toStdString());
        break;
    case 1:
        decoding(in.rest().toStdString());
        break;
    case 2:
        codePages(in.rest().toStdString());
        break;
    default:
        byteRange(in);
        break;
    }
    return 0;
}
