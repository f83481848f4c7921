// Versions and version lists: numbered versions compare number by number, anything else as
// code page 936 text; ranges and list membership use the same comparison.
#include "updater/uVersionCompare.h"

#include <gtest/gtest.h>

TEST(Version, Comparison)
{
    struct Case {
        const char *a, *b;
        int expected; // sign
    };
    const Case cases[] = {
        {"1.10", "1.9", 1}, // the text rule took 1.10 for the older one
        {"1.9", "1.10", -1},
        {"1.0", "1.0.1", -1},
        {"1.0", "1.0.0", 0}, // a missing part counts as 0
        {"2", "1.99.99", 1},
        {"1.01", "1.1", 0},
        {"10.0", "9.0", 1},
        {"123456789012345678901234567890", "123456789012345678901234567891", -1}, // beyond 64 bits
        {"1.0", "1.0", 0},
        {"", "1.0", -1}, // empty is the smallest text
        {"", "", 0},
        {"1.0b", "1.0a", 1},   // text: byte by byte
        {"1.0", "1.0b", -1},   // text: a beginning is the smaller
        {"1.10b", "1.9b", -1}, // text rule again: "1" < "9"
        {"V2", "v1", -1},      // case-sensitive: "V" < "v"
        {" 1.2", "1.2", -1},   // a blank makes it text
        {"1..2", "1.2", -1},   // not numbered: text
        {"1.2.", "1.2", 1},    // not numbered: text, longer
        {"版本2", "版本1", 1}, // code page 936 bytes
    };
    for (const Case &c : cases) {
        const int got = Version::Compare(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.a << " vs " << c.b;
        const int back = Version::Compare(QString::fromUtf8(c.b), QString::fromUtf8(c.a));
        EXPECT_EQ((back > 0) - (back < 0), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(Version, Lists)
{
    struct Case {
        const char *version, *list;
        bool in;
    };
    const Case cases[] = {
        {"1.2", "1.0-1.5", true},
        {"1.10", "1.0-1.5", false}, // 1.10 is newer than 1.5
        {"1.10", "1.0-1.20", true},
        {"1.0", "1.0-1.5", true}, // bounds included
        {"1.5", "1.0-1.5", true},
        {"1.5.1", "1.0-1.5", false},
        {"0.9", "1.0-1.5", false},
        {"1.2", "1.1,1.2,", true}, // trailing comma
        {"1.3", "1.1,1.2,", false},
        {"1.2", "1.1, 1.2", false}, // blanks stay part of the entry
        {"1.2", "   ", false},      // only blanks: nothing
        {"", "", false},
        {"", "1.0,,2.0", true}, // an empty entry in the middle holds the empty version
        {"1.2", "1.0.0-1.2.0,3.0", true},
        {"2.5", "1.0-1.5,2.0-3.0", true},
        {"beta", "alpha-gamma", true}, // text ranges
        {"1.0-rc", "1.0-rc", true},    // split at the first "-": a range from 1.0 to rc
        {"1.1", "1.0-rc", true},       // "1.1" < "rc" as text
        {"1.0", "-1.5", true},         // an empty low end is the smallest
    };
    for (const Case &c : cases)
        EXPECT_EQ(Version::InList(QString::fromUtf8(c.version), QString::fromUtf8(c.list)), c.in)
            << "\"" << c.version << "\" in \"" << c.list << "\"";
}
