// SPDX-License-Identifier: Apache-2.0
// Base64 as every layer uses it: encoding with padding, and the bounded
// decoder that reads the older stored form of passwords.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/Base64.h"

using kest::common::Base64Decode;
using kest::common::Base64Encode;
using kest::common::Base64EncodedLength;

namespace {

std::string Decoded(const char* text, size_t room, ptrdiff_t* ret) {
    uint8_t out[64];
    memset(out, 0x5a, sizeof out);
    *ret = Base64Decode(text, out, room);
    EXPECT_EQ(out[room], 0x5a) << "wrote past the room it was given: " << text;
    return *ret > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(*ret)) : std::string();
}

}  // namespace

TEST(Base64, EncodesEveryTailLengthWithPadding) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\xff\xfe\x00", 3), "//4A"}, {std::string("\xfb\xff", 2), "+/8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.in), c.out) << c.out;
        EXPECT_EQ(Base64EncodedLength(c.in.size()), c.out.size()) << c.out;
    }
}

TEST(Base64, DecodesGroupsSkipsLineEndsAndRefusesOtherCharacters) {
    struct Case {
        const char* in;
        ptrdiff_t ret;
        std::string out;
    } cases[] = {
        {"Zm9v", 3, "foo"},
        {"Zm9vYg==", 4, "foob"},  // two "=": one byte from the last group
        {"Zm8=", 2, "fo"},        // one "=": two bytes
        {"Zm9v\r\n", 3, "foo"},
        {"Zm 9v", 3, "foo"},
        {"Zm9vYm", 3, "foo"},  // incomplete last group ignored
        {"+/8=", 2, "\xfb\xff"},
        {"Zm*9v", -1, ""},
        {"Zm9v-_", -1, ""},  // the URL-safe alphabet is not this one
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        ptrdiff_t ret = 0;
        EXPECT_EQ(Decoded(c.in, 32, &ret), c.out) << c.in;
        EXPECT_EQ(ret, c.ret) << c.in;
    }
}

TEST(Base64, DecodeStopsAtTheRoomItIsGiven) {
    // Exactly the room decodes; one group more is refused without writing past it.
    struct Case {
        const char* in;
        size_t room;
        ptrdiff_t ret;
    } cases[] = {
        {"Zm9v", 3, 3}, {"Zm9v", 2, -1}, {"Zm9vYmFy", 6, 6}, {"Zm9vYmFy", 5, -1},
        {"Zm8=", 2, 2}, {"Zm8=", 1, -1}, {"Zg==", 0, -1},    {"", 0, 0},
    };
    for (const auto& c : cases) {
        ptrdiff_t ret = 0;
        Decoded(c.in, c.room, &ret);
        EXPECT_EQ(ret, c.ret) << c.in << " into " << c.room;
    }
}
