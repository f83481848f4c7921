/*
 * Turns a raw request target into parameters and converts text between UTF-8 and the Chinese code
 * pages. QueryParams::parse splits the query and stores the values undecoded; text, cp936 and
 * integer decode them on each call, because the accessor decides how the bytes are to be read.
 * Code page conversions run through convertText, and when it fails the two named wrappers return
 * their input bytes unchanged.
 */
#include "services/catalogue/TextCodec.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

namespace catalogue {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string lowerAscii(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

std::string percentDecode(std::string_view s, bool plusAsSpace)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // An escape needs two more characters, so a text ending in "%4" keeps them literally.
        // Decoded bytes skip the plus rule below: "%2B" gives "+", not a blank.
        if (c == '%' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]);
            const int lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusAsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::optional<std::string> convertText(std::string_view in, const char *from, const char *to)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    out.resize(in.size() * 4 + 16);
    char *inPtr = const_cast<char *>(in.data());
    size_t inLeft = in.size();
    char *outPtr = out.data();
    size_t outLeft = out.size();
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                // The output is full. iconv has already moved inPtr past what it converted, so the
                // loop resumes from there; the resize may move the buffer, hence outPtr is rebuilt
                // from the count of bytes used.
                const size_t used = out.size() - outLeft;
                out.resize(out.size() * 2);
                outPtr = out.data() + used;
                outLeft = out.size() - used;
                continue;
            }
            // An invalid sequence, or one cut off at the end of the input, fails the whole
            // conversion; no partial text is returned.
            ok = false;
            break;
        }
    }
    // A null input makes iconv write the closing shift sequence that a stateful target encoding
    // may need.
    if (ok && iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
        ok = false;
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

bool isValidUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        unsigned min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= s.size())
            return false;
        // Keeps the payload bits of the lead byte: mask 0x1F, 0x0F or 0x07 for one, two or three
        // following bytes. E5 BC A0 gives 5, then 0x17C, then 0x5F20.
        unsigned cp = c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms (C0 80 would decode to 0, below 0x80), values past the Unicode
        // range and UTF-16 surrogates.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string cp936ToUtf8(std::string_view s)
{
    if (auto converted = convertText(s, "CP936", "UTF-8"))
        return *converted;
    return std::string(s);
}

std::string utf8ToGb18030(std::string_view s)
{
    if (auto converted = convertText(s, "UTF-8", "GB18030"))
        return *converted;
    return std::string(s);
}

QueryParams QueryParams::parse(std::string_view target)
{
    QueryParams q;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos)
        return q;
    std::string_view query = target.substr(mark + 1);
    if (const auto hash = query.find('#'); hash != std::string_view::npos)
        query = query.substr(0, hash);
    // Splitting works on undecoded bytes, so an escaped "%26" inside a value separates nothing.
    // Only the first "=" divides a pair; later ones belong to the value.
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        const auto eq = pair.find('=');
        const std::string name = lowerAscii(percentDecode(pair.substr(0, eq), true));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        // The first occurrence counts, as with the method name at the head of the query.
        q.m_raw.emplace(name, std::string(value));
    }
    // Must follow the loop, because text looks the value up in m_raw.
    q.m_method = q.text("method");
    return q;
}

bool QueryParams::has(std::string_view name) const
{
    return m_raw.count(lowerAscii(name)) > 0;
}

std::string QueryParams::raw(std::string_view name) const
{
    const auto it = m_raw.find(lowerAscii(name));
    return it == m_raw.end() ? std::string() : it->second;
}

std::string QueryParams::text(std::string_view name) const
{
    std::string decoded = percentDecode(raw(name), true);
    if (isValidUtf8(decoded))
        return decoded;
    return cp936ToUtf8(decoded);
}

std::string QueryParams::cp936(std::string_view name) const
{
    // A "+" stays a plus here, unlike in text, and the bytes are read as CP936 even if they would
    // also be valid UTF-8.
    return cp936ToUtf8(percentDecode(raw(name), false));
}

std::string QueryParams::canonical() const
{
    std::string out;
    // Names are decoded and values may hold '=' or '&' after all, so each piece goes
    // with its length: two different parameter sets never give the same text.
    for (const auto &[name, value] : m_raw) {
        out += std::to_string(name.size());
        out += ':';
        out += name;
        out += std::to_string(value.size());
        out += ':';
        out += value;
    }
    return out;
}

long long QueryParams::integer(std::string_view name, long long fallback) const
{
    const std::string v = text(name);
    long long out = 0;
    const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    // The whole text must be one number in range: "-5" is read, while "12a", "+5" (its plus
    // becomes a blank) and a value too large for long long give the fallback.
    if (ec != std::errc() || ptr != v.data() + v.size() || v.empty())
        return fallback;
    return out;
}

} // namespace catalogue
