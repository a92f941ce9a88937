// SPDX-License-Identifier: Apache-2.0
#include "login/ReconnectPolicy.h"

#include <algorithm>

namespace kest::login {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

ReconnectPolicy::ReconnectPolicy(ReconnectHost& host, const ReconnectClock& clock, ReconnectSettings settings)
    : host_(host), clock_(clock), settings_(settings) {}

std::chrono::seconds ReconnectPolicy::BackoffAfter(int failedAttempts) {
    static constexpr int kSteps[] = {0, 2, 4, 8, 16, 30};
    if (failedAttempts < 0) return std::chrono::seconds(0);
    if (failedAttempts < static_cast<int>(std::size(kSteps))) return std::chrono::seconds(kSteps[failedAttempts]);
    return std::chrono::seconds(60);
}

ReconnectStatus ReconnectPolicy::status() const {
    ReconnectStatus s;
    s.phase = phase_;
    s.attempt = phase_ == ReconnectPhase::Attempting ? attempts_ : attempts_ + 1;
    if (phase_ == ReconnectPhase::Waiting) s.nextAttempt = next_;
    s.lastDrop = lastDrop_;
    s.stopReason = stopReason_;
    s.need = need_;
    s.code = code_;
    s.networkOnline = online_;
    return s;
}

void ReconnectPolicy::changed() { host_.statusChanged(status()); }

void ReconnectPolicy::connected() {
    host_.cancelTimer();
    phase_ = ReconnectPhase::Connected;
    next_.reset();
    logOutPending_ = false;
    startWhenEnded_ = false;
    stopReason_ = StopReason::None;
    need_ = UserNeed::None;
    code_ = 0;
    changed();
}

void ReconnectPolicy::startEpisode(DropCause cause) {
    lastDrop_ = cause;
    episodeStart_ = clock_.now();
    failed_ = 0;
    attempts_ = 0;
    stopReason_ = StopReason::None;
    need_ = UserNeed::None;
    code_ = 0;
    host_.notify(ReconnectNotice{.kind = NoticeKind::Lost, .cause = cause});
}

void ReconnectPolicy::tunnelDropped(DropCause cause) {
    if (phase_ != ReconnectPhase::Connected) return;
    lastDrop_ = cause;
    if (!settings_.enabled) {
        stop(StopReason::Off, UserNeed::None, 0);
        return;
    }
    // The gateway still holds the dropped tunnel's session.
    logOutPending_ = true;
    startEpisode(cause);
    scheduleNext(true);
}

void ReconnectPolicy::prepareForSleep(bool sleeping) {
    if (sleeping) {
        switch (phase_) {
            case ReconnectPhase::Connected:
                lastDrop_ = DropCause::Sleep;
                logOutPending_ = false;  // ended cleanly, logout included
                phase_ = ReconnectPhase::Asleep;
                host_.endSessionForSleep();
                break;
            case ReconnectPhase::Attempting:
                host_.cancelAttempt();
                [[fallthrough]];
            case ReconnectPhase::Waiting:
                host_.cancelTimer();
                next_.reset();
                phase_ = ReconnectPhase::Asleep;
                break;
            default:
                return;
        }
        changed();
        return;
    }
    if (phase_ != ReconnectPhase::Asleep) return;
    if (!settings_.enabled) {
        stop(StopReason::Off, UserNeed::None, 0);
        return;
    }
    startEpisode(DropCause::Sleep);
    scheduleNext(true);
}

void ReconnectPolicy::networkChanged(bool online) {
    const bool cameBack = online && !online_;
    online_ = online;
    if (phase_ == ReconnectPhase::Attempting) {
        if (cameBack) retryAtOnce_ = true;
    } else if (phase_ == ReconnectPhase::Waiting) {
        if (cameBack) {
            failed_ = 0;
            scheduleNext(true);
            return;
        }
        if (!online) {
            next_.reset();
            armForNext();
            return;
        }
    }
    changed();
}

void ReconnectPolicy::routeChanged() {
    if (phase_ == ReconnectPhase::Attempting) {
        retryAtOnce_ = true;
    } else if (phase_ == ReconnectPhase::Waiting && online_) {
        failed_ = 0;
        scheduleNext(true);
    }
}

void ReconnectPolicy::userDisconnected() {
    host_.cancelTimer();
    if (phase_ == ReconnectPhase::Attempting) host_.cancelAttempt();
    phase_ = ReconnectPhase::Idle;
    next_.reset();
    startWhenEnded_ = false;
    logOutPending_ = false;
    changed();
}

void ReconnectPolicy::attemptEnded(AttemptOutcome outcome, UserNeed need, int32_t code) {
    inFlight_ = false;
    if (outcome != AttemptOutcome::Unreachable && outcome != AttemptOutcome::Cancelled) logOutPending_ = false;
    if (phase_ != ReconnectPhase::Attempting) {
        // An attempt cancelled for sleep or by the user that still got its
        // session through: nobody wants it any more.
        if (outcome == AttemptOutcome::Connected) host_.disconnectUnwantedSession();
        if (startWhenEnded_ && phase_ == ReconnectPhase::Waiting) {
            startWhenEnded_ = false;
            tryNow();
        }
        return;
    }
    switch (outcome) {
        case AttemptOutcome::Connected:
            phase_ = ReconnectPhase::Connected;
            next_.reset();
            host_.notify(ReconnectNotice{.kind = NoticeKind::Reconnected, .cause = lastDrop_, .attempts = attempts_});
            changed();
            return;
        case AttemptOutcome::Unreachable:
        case AttemptOutcome::Cancelled:
            ++failed_;
            scheduleNext(retryAtOnce_);
            return;
        case AttemptOutcome::Refused:
            stop(StopReason::Refused, need, code);
            return;
        case AttemptOutcome::Expired:
            stop(StopReason::Expired, need, code);
            return;
        case AttemptOutcome::UserNeeded:
            stop(StopReason::UserNeeded, need, code);
            return;
    }
}

void ReconnectPolicy::timerFired() {
    if (phase_ != ReconnectPhase::Waiting) return;
    if (giveUpDue()) {
        stop(StopReason::GaveUp, UserNeed::None, 0);
        return;
    }
    if (online_ && next_ && clock_.now() >= *next_) {
        tryNow();
        return;
    }
    armForNext();  // fired early: wait for the rest
}

bool ReconnectPolicy::giveUpDue() const {
    return settings_.giveUpAfter && clock_.now() - episodeStart_ >= *settings_.giveUpAfter;
}

void ReconnectPolicy::scheduleNext(bool atOnce) {
    phase_ = ReconnectPhase::Waiting;
    if (giveUpDue()) {
        stop(StopReason::GaveUp, UserNeed::None, 0);
        return;
    }
    if (online_ && atOnce) {
        tryNow();
        return;
    }
    if (online_)
        next_ = clock_.now() + BackoffAfter(failed_);
    else
        next_.reset();
    armForNext();
}

void ReconnectPolicy::armForNext() {
    std::optional<ReconnectTime> wake = next_;
    if (settings_.giveUpAfter) {
        ReconnectTime deadline = episodeStart_ + *settings_.giveUpAfter;
        wake = wake ? std::min(*wake, deadline) : deadline;
    }
    if (wake)
        host_.armTimer(std::max(milliseconds(0), duration_cast<milliseconds>(*wake - clock_.now())));
    else
        host_.cancelTimer();
    changed();
}

void ReconnectPolicy::tryNow() {
    host_.cancelTimer();
    if (inFlight_) {
        // A cancelled attempt is still on its way out: never two at once.
        startWhenEnded_ = true;
        next_ = clock_.now();
        changed();
        return;
    }
    phase_ = ReconnectPhase::Attempting;
    ++attempts_;
    next_.reset();
    retryAtOnce_ = false;
    inFlight_ = true;
    changed();
    host_.startAttempt(logOutPending_);
}

void ReconnectPolicy::stop(StopReason reason, UserNeed need, int32_t code) {
    host_.cancelTimer();
    phase_ = ReconnectPhase::Stopped;
    next_.reset();
    stopReason_ = reason;
    need_ = need;
    code_ = code;
    switch (reason) {
        case StopReason::GaveUp:
            host_.notify(ReconnectNotice{.kind = NoticeKind::GaveUp, .cause = lastDrop_, .attempts = attempts_});
            break;
        case StopReason::Refused:
            host_.notify(ReconnectNotice{.kind = NoticeKind::Refused, .cause = lastDrop_, .code = code});
            break;
        case StopReason::Expired:
            host_.notify(ReconnectNotice{.kind = NoticeKind::Expired, .cause = lastDrop_, .code = code});
            break;
        case StopReason::UserNeeded:
            host_.notify(ReconnectNotice{.kind = NoticeKind::UserNeeded, .cause = lastDrop_, .need = need});
            break;
        case StopReason::Off:
        case StopReason::None:
            break;
    }
    host_.stopped(status());
    changed();
}

}  // namespace kest::login
