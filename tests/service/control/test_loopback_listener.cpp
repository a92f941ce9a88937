// SPDX-License-Identifier: Apache-2.0
// Whether something takes datagrams on a loopback UDP port, by the kernel's
// socket tables and by an empty datagram: both ways agree for every kind of
// socket, and the tunnel service's launcher is found (or missed) on 4444.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "StandIns.h"
#include "common/UniqueFd.h"
#include "service/control/LoopbackListener.h"

using namespace kest::service;
using kest::common::UniqueFd;

namespace {

// A UDP socket bound as the case says; answers it (invalid when the bind failed).
UniqueFd BoundSocket(int family, const char* address, uint16_t port, bool v6Only = false) {
    UniqueFd fd(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    int rc = -1;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        int only = v6Only ? 1 : 0;
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        inet_pton(AF_INET6, address, &a.sin6_addr);
        rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) fd.reset();
    return fd;
}

// A port nobody holds a moment ago.
uint16_t FreePort() {
    UniqueFd fd = BoundSocket(AF_INET, "127.0.0.1", 0);
    sockaddr_in a{};
    socklen_t size = sizeof a;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

TEST(LoopbackListener, SocketTablesAndEmptyDatagramAgreeOnWhoTakes127001) {
    struct Case {
        const char* name;
        int family;
        const char* address;  // nothing: no socket at all
        bool connectElsewhere;
        bool listening;
    } cases[] = {
        {"nothing bound", AF_INET, nullptr, false, false},
        {"127.0.0.1", AF_INET, "127.0.0.1", false, true},
        {"any IPv4 address", AF_INET, "0.0.0.0", false, true},
        {"any address, IPv4 and IPv6", AF_INET6, "::", false, true},
        {"IPv4-mapped 127.0.0.1", AF_INET6, "::ffff:127.0.0.1", false, true},
        {"another loopback address", AF_INET, "127.0.0.2", false, false},
        {"IPv6 loopback only", AF_INET6, "::1", false, false},
        {"127.0.0.1, connected to another peer", AF_INET, "127.0.0.1", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t port = FreePort();
        ASSERT_NE(0, port);
        UniqueFd held;
        if (c.address != nullptr) {
            held = BoundSocket(c.family, c.address, port);
            if (!held && c.family == AF_INET6) {
                std::cerr << "no IPv6 on loopback here, case left out: " << c.name << "\n";
                continue;
            }
            ASSERT_TRUE(held.valid()) << strerror(errno);
            if (c.connectElsewhere) {
                sockaddr_in peer{};
                peer.sin_family = AF_INET;
                peer.sin_port = htons(9);
                peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ASSERT_EQ(0, connect(held.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer));
            }
        }
        std::optional<bool> shown = SocketTableShowsUdpListener(port);
        ASSERT_TRUE(shown.has_value()) << "/proc/net/udp cannot be read";
        EXPECT_EQ(c.listening, *shown) << "socket tables";
        EXPECT_EQ(!c.listening, LoopbackRefusesEmptyDatagram(port)) << "empty datagram";
        EXPECT_EQ(c.listening, LoopbackUdpPortListening(port));
    }
}

TEST(LoopbackListener, UnreadableTablesAnswerNothing) {
    char folder[] = "/tmp/kest-net-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    EXPECT_FALSE(SocketTableShowsUdpListener(4444, folder).has_value());
    rmdir(folder);
}

TEST(LoopbackListener, TheLauncherIsFoundOn4444AndMissedWhenItIsGone) {
    ASSERT_FALSE(TunnelServiceLauncherListening()) << "something else holds UDP 4444";
    {
        control_test::LauncherStandIn launcher({});
        ASSERT_TRUE(launcher.WaitUntilListening());
        EXPECT_TRUE(TunnelServiceLauncherListening());
        // The launcher takes the probe-free check without a word: nothing
        // reached it (no "malformed start request" in its log).
        EXPECT_EQ(std::string::npos, launcher.Log().find("malformed")) << launcher.Log();
    }
    EXPECT_TRUE(control_test::Eventually([] { return !TunnelServiceLauncherListening(); }));
    // A test's own answer replaces the check until it is taken back.
    SetTunnelServiceLauncherCheck([] { return true; });
    EXPECT_TRUE(TunnelServiceLauncherListening());
    SetTunnelServiceLauncherCheck(nullptr);
    EXPECT_FALSE(TunnelServiceLauncherListening());
}

}  // namespace
