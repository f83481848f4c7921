#pragma once
// Switchable faults per method, for tests of the client's failure handling.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace catalogue {

enum class FaultKind {
    Delay,        // wait arg ms (default 1000), then answer normally
    Empty,        // 200 with an empty body
    Malformed,    // 200 with XML that is not well formed
    Http500,      // status 500
    Error,        // an error answer with code arg (default 105)
    Truncate,     // half the body under a Content-Length 1024 larger (with arg: the true length, arg % of
                  // the body), then the connection closes
    Trickle,      // the body in 16-byte pieces, arg ms (default 50) apart
    Redirect,     // 302 to the same address, answered normally there
    RedirectLoop, // 302 to the same address, forever
    IgnoreRanges, // files: the whole file with 200, whatever Range asks for
};

struct Fault {
    FaultKind kind = FaultKind::Delay;
    int arg = -1;   // -1: the kind's default
    int times = -1; // how many requests it hits; -1 for every request
};

std::optional<FaultKind> parseFaultKind(const std::string &name);
const char *faultKindName(FaultKind kind);

// "Lyrano.Search.SearchTrack:http500", "Lyrano.User.Login:error:128", "file:truncate",
// "*:delay:200:3" (method, kind, arg, times).
std::optional<std::pair<std::string, Fault>> parseFaultSpec(const std::string &spec);

class FaultTable {
public:
    void set(const std::string &method, Fault fault);
    void reset();
    // The fault that hits this request, counting it down. With wildcard, a fault set
    // for "*" hits every method that has none of its own (file requests ask without).
    std::optional<Fault> take(const std::string &method, bool wildcard = true);

private:
    std::mutex m_mutex;
    std::map<std::string, Fault> m_faults;
    std::atomic<bool> m_any{false}; // m_faults is not empty; read without the lock
};

} // namespace catalogue
