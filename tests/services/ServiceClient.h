#pragma once
// What the integration tests use to talk to the catalogue service: libcurl for the
// request (HTTP/1.0, as the client sends it) and libxml2 to read the answer.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

namespace svctest {

struct Fetched {
    int curlCode = 0;
    long status = 0;
    std::string body;
    std::string contentType;
    long long contentLength = -1; // the header, -1 when absent
    long redirects = 0;
    double seconds = 0;
    std::string contentRange; // the header, empty when absent
};

struct FetchOptions {
    bool followRedirects = false;
    long maxRedirects = 5;
    long timeoutMs = 15000;
    std::string range; // the Range header's value, none when empty
};

Fetched fetch(const std::string &url, FetchOptions options = {});

struct DocFree {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Parses with the safe options; null when the body is not well-formed XML.
Doc parse(const std::string &body);
xmlNode *root(const Doc &doc);
std::vector<xmlNode *> children(xmlNode *node);
xmlNode *child(xmlNode *node, const char *name);
std::string name(xmlNode *node);
std::string text(xmlNode *node, const char *childName);
std::string attr(xmlNode *node, const char *attrName);
// The "code" of the answer's "err" child, or -1000 for a data answer.
int errorCode(const Doc &doc);

// Lower-case percent escapes of UTF-8 with "+" for blanks, as the client encodes free texts.
std::string encodeText(const std::string &utf8);

} // namespace svctest
