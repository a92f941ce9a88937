// SPDX-License-Identifier: Apache-2.0
// One complete password login as the login workflow runs it: the parameter
// query, then the login with its operation parameters and security check.
// Reports the wall time per login (median of the repetitions) and how many
// TCP connections and TLS handshakes each login made; 4 are expected, since
// the security check's two requests share one connection.
#include <benchmark/benchmark.h>

#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "testbed/gateway/TestGateway.h"

namespace {

void BM_PasswordLogin(benchmark::State& state) {
    kest::testbed::Scenario sc;
    sc.oneSessionPerAccount = false;   // every login issues a new session
    kest::testbed::TestGateway gw(sc);
    if (gw.start() != 0) {
        state.SkipWithError("test gateway did not start");
        return;
    }
    SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
    KestVPNLib& lib = KestVPNLib::sharedInstace();
    lib.SetProxyInfo(0, "", -1, "", "");
    const std::string host = "127.0.0.1";

    gw.clearRecords();
    int64_t failures = 0;
    for (auto _ : state) {
        if (lib.GetLoginParam(host, gw.port()) != 0 ||
            lib.LoginVPNSvrByUPwd(host, gw.port(), "alice", "alice-pass", false, "", "") != 0) {
            ++failures;
        }
    }
    double logins = static_cast<double>(state.iterations());
    state.counters["connections_per_login"] = static_cast<double>(gw.connectionCount()) / logins;
    state.counters["handshakes_per_login"] = static_cast<double>(gw.handshakeCount()) / logins;
    state.counters["failed_logins"] = static_cast<double>(failures);
    gw.stop();
    if (failures != 0) state.SkipWithError("a login failed");
}

BENCHMARK(BM_PasswordLogin)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(50)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->DisplayAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
