// SPDX-License-Identifier: Apache-2.0
// The exchange record's status for the windows and the tray, read on the
// gateway queue: the read may wait for the record's lock (a tunnel service
// that hangs holding it), and that wait must never be the main thread's. A
// request queues one read unless one is on its way already (a busy gateway
// queue gathers requests instead of piling reads up); the snapshot comes back
// on the main thread to every request that waited for it, and is kept as the
// latest.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "login/status/StatusFormat.h"
#include "login/status/StatusReader.h"

namespace kest::app {

class StatusFeed : public std::enable_shared_from_this<StatusFeed> {
public:
    using Answer = std::function<void(const login::StatusSnapshot&)>;

    explicit StatusFeed(std::shared_ptr<login::StatusReader> reader) : reader_(std::move(reader)) {}

    // Main thread. answer (if any) runs on the main thread once the read is done.
    void request(Answer answer = nullptr);
    // Main thread: the latest snapshot read (zeros before the first).
    const login::StatusSnapshot& latest() const { return latest_; }

private:
    void arrived(const login::StatusSnapshot& snapshot);

    std::shared_ptr<login::StatusReader> reader_;  // used on the gateway queue only
    login::StatusSnapshot latest_;
    bool reading_ = false;
    std::vector<Answer> waiting_;
};

}  // namespace kest::app
