#pragma once
// The methods of the web interface: "Lyrano.<Area>.<Action>" with its parameters in,
// an XML answer in the shape the client reads out.

#include "services/catalogue/CatalogueStore.h"
#include "services/catalogue/SignInGuard.h"
#include "services/catalogue/TextCodec.h"

#include <string>

namespace catalogue {

struct MethodContext {
    const QueryParams &query;
    CatalogueStore &store;
    std::string host;               // "http://127.0.0.1:8080", no trailing slash
    long long tokenTtl = 86400;     // seconds a sign-in stays valid
    SignInGuard *signIns = nullptr; // slows down repeated failed sign-ins; none: no limit
    std::string peer;               // the client's address
};

bool isKnownMethod(const std::string &method);

// Methods whose answer depends on nothing but their arguments, the catalogue data,
// the host in addresses and the answer encoding: no sign-in, no clock, no writes.
bool isCacheableMethod(const std::string &method);

// The UTF-8 answer document of one request: data, or an "err" child with the code
// (unknown method 112, missing argument 125, bad token 10, ...).
std::string answerMethod(MethodContext &ctx);

} // namespace catalogue
