// SPDX-License-Identifier: Apache-2.0
// The reconnect rules on a clock of the test's own: scripted events (drops,
// sleep and resume, the network going and coming back, the user's
// Disconnect) and attempt endings, and what the policy asked for, in order
// and with the second of the episode it happened at.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "login/ReconnectPolicy.h"

namespace {

using namespace kest::login;
using namespace std::chrono_literals;

class FakeClock : public ReconnectClock {
public:
    ReconnectTime now() const override { return t; }
    ReconnectTime t{std::chrono::hours(1000)};
};

const char* NeedName(UserNeed need) {
    switch (need) {
        case UserNeed::None: return "none";
        case UserNeed::Password: return "password";
        case UserNeed::Challenge: return "challenge";
        case UserNeed::GraphicCode: return "graphic";
        case UserNeed::TakeOver: return "take-over";
        case UserNeed::PasswordChange: return "password-change";
        case UserNeed::LinePick: return "line";
        case UserNeed::ProxyCredentials: return "proxy";
    }
    return "?";
}

class RecordingHost : public ReconnectHost {
public:
    explicit RecordingHost(FakeClock& clock) : clock_(clock) {}
    std::vector<std::string> log;
    std::optional<ReconnectTime> deadline;
    bool inFlight = false;
    int overlaps = 0;
    int statusChanges = 0;
    ReconnectTime origin;

    long at() const { return std::chrono::duration_cast<std::chrono::seconds>(clock_.t - origin).count(); }

    void endSessionForSleep() override { log.push_back("sleep-end@" + std::to_string(at())); }
    void startAttempt(bool logOut) override {
        if (inFlight) ++overlaps;
        inFlight = true;
        log.push_back(std::string(logOut ? "attempt+logout@" : "attempt@") + std::to_string(at()));
    }
    void cancelAttempt() override { log.push_back("cancel@" + std::to_string(at())); }
    void disconnectUnwantedSession() override { log.push_back("unwanted"); }
    void armTimer(std::chrono::milliseconds delay) override { deadline = clock_.t + delay; }
    void cancelTimer() override { deadline.reset(); }
    void notify(const ReconnectNotice& n) override {
        switch (n.kind) {
            case NoticeKind::Lost: log.push_back(n.cause == DropCause::Sleep ? "lost(sleep)" : "lost"); break;
            case NoticeKind::Reconnected: log.push_back("reconnected"); break;
            case NoticeKind::GaveUp: log.push_back("gave-up@" + std::to_string(at())); break;
            case NoticeKind::Refused: log.push_back("refused " + std::to_string(n.code)); break;
            case NoticeKind::Expired: log.push_back("expired"); break;
            case NoticeKind::UserNeeded: log.push_back(std::string("user-needed ") + NeedName(n.need)); break;
        }
    }
    void stopped(const ReconnectStatus& s) override {
        if (s.stopReason == StopReason::Off) log.push_back("stopped off");
    }
    void statusChanged(const ReconnectStatus&) override { ++statusChanges; }

private:
    FakeClock& clock_;
};

struct Rig {
    FakeClock clock;
    RecordingHost host{clock};
    ReconnectPolicy policy;
    explicit Rig(ReconnectSettings settings) : policy(host, clock, settings) { host.origin = clock.t; }

    // Moves the clock on, firing the timer whenever it falls due.
    void advance(std::chrono::seconds by) {
        const ReconnectTime target = clock.t + by;
        while (host.deadline && *host.deadline <= target) {
            clock.t = *host.deadline;
            host.deadline.reset();
            policy.timerFired();
        }
        clock.t = target;
    }
    void end(AttemptOutcome outcome, UserNeed need = UserNeed::None, int32_t code = 0) {
        ASSERT_TRUE(host.inFlight) << "an attempt ends that never started";
        host.inFlight = false;
        policy.attemptEnded(outcome, need, code);
    }

    // One word per event: connect drop sleep resume net-down net-up route
    // disconnect, ok unreachable refused expired challenge take-over
    // cancelled (the running attempt ends so), wait:S, fail:S (every attempt
    // in the next S seconds ends unreachable at once).
    void run(const std::string& script) {
        std::istringstream words(script);
        std::string w;
        while (words >> w) {
            if (w == "connect") policy.connected();
            else if (w == "drop") policy.tunnelDropped(DropCause::TunnelDropped);
            else if (w == "sleep") policy.prepareForSleep(true);
            else if (w == "resume") policy.prepareForSleep(false);
            else if (w == "net-down") policy.networkChanged(false);
            else if (w == "net-up") policy.networkChanged(true);
            else if (w == "route") policy.routeChanged();
            else if (w == "disconnect") policy.userDisconnected();
            else if (w == "ok") end(AttemptOutcome::Connected);
            else if (w == "unreachable") end(AttemptOutcome::Unreachable);
            else if (w == "refused") end(AttemptOutcome::Refused, UserNeed::None, 40002);
            else if (w == "expired") end(AttemptOutcome::Expired, UserNeed::None, 40050);
            else if (w == "challenge") end(AttemptOutcome::UserNeeded, UserNeed::Challenge, 249);
            else if (w == "take-over") end(AttemptOutcome::UserNeeded, UserNeed::TakeOver, 10);
            else if (w == "cancelled") end(AttemptOutcome::Cancelled);
            else if (w.rfind("wait:", 0) == 0) advance(std::chrono::seconds(std::stoi(w.substr(5))));
            else if (w.rfind("fail:", 0) == 0) {
                const ReconnectTime until = clock.t + std::chrono::seconds(std::stoi(w.substr(5)));
                while (clock.t < until && policy.status().phase != ReconnectPhase::Stopped) {
                    if (host.inFlight) {
                        end(AttemptOutcome::Unreachable);
                        continue;
                    }
                    if (!host.deadline || *host.deadline > until) break;
                    advance(std::chrono::duration_cast<std::chrono::seconds>(*host.deadline - clock.t));
                }
                if (clock.t < until) advance(std::chrono::duration_cast<std::chrono::seconds>(until - clock.t));
            } else FAIL() << "unknown script word " << w;
        }
    }
    std::string joined() const {
        std::string out;
        for (const auto& e : host.log) out += (out.empty() ? "" : ", ") + e;
        return out;
    }
};

const char* PhaseName(ReconnectPhase p) {
    switch (p) {
        case ReconnectPhase::Idle: return "idle";
        case ReconnectPhase::Connected: return "connected";
        case ReconnectPhase::Waiting: return "waiting";
        case ReconnectPhase::Attempting: return "attempting";
        case ReconnectPhase::Asleep: return "asleep";
        case ReconnectPhase::Stopped: return "stopped";
    }
    return "?";
}

struct Case {
    const char* name;
    const char* script;
    const char* expected;
    const char* finalPhase;
    std::optional<std::chrono::minutes> giveUp = 5min;
    bool enabled = true;
};

TEST(ReconnectPolicy, Cases) {
    const Case cases[] = {
        {"a drop reconnects at once, the dropped session logged out first",
         "connect drop ok", "lost, attempt+logout@0, reconnected", "connected"},
        {"an unreachable gateway is tried after 2, 4 and 8 s; the logout waits for a gateway that answers",
         "connect drop unreachable wait:1 wait:1 unreachable wait:4 unreachable wait:8 ok",
         "lost, attempt+logout@0, attempt+logout@2, attempt+logout@6, attempt+logout@14, reconnected", "connected"},
        {"a gateway that never answers: 2 4 8 16 30 s, then every 60 s, given up after 5 minutes",
         "connect drop fail:400",
         "lost, attempt+logout@0, attempt+logout@2, attempt+logout@6, attempt+logout@14, attempt+logout@30, "
         "attempt+logout@60, attempt+logout@120, attempt+logout@180, attempt+logout@240, gave-up@300",
         "stopped"},
        {"a give-up time of one minute", "connect drop fail:400",
         "lost, attempt+logout@0, attempt+logout@2, attempt+logout@6, attempt+logout@14, attempt+logout@30, gave-up@60",
         "stopped", 1min},
        {"refused credentials stop at once, nothing more is tried", "connect drop refused wait:600",
         "lost, attempt+logout@0, refused 40002", "stopped"},
        {"an expired session stops", "connect drop expired wait:600", "lost, attempt+logout@0, expired", "stopped"},
        {"a challenge goes to the user, never answered by the reconnect", "connect drop challenge wait:600",
         "lost, attempt+logout@0, user-needed challenge", "stopped"},
        {"another session of the account goes to the user", "connect drop take-over wait:600",
         "lost, attempt+logout@0, user-needed take-over", "stopped"},
        {"sleep ends the session; resume reconnects without a second logout",
         "connect sleep wait:3600 resume ok", "sleep-end@0, lost(sleep), attempt@3600, reconnected", "connected"},
        {"sleep during the back-off: nothing while asleep, at once after resume",
         "connect drop unreachable sleep wait:600 resume ok",
         "lost, attempt+logout@0, lost(sleep), attempt+logout@600, reconnected", "connected"},
        {"sleep during an attempt cancels it; the next waits for it to end",
         "connect drop sleep resume wait:5 cancelled ok",
         "lost, attempt+logout@0, cancel@0, lost(sleep), attempt+logout@5, reconnected", "connected"},
        {"a late session of an attempt cancelled for sleep is disconnected",
         "connect drop sleep ok", "lost, attempt+logout@0, cancel@0, unwanted", "asleep"},
        {"no attempt while offline; back online: at once, the back-off starts again",
         "connect drop unreachable net-down wait:100 net-up unreachable wait:2 ok",
         "lost, attempt+logout@0, attempt+logout@100, attempt+logout@102, reconnected", "connected"},
        {"offline for long: given up on time all the same", "connect drop unreachable net-down wait:400",
         "lost, attempt+logout@0, gave-up@300", "stopped"},
        {"a new route during the back-off tries at once", "connect drop unreachable wait:1 route ok",
         "lost, attempt+logout@0, attempt+logout@1, reconnected", "connected"},
        {"the network back during an attempt: its failure retries at once",
         "connect drop net-down net-up unreachable ok",
         "lost, attempt+logout@0, attempt+logout@0, reconnected", "connected"},
        {"Disconnect during the back-off cancels everything", "connect drop unreachable disconnect wait:600",
         "lost, attempt+logout@0", "idle"},
        {"Disconnect during an attempt cancels it; its late session is disconnected",
         "connect drop disconnect ok wait:600", "lost, attempt+logout@0, cancel@0, unwanted", "idle"},
        {"reconnect off: a drop stops at once", "connect drop wait:600", "stopped off", "stopped", 5min, false},
        {"network events while connected change nothing", "connect net-down net-up route wait:600", "", "connected"},
        {"resume with the network up goes at once; changes during the attempt start nothing more", "connect sleep resume wait:50 net-down wait:50 net-up ok",
         "sleep-end@0, lost(sleep), attempt@0, reconnected", "connected"},
        {"resume offline: no attempt until the network is back",
         "connect net-down sleep resume wait:50 net-up ok",
         "sleep-end@0, lost(sleep), attempt@50, reconnected", "connected"},
        {"events without a session do nothing", "drop sleep resume net-down net-up route wait:600", "", "idle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(ReconnectSettings{.enabled = c.enabled, .giveUpAfter = c.giveUp});
        rig.run(c.script);
        EXPECT_EQ(rig.joined(), c.expected);
        EXPECT_STREQ(PhaseName(rig.policy.status().phase), c.finalPhase);
        EXPECT_EQ(rig.host.overlaps, 0) << "two attempts at once";
    }
}

TEST(ReconnectPolicy, NeverGivingUpKeepsTryingEverySixtySeconds) {
    Rig rig(ReconnectSettings{.enabled = true, .giveUpAfter = std::nullopt});
    rig.run("connect drop fail:7200");
    EXPECT_NE(rig.policy.status().phase, ReconnectPhase::Stopped);
    ASSERT_GT(rig.host.log.size(), 100u);
    EXPECT_EQ(rig.host.log[rig.host.log.size() - 1], "attempt+logout@7200");
    EXPECT_EQ(rig.host.log[rig.host.log.size() - 2], "attempt+logout@7140");
}

TEST(ReconnectPolicy, StatusNamesTheAttemptAndWhenTheNextGoes) {
    Rig rig(ReconnectSettings{.enabled = true});
    rig.run("connect drop");
    ReconnectStatus s = rig.policy.status();
    EXPECT_EQ(s.phase, ReconnectPhase::Attempting);
    EXPECT_EQ(s.attempt, 1);
    EXPECT_EQ(s.lastDrop, DropCause::TunnelDropped);
    rig.run("unreachable wait:2 unreachable");
    s = rig.policy.status();
    EXPECT_EQ(s.phase, ReconnectPhase::Waiting);
    EXPECT_EQ(s.attempt, 3);
    ASSERT_TRUE(s.nextAttempt);
    EXPECT_EQ(*s.nextAttempt - rig.clock.t, std::chrono::seconds(4));
    rig.run("wait:1");
    EXPECT_EQ(*rig.policy.status().nextAttempt - rig.clock.t, std::chrono::seconds(3));
    EXPECT_GT(rig.host.statusChanges, 0);
}

TEST(ReconnectPolicy, BackoffSteps) {
    const int expected[] = {0, 2, 4, 8, 16, 30, 60, 60, 60};
    for (int i = 0; i < static_cast<int>(std::size(expected)); ++i)
        EXPECT_EQ(ReconnectPolicy::BackoffAfter(i).count(), expected[i]) << i;
}

}  // namespace

// The state another process reads while a reconnect runs.
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "login/ReconnectStateFile.h"
#include "login/ReconnectTexts.h"

namespace {

class ReconnectStateFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kest-reconnect-state-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) old_ = old;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (old_) setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    std::string dir_;
    std::optional<std::string> old_;
};

TEST_F(ReconnectStateFileTest, PublishedWhileReconnectingAndGoneAfter) {
    const ReconnectTime now = std::chrono::steady_clock::now();
    ReconnectStatus waiting;
    waiting.phase = ReconnectPhase::Waiting;
    waiting.attempt = 3;
    waiting.lastDrop = DropCause::Sleep;
    waiting.nextAttempt = now + std::chrono::seconds(8);
    PublishReconnectState(waiting, now);
    std::optional<ReconnectStatus> read = ReadPublishedReconnectState(now);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->phase, ReconnectPhase::Waiting);
    EXPECT_EQ(read->attempt, 3);
    EXPECT_EQ(read->lastDrop, DropCause::Sleep);
    ASSERT_TRUE(read->nextAttempt);
    // Through the wall clock and back: within a second of what was written.
    EXPECT_LE(std::chrono::abs(*read->nextAttempt - *waiting.nextAttempt), std::chrono::seconds(1));
    EXPECT_EQ(ReconnectStatusText(*read, now).empty(), false);

    ReconnectStatus connected;
    connected.phase = ReconnectPhase::Connected;
    PublishReconnectState(connected, now);
    EXPECT_FALSE(ReadPublishedReconnectState(now));
    EXPECT_NE(access(ReconnectStateFilePath().c_str(), F_OK), 0);
}

TEST_F(ReconnectStateFileTest, AGoneWriterOrABrokenFileIsNoReconnect) {
    const ReconnectTime now = std::chrono::steady_clock::now();
    ReconnectStatus waiting;
    waiting.phase = ReconnectPhase::Attempting;
    waiting.attempt = 1;
    PublishReconnectState(waiting, now);
    ASSERT_TRUE(ReadPublishedReconnectState(now));
    const std::string cases[] = {
        "pid=999999999\nphase=waiting\nattempt=2\n",  // no such process
        "pid=1\nphase=waiting\nattempt=x\n",
        "garbage",
        std::string(600, 'a'),
    };
    for (const std::string& text : cases) {
        std::ofstream(ReconnectStateFilePath(), std::ios::trunc) << text;
        EXPECT_FALSE(ReadPublishedReconnectState(now)) << text.substr(0, 40);
    }
}

}  // namespace
