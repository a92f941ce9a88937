// SPDX-License-Identifier: Apache-2.0
// Device identity: which interface stands for the machine, and the exact
// device code and feature code derived from it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gateway/Misc.h"
#include "gateway/TickCount.h"

namespace {

using Misc::LinkInterface;

LinkInterface Eth(const std::string& name, std::vector<uint8_t> addr, bool loopback = false,
                  bool ethernet = true) {
    LinkInterface i;
    i.name = name;
    i.address = std::move(addr);
    i.loopback = loopback;
    i.ethernet = ethernet;
    return i;
}

class MiscInterfaces : public ::testing::Test {
protected:
    void Use(std::vector<LinkInterface> list, bool readable = true) {
        Misc::SetInterfaceSource([list, readable](std::vector<LinkInterface>& out) {
            out = list;
            return readable;
        });
    }
    void TearDown() override { Misc::SetInterfaceSource({}); }
};

TEST(MiscHexString, GroupsAndSeparators) {
    const uint8_t bytes[] = {0xAA, 0x0B, 0xC0, 0x01, 0xFF};
    struct Case {
        size_t size;
        const char* sep;
        size_t n;
        const char* expected;
    } cases[] = {
        {5, ":", 1, "AA:0B:C0:01:FF"},
        {5, "-", 2, "AA0B-C001-FF"},
        {5, nullptr, 1, "AA0BC001FF"},
        {5, ":", 0, "AA0BC001FF"},
        {5, ":", 5, "AA0BC001FF"},
        {1, ":", 1, "AA"},
        {0, ":", 1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Misc::hexStringFromData(bytes, c.size, c.sep, c.n), c.expected)
            << "size " << c.size << " n " << c.n;
    }
}

TEST_F(MiscInterfaces, ChoosesTheMachinesInterface) {
    const std::vector<uint8_t> a = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const std::vector<uint8_t> b = {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02};
    const std::vector<uint8_t> c = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    struct Case {
        const char* what;
        std::vector<LinkInterface> list;
        const char* mac;
    } cases[] = {
        {"en0 wins over names that sort first", {Eth("eth0", a), Eth("en0", b), Eth("aa0", c)},
         "02:42:AC:11:00:02"},
        {"without en0 the first name in order", {Eth("wlan0", a), Eth("eth1", b), Eth("eth0", c)},
         "00:11:22:33:44:55"},
        {"loopback never counts", {Eth("a-lo", c, true), Eth("lo", {0, 0, 0, 0, 0, 0}, true), Eth("zz", b)},
         "02:42:AC:11:00:02"},
        {"an en0 that is not Ethernet is skipped", {Eth("en0", a, false, false), Eth("eth0", b)},
         "02:42:AC:11:00:02"},
        {"addresses of other lengths are skipped", {Eth("ib0", {1, 2, 3, 4, 5, 6, 7, 8}), Eth("tun0", {}, false, false),
                                                    Eth("veth", c)},
         "00:11:22:33:44:55"},
        {"no Ethernet interface at all", {Eth("lo", {0, 0, 0, 0, 0, 0}, true), Eth("tun0", {}, false, false)}, ""},
    };
    for (const auto& tc : cases) {
        Use(tc.list);
        std::string mac = "stale";
        EXPECT_TRUE(Misc::getMacAddress(":", mac)) << tc.what;
        EXPECT_EQ(mac, tc.mac) << tc.what;
    }
}

TEST_F(MiscInterfaces, DeviceCodeIsUrlSafeBase64OfMd5) {
    // MD5("02:42:AC:11:00:02") in Base64 is "N0M6k/+Rx++WUGt9bMeT7A==": both
    // "+" and "=" are escaped, "/" stays.
    Use({Eth("en0", {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02})});
    EXPECT_EQ(Misc::DeviceCode(), "N0M6k/%2BRx%2B%2BWUGt9bMeT7A%3D%3D");
    EXPECT_EQ(Misc::getHardwareCode(":"), "37433a93ff91c7ef96506b7d6cc793ec");

    Use({Eth("en0", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF})});
    EXPECT_EQ(Misc::DeviceCode(), "Y5PPxKttQWaQshJ4lXrqsg%3D%3D");
    EXPECT_EQ(Misc::getHardwareCode(":"), "6393cfc4ab6d416690b21278957aeab2");
}

TEST_F(MiscInterfaces, WithoutAnyEthernetTheCodeIsMd5OfTheEmptyText) {
    Use({Eth("lo", {0, 0, 0, 0, 0, 0}, true)});
    EXPECT_EQ(Misc::DeviceCode(), "1B2M2Y8AsgTpgAmY7PhCfg%3D%3D");
    EXPECT_EQ(Misc::getHardwareCode(":"), "");
}

TEST_F(MiscInterfaces, UnreadableListGivesZeroDigestAndNoFeatureCode) {
    Use({Eth("en0", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF})}, false);
    std::string mac;
    EXPECT_FALSE(Misc::getMacAddress(":", mac));
    auto data = Misc::getHardwareCodeData(":");
    for (uint8_t b : data) EXPECT_EQ(b, 0);
    EXPECT_EQ(Misc::DeviceCode(), "AAAAAAAAAAAAAAAAAAAAAA%3D%3D");
    EXPECT_EQ(Misc::getHardwareCode(":"), "");
}

TEST(MiscMd5Text, LowerCaseHexAndEmptyForEmpty) {
    EXPECT_EQ(Misc::MD5InitwithString("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Misc::MD5InitwithString(""), "");
}

TEST(MiscSystemInterfaces, ReadsTheMachinesList) {
    std::vector<LinkInterface> list;
    ASSERT_TRUE(Misc::ReadSystemInterfaces(list));
    bool sawLoopback = false;
    for (const auto& i : list) sawLoopback |= i.loopback;
    EXPECT_TRUE(sawLoopback);
    // The code is well formed whatever interfaces this machine has.
    std::string code = Misc::DeviceCode();
    EXPECT_EQ(code.size(), 22u + 6u) << code;  // 22 Base64 characters and two "%3D"
}

TEST(MiscTickCount, CountsSixtiethsOfASecond) {
    // The ticks are compared with the time the clock saw around them, so
    // however late the scheduler wakes the test up, the count must match.
    auto before = std::chrono::steady_clock::now();
    uint32_t t0 = TickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint32_t elapsed = TickCount() - t0;
    auto around = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before);
    EXPECT_GE(elapsed, 29u);  // at least the 500 ms slept
    EXPECT_LE(elapsed, static_cast<uint32_t>(around.count() * 60 / 1000000) + 1) << around.count() << " us";
}

}  // namespace
