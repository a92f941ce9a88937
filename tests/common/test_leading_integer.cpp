// SPDX-License-Identifier: Apache-2.0
// Numbers typed by the user and read from gateway answers: the leading-integer
// rule and the port reading built on it.
#include <gtest/gtest.h>

#include <climits>

#include "common/LeadingInteger.h"

using kest::common::LeadingInteger;
using kest::common::PortValue;

TEST(LeadingInteger, ReadsTypedNumbers) {
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"5", 5},          {"10s", 10},      {"abc", 0},        {"", 0},
        {"  \t42", 42},    {"\n7", 7},       {"+5", 5},         {"-7x", -7},
        {"- 5", 0},        {"12 34", 12},    {"0443", 443},     {"s10", 0},
        {"99999999999", INT32_MAX},          {"-99999999999", INT32_MIN},
        {"2147483647", INT32_MAX},           {"-2147483648", INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(LeadingInteger(c.text), c.value) << '"' << c.text << '"';
}

TEST(LeadingInteger, PortsOutsideTheRangeAreNoPort) {
    struct Case {
        const char* text;
        int32_t value;
        uint16_t port;
    } cases[] = {
        {"443", 443, 443},       {"  443", 443, 443},    {"0443", 443, 443},   {"8080x", 8080, 8080},
        {"10s", 10, 10},         {"+8", 8, 8},           {"-1", -1, 0},        {"abc", 0, 0},
        {"", 0, 0},              {"65535", 65535, 65535}, {"65536", 65536, 0}, {"70000", 70000, 0},
        {"65537", 65537, 0},     // wrapping would give 1, clamping 65535
        {"99999999999999", INT32_MAX, 0},                {"-99999999999999", INT32_MIN, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LeadingInteger(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(PortValue(c.text), c.port) << '"' << c.text << '"';
    }
}
