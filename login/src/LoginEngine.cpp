// SPDX-License-Identifier: Apache-2.0
// The attempt's stage chain and its cancel rules. The flows it runs live
// beside it: LineChoice (the three probe strategies), HandOff (the session to
// the tunnel service), ForgottenPassword; AttemptInputs holds the checks and
// the remembering at Connect.
#include "login/LoginEngine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "LoginEngineImpl.h"
#include "common/LeadingInteger.h"
#include "common/WipeSecret.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/SettingsStore.h"
#include "gateway/Client.h"
#include "gateway/FacadeClient.h"
#include "gateway/ResultCodes.h"
#include "login/ConnectFailureMessage.h"
#include "login/Disconnect.h"
#include "login/status/StatusFormat.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "service/control/SvclientDatagrams.h"
#include "service/messages/Messages.h"

namespace kest::login {

namespace dispatch = kest::platform::dispatch;
using kest::common::WipeSecret;
using kest::platform::L;

namespace {

// The gateway wants a new password before it lets the user in.
bool IsPasswordChangeDemand(int32_t code) { return code >= kGwPasswordChangeFirst && code <= kGwPasswordChangeLast; }

}  // namespace


// ---- Start -------------------------------------------------------------------

int32_t LoginEngine::Impl::ConnectClicked() {
    if (running()) return kEngineBusy;
    abandonLineChoice();  // this Connect replaces an attempt waiting for a line choice
    LoginForm form = prompts_.readForm();

    // The profile as the table has it; a name the table lacks reads as a
    // profile without any field (a two-factor login without lines).
    kest::config::ConnectionProfile profile;
    kest::config::ProfileTable table = store_.profileTable();
    auto found = table.find(form.connectionName);
    if (found != table.end()) profile = found->second;

    if (kest::config::LoginAuthType(profile) != kest::config::AuthType::Cert && !CheckLoginForm(prompts_, form))
        return kEngineNotStarted;

    AttemptPtr attempt = begin(form.connectionName, true);
    // Without a tunnel service a login would only be logged out again once
    // the wait for the service ran out: stop before anything reaches the gateway.
    if (!tunnel_.launcherListening()) {
        kest::platform::Log("no tunnel service launcher on 127.0.0.1:%u: no login", kSvclientLauncherPort);
        prompts_.showError(service::kTunnelServiceMissing, GetErrMsg(service::kTunnelServiceMissing));
        finish(attempt, AttemptResult::Kind::Failed, service::kTunnelServiceMissing);
        return kEngineStarted;
    }
    RememberLoginValues(prompts_, store_, form);
    prompts_.setBusy(true);
    if (!applyProxy(attempt)) return kEngineStarted;
    chooseLine(attempt, profile);
    return kEngineStarted;
}

bool LoginEngine::Impl::applyProxy(const AttemptPtr& attempt) {
    const ProxyStep step = ApplyProxySetting(prompts_, store_, gateway_);
    if (step == ProxyStep::Cancelled) {
        endCancelled(attempt);  // cancelling a login prompt is cancelling the attempt
        return false;
    }
    if (step == ProxyStep::Refused) {
        prompts_.setBusy(false);
        prompts_.showError(kKestBadArguments, GetErrMsg(kKestBadArguments));
        finish(attempt, AttemptResult::Kind::Failed, kKestBadArguments);
        return false;
    }
    return true;
}

// ---- Session parameters, graphic code, login -------------------------------

void LoginEngine::Impl::queryLoginParameters(const AttemptPtr& attempt) {
    auto self = shared_from_this();
    onBackground([self, attempt] {
        if (self->endIfCancelledOffMain(attempt)) return;
        const AttemptValues values = attempt->values();
        const int32_t result = self->gateway_.queryLoginParameters(values.vpnaddr, PortOf(values));
        if (self->endIfCancelledOffMain(attempt)) return;
        if (result != 0) {
            const kest::gateway::ConnectFailure failure = self->gateway_.lastConnectFailure();
            kest::gateway::RefusedCertificate refused = self->gateway_.lastRefusedCertificate();
            self->onMain([self, attempt, result, failure, refused = std::move(refused)] {
                self->endUnreachable(attempt, failure, result, refused);
            });
            return;
        }
        if (self->gateway_.needsGraphicCode() && values.loginType == kest::config::kUserItem)
            self->askGraphicCode(attempt);
        else
            self->login(attempt);
    });
}

void LoginEngine::Impl::askGraphicCode(const AttemptPtr& attempt) {
    // Runs on the background queue: the first image is fetched here, the
    // prompt is shown from the main queue.
    auto self = shared_from_this();
    std::vector<uint8_t> image = fetchGraphicCode(attempt->values());
    onMain([self, attempt, image = std::move(image)] {
        if (self->endIfCancelled(attempt)) return;
        GraphicCodeRequest request{.message = L("LoginWnd_Detail"),
                                   .codeLabel = L("LoginWnd_lbMarkMode"),
                                   .okButton = L("OK"),
                                   .cancelButton = L("Cancel"),
                                   .image = image,
                                   .reload = [self, attempt] { return self->fetchGraphicCodeInTurn(attempt->values()); }};
        GraphicCodeAnswer answer = self->prompts_.askGraphicCode(request);
        if (!answer.confirmed) {
            kest::platform::Log("点击取消按钮");
            self->prompts_.setBusy(false);
            self->finish(attempt, AttemptResult::Kind::Cancelled, 0);
            return;
        }
        attempt->update([&](AttemptState& s) { s.values.mark = answer.code; });
        if (answer.code.empty()) {
            self->endWithInformation(attempt, L("CaptchaTitle"), 0);
            return;
        }
        if (self->endIfCancelled(attempt)) return;
        self->login(attempt);
    });
}

void LoginEngine::Impl::login(const AttemptPtr& attempt) {
    auto self = shared_from_this();
    onMain([self, attempt] {
        if (self->endIfCancelled(attempt)) return;
        const AttemptState state = attempt->state();
        LoginInput input = ReadLoginInput(self->prompts_, self->store_, state.profile);
        kest::platform::Log("vpnaddr =%s", state.values.vpnaddr.c_str());
        kest::platform::Log("port =%ld", static_cast<long>(PortOf(state.values)));
        kest::platform::Log("uname =%s", input.userName.c_str());
        self->callLogin(attempt, input, false, "", [self, attempt, input](int32_t result) {
            self->handleLoginResult(attempt, input, result, false);
        });
    });
}

void LoginEngine::Impl::callLogin(const AttemptPtr& attempt, const LoginInput& input, bool takeOver,
                                  const std::string& challenge, std::function<void(int32_t)> then) {
    auto self = shared_from_this();
    onBackground([self, attempt, input, takeOver, challenge, then = std::move(then)] {
        const int32_t result = CallLogin(self->gateway_, attempt->values(), input, takeOver, challenge);
        // OpenSSL's error queue is this thread's: the detail is taken here.
        std::string detail = TakeExchangeErrorDetail(result);
        self->onMain([attempt, then, result, detail = std::move(detail)] {
            attempt->update([&](AttemptState& s) { s.failureDetail = detail; });
            then(result);
        });
    });
}

// ---- Outcome ---------------------------------------------------------------

void LoginEngine::Impl::handleLoginResult(const AttemptPtr& attempt, const LoginInput& input, int32_t result,
                                          bool tookOver) {
    if (endIfCancelledAfterLogin(attempt, result)) return;
    if (result == kKestSessionExists && !tookOver && prompts_.mayTakeOverSession()) {
        // Take the existing session over, once, without asking.
        auto self = shared_from_this();
        callLogin(attempt, input, true, "", [self, attempt, input](int32_t next) {
            self->handleLoginResult(attempt, input, next, true);
        });
        return;
    }
    if (result == 0)
        handOff(attempt, input.userName, input.password);
    else if (result == kKestChallengeNeeded || result == kKestDynamicCodeNeeded)
        askChallenge(attempt, input, result);
    else
        endRefused(attempt, result);
}

void LoginEngine::Impl::askChallenge(const AttemptPtr& attempt, const LoginInput& input, int32_t code) {
    ChallengeQuestion question = ChallengeQuestionFor(code);
    std::optional<std::string> answer = prompts_.askChallenge(question.request);
    if (!answer) {
        endCancelled(attempt);  // cancelling a login prompt is cancelling the attempt
        return;
    }
    if (answer->empty()) {
        endWithInformation(attempt, question.emptyAnswerMessage, code);
        return;
    }
    if (endIfCancelled(attempt)) return;
    auto self = shared_from_this();
    callLogin(attempt, input, false, *answer, [self, attempt, input](int32_t result) {
        if (self->endIfCancelledAfterLogin(attempt, result)) return;
        if (result == 0)
            self->handOff(attempt, input.userName, input.password);
        else
            self->endRefused(attempt, result);  // no second prompt, no take-over
    });
}

void LoginEngine::Impl::endRefused(const AttemptPtr& attempt, int32_t code) {
    auto self = shared_from_this();
    onMain([self, attempt, code] {
        self->prompts_.setBusy(false);
        if (IsPasswordChangeDemand(code)) {
            const AttemptValues values = attempt->values();
            PasswordChangeRequest request{.zentaddr = values.vpnaddr,
                                          .zentport = PortOf(values),
                                          .username = self->prompts_.readForm().userName,
                                          .hide = true,
                                          .reason = code};
            self->prompts_.openPasswordChange(request);
            self->finish(attempt, AttemptResult::Kind::PasswordChange, code);
            return;
        }
        self->prompts_.showError(code, GetErrMsg(code, attempt->state().failureDetail));
        self->finish(attempt, AttemptResult::Kind::Failed, code);
    });
}

// ---- Automatic connection ----------------------------------------------------

int32_t LoginEngine::Impl::autoRunningSettings(kest::config::StoreResult* readResult) {
    if (running()) return kEngineBusy;
    if (!FillFormForAutomaticConnection(prompts_, store_, readResult)) return kEngineNotStarted;
    return ConnectClicked();
}

// ---- Attempts, hops, cancel rules ------------------------------------------------

AttemptPtr LoginEngine::Impl::begin(const std::string& profile, bool cancellable) {
    std::lock_guard<std::mutex> lock(attemptsMutex_);
    current_ = std::make_shared<Attempt>(current_ ? current_->values() : AttemptValues{}, profile, cancellable);
    return current_;
}

AttemptPtr LoginEngine::Impl::current() const {
    std::lock_guard<std::mutex> lock(attemptsMutex_);
    return current_;
}

bool LoginEngine::Impl::running() const {
    AttemptPtr attempt = current();
    return attempt && attempt->running();
}

AttemptValues LoginEngine::Impl::values() const {
    AttemptPtr attempt = current();
    return attempt ? attempt->values() : AttemptValues{};
}

void LoginEngine::Impl::onMain(Stage stage) {
    auto self = shared_from_this();
    dispatch::mainAsync([self, stage = std::move(stage)] {
        if (!self->detached_) stage();
    });
}

void LoginEngine::Impl::onBackground(Stage stage) {
    auto self = shared_from_this();
    // The gateway queue: an exchange of this attempt waits for any other
    // gateway operation of the process (a logout, an account change, the
    // status read) to end, and the next one waits for it.
    dispatch::gatewayAsync([self, stage = std::move(stage)] {
        if (!self->detached_) stage();
    });
}

StageHops LoginEngine::Impl::hops() {
    auto self = shared_from_this();
    return StageHops{[self](Stage stage) { self->onMain(std::move(stage)); },
                     [self](Stage stage) { self->onBackground(std::move(stage)); }};
}

bool LoginEngine::Impl::cancelAttempt() {
    AttemptPtr attempt = current();
    if (!attempt || !attempt->requestCancel()) return false;
    kest::platform::Log("login attempt: cancel requested");
    return true;
}

bool LoginEngine::Impl::endIfCancelled(const AttemptPtr& attempt) {
    if (!attempt->cancelRequested()) return false;
    endCancelled(attempt);
    return true;
}

bool LoginEngine::Impl::endIfCancelledOffMain(const AttemptPtr& attempt) {
    if (!attempt->cancelRequested()) return false;
    auto self = shared_from_this();
    onMain([self, attempt] { self->endCancelled(attempt); });
    return true;
}

bool LoginEngine::Impl::endIfCancelledAfterLogin(const AttemptPtr& attempt, int32_t result) {
    if (!attempt->cancelRequested()) return false;
    if (result != 0) {
        endCancelled(attempt);
        return true;
    }
    // The gateway granted a session nobody will use: give it back.
    auto self = shared_from_this();
    onBackground([self, attempt] {
        const AttemptValues values = attempt->values();
        self->gateway_.logout(values.vpnaddr, PortOf(values));
        self->onMain([self, attempt] { self->endCancelled(attempt); });
    });
    return true;
}

void LoginEngine::Impl::endCancelled(const AttemptPtr& attempt) {
    kest::platform::Log("login attempt cancelled");
    prompts_.setBusy(false);
    prompts_.showInformation(L("LoginWnd_AttemptCancelled"), "");
    finish(attempt, AttemptResult::Kind::Cancelled, 0);
}

void LoginEngine::Impl::finish(const AttemptPtr& attempt, AttemptResult::Kind kind, int32_t code,
                               std::string statusMessage, kest::gateway::ConnectFailure failure) {
    attempt->setPhase(Phase::Ended);
    prompts_.attemptFinished(AttemptResult{kind, code, std::move(statusMessage), failure});
}

void LoginEngine::Impl::endWithInformation(const AttemptPtr& attempt, const std::string& message, int32_t code) {
    prompts_.setBusy(false);
    prompts_.showInformation(message, "");
    finish(attempt, AttemptResult::Kind::Failed, code);
}

void LoginEngine::Impl::endUnreachable(const AttemptPtr& attempt, kest::gateway::ConnectFailure failure,
                                       int32_t code, const kest::gateway::RefusedCertificate& refused) {
    prompts_.setBusy(false);
    if (failure == kest::gateway::ConnectFailure::Untrusted && !refused.empty()) {
        prompts_.showUntrustedCertificate(UntrustedCertificateNotice{
            .message = L(ConnectFailureMessageKey(failure)),
            .facts = UntrustedCertificateFacts(refused),
            .issuer = refused.issuer,
            .sha256Fingerprint = refused.sha256Fingerprint,
        });
    } else {
        prompts_.showInformation(L(ConnectFailureMessageKey(failure)), "");
    }
    finish(attempt, AttemptResult::Kind::Failed, code, {}, failure);
}

// ---- Public face ---------------------------------------------------------------

LoginEngine::LoginEngine(LoginPrompts& prompts, kest::gateway::Client& gateway, kest::config::SettingsStore& store,
                         TunnelService& tunnel)
    : impl_(std::make_shared<Impl>(prompts, nullptr, gateway, store, tunnel)) {}

LoginEngine::LoginEngine(LoginPrompts& prompts, KestVPNLib& lib, kest::config::SettingsStore& store) {
    auto facade = std::make_unique<kest::gateway::FacadeClient>(lib);
    kest::gateway::Client& gateway = *facade;
    impl_ = std::make_shared<Impl>(prompts, std::move(facade), gateway, store, SystemTunnelService());
    UseZentVersionOf(lib);
}

LoginEngine::~LoginEngine() { impl_->detach(); }

int32_t LoginEngine::ConnectClicked() { return impl_->ConnectClicked(); }
int32_t LoginEngine::autoRunningSettings(kest::config::StoreResult* readResult) {
    return impl_->autoRunningSettings(readResult);
}
bool LoginEngine::cancelAttempt() { return impl_->cancelAttempt(); }
int32_t LoginEngine::continueWithChosenLine(const std::string& chosenLine) {
    return impl_->continueWithChosenLine(chosenLine);
}
void LoginEngine::abandonLineChoice() { impl_->abandonLineChoice(); }
int32_t LoginEngine::ForgetPasswordClick() { return impl_->ForgetPasswordClick(); }
bool LoginEngine::attemptRunning() const { return impl_->running(); }
AttemptValues LoginEngine::attemptValues() const { return impl_->values(); }

}  // namespace kest::login
