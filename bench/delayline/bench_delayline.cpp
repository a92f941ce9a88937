// SPDX-License-Identifier: Apache-2.0
// Login and logout over a delay line, in round trips. The test gateway runs in
// one network namespace, the client in another; every packet between them is
// held DELAY ms each way by a user-space delay line (TCP end to end). The RTT
// is measured with ping in the same run. Reports one table: per gateway (TLS
// 1.3 or TLS-1.0-only; keeping connections open or closing them after every
// answer) and client (connection reuse off or on, the other connection
// options as by default), the median login and logout in RTTs and the TCP
// connections and full and resumed TLS handshakes per login; then the worst
// case of a line check with black-holed lines, one line after another
// against all lines at once, and, when given the programs, the `lines`
// command of two kestvpn builds.
//
// A login is the parameter query, the password login, the operation
// parameters and the security check. The gateways answer the security check
// at once (no device code asked), so every exchange is one request and the
// same login runs against every gateway with reuse on and off: without
// reuse, a gateway that closes after every answer could not take the device
// code's second request on the check's one connection.
//
//   sudo build/bench/delayline/bench_delayline [--delay MS] [--logins N]
//        [--cli NAME=PATH]...   e.g. --cli before=/tmp/old/kestvpn --cli after=build/.../kestvpn
//
// Needs root (namespaces, TUN devices). Figures only, never a pass/fail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchNetwork.h"
#include "gateway/ConnectionOptions.h"
#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "testbed/gateway/TestGateway.h"

using namespace kest::bench;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Median of the "time=" figures of ping's replies, in ms.
double PingRtt(BenchNetwork& net, int count) {
    std::string out = net.runOnClientSide({"ping", "-n", "-c", std::to_string(count), "-i", "0.2", kGatewayAddress});
    std::vector<double> times;
    for (size_t at = out.find("time="); at != std::string::npos; at = out.find("time=", at + 5))
        times.push_back(std::atof(out.c_str() + at + 5));
    return Median(times);
}

struct Mode {
    const char* name;
    GatewayConnectionOptions options;
};

struct GatewayKind {
    const char* name;
    kest::testbed::TlsMode tls;
    kest::testbed::ConnectionMode connection;
};

struct Figures {
    double loginRtt = 0, logoutRtt = 0;
    double connections = 0, fullHandshakes = 0, resumedHandshakes = 0;
    double logoutConnections = 0;
    int failures = 0;
};

struct Counts {
    size_t connections, full, resumed;
};

Counts Snapshot(const kest::testbed::TestGateway& gw) {
    return {gw.connectionCount(), gw.fullHandshakeCount(), gw.resumedHandshakeCount()};
}

Figures MeasureLogins(kest::testbed::TestGateway& gw, int logins, double rttMs) {
    KestVPNLib& lib = KestVPNLib::sharedInstace();
    std::vector<double> loginMs, logoutMs;
    Figures f;
    size_t conns = 0, full = 0, resumed = 0, logoutConns = 0;
    for (int i = -1; i < logins; ++i) {   // login -1 warms up and is not counted
        Counts before = Snapshot(gw);
        auto t0 = Clock::now();
        bool ok = lib.GetLoginParam(kGatewayName, gw.port()) == 0 &&
                  lib.LoginVPNSvrByUPwd(kGatewayName, gw.port(), "alice", "alice-pass", false, "", "") == 0;
        double loginTime = MsSince(t0);
        Counts afterLogin = Snapshot(gw);
        auto t1 = Clock::now();
        lib.LogOutVPN(kGatewayName, gw.port());
        double logoutTime = MsSince(t1);
        gw.waitUntil([&](const kest::testbed::TestGateway& g) { return g.logoutCount() > 0; });
        Counts afterLogout = Snapshot(gw);
        gw.clearRecords();
        if (i < 0) continue;
        if (!ok) ++f.failures;
        loginMs.push_back(loginTime);
        logoutMs.push_back(logoutTime);
        conns += afterLogin.connections - before.connections;
        full += afterLogin.full - before.full;
        resumed += afterLogin.resumed - before.resumed;
        logoutConns += afterLogout.connections - afterLogin.connections;
    }
    f.loginRtt = Median(loginMs) / rttMs;
    f.logoutRtt = Median(logoutMs) / rttMs;
    f.connections = static_cast<double>(conns) / logins;
    f.fullHandshakes = static_cast<double>(full) / logins;
    f.resumedHandshakes = static_cast<double>(resumed) / logins;
    f.logoutConnections = static_cast<double>(logoutConns) / logins;
    return f;
}

struct LineCheckFigures {
    double seconds = 0;
    std::string times;
};

std::string TimesText(const std::vector<int32_t>& times) {
    std::string out;
    for (int32_t t : times) out += (out.empty() ? "" : " ") + std::to_string(t);
    return out;
}

// The kestvpn `lines` command of one build, with its own settings folder.
void CliLines(FILE* report, BenchNetwork& net, const std::string& name, const std::string& program, const std::string& gwPort) {
    char dir[] = "/tmp/kest-bench-store-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    const std::string store = dir;
    const struct {
        const char* profile;
        const char* timeout;
        std::vector<std::string> addresses;
    } profiles[] = {
        {"two-dead-t5", "5", {std::string(kBlackHoleA) + ":443", std::string(kBlackHoleB) + ":443",
                              std::string(kGatewayName) + ":" + gwPort}},
        {"one-dead-t0", "0", {std::string(kBlackHoleA) + ":443"}},
    };
    for (const auto& p : profiles) {
        std::vector<std::string> add = {program, "--store", store, "profiles", "add", p.profile, "--type", "userItem",
                                        "--method", "doubleItem", "--timeout", p.timeout};
        for (const auto& a : p.addresses) {
            add.push_back("--address");
            add.push_back(a);
        }
        int rc = -1;
        net.runOnClientSide(add, &rc);
        if (rc != 0) {
            // This build's editor checks refuse the profile (a time-out of 0).
            std::fprintf(report, "  %-8s %-12s profile refused by this build's checks (exit %d)\n", name.c_str(), p.profile, rc);
            continue;
        }
        auto t0 = Clock::now();
        // A limit of our own: a time-out of 0 used to wait for minutes.
        net.runOnClientSide({"timeout", "30", program, "--store", store, "lines", p.profile}, &rc);
        double s = MsSince(t0) / 1000;
        std::fprintf(report, "  %-8s %-12s %6.2f s%s\n", name.c_str(), p.profile, s, rc == 124 ? "  (stopped at 30 s)" : "");
    }
    std::filesystem::remove_all(store);
}

}  // namespace

int main(int argc, char** argv) {
    int delayMs = 25;
    int logins = 20;
    std::vector<std::pair<std::string, std::string>> clis;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--delay" && i + 1 < argc) {
            delayMs = std::atoi(argv[++i]);
        } else if (a == "--logins" && i + 1 < argc) {
            logins = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--cli" && i + 1 < argc) {
            std::string v = argv[++i];
            size_t eq = v.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "--cli NAME=PATH\n");
                return 2;
            }
            clis.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else {
            std::fprintf(stderr, "usage: %s [--delay MS] [--logins N] [--cli NAME=PATH]...\n", argv[0]);
            return 2;
        }
    }

    // The library writes a few lines of its own to standard output; the
    // report goes to the original standard output, those lines nowhere.
    FILE* report = fdopen(dup(STDOUT_FILENO), "w");
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (report == nullptr || devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) return 1;
    setvbuf(report, nullptr, _IOLBF, 0);

    std::string error;
    if (!BenchNetwork::PrepareProcess(&error)) {
        std::fprintf(stderr, "bench_delayline: %s\n", error.c_str());
        return 1;
    }
    BenchNetwork net;
    if (!net.setUp(std::chrono::milliseconds(delayMs), &error)) {
        std::fprintf(stderr, "bench_delayline: %s\n", error.c_str());
        return 1;
    }

    // The gateways listen on the gateway side; their sockets stay there.
    const GatewayKind kinds[] = {
        {"TLS 1.3", kest::testbed::TlsMode::Compatible, kest::testbed::ConnectionMode::KeepAlive},
        {"TLS 1.0", kest::testbed::TlsMode::Tls10Only, kest::testbed::ConnectionMode::KeepAlive},
        {"TLS 1.3", kest::testbed::TlsMode::Compatible, kest::testbed::ConnectionMode::CloseAfterAnswer},
        {"TLS 1.0", kest::testbed::TlsMode::Tls10Only, kest::testbed::ConnectionMode::CloseAfterAnswer},
    };
    std::vector<std::unique_ptr<kest::testbed::TestGateway>> gateways;
    if (!net.enterGatewaySide()) return 1;
    for (const GatewayKind& k : kinds) {
        kest::testbed::Scenario sc;
        sc.tlsMode = k.tls;
        sc.connectionMode = k.connection;
        sc.sessionResumption = true;        // a gateway that offers it; the client decides
        sc.oneSessionPerAccount = false;    // every login issues a new session
        sc.secCheckNeedsCode = false;       // one request per exchange (see above)
        sc.bindAddress = kGatewayAddress;
        gateways.push_back(std::make_unique<kest::testbed::TestGateway>(sc));
        if (gateways.back()->start() != 0) {
            std::fprintf(stderr, "bench_delayline: gateway: %s\n", gateways.back()->lastError().c_str());
            return 1;
        }
    }
    if (!net.enterClientSide()) return 1;

    SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
    KestVPNLib& lib = KestVPNLib::sharedInstace();
    lib.SetProxyInfo(0, "", -1, "", "");
    const double rtt = PingRtt(net, 20);
    if (rtt <= 0) {
        std::fprintf(stderr, "bench_delayline: no ping answer over the delay line\n");
        return 1;
    }
    std::fprintf(report, "delay line: %d ms each way; RTT by ping (median of 20): %.1f ms; %d logins per row (medians)\n\n",
                delayMs, rtt, logins);

    GatewayConnectionOptions reuseOff;
    reuseOff.reuse = false;
    const Mode modes[] = {
        {"reuse off", reuseOff},
        {"reuse on", GatewayConnectionOptions()},
    };
    std::fprintf(report, "%-8s %-19s %-11s %9s %7s %6s %8s %10s %8s\n", "gateway", "connection", "client", "login RTT",
                "conns", "full", "resumed", "logout RTT", "failed");
    for (size_t g = 0; g < gateways.size(); ++g) {
        for (const Mode& m : modes) {
            ForgetGatewayConnections();   // no session or connection of another row
            SetGatewayConnectionOptions(m.options);
            Figures f = MeasureLogins(*gateways[g], logins, rtt);
            std::fprintf(report, "%-8s %-19s %-11s %9.2f %7.2f %6.2f %8.2f %10.2f %8d\n", kinds[g].name,
                        kinds[g].connection == kest::testbed::ConnectionMode::KeepAlive ? "keep-alive" : "close-after-answer",
                        m.name, f.loginRtt, f.connections, f.fullHandshakes, f.resumedHandshakes, f.logoutRtt,
                        f.failures);
        }
    }
    SetGatewayConnectionOptions(GatewayConnectionOptions());

    // Two black-holed lines and the gateway, time-out 5 s.
    const std::string gwPort = std::to_string(gateways[0]->port());
    std::vector<KestVPNLib::GatewayLine> lines = {
        {kBlackHoleA, "443"}, {kBlackHoleB, "443"}, {kGatewayName, gwPort}};
    std::fprintf(report, "\nline check, lines %s:443 %s:443 (black-holed) and %s:%s, time-out 5 s\n", kBlackHoleA, kBlackHoleB,
                kGatewayName, gwPort.c_str());
    {
        auto t0 = Clock::now();
        std::vector<int32_t> times;
        for (const auto& line : lines) times.push_back(lib.CheckLineWithVPNName(line.vpnaddr, line.vpnport, 5));
        std::fprintf(report, "  one after another  %6.2f s  ticks: %s\n", MsSince(t0) / 1000, TimesText(times).c_str());
    }
    {
        auto t0 = Clock::now();
        std::vector<int32_t> times = lib.CheckLinesWithVPNName(lines, 5);
        std::fprintf(report, "  all at once        %6.2f s  ticks: %s\n", MsSince(t0) / 1000, TimesText(times).c_str());
    }
    {
        auto t0 = Clock::now();
        int32_t t = lib.CheckLineWithVPNName(kBlackHoleA, "443", 0);
        std::fprintf(report, "  one black-holed line, time-out 0: %6.2f s  ticks: %d\n", MsSince(t0) / 1000, t);
    }
    if (!clis.empty()) {
        std::fprintf(report, "\nkestvpn lines (two-dead-t5: the lines above; one-dead-t0: one black-holed line, time-out 0)\n");
        for (const auto& [name, program] : clis) CliLines(report, net, name, program, gwPort);
    }
    for (auto& gw : gateways) gw->stop();
    return 0;
}
