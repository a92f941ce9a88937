// SPDX-License-Identifier: Apache-2.0
// The launcher stand-in starts only its configured program, only for a
// well-formed start request, only from 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <sys/socket.h>

#include "StandIns.h"
#include "service/control/SvclientControl.h"

namespace {

const char kStarts[] = "/tmp/kest-launcher-starts";

size_t CountStarts() {
    std::ifstream in(kStarts);
    std::string line;
    size_t count = 0;
    while (std::getline(in, line)) ++count;
    return count;
}

void SendFrom(const char* sourceAddress, const void* bytes, size_t size) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, sourceAddress, &source.sin_addr);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSvclientLauncherPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(static_cast<ssize_t>(size), sendto(fd, bytes, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    close(fd);
}

TEST(LauncherStandIn, StartsOnlyTheConfiguredProgramForAWellFormedLocalRequest) {
    unlink(kStarts);
    // The configured program appends one line per start.
    control_test::LauncherStandIn launcher({"-c", std::string("echo started >> ") + kStarts}, "/bin/sh");
    ASSERT_TRUE(launcher.WaitUntilListening());

    _SVCLIENT_START_REQUEST good;
    BuildStartRequest(&good);
    _SVCLIENT_START_REQUEST otherPath = good;
    memcpy(otherPath.szProgramPath, "/bin/rm", sizeof "/bin/rm");
    _SVCLIENT_START_REQUEST unterminated = good;
    memset(unterminated.szProgramPath, 'a', sizeof unterminated.szProgramPath);
    _SVCLIENT_START_REQUEST otherKind = good;
    otherKind.ucKind = 2;

    SendFrom("127.0.0.2", &good, sizeof good);            // not from 127.0.0.1
    SendFrom("127.0.0.1", &otherPath, sizeof otherPath);  // a path it was not configured for
    SendFrom("127.0.0.1", &unterminated, sizeof unterminated);
    SendFrom("127.0.0.1", &otherKind, sizeof otherKind);
    SendFrom("127.0.0.1", &good, sizeof good - 1);        // short
    SendFrom("127.0.0.1", &good, sizeof good);            // the one real request

    ASSERT_TRUE(control_test::Eventually([] { return CountStarts() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(1u, CountStarts());
    unlink(kStarts);
}

}  // namespace
