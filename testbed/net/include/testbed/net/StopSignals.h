// SPDX-License-Identifier: Apache-2.0
// How a stand-in program runs: started, it prints its port on standard output
// and serves until SIGTERM or SIGINT.
#pragma once

#include <signal.h>

#include <cstdint>

namespace kest::testbed {

// Blocks SIGTERM and SIGINT in the calling thread, so every thread started
// after it inherits the mask and only WaitForStopSignal receives them, and
// ignores SIGPIPE (a peer that closes early must not end the program).
sigset_t BlockStopSignals();

// Prints port and a line end on standard output (the readiness signal the
// tests and the demo wait for), then waits for a stop signal.
void AnnouncePortAndWait(uint16_t port, const sigset_t& stopSignals);

}  // namespace kest::testbed
