#pragma once
// Builds the XML answers of the web interface with libxml2's streaming writer.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace catalogue {

enum class AnswerEncoding { Utf8, Gb2312 };

class XmlAnswer {
public:
    // The document element; the client accepts any name.
    explicit XmlAnswer(std::string_view root = "Lyrano");
    ~XmlAnswer();
    XmlAnswer(const XmlAnswer &) = delete;
    XmlAnswer &operator=(const XmlAnswer &) = delete;

    void begin(std::string_view element);
    void end();
    // An attribute of the element just begun (before any content).
    void attribute(std::string_view name, std::string_view value);
    // <name>text</name>; an empty text gives an empty element, which the client reads as "".
    void field(std::string_view name, std::string_view text);
    void field(std::string_view name, long long value);
    // An element without content whose attributes keep the given order.
    void emptyElement(std::string_view name,
                      const std::vector<std::pair<std::string, std::string>> &attributes);

    // Closes every open element and hands out the UTF-8 document (once).
    std::string finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// <Lyrano><err code="N" msg="..."/></Lyrano>
std::string errorAnswer(int code);
// A document whose element itself is the error: <err code="N"/> (the sign-out answer).
std::string errorDocument(int code);

// Re-encodes a UTF-8 document for the requested encoding and rewrites its declaration.
std::string encodeAnswer(std::string utf8Document, AnswerEncoding encoding);

} // namespace catalogue
