// SPDX-License-Identifier: Apache-2.0
// Consecutive password logins, each with its parameter query and followed by
// a logout, against the test gateway on loopback in this one process.
// Prints resident memory and open descriptors at the start, after every
// 1000 logins and at the end, and the mean wall time per login of each
// block. Flat memory and descriptor counts are the goal.
//   bench_soak [LOGINS] [PORT]   (default 10000 logins)
// With PORT the logins go to a test gateway already listening there on
// 127.0.0.1 (build/testbed/kest-testgw), so the figures are the client's
// alone; without it the gateway runs inside this process.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "testbed/gateway/TestGateway.h"

namespace {

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count - 3;  // ".", ".." and the directory's own descriptor
}

}  // namespace

int main(int argc, char** argv) {
    const long total = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    if (total <= 0) {
        fprintf(stderr, "usage: bench_soak [LOGINS]\n");
        return 2;
    }
    const long outsidePort = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    kest::testbed::TestGateway gw;
    if (outsidePort <= 0 && gw.start() != 0) {
        fprintf(stderr, "bench_soak: the test gateway did not start\n");
        return 1;
    }
    const uint16_t port = outsidePort > 0 ? static_cast<uint16_t>(outsidePort) : gw.port();
    SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
    KestVPNLib& lib = KestVPNLib::sharedInstace();
    lib.SetProxyInfo(0, "", -1, "", "");
    const std::string host = "127.0.0.1";

    printf("%8s %10s %6s %12s %9s\n", "logins", "rss_kib", "fds", "ms_per_login", "failures");
    printf("%8d %10ld %6d %12s %9d\n", 0, ResidentKiB(), OpenDescriptors(), "-", 0);
    long failures = 0;
    auto blockStart = std::chrono::steady_clock::now();
    const auto start = blockStart;
    long blockLogins = 0;
    for (long i = 1; i <= total; ++i) {
        if (lib.GetLoginParam(host, port) != 0 ||
            lib.LoginVPNSvrByUPwd(host, port, "alice", "alice-pass", false, "", "") != 0 ||
            lib.LogOutVPN(host, port) != 0)
            ++failures;
        ++blockLogins;
        if (i % 1000 == 0 || i == total) {
            // The stand-in keeps every request it saw; that is not the client's memory.
            if (outsidePort <= 0) gw.clearRecords();
            auto now = std::chrono::steady_clock::now();
            double ms = std::chrono::duration<double, std::milli>(now - blockStart).count() / blockLogins;
            printf("%8ld %10ld %6d %12.2f %9ld\n", i, ResidentKiB(), OpenDescriptors(), ms, failures);
            fflush(stdout);
            blockStart = now;
            blockLogins = 0;
        }
    }
    double totalMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    printf("mean %.2f ms per login and logout over %ld\n", totalMs / total, total);
    if (outsidePort <= 0) {
        printf("gateway sessions still open: %zu\n", gw.liveSessionCount());
        gw.stop();
    }
    return failures == 0 ? 0 : 1;
}
