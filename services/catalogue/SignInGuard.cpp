/*
 * Keeps one token bucket per name and per address in a single map behind one mutex. admit charges
 * a try up front and succeeded makes up for it, so a sign-in not reported as succeeded stays
 * counted as a failure. Buckets fill by elapsed time when they are touched; no timer runs.
 * checkWithoutAccount stands apart and touches no bucket.
 */
#include "services/catalogue/SignInGuard.h"

#include "services/catalogue/CatalogueStore.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace catalogue {

// Needs m_mutex held. A new key starts with the full burst; a known one gains elapsed /
// secondsPerTry, capped at burst. An empty bucket at 12 seconds per try holds 0.5 after 6 seconds,
// still too little for admit.
double &SignInGuard::refill(const std::string &key, double burst, double secondsPerTry, Clock::time_point now)
{
    const auto [it, added] = m_buckets.try_emplace(key, Bucket{burst, now});
    Bucket &b = it->second;
    if (!added) {
        const double elapsed = std::chrono::duration<double>(now - b.at).count();
        b.tries = std::min(burst, b.tries + std::max(0.0, elapsed) / secondsPerTry);
        b.at = now;
    }
    return b.tries;
}

bool SignInGuard::admit(const std::string &name, const std::string &address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    // Has to come before the refills: pruning erases entries, and byName and byAddress refer into
    // the map. Adding the second key leaves the first reference valid, since unordered_map does
    // not move its elements.
    pruneLocked(now);
    double &byName = refill("n:" + name, m_policy.nameBurst, m_policy.nameSecondsPerTry, now);
    double &byAddress = refill("a:" + address, m_policy.addressBurst, m_policy.addressSecondsPerTry, now);
    if (byName < 1 || byAddress < 1)
        return false;
    byName -= 1;
    byAddress -= 1;
    return true;
}

void SignInGuard::succeeded(const std::string &name, const std::string &address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    m_buckets.erase("n:" + name);
    double &byAddress = refill("a:" + address, m_policy.addressBurst, m_policy.addressSecondsPerTry, now);
    byAddress = std::min(m_policy.addressBurst, byAddress + 1);
}

// Forgets the names and addresses that have all their tries back; when a flood of
// distinct ones leaves too many, the oldest half goes.
void SignInGuard::pruneLocked(Clock::time_point now)
{
    if (m_buckets.size() < m_policy.keys)
        return;
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        const bool isName = it->first.compare(0, 2, "n:") == 0;
        const double burst = isName ? m_policy.nameBurst : m_policy.addressBurst;
        const double perTry = isName ? m_policy.nameSecondsPerTry : m_policy.addressSecondsPerTry;
        const double elapsed = std::chrono::duration<double>(now - it->second.at).count();
        // A bucket that would be full by now behaves like a key not seen before, so dropping it
        // changes no later answer.
        if (it->second.tries + elapsed / perTry >= burst)
            it = m_buckets.erase(it);
        else
            ++it;
    }
    if (m_buckets.size() < m_policy.keys)
        return;
    std::vector<Clock::time_point> times;
    times.reserve(m_buckets.size());
    for (const auto &[key, b] : m_buckets)
        times.push_back(b.at);
    auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    const auto cut = *middle;
    std::erase_if(m_buckets, [cut](const auto &entry) { return entry.second.at < cut; });
}

bool SignInGuard::checkWithoutAccount(const std::string &password)
{
    // Made the way stored hashes are made, so checking against it costs the same.
    static const std::string nobody = [] {
        if (sodium_init() < 0)
            return CatalogueStore::hashPassword("-");
        unsigned char raw[24];
        randombytes_buf(raw, sizeof raw);
        return CatalogueStore::hashPassword(std::string(reinterpret_cast<const char *>(raw), sizeof raw));
    }();
    const int verdict = crypto_pwhash_str_verify(nobody.c_str(), password.data(), password.size());
    (void)verdict;
    return false;
}

} // namespace catalogue
