// SPDX-License-Identifier: Apache-2.0
// Line checks probe every line of a profile at once. Each line keeps its own
// figure, and the best-line choices (best, ties, dead lines) are the ones the
// one-line-after-another check gives, for lines that answer, refuse or never
// answer; the backup choice, line after line, takes the first that answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "login/LineSelection.h"

using namespace kest::login;

namespace {

// A loopback listener. With blackHole its one-place queue is filled, so the
// kernel drops every further connection request and a connect never completes.
class Listener {
public:
    explicit Listener(bool blackHole) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, blackHole ? 0 : 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
            return;
        }
        port_ = ntohs(a.sin_port);
        if (blackHole) {
            filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(filler_, reinterpret_cast<sockaddr*>(&a), len) != 0) ADD_FAILURE() << "cannot fill the queue";
        }
    }
    ~Listener() {
        if (filler_ >= 0) close(filler_);
        if (fd_ >= 0) close(fd_);
    }
    std::string port() const { return std::to_string(port_); }

private:
    int fd_ = -1;
    int filler_ = -1;
    uint16_t port_ = 0;
};

// A port nobody listens on: connects are refused at once.
std::string RefusingPort() {
    Listener gone(false);
    return gone.port();
}

class LineCheck : public ::testing::Test {
protected:
    void TearDown() override { SetConnectOverTime(5); }

    // 'L' live, 'R' refusing, 'B' black-holed, 'N' a name that does not resolve.
    std::vector<KestVPNLib::GatewayLine> Lines(const std::string& kinds) {
        std::vector<KestVPNLib::GatewayLine> lines;
        size_t live = 0, dead = 0;
        for (char k : kinds) {
            switch (k) {
            case 'L': lines.push_back({"127.0.0.1", live_[live++ % 2].port()}); break;
            case 'R': lines.push_back({"127.0.0.1", refusing_}); break;
            case 'B': lines.push_back({"127.0.0.1", blackHoles_[dead++ % 2].port()}); break;
            default: lines.push_back({"no-such-host.invalid", "443"}); break;
            }
        }
        return lines;
    }

    KestVPNLib& lib = KestVPNLib::sharedInstace();
    Listener live_[2] = {Listener(false), Listener(false)};
    Listener blackHoles_[2] = {Listener(true), Listener(true)};
    std::string refusing_ = RefusingPort();
};

TEST_F(LineCheck, AllAtOnceGivesTheChoicesOfOneAfterAnother) {
    lib.SetProxyInfo(0, "", -1, "", "");
    const struct {
        const char* kinds;
        std::optional<size_t> best;     // automatic dual-best choice
        std::optional<size_t> backup;   // first answering line
    } cases[] = {
        // One live line per list: two loopback lines may measure 0 and 1 tick
        // when a tick boundary falls between them (ties are the rules' test).
        {"BLR", 1, 1},
        {"LRB", 0, 0},
        {"RBNL", 3, 3},
        {"BRN", std::nullopt, std::nullopt},
        {"L", 0, 0},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kinds);
        std::vector<KestVPNLib::GatewayLine> lines = Lines(c.kinds);
        std::vector<int32_t> oneByOne;
        for (const auto& line : lines) oneByOne.push_back(lib.CheckLineWithVPNName(line.vpnaddr, line.vpnport, 1));
        std::vector<int32_t> atOnce = lib.CheckLinesWithVPNName(lines, 1);
        ASSERT_EQ(atOnce.size(), lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(atOnce[i] >= 0, c.kinds[i] == 'L') << "line " << i;
            EXPECT_EQ(oneByOne[i] >= 0, c.kinds[i] == 'L') << "line " << i;
            EXPECT_GE(atOnce[i], -1);
        }
        EXPECT_EQ(BestLineIndex(atOnce), c.best);
        EXPECT_EQ(BestLineIndex(oneByOne), c.best);
        std::vector<AddressLine> backupLines;
        for (const auto& line : lines) backupLines.push_back({line.vpnaddr, line.vpnport});
        const BackupChoice backup = FirstAnsweringLine(backupLines, [&](const AddressLine& line) {
            return lib.CheckLineWithVPNName(line.ip, line.port, 1);
        });
        EXPECT_EQ(backup.index, c.backup);
    }
}

TEST_F(LineCheck, NoTimeOutReadsAsTheDefault) {
    for (int overTime : {0, -4}) {
        EXPECT_GE(lib.CheckLineWithVPNName("127.0.0.1", live_[0].port(), overTime), 0);
        EXPECT_EQ(g_iConnectOverTime.load(), 5) << overTime;
    }
    EXPECT_GE(lib.CheckLineWithVPNName("127.0.0.1", live_[0].port(), 2), 0);
    EXPECT_EQ(g_iConnectOverTime.load(), 2);
}

}  // namespace
