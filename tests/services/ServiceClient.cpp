/*
 * Fetches a URL in one blocking call and turns XML answers into nodes and strings that a test can
 * compare. fetch() and parse() both pass through init(), so the process-wide library setup has run
 * whichever comes first. The readers build on each other: child() searches children(), and text()
 * and errorCode() go through child(). They take a null node as empty, so child(root(doc), "err")
 * needs no check between its steps. The nodes belong to the Doc and die with it.
 */
#include "tests/services/ServiceClient.h"

#include <curl/curl.h>

#include <cctype>

namespace svctest {

namespace {

// libcurl hands over the body piece by piece, so each piece is appended. Returning another count
// than size * n would make libcurl abort the transfer.
size_t collect(char *data, size_t size, size_t n, void *user)
{
    static_cast<std::string *>(user)->append(data, size * n);
    return size * n;
}

struct Globals {
    Globals()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        xmlInitParser();
        // GB2312 answers may hold GBK-only characters.
        xmlAddEncodingAlias("GB18030", "GB2312");
    }
};

void init()
{
    // Built once, on the first call, even when several threads arrive together.
    static Globals g;
}

} // namespace

Fetched fetch(const std::string &url, FetchOptions options)
{
    init();
    Fetched f;
    CURL *c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_slist *headers = nullptr;
    if (!options.range.empty()) {
        headers = curl_slist_append(headers, ("Range: " + options.range).c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    }
    curl_easy_setopt(
        c, CURLOPT_HEADERFUNCTION, +[](char *data, size_t size, size_t n, void *user) {
            const std::string line(data, size * n);
            const std::string name = "content-range:";
            if (line.size() > name.size()) {
                std::string head = line.substr(0, name.size());
                for (char &ch : head)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (head == name) {
                    std::string v = line.substr(name.size());
                    v.erase(0, v.find_first_not_of(" \t"));
                    // A value of blanks alone ends up empty: find_last_not_of gives npos, and npos
                    // + 1 wraps to 0, so everything goes.
                    v.erase(v.find_last_not_of(" \t\r\n") + 1);
                    *static_cast<std::string *>(user) = v;
                }
            }
            return size * n;
        });
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &f.contentRange);
    f.curlCode = curl_easy_perform(c);
    // Freed only after the transfer, because libcurl does not copy the list.
    curl_slist_free_all(headers);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
    char *type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
    // The string belongs to the handle, so it is copied before curl_easy_cleanup() frees it.
    f.contentType = type ? type : "";
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    f.contentLength = length;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &f.redirects);
    curl_easy_getinfo(c, CURLINFO_TOTAL_TIME, &f.seconds);
    curl_easy_cleanup(c);
    return f;
}

Doc parse(const std::string &body)
{
    init();
    return Doc(xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

xmlNode *root(const Doc &doc)
{
    return doc ? xmlDocGetRootElement(doc.get()) : nullptr;
}

std::vector<xmlNode *> children(xmlNode *node)
{
    std::vector<xmlNode *> out;
    if (!node)
        return out;
    for (xmlNode *n = node->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE)
            out.push_back(n);
    return out;
}

// The parameter cannot be called name, as it is in the header: it would hide the function name()
// that the loop calls.
xmlNode *child(xmlNode *node, const char *childName)
{
    for (xmlNode *n : children(node))
        if (name(n) == childName)
            return n;
    return nullptr;
}

std::string name(xmlNode *node)
{
    return node ? reinterpret_cast<const char *>(node->name) : "";
}

std::string text(xmlNode *node, const char *childName)
{
    xmlNode *c = child(node, childName);
    if (!c)
        return {};
    // Gathers the text of nested elements too, as a copy that has to be freed here.
    xmlChar *t = xmlNodeGetContent(c);
    std::string out = t ? reinterpret_cast<const char *>(t) : "";
    xmlFree(t);
    return out;
}

std::string attr(xmlNode *node, const char *attrName)
{
    if (!node)
        return {};
    xmlChar *v = xmlGetProp(node, reinterpret_cast<const xmlChar *>(attrName));
    std::string out = v ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
    return out;
}

int errorCode(const Doc &doc)
{
    // A null doc passes through as "no err child", so a body that did not parse also gives -1000.
    xmlNode *err = child(root(doc), "err");
    if (!err)
        return -1000;
    return std::stoi(attr(err, "code"));
}

std::string encodeText(const std::string &utf8)
{
    static const char *hex = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned for the shift to give an index from 0 to 15: 0xe7 becomes "%e7"
    // through hex[14] and hex[7]. ASCII letters are lowered as well, so "A/b" becomes "a%2fb".
    for (unsigned char c : utf8) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            out.push_back(static_cast<char>(std::tolower(c)));
        else if (c == ' ')
            out.push_back('+');
        else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

} // namespace svctest
