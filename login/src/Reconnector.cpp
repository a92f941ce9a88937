// SPDX-License-Identifier: Apache-2.0
#include "login/Reconnector.h"

#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "login/Disconnect.h"
#include "login/status/StatusFormat.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "service/control/SvclientControl.h"
#include "tandem/RecordSecrets.h"
#include "tandem/ShareMemory.h"

namespace kest::login {

namespace dispatch = kest::platform::dispatch;

Reconnector::Reconnector(KestVPNLib& lib, kest::config::SettingsStore& store, const ReconnectClock& clock,
                         ReconnectSettings settings, ReconnectFrontEnd frontEnd)
    : lib_(lib),
      frontEnd_(std::move(frontEnd)),
      prompts_(store,
               [this, alive = std::weak_ptr<bool>(alive_)](const AttemptResult& result, UserNeed recorded) {
                   if (alive.lock()) attemptFinished(result, recorded);
               }),
      engine_(prompts_, lib, store),
      policy_(*this, clock, settings) {
    prompts_.setLinePicker(
        [this, alive = std::weak_ptr<bool>(alive_)](const std::string& line) {
            if (alive.lock()) engine_.SpeedTestWindowControllerInformationMethod(line);
        },
        [this] { engine_.abandonLineChoice(); });
}

Reconnector::~Reconnector() {
    *alive_ = false;
    alive_.reset();
    prompts_.forget();
}

void Reconnector::sessionStarted(const std::string& profileName, const std::string& statusMessage) {
    profileName_ = profileName;
    statusMessage_ = statusMessage;
    policy_.connected();
}

void Reconnector::tunnelDropped(DropCause cause) {
    if (policy_.status().phase != ReconnectPhase::Connected) return;
    UseZentVersionOf(lib_);
    Stop_Svclient();
    // The service had the secrets; the next login hands over new ones.
    kest::sharedmem::WipeRecordSecrets(g_pNetAccessShareMemory);
    policy_.tunnelDropped(cause);
}

bool Reconnector::prepareForSleep() {
    const bool sessionRuns = policy_.status().phase == ReconnectPhase::Connected;
    policy_.prepareForSleep(true);
    return sessionRuns;
}

void Reconnector::logOut(std::function<void()> then) {
    GatewayOfSession gateway = SplitStatusMessage(statusMessage_);
    KestVPNLib* lib = &lib_;
    // On the gateway queue, in turn with every other exchange: the shorter
    // time-outs set here for the logout cannot reach another operation's.
    dispatch::gatewayAsync([lib, gateway, then = std::move(then), alive = std::weak_ptr<bool>(alive_)]() mutable {
        // Best effort and bounded: a silent gateway holds the logout no
        // longer than the exchange time-out allows.
        const int32_t ioBefore = GetIoOverTime();
        const int32_t connectBefore = g_iConnectOverTime.load();
        SetIoOverTime(kLogoutSeconds);
        if (connectBefore == 0 || connectBefore > kLogoutSeconds) SetConnectOverTime(kLogoutSeconds);
        int32_t result = lib->LogOutVPN(gateway.address, gateway.port);
        SetConnectOverTime(connectBefore);
        SetIoOverTime(ioBefore);
        if (result != 0) kest::platform::Log("reconnect: logout of the ended session answered %d", result);
        dispatch::mainAsync([then = std::move(then), alive] {
            if (alive.lock()) then();
        });
    });
}

void Reconnector::endSessionForSleep() {
    UseZentVersionOf(lib_);
    Stop_Svclient();
    kest::sharedmem::WipeRecordSecrets(g_pNetAccessShareMemory);
    logOut([this] {
        if (frontEnd_.sleepReady) frontEnd_.sleepReady();
    });
}

void Reconnector::startAttempt(bool logOutDroppedFirst) {
    // Never inside the policy's call: the policy hears of the end later.
    if (logOutDroppedFirst)
        logOut([this] { login(); });
    else
        dispatch::mainAsync([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) login();
        });
}

void Reconnector::login() {
    GatewayOfSession gateway = SplitStatusMessage(statusMessage_);
    const std::string previousLine = gateway.address + ":" + std::to_string(gateway.port);
    UserNeed missing = prompts_.load(profileName_, previousLine);
    if (missing != UserNeed::None) {
        prompts_.forget();
        policy_.attemptEnded(AttemptOutcome::UserNeeded, missing, 0);
        return;
    }
    const int32_t started = engine_.ConnectClicked();
    if (started != kEngineStarted) {
        prompts_.forget();
        // A check refused the stored values (or an attempt of ours still runs).
        policy_.attemptEnded(started == kEngineBusy ? AttemptOutcome::Unreachable : AttemptOutcome::Refused,
                             UserNeed::None, 0);
    }
}

void Reconnector::attemptFinished(const AttemptResult& result, UserNeed recorded) {
    ClassifiedAttempt classified = ClassifyAttempt(result, recorded);
    if (classified.outcome == AttemptOutcome::Connected) {
        statusMessage_ = result.statusMessage;
        if (policy_.status().phase == ReconnectPhase::Attempting && frontEnd_.reconnected)
            frontEnd_.reconnected(statusMessage_);
    }
    policy_.attemptEnded(classified.outcome, classified.need, classified.code);
}

void Reconnector::cancelAttempt() { engine_.cancelAttempt(); }

void Reconnector::disconnectUnwantedSession() {
    UseZentVersionOf(lib_);
    Stop_Svclient();
    kest::sharedmem::WipeRecordSecrets(g_pNetAccessShareMemory);
    logOut([] {});
}

void Reconnector::armTimer(std::chrono::milliseconds delay) {
    const uint64_t generation = ++timerGeneration_;
    dispatch::mainAfter(delay, [this, generation, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock() && generation == timerGeneration_) policy_.timerFired();
    });
}

void Reconnector::cancelTimer() { ++timerGeneration_; }

void Reconnector::notify(const ReconnectNotice& notice) {
    if (frontEnd_.notify) frontEnd_.notify(notice);
}

void Reconnector::stopped(const ReconnectStatus& status) {
    if (frontEnd_.stopped) frontEnd_.stopped(status);
}

void Reconnector::statusChanged(const ReconnectStatus& status) {
    if (frontEnd_.statusChanged) frontEnd_.statusChanged(status);
}

}  // namespace kest::login
