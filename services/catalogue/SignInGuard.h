#pragma once
// Slows down guessing passwords: each account name and each client address may fail to
// sign in a few times in a row, then only at a slow steady rate. The count is kept per
// name whether or not an account has that name, so the answers say nothing about which
// names exist.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace catalogue {

class SignInGuard {
public:
    struct Policy {
        double nameBurst = 5;            // failures of one name before it is slowed down
        double nameSecondsPerTry = 12;   // then one more try this often
        double addressBurst = 20;        // failures from one address
        double addressSecondsPerTry = 3; // then one more try this often
        size_t keys = 20000;             // names and addresses remembered
    };
    using Clock = std::chrono::steady_clock;

    explicit SignInGuard(Policy policy) : m_policy(policy) {}
    SignInGuard() : SignInGuard(Policy{}) {}

    // Takes one try of the name and of the address; false (and nothing taken) when
    // either has none left now.
    bool admit(const std::string &name, const std::string &address, Clock::time_point now = Clock::now());
    // A try that signed in: the name starts afresh and the address gets its try back.
    void succeeded(const std::string &name, const std::string &address, Clock::time_point now = Clock::now());

    // Checks a password against a hash of nothing anyone knows, as long as a real check
    // takes, for names without an account. Always false.
    static bool checkWithoutAccount(const std::string &password);

private:
    struct Bucket {
        double tries = 0;
        Clock::time_point at;
    };
    double &refill(const std::string &key, double burst, double secondsPerTry, Clock::time_point now);
    void pruneLocked(Clock::time_point now);

    const Policy m_policy;
    std::mutex m_mutex;
    std::unordered_map<std::string, Bucket> m_buckets; // "n:" name or "a:" address
};

} // namespace catalogue
