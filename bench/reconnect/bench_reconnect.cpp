// SPDX-License-Identifier: Apache-2.0
// Reconnect over a delay line, in round trips and seconds. The test gateway
// runs in one network namespace, the client in another, every packet held
// DELAY ms each way (as in bench_delayline). Each round: a session is up, the
// tunnel drops while the network is away, then the network comes back; the
// time from "network up" to the new session handed to the tunnel service
// (the dropped session's logout, then the login through the login engine) is
// measured. The tunnel service's launcher is played in-process: it publishes
// a command port at once, so the figure is the client's and the gateway's
// share. The engine's wait for the service's command port runs on a virtual
// clock here (its 0.2 s steps are not counted).
//
//   sudo unshare --ipc --mount --fork bash -c 'mount -t tmpfs tmpfs /tmp && build/bench/reconnect/bench_reconnect [--delay MS] [--rounds N]'
//
// Needs root (namespaces, TUN devices) and a private /tmp and IPC namespace
// (the exchange record's fixed paths). Figures only, never a pass/fail.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchNetwork.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/SettingsStore.h"
#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "login/Reconnector.h"
#include "login/status/StatusFormat.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "service/control/ShareMemSetup.h"
#include "service/control/SvclientDatagrams.h"
#include "tandem/ShareMemoryAccessors.h"
#include "testbed/gateway/TestCerts.h"
#include "testbed/gateway/TestGateway.h"

using namespace kest::bench;
using namespace kest::login;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double PingRtt(BenchNetwork& net, int count) {
    std::string out = net.runOnClientSide({"ping", "-n", "-c", std::to_string(count), "-i", "0.2", kGatewayAddress});
    std::vector<double> times;
    for (size_t at = out.find("time="); at != std::string::npos; at = out.find("time=", at + 5))
        times.push_back(std::atof(out.c_str() + at + 5));
    return Median(times);
}

// The tunnel service's launcher on UDP 127.0.0.1:4444: each start request
// gets a command port published at once, as a freshly started service does.
class Launcher {
public:
    bool open() {
        command_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(command_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return false;
        socklen_t len = sizeof any;
        getsockname(command_, reinterpret_cast<sockaddr*>(&any), &len);
        commandPort_ = ntohs(any.sin_port);
        listen_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in launcher{};
        launcher.sin_family = AF_INET;
        launcher.sin_port = htons(kSvclientLauncherPort);
        launcher.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return bind(listen_, reinterpret_cast<sockaddr*>(&launcher), sizeof launcher) == 0;
    }
    void answer() {
        uint8_t bytes[512];
        while (recv(listen_, bytes, sizeof bytes, 0) >= 0) SHMEM_SetCommandUdpFd(-1, commandPort_);
    }
    ~Launcher() {
        if (listen_ >= 0) close(listen_);
        if (command_ >= 0) close(command_);
    }

private:
    int listen_ = -1, command_ = -1;
    uint16_t commandPort_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int delayMs = 25;
    int rounds = 20;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--delay" && i + 1 < argc) delayMs = std::atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--delay MS] [--rounds N]\n", argv[0]);
            return 2;
        }
    }
    FILE* report = fdopen(dup(STDOUT_FILENO), "w");
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (report == nullptr || devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) return 1;
    setvbuf(report, nullptr, _IOLBF, 0);

    std::string error;
    if (!BenchNetwork::PrepareProcess(&error)) {
        std::fprintf(stderr, "bench_reconnect: %s\n", error.c_str());
        return 1;
    }
    BenchNetwork net;
    if (!net.setUp(std::chrono::milliseconds(delayMs), &error)) {
        std::fprintf(stderr, "bench_reconnect: %s\n", error.c_str());
        return 1;
    }
    if (!net.enterGatewaySide()) return 1;
    kest::testbed::Scenario sc;
    sc.bindAddress = kGatewayAddress;
    sc.secCheckNeedsCode = false;
    kest::testbed::TestGateway gateway(sc);  // one session per account: the logout must come first
    if (gateway.start() != 0) {
        std::fprintf(stderr, "bench_reconnect: gateway: %s\n", gateway.lastError().c_str());
        return 1;
    }
    if (!net.enterClientSide()) return 1;
    const double rtt = PingRtt(net, 20);
    if (rtt <= 0) {
        std::fprintf(stderr, "bench_reconnect: no ping answer over the delay line\n");
        return 1;
    }

    kest::platform::dispatch::ManualQueues queues(false);
    kest::platform::dispatch::SetQueues(&queues);
    if (kest::service::InitShareMemUntilReady() != 0) {
        std::fprintf(stderr, "bench_reconnect: no exchange record (run it with a private /tmp and IPC namespace)\n");
        return 1;
    }
    Launcher launcher;
    if (!launcher.open()) {
        std::fprintf(stderr, "bench_reconnect: UDP 127.0.0.1:4444 is taken\n");
        return 1;
    }
    char folder[] = "/tmp/kest-bench-reconnect-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    kest::platform::Defaults defaults(std::string(folder) + "/defaults.plist");
    kest::platform::MemoryCredentialStore credentials;
    kest::config::SettingsStore store(defaults, credentials);
    SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
    KestVPNLib& lib = KestVPNLib::sharedInstace();
    lib.SetProxyInfo(0, "", -1, "", "");

    kest::config::ConnectionProfile profile;
    profile[kest::config::kConnectionName] = kest::platform::PlistValue("bench");
    profile[kest::config::kOverTime] = kest::platform::PlistValue("5");
    profile[kest::config::kConnectionType] = kest::platform::PlistValue("userItem");
    profile[kest::config::kConnectionMethods] = kest::platform::PlistValue("singleItem");
    profile[kest::config::kUserName] = kest::platform::PlistValue("alice");
    profile[kest::config::kPassword] = kest::platform::PlistValue("alice-pass");
    kest::platform::PlistValue::Array lines{
        kest::platform::PlistValue(kest::config::MakeAddressEntry(kGatewayName, std::to_string(gateway.port())))};
    profile[kest::config::kAddressAndPort] = kest::platform::PlistValue(lines);
    if (!store.storeProfile(profile).ok || !store.SaveSettingsToUserDefault("bench", true, "alice", "alice-pass").ok) {
        std::fprintf(stderr, "bench_reconnect: profile not stored\n");
        return 1;
    }

    kest::login::SteadyReconnectClock clock;
    int reconnected = 0;
    ReconnectFrontEnd frontEnd;
    frontEnd.reconnected = [&](const std::string&) { ++reconnected; };
    Reconnector reconnector(lib, store, clock, ReconnectSettings{.enabled = true, .giveUpAfter = std::nullopt},
                            std::move(frontEnd));
    auto pumpUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 100000 && !done(); ++i) {
            queues.waitBackground();
            const size_t ran = queues.runMain();
            launcher.answer();
            if (ran == 0 && !done()) queues.advance(std::chrono::milliseconds(200));
        }
        return done();
    };

    // The first session, as the user's own login would leave it.
    const std::string statusMessage = JoinStatusMessage(kGatewayName, std::to_string(gateway.port()));
    if (lib.LoginVPNSvrByUPwd(kGatewayName, gateway.port(), "alice", "alice-pass", false, "", "") != 0) {
        std::fprintf(stderr, "bench_reconnect: first login refused\n");
        return 1;
    }
    reconnector.sessionStarted("bench", statusMessage);

    std::vector<double> ms, requests;
    int failed = 0;
    for (int r = 0; r < rounds; ++r) {
        reconnector.policy().networkChanged(false);
        reconnector.tunnelDropped(DropCause::TunnelDropped);
        gateway.clearRecords();
        const int before = reconnected;
        const auto t0 = Clock::now();
        reconnector.policy().networkChanged(true);
        if (!pumpUntil([&] {
                return reconnected > before || reconnector.status().phase == ReconnectPhase::Stopped;
            }) || reconnected == before) {
            ++failed;
            std::fprintf(stderr, "bench_reconnect: round %d did not reconnect\n", r);
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        requests.push_back(static_cast<double>(gateway.requests().size()));
    }
    const double median = Median(ms);
    std::fprintf(report,
                 "delay line: %d ms each way; RTT by ping (median of 20): %.1f ms\n"
                 "network up -> session handed to the tunnel service again (logout of the dropped session, login):\n"
                 "  median of %zu: %.3f s = %.2f RTT; requests per reconnect: %.0f; failed rounds: %d\n",
                 delayMs, rtt, ms.size(), median / 1000, median / rtt, Median(requests), failed);
    kest::platform::dispatch::SetQueues(nullptr);
    ReleaseShareMem();
    return failed == 0 ? 0 : 1;
}
