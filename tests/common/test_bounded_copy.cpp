// SPDX-License-Identifier: Apache-2.0
// The one bounded copy into fixed arrays: cut to size-1, always terminated,
// and never a byte past the array.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/BoundedCopy.h"

using kest::common::BoundedCopy;
using kest::common::BoundedCopyN;

namespace {
// A 5-byte array inside guard bytes, so a write past either end shows.
struct Guarded {
    char before = '#';
    char dst[5];
    char after = '#';
    Guarded() { memset(dst, 'x', sizeof(dst)); }
};
}  // namespace

TEST(BoundedCopy, CutsToSizeMinusOneAndTerminates) {
    const struct {
        const char* src;
        const char* copied;
        bool fits;
    } cases[] = {
        {"", "", true}, {"ab", "ab", true}, {"abcd", "abcd", true}, {"abcde", "abcd", false},
        {"abcdefghij", "abcd", false}, {nullptr, "", true},
    };
    for (const auto& c : cases) {
        Guarded g;
        EXPECT_EQ(BoundedCopy(g.dst, c.src), c.fits) << (c.src ? c.src : "(null)");
        EXPECT_STREQ(g.dst, c.copied);
        EXPECT_EQ(g.before, '#');
        EXPECT_EQ(g.after, '#');
    }
}

TEST(BoundedCopy, SliceOfABufferWithoutTerminator) {
    const char buffer[] = {'a', 'b', 'c', 'd', 'e', 'f'};
    const struct {
        size_t len;
        const char* copied;
        bool fits;
    } cases[] = {{0, "", true}, {3, "abc", true}, {4, "abcd", true}, {5, "abcd", false}, {6, "abcd", false}};
    for (const auto& c : cases) {
        Guarded g;
        EXPECT_EQ(BoundedCopyN(g.dst, sizeof(g.dst), buffer, c.len), c.fits) << c.len;
        EXPECT_STREQ(g.dst, c.copied);
        EXPECT_EQ(g.after, '#');
    }
    Guarded g;
    EXPECT_TRUE(BoundedCopyN(g.dst, sizeof(g.dst), nullptr, 3));
    EXPECT_STREQ(g.dst, "");
}

TEST(BoundedCopy, NoRoomWritesNothing) {
    char one = 'x';
    EXPECT_FALSE(BoundedCopy(&one, 0, "abc"));
    EXPECT_FALSE(BoundedCopyN(&one, 0, "abc", 3));
    EXPECT_EQ(one, 'x');
    EXPECT_FALSE(BoundedCopy(nullptr, 4, "abc"));
}
