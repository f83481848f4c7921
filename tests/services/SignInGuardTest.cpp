// The limits on failed sign-ins, on a clock the test moves.

#include "services/catalogue/SignInGuard.h"

#include <gtest/gtest.h>

#include <string>

using namespace catalogue;
using namespace std::chrono_literals;

namespace {

SignInGuard::Policy smallPolicy()
{
    SignInGuard::Policy p;
    p.nameBurst = 3;
    p.nameSecondsPerTry = 10;
    p.addressBurst = 5;
    p.addressSecondsPerTry = 2;
    return p;
}

} // namespace

TEST(SignInGuard, TriesComeBackAtTheSteadyRate)
{
    SignInGuard guard(smallPolicy());
    const auto t0 = SignInGuard::Clock::now();
    // Each step: when (seconds after t0), name, address, admitted.
    struct Step {
        int at;
        const char *name;
        const char *address;
        bool admitted;
    };
    const Step steps[] = {
        {0, "anna", "a1", true},   {0, "anna", "a1", true},
        {0, "anna", "a1", true},   {0, "anna", "a1", false}, // the name's burst is spent
        {0, "anna", "a2", false},                            // from any address
        {0, "bert", "a1", true},                             // another name from the same address still may
        {0, "bert", "a1", true},   {0, "carl", "a1", false}, // the address's five are spent
        {0, "carl", "a3", true},   {9, "anna", "a3", false}, // not yet ten seconds
        {10, "anna", "a3", true},                            // one try back after ten
        {10, "anna", "a3", false}, {1, "dora", "a1", false}, // half a try is no try
        {2, "dora", "a1", true},                             // the address gets one back every two seconds
    };
    for (const Step &s : steps)
        EXPECT_EQ(guard.admit(s.name, s.address, t0 + std::chrono::seconds(s.at)), s.admitted)
            << s.name << " from " << s.address << " at " << s.at << " s";
}

TEST(SignInGuard, SuccessStartsTheNameAfreshAndGivesTheAddressItsTryBack)
{
    SignInGuard guard(smallPolicy());
    const auto t0 = SignInGuard::Clock::now();
    // Without the fresh start the name's three tries would not last two rounds.
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(guard.admit("anna", "a1", t0)) << round;
        ASSERT_TRUE(guard.admit("anna", "a1", t0)) << round;
        guard.succeeded("anna", "a1", t0);
    }
    // Each round left one failure on the address: one of its five is left.
    EXPECT_TRUE(guard.admit("bert", "a1", t0));
    EXPECT_FALSE(guard.admit("bert", "a1", t0));
    EXPECT_TRUE(guard.admit("bert", "a2", t0));
}

TEST(SignInGuard, AFloodOfNamesKeepsTheNewestLimited)
{
    SignInGuard::Policy p = smallPolicy();
    p.keys = 100;
    p.addressBurst = 1e9;
    SignInGuard guard(p);
    const auto t0 = SignInGuard::Clock::now();
    for (int i = 0; i < 10000; ++i)
        guard.admit("name" + std::to_string(i), "a1", t0 + std::chrono::milliseconds(i));
    // Forgetting names to stay within the bound does not forget the newest one, nor
    // the address.
    const auto end = t0 + 10s;
    EXPECT_TRUE(guard.admit("name9999", "a1", end));
    EXPECT_TRUE(guard.admit("name9999", "a1", end));
    EXPECT_FALSE(guard.admit("name9999", "a1", end));
}
