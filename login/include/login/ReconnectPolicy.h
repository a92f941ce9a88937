// SPDX-License-Identifier: Apache-2.0
// When and how often a dropped session is brought back, free of any window,
// timer or gateway: the events come in as calls (the tunnel dropped, the
// machine goes to sleep or wakes, the network goes or comes back, the user
// disconnects, an attempt ended, the timer fired), the decisions go out
// through ReconnectHost. Both front ends drive this one policy; tests drive it
// with a clock of their own.
//
// The rules:
// - One attempt at a time: an event during an attempt never starts another.
// - The first attempt of an episode goes at once (drop, resume, network back),
//   then after 2, 4, 8, 16, 30 s and every 60 s after that; a network coming
//   back or a changed route makes the next attempt go at once again.
// - No attempt while the network is known to be down; the give-up time still
//   runs. An episode gives up when its time (from the drop or the resume) is
//   over; "never" retries for as long as it takes.
// - The gateway session of a dropped tunnel is logged out before the next
//   login, until the gateway has answered once.
// - A refusal, an expired session or anything only the user can answer ends
//   the episode: the host is told, nothing is retried.
// - The user's Disconnect or Quit cancels the timer and the attempt at once;
//   a session an attempt delivers after that is disconnected.
// - Before sleep a session is ended cleanly; after resume a new episode starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace kest::login {

using ReconnectTime = std::chrono::steady_clock::time_point;

enum class ReconnectPhase {
    Idle,        // no session, nothing to bring back
    Connected,   // a session runs
    Waiting,     // an episode waits for its next attempt (or for the network)
    Attempting,  // an attempt runs
    Asleep,      // the machine sleeps; the session comes back at resume
    Stopped,     // the episode ended without a session (see StopReason)
};

// Why the last session went.
enum class DropCause { None, TunnelDropped, ServiceGone, Sleep };

// How one attempt ended, as far as the policy cares.
enum class AttemptOutcome {
    Connected,
    Unreachable,  // the gateway or the tunnel service could not be reached: try again
    Refused,      // the gateway refused the stored credentials (or the set-up is wrong)
    Expired,      // the gateway says the session expired
    UserNeeded,   // only the user can answer (see UserNeed)
    Cancelled,    // cancelled on our own request (sleep, Disconnect)
};

// What the gateway (or the missing stored secret) asks of the user.
enum class UserNeed {
    None,
    Password,          // no remembered password
    Challenge,         // a one-time or dynamic code
    GraphicCode,
    TakeOver,          // the account has another session
    PasswordChange,    // the gateway demands a new password
    LinePick,          // the profile lets the user choose the line
    ProxyCredentials,
};

enum class StopReason { None, Off, GaveUp, Refused, Expired, UserNeeded };

struct ReconnectSettings {
    bool enabled = false;
    // From the drop (or the resume) to giving up; nothing: never give up.
    std::optional<std::chrono::minutes> giveUpAfter = std::chrono::minutes(5);
};

// What a front end shows of the policy.
struct ReconnectStatus {
    ReconnectPhase phase = ReconnectPhase::Idle;
    int attempt = 0;                          // the running attempt's number, or the next one's
    std::optional<ReconnectTime> nextAttempt; // when the next attempt goes (Waiting, network up)
    DropCause lastDrop = DropCause::None;
    StopReason stopReason = StopReason::None;
    UserNeed need = UserNeed::None;
    int32_t code = 0;                         // the refusal's code
    bool networkOnline = true;
};

enum class NoticeKind { Lost, Reconnected, GaveUp, Refused, Expired, UserNeeded };
struct ReconnectNotice {
    NoticeKind kind;
    DropCause cause = DropCause::None;
    UserNeed need = UserNeed::None;
    int32_t code = 0;
    int attempts = 0;
};

class ReconnectClock {
public:
    virtual ~ReconnectClock() = default;
    virtual ReconnectTime now() const = 0;
};
class SteadyReconnectClock : public ReconnectClock {
public:
    ReconnectTime now() const override { return std::chrono::steady_clock::now(); }
};

// What the policy asks of its front end. Every call comes from inside a
// policy call; none may call back into the policy synchronously.
class ReconnectHost {
public:
    virtual ~ReconnectHost() = default;
    // Before sleep: stop the tunnel (108) and log the session out, bounded.
    virtual void endSessionForSleep() = 0;
    // Starts the one attempt with what is stored; its end comes through
    // ReconnectPolicy::attemptEnded. logOutDroppedFirst: log the dropped
    // session out (best effort, bounded) before the login.
    virtual void startAttempt(bool logOutDroppedFirst) = 0;
    virtual void cancelAttempt() = 0;
    // A session an attempt delivered after the user disconnected (or while
    // the machine goes to sleep): disconnect it as the Disconnect button does.
    virtual void disconnectUnwantedSession() = 0;
    // The one timer: fire ReconnectPolicy::timerFired after delay (replaces
    // an armed one); cancelTimer disarms it.
    virtual void armTimer(std::chrono::milliseconds delay) = 0;
    virtual void cancelTimer() = 0;
    virtual void notify(const ReconnectNotice& notice) = 0;
    // The episode ended without a session (status().stopReason says why):
    // the GUI brings up its login window (with the prompt the user is needed
    // for), the command-line client asks on a terminal or ends.
    virtual void stopped(const ReconnectStatus& status) = 0;
    virtual void statusChanged(const ReconnectStatus& status) = 0;
};

class ReconnectPolicy {
public:
    ReconnectPolicy(ReconnectHost& host, const ReconnectClock& clock, ReconnectSettings settings);

    void setSettings(ReconnectSettings settings) { settings_ = settings; }
    const ReconnectSettings& settings() const { return settings_; }

    // The user's own login delivered a session (also after a stop: the user
    // took over).
    void connected();
    // The tunnel went without our asking (work status fell, service gone).
    void tunnelDropped(DropCause cause);
    // logind's PrepareForSleep(true/false).
    void prepareForSleep(bool sleeping);
    // Reachability: online after offline starts the next attempt at once.
    void networkChanged(bool online);
    // The default route changed.
    void routeChanged();
    // Disconnect or Quit: everything pending is cancelled.
    void userDisconnected();
    void attemptEnded(AttemptOutcome outcome, UserNeed need = UserNeed::None, int32_t code = 0);
    void timerFired();

    ReconnectStatus status() const;

    // The wait after the given number of failed attempts of an episode.
    static std::chrono::seconds BackoffAfter(int failedAttempts);

private:
    void startEpisode(DropCause cause);
    void scheduleNext(bool now);
    void tryNow();
    void armForNext();
    void stop(StopReason reason, UserNeed need, int32_t code);
    bool giveUpDue() const;
    void changed();

    ReconnectHost& host_;
    const ReconnectClock& clock_;
    ReconnectSettings settings_;
    ReconnectPhase phase_ = ReconnectPhase::Idle;
    bool online_ = true;
    bool logOutPending_ = false;
    bool retryAtOnce_ = false;  // the network came back during the attempt
    bool inFlight_ = false;     // an attempt has started and not yet ended
    bool startWhenEnded_ = false;  // a cancelled attempt still runs; the next waits for it
    int failed_ = 0;            // failed attempts of this episode
    int attempts_ = 0;          // attempts started in this episode
    ReconnectTime episodeStart_{};
    std::optional<ReconnectTime> next_;
    DropCause lastDrop_ = DropCause::None;
    StopReason stopReason_ = StopReason::None;
    UserNeed need_ = UserNeed::None;
    int32_t code_ = 0;
};

}  // namespace kest::login
