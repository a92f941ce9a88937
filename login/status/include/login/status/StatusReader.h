// SPDX-License-Identifier: Apache-2.0
// The exchange record's status as a program's main thread reads it: each read
// waits only a moment for the record's lock, so a tunnel service that hangs
// holding it cannot freeze the windows, the tray menu or the quit path.
//
// A lock that is busy for a moment is normal (the service writes): the last
// snapshot read is answered again. Once the lock has stayed busy for
// notRespondingAfter, the answer is that last snapshot with
// bServiceNotResponding set: the session is still there as far as anyone
// knows, so its work status is the last one seen, never a zero that would read
// as a dropped tunnel.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "login/status/StatusFormat.h"

namespace kest::login {

class StatusReader {
public:
    using Clock = std::chrono::steady_clock;
    using Read = std::function<void(StatusSnapshot*, const LockWait&)>;

    struct Options {
        std::chrono::milliseconds tryFor{50};
        std::chrono::milliseconds notRespondingAfter{2000};
        Read read = [](StatusSnapshot* snapshot, const LockWait& wait) { ReadStatusSnapshot(snapshot, wait); };
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
    };

    StatusReader() : StatusReader(Options{}) {}
    explicit StatusReader(Options options) : options_(std::move(options)) {}

    StatusSnapshot read();

private:
    Options options_;
    StatusSnapshot last_;
    std::optional<Clock::time_point> busySince_;
};

}  // namespace kest::login
