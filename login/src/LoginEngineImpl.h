// SPDX-License-Identifier: Apache-2.0
// The engine behind LoginEngine. LoginEngine.cpp holds the attempt's stage
// chain and its cancel rules; each flow's stages sit in the flow's own file
// (LineChoice.cpp, HandOff.cpp, ForgottenPassword.cpp).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Attempt.h"
#include "AttemptInputs.h"
#include "LineChoice.h"
#include "StageHops.h"
#include "config/store/ConnectionProfile.h"
#include "gateway/Client.h"
#include "login/LoginEngine.h"
#include "login/TunnelService.h"

namespace kest::login {

using AttemptPtr = std::shared_ptr<Attempt>;
using Phase = AttemptState::Phase;

class LoginEngine::Impl : public std::enable_shared_from_this<LoginEngine::Impl> {
public:
    Impl(LoginPrompts& prompts, std::unique_ptr<kest::gateway::Client> owned, kest::gateway::Client& gateway,
         kest::config::SettingsStore& store, TunnelService& tunnel)
        : prompts_(prompts), ownedGateway_(std::move(owned)), gateway_(gateway), store_(store), tunnel_(tunnel),
          labels_(kest::config::ProfileLabels::Load()) {}

    int32_t ConnectClicked();
    int32_t autoRunningSettings(kest::config::StoreResult* readResult);
    int32_t continueWithChosenLine(const std::string& chosenLine);
    void abandonLineChoice();
    int32_t ForgetPasswordClick();
    bool cancelAttempt();
    // The engine is gone: queued stages end without touching prompts_.
    void detach() { detached_ = true; }
    bool running() const;
    AttemptValues values() const;

private:
    // A new attempt, carrying the values of the one before; it becomes the current one.
    AttemptPtr begin(const std::string& profile, bool cancellable);
    AttemptPtr current() const;
    bool applyProxy(const AttemptPtr& attempt);
    void chooseLine(const AttemptPtr& attempt, const kest::config::ConnectionProfile& profile);
    void probe(const AttemptPtr& attempt, ProbeStrategy strategy, std::vector<AddressLine> lines, int32_t overTime);
    void queryLoginParameters(const AttemptPtr& attempt);
    void askGraphicCode(const AttemptPtr& attempt);
    void login(const AttemptPtr& attempt);
    void callLogin(const AttemptPtr& attempt, const LoginInput& input, bool takeOver, const std::string& challenge,
                   std::function<void(int32_t)> then);
    void handleLoginResult(const AttemptPtr& attempt, const LoginInput& input, int32_t result, bool tookOver);
    void askChallenge(const AttemptPtr& attempt, const LoginInput& input, int32_t code);
    void handOff(const AttemptPtr& attempt, const std::string& userName, const std::string& password);
    void endRefused(const AttemptPtr& attempt, int32_t code);
    std::vector<uint8_t> fetchGraphicCode(const AttemptValues& values);
    // The same from a prompt's reload, which runs off the main thread and
    // waits: the fetch takes its turn on the gateway queue.
    std::vector<uint8_t> fetchGraphicCodeInTurn(const AttemptValues& values);

    // The one place where stages change queues; nothing runs once the engine is gone.
    void onMain(Stage stage);
    void onBackground(Stage stage);
    StageHops hops();
    // Step boundaries. On the main queue: ends the attempt when a cancel is
    // pending. Off it: posts that end; both answer whether it ended.
    bool endIfCancelled(const AttemptPtr& attempt);
    bool endIfCancelledOffMain(const AttemptPtr& attempt);
    // After a login call returned: a pending cancel ends the attempt, logging
    // out a session the gateway has just granted.
    bool endIfCancelledAfterLogin(const AttemptPtr& attempt, int32_t result);
    void endCancelled(const AttemptPtr& attempt);

    void finish(const AttemptPtr& attempt, AttemptResult::Kind kind, int32_t code, std::string statusMessage = {},
                kest::gateway::ConnectFailure failure = kest::gateway::ConnectFailure::None);
    void endWithInformation(const AttemptPtr& attempt, const std::string& message, int32_t code);
    void endUnreachable(const AttemptPtr& attempt, kest::gateway::ConnectFailure failure, int32_t code,
                        const kest::gateway::RefusedCertificate& refused);

    LoginPrompts& prompts_;
    const std::unique_ptr<kest::gateway::Client> ownedGateway_;  // when built over the facade
    kest::gateway::Client& gateway_;
    kest::config::SettingsStore& store_;
    TunnelService& tunnel_;
    const kest::config::ProfileLabels labels_;
    std::atomic<bool> detached_{false};

    mutable std::mutex attemptsMutex_;
    AttemptPtr current_;       // the running or last attempt: its values are the engine's
    AttemptPtr waitingPick_;   // a dual-line attempt whose list is shown
};

}  // namespace kest::login
