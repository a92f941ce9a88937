// SPDX-License-Identifier: Apache-2.0
#include "testbed/net/StopSignals.h"

#include <pthread.h>

#include <cstdio>

namespace kest::testbed {

sigset_t BlockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stopSignals;
}

void AnnouncePortAndWait(uint16_t port, const sigset_t& stopSignals) {
    std::printf("%u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
}

}  // namespace kest::testbed
