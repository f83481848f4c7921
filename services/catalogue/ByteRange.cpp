/*
 * Turns the text of a Range header into inclusive offsets by peeling it in steps: unit, dash, then
 * the digits on either side. Each early return hands back the result as filled so far, so a syntax
 * failure leaves both flags false. Only well-formed ranges are held against the size.
 */
#include "services/catalogue/ByteRange.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace catalogue {

namespace {

std::string trimmed(const std::string &s)
{
    size_t a = 0, b = s.size();
    // The cast matters because isspace is undefined for a negative char.
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Digits only, and no overflow.
std::optional<std::uint64_t> number(const std::string &s)
{
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

} // namespace

ByteRange parseByteRange(const std::string &header, std::uint64_t size)
{
    ByteRange r;
    const std::string h = trimmed(header);
    if (h.size() < 6)
        return r;
    std::string unit = h.substr(0, 6);
    std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::tolower(c); });
    if (unit != "bytes=")
        return r;
    const std::string spec = trimmed(h.substr(6));
    const size_t dash = spec.find('-');
    if (dash == std::string::npos || spec.find(',') != std::string::npos)
        return r;
    const std::string a = trimmed(spec.substr(0, dash)), b = trimmed(spec.substr(dash + 1));
    if (a.empty()) {
        const auto suffix = number(b);
        if (!suffix)
            return r;
        // An empty file must leave here, or size - 1 below would wrap around.
        if (*suffix == 0 || size == 0) {
            r.unsatisfiable = true;
            return r;
        }
        r.present = true;
        // With size 1000, "-300" gives 700 to 999, and "-5000" is capped to the whole file.
        r.first = size - std::min(*suffix, size);
        r.last = size - 1;
        return r;
    }
    const auto first = number(a);
    if (!first)
        return r;
    std::optional<std::uint64_t> last;
    if (!b.empty()) {
        last = number(b);
        if (!last || *last < *first)
            return r;
    }
    // This also catches size 0, which keeps size - 1 below from wrapping.
    if (*first >= size) {
        r.unsatisfiable = true;
        return r;
    }
    r.present = true;
    r.first = *first;
    // With size 1000, "900-5000" ends at 999.
    r.last = last ? std::min(*last, size - 1) : size - 1;
    return r;
}

} // namespace catalogue
