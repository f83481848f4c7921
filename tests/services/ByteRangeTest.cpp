// The Range header as the catalogue's file answers read it.

#include "services/catalogue/ByteRange.h"

#include <gtest/gtest.h>

using catalogue::ByteRange;
using catalogue::parseByteRange;

TEST(ByteRange, SingleRangesAreHonouredAndTheRestIgnored)
{
    struct Case {
        const char *header;
        std::uint64_t size;
        bool present, unsatisfiable;
        std::uint64_t first, last;
    };
    const Case cases[] = {
        {"bytes=40-", 100, true, false, 40, 99},
        {"bytes=10-19", 100, true, false, 10, 19},
        {"bytes=90-500", 100, true, false, 90, 99}, // the end is cut to the file
        {"bytes=-5", 100, true, false, 95, 99},     // the last five
        {"bytes=-500", 100, true, false, 0, 99},
        {"BYTES= 7 - 8 ", 100, true, false, 7, 8},
        {"bytes=100-", 100, false, true, 0, 0}, // starts at the end
        {"bytes=5000-6000", 100, false, true, 0, 0},
        {"bytes=0-", 0, false, true, 0, 0}, // an empty file has no byte to give
        {"bytes=-0", 100, false, true, 0, 0},
        {"", 100, false, false, 0, 0},
        {"bytes=1-2,4-5", 100, false, false, 0, 0}, // several ranges: the whole file
        {"bytes=9-3", 100, false, false, 0, 0},
        {"bytes=x-", 100, false, false, 0, 0},
        {"bytes=-", 100, false, false, 0, 0},
        {"lines=1-2", 100, false, false, 0, 0},
        {"bytes=99999999999999999999999-", 100, false, false, 0, 0}, // no overflow
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        const ByteRange r = parseByteRange(c.header, c.size);
        EXPECT_EQ(r.present, c.present);
        EXPECT_EQ(r.unsatisfiable, c.unsatisfiable);
        if (r.present) {
            EXPECT_EQ(r.first, c.first);
            EXPECT_EQ(r.last, c.last);
        }
    }
}
