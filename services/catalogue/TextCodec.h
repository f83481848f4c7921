#pragma once
// Text handling at the edge of the catalogue service: the raw request line as the
// client sends it (percent escapes for free texts, raw code page 936 bytes for user
// names and passwords) and the code page conversions of answers.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace catalogue {

// Decodes %XX escapes (either case of hex digit); with plusAsSpace a "+" is a blank.
// A "%" not followed by two hex digits stays as it is.
std::string percentDecode(std::string_view s, bool plusAsSpace);

// iconv conversion; nullopt when the input is not valid in the source code page.
std::optional<std::string> convertText(std::string_view in, const char *from, const char *to);

bool isValidUtf8(std::string_view s);

// User names and passwords arrive as their code page 936 bytes. Bytes that are not
// valid CP936 are kept as they came.
std::string cp936ToUtf8(std::string_view s);

// Encodes UTF-8 for a document declared GB2312. GB18030 is a superset of GB2312 and
// GBK, so names such as 张喆 (outside GB2312) still reach a reader that treats
// "GB2312" as GBK/GB18030, as the client does.
std::string utf8ToGb18030(std::string_view s);

// The query of one request, parsed from the raw request target.
class QueryParams {
public:
    static QueryParams parse(std::string_view target);

    // Parameter names compare without regard to case ("trackID", "TrackID").
    bool has(std::string_view name) const;
    // Free texts: the percent-decoded UTF-8 (CP936 when the bytes are not UTF-8).
    std::string text(std::string_view name) const;
    // Values the client inserts unencoded as CP936 (user name, password).
    std::string cp936(std::string_view name) const;
    // The undecoded bytes.
    std::string raw(std::string_view name) const;
    // Decimal integer, or fallback when missing or not a number.
    long long integer(std::string_view name, long long fallback) const;

    const std::string &method() const { return m_method; }

    // Every parameter as the methods see it (lower-cased names in order, the first
    // occurrence of each, undecoded values): requests that read the same arguments
    // give the same text.
    std::string canonical() const;

private:
    std::map<std::string, std::string> m_raw; // lower-cased name -> raw value
    std::string m_method;
};

} // namespace catalogue
