// SPDX-License-Identifier: Apache-2.0
// Deadlines and readiness waits shared by the transport and the HTTP layer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kest::gateway {

using Clock = std::chrono::steady_clock;

// Now plus the I/O time-out (SetIoOverTime).
Clock::time_point IoDeadline();

// Waits until fd is ready for events (POLLIN/POLLOUT) or the deadline has
// passed: 1 ready, 0 timed out (errno ETIMEDOUT), -1 error.
int WaitReady(int fd, short events, Clock::time_point deadline);

// Puts "timed out" on the TLS error queue, where the message of code 5 is
// taken from, and into errno.
void RaiseTimedOut();

// Plain socket I/O bounded by the deadline; 0 or -1. SendAll never raises
// SIGPIPE; RecvExact fails on end of stream.
int SendAll(int fd, const void* data, size_t len, Clock::time_point deadline);
int RecvExact(int fd, void* data, size_t len, Clock::time_point deadline);

// Makes sure a write to a socket the peer has closed fails with EPIPE instead
// of ending the process (the TLS library writes with plain write()).
void IgnoreSigpipeOnce();

}  // namespace kest::gateway
