// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "login/status/StatusFormat.h"

using namespace kest::login;

TEST(StatusFormat, BytesAreGroupedByThousands) {
    const struct {
        uint64_t count;
        const char* text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {1001, "1,001"},
        {12345, "12,345"},
        {100000, "100,000"},
        {1234567890, "1,234,567,890"},
        {18446744073709551615ull, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetBytesDisplay(c.count), c.text) << c.count;
}

TEST(StatusFormat, ConnectTimeAsHoursMinutesSeconds) {
    const struct {
        uint64_t seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"}, {59, "00:00:59"}, {60, "00:01:00"}, {3725, "01:02:05"},
        {359999, "99:59:59"}, {360000, "100:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatConnectTime(c.seconds), c.text) << c.seconds;
}

TEST(StatusFormat, VirtualAddressLines) {
    StatusSnapshot none;
    EXPECT_EQ(FormatVipMask(none), "");

    StatusSnapshot v4;
    const uint8_t ip[4] = {10, 8, 0, 6}, mask[4] = {255, 255, 255, 0};
    std::copy(ip, ip + 4, v4.virtualIP);
    std::copy(mask, mask + 4, v4.virtualMask);
    EXPECT_EQ(FormatVipMask(v4), "inet  10.8.0.6/255.255.255.0");

    StatusSnapshot v6;
    v6.bIPv6Enable = true;
    v6.szIPv6Addr = "fd00::6";
    v6.szIPv6Prefix = "64";
    EXPECT_EQ(FormatVipMask(v6), "inet6 fd00::6/64");

    StatusSnapshot both = v4;
    both.bIPv6Enable = true;
    both.szIPv6Addr = "fd00::6";
    both.szIPv6Prefix = "64";
    EXPECT_EQ(FormatVipMask(both), "inet  10.8.0.6/255.255.255.0\r\n\r\ninet6 fd00::6/64");

    // IPv6 fields without the flag are not shown.
    StatusSnapshot flagOff = v4;
    flagOff.szIPv6Addr = "fd00::6";
    EXPECT_EQ(FormatVipMask(flagOff), "inet  10.8.0.6/255.255.255.0");
}

TEST(StatusFormat, WorkStatusAndTunnelTypeKeys) {
    EXPECT_EQ(WorkStatusKey(0), "vpn_work_status_0");
    EXPECT_EQ(WorkStatusKey(6), "vpn_work_status_6");

    const struct {
        uint32_t status, type;
        const char* key;
    } cases[] = {
        {6, 0, "vpn_tunnel_type_2"}, {6, 1, "vpn_tunnel_type_1"}, {6, 3, "vpn_tunnel_type_3"},
        {5, 1, ""},                  {2, 0, ""},                  {0, 0, ""},
    };
    for (const auto& c : cases) {
        StatusSnapshot s;
        s.nWorkStatus = c.status;
        s.nTunnelType = c.type;
        EXPECT_EQ(TunnelTypeKey(s), c.key) << c.status << "/" << c.type;
    }
}

TEST(StatusFormat, StatusMessageSplitsAtTheLastPort) {
    const struct {
        const char* message;
        const char* address;
        uint16_t port;
    } cases[] = {
        {"10.1.1.1port443", "10.1.1.1", 443},
        {"vpnportalport443", "vpnportal", 443},
        {"gw.example.comport0443", "gw.example.com", 443},
        {"hostport", "host", 0},
        {"hostportabc", "host", 0},
        {"hostport65536", "host", 0},  // out of range: refused, neither clamped
        {"hostport65537", "host", 0},  // nor wrapped
        {"hostport70000", "host", 0},
        {"no-marker-here", "", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        GatewayOfSession g = SplitStatusMessage(c.message);
        EXPECT_EQ(g.address, c.address) << c.message;
        EXPECT_EQ(g.port, c.port) << c.message;
    }
    EXPECT_EQ(JoinStatusMessage("vpnportal", "443"), "vpnportalport443");
    GatewayOfSession back = SplitStatusMessage(JoinStatusMessage("vpnportal", "443"));
    EXPECT_EQ(back.address, "vpnportal");
}

TEST(StatusFormat, ResourceListAddressEscapesTheSessionId) {
    EXPECT_EQ(ResourceListURL("10.1.1.1", "443", "a+b/c=d"),
              "https://10.1.1.1:443/zent/reopen?sv_sessionid=a%2Bb%2Fc%3Dd");
    EXPECT_EQ(PercentEscape("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(PercentEscape(" %&\xc3\xa9"), "%20%25%26%C3%A9");
}

TEST(StatusFormat, TunnelDropIsNoticedOnlyAfterTheTunnelWasSeenUp) {
    // One work status per second after the window loaded: 0, 0, 2, 6, 6, 1.
    TunnelDropWatch watch;
    watch.Refresh(6);  // the first refresh at load...
    watch.Reset();     // ...is forgotten
    const uint32_t sequence[] = {0, 0, 2, 6, 6, 1};
    std::vector<bool> back;
    for (uint32_t s : sequence) back.push_back(watch.Refresh(s));
    EXPECT_EQ(back, (std::vector<bool>{false, false, false, false, false, true}));

    TunnelDropWatch never;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(never.Refresh(1));
}
