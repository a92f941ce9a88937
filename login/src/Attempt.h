// SPDX-License-Identifier: Apache-2.0
// One login attempt (or forgotten-password request) as one value, shared by
// its stages on whichever queue they run: where it stands, whether a cancel
// is pending, and the values it works with. Every read and write takes the
// attempt's lock, so no field carries a thread rule of its own.
#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "common/LeadingInteger.h"
#include "login/LoginEngine.h"

namespace kest::login {

struct AttemptState {
    enum class Phase {
        Running,       // from Connect (or the line pick) until it ends
        AwaitingPick,  // a dual-line list is shown; the user's choice continues it
        Ended,
    };
    Phase phase = Phase::Running;
    bool cancellable = true;       // a forgotten-password request is not
    bool cancelRequested = false;  // stop at the next step boundary
    bool handingOff = false;       // the session is being delivered: too late to cancel
    // The profile named at Connect: the login uses it even when the user
    // picks another one while the attempt runs or waits for a line choice.
    std::string profile;
    AttemptValues values;
    // The detail of the last login exchange's failure, taken on the gateway
    // queue (OpenSSL's error queue is per thread).
    std::string failureDetail;
};

inline uint16_t PortOf(const AttemptValues& values) { return kest::common::PortValue(values.vpnPort); }

class Attempt {
public:
    // values: those of the attempt before (they carry over: the last graphic
    // code, and the line until this attempt chooses its own).
    Attempt(AttemptValues values, std::string profile, bool cancellable) {
        state_.values = std::move(values);
        state_.profile = std::move(profile);
        state_.cancellable = cancellable;
    }

    AttemptState state() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }
    AttemptValues values() const { return state().values; }
    bool running() const { return phaseIs(AttemptState::Phase::Running); }
    bool awaitingPick() const { return phaseIs(AttemptState::Phase::AwaitingPick); }
    bool cancelRequested() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_.cancelRequested;
    }

    // Runs change on the state under the lock.
    template <typename Change>
    void update(Change&& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change(state_);
    }
    void setLine(const std::string& address, const std::string& port) {
        update([&](AttemptState& s) {
            s.values.vpnaddr = address;
            s.values.vpnPort = port;
        });
    }
    void setPhase(AttemptState::Phase phase) {
        update([&](AttemptState& s) {
            s.phase = phase;
            s.cancelRequested = false;
            s.handingOff = false;
        });
    }
    // false when the attempt does not run, cannot be cancelled or is
    // already delivering its session.
    bool requestCancel() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_.phase != AttemptState::Phase::Running || !state_.cancellable || state_.handingOff) return false;
        state_.cancelRequested = true;
        return true;
    }

private:
    bool phaseIs(AttemptState::Phase phase) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_.phase == phase;
    }

    mutable std::mutex mutex_;
    AttemptState state_;
};

}  // namespace kest::login
