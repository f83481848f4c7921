/*
 * Parses textual fault specs and keeps the table of faults that requests consult. A spec becomes a
 * method name and a Fault, which set stores under that name; take then looks it up for a request
 * and counts it down. The lock guards the map, while an atomic flag lets requests skip the lock
 * when no fault is set.
 */
#include "services/catalogue/Faults.h"

#include <array>
#include <charconv>
#include <vector>

namespace catalogue {

namespace {

struct KindName {
    FaultKind kind;
    const char *name;
};

constexpr std::array<KindName, 10> kKinds{{
    {FaultKind::Delay, "delay"},
    {FaultKind::Empty, "empty"},
    {FaultKind::Malformed, "malformed"},
    {FaultKind::Http500, "http500"},
    {FaultKind::Error, "error"},
    {FaultKind::Truncate, "truncate"},
    {FaultKind::Trickle, "trickle"},
    {FaultKind::Redirect, "redirect"},
    {FaultKind::RedirectLoop, "redirectloop"},
    {FaultKind::IgnoreRanges, "ignoreranges"},
}};

// Accepts a number only if it fills the whole string: "-1" passes, while "", "+5", "12x" and
// values too large for an int do not.
std::optional<int> toInt(const std::string &s)
{
    int v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

} // namespace

std::optional<FaultKind> parseFaultKind(const std::string &name)
{
    for (const auto &k : kKinds)
        if (name == k.name)
            return k.kind;
    return std::nullopt;
}

const char *faultKindName(FaultKind kind)
{
    for (const auto &k : kKinds)
        if (k.kind == kind)
            return k.name;
    return "?";
}

std::optional<std::pair<std::string, Fault>> parseFaultSpec(const std::string &spec)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const auto colon = spec.find(':', start);
        parts.push_back(spec.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 4 || parts[0].empty())
        return std::nullopt;
    const auto kind = parseFaultKind(parts[1]);
    if (!kind)
        return std::nullopt;
    Fault f;
    f.kind = *kind;
    // An empty argument keeps the default, so "file:delay::3" sets only the count. An empty count,
    // as in "file:delay:200:", is rejected.
    if (parts.size() > 2 && !parts[2].empty()) {
        const auto arg = toInt(parts[2]);
        if (!arg)
            return std::nullopt;
        f.arg = *arg;
    }
    if (parts.size() > 3) {
        const auto times = toInt(parts[3]);
        if (!times)
            return std::nullopt;
        f.times = *times;
    }
    return std::make_pair(parts[0], f);
}

void FaultTable::set(const std::string &method, Fault fault)
{
    std::lock_guard lock(m_mutex);
    // Replaces an earlier fault for the same method, including what was left of its count.
    m_faults[method] = fault;
    m_any.store(true, std::memory_order_release);
}

void FaultTable::reset()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
    m_any.store(false, std::memory_order_release);
}

std::optional<Fault> FaultTable::take(const std::string &method, bool wildcard)
{
    // Every request asks; without a fault set it must not queue on the lock.
    if (!m_any.load(std::memory_order_acquire))
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    auto it = m_faults.find(method);
    if (it == m_faults.end() && wildcard)
        it = m_faults.find("*");
    if (it == m_faults.end())
        return std::nullopt;
    // Copied before the entry may be erased; the copy holds the count from before this hit.
    Fault f = it->second;
    // With times 3 the third hit removes the entry, and a "*" fault can then apply to that method.
    // Zero or a negative count never runs down.
    if (it->second.times > 0 && --it->second.times == 0)
        m_faults.erase(it);
    // The flag is changed only under the lock, so it cannot be cleared over a fault that set has
    // just added.
    if (m_faults.empty())
        m_any.store(false, std::memory_order_release);
    return f;
}

} // namespace catalogue
