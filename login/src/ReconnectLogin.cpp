// SPDX-License-Identifier: Apache-2.0
#include "login/ReconnectLogin.h"

#include <algorithm>

#include "common/WipeSecret.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/SettingsStore.h"
#include "gateway/ResultCodes.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "service/control/TunnelStart.h"

namespace kest::login {

namespace {
// The gateway no longer knows the session ("X-sv-ret: -40050").
constexpr int32_t kGwSessionInvalid = 40050;

bool TransportCode(int32_t code) {
    return code == kKestFailed || (code >= kKestSslProtocolError && code <= kKestSslWantAccept) ||
           code == kKestHostNotResolvable || code == kKestPortZero || code == kKestConnectFailed ||
           code == kest::service::kTunnelServiceSilent || code == kest::service::kTunnelServiceMissing;
}
}  // namespace

ClassifiedAttempt ClassifyAttempt(const AttemptResult& result, UserNeed recorded) {
    using Kind = AttemptResult::Kind;
    using kest::gateway::ConnectFailure;
    if (result.kind == Kind::Connected) return {AttemptOutcome::Connected, UserNeed::None, 0};
    if (recorded != UserNeed::None) return {AttemptOutcome::UserNeeded, recorded, result.code};
    if (result.kind == Kind::PasswordChange) return {AttemptOutcome::UserNeeded, UserNeed::PasswordChange, result.code};
    if (result.kind == Kind::Cancelled) return {AttemptOutcome::Cancelled, UserNeed::None, 0};
    switch (result.connectFailure) {
        case ConnectFailure::Unresolvable:
        case ConnectFailure::Refused:
        case ConnectFailure::TimedOut:
        case ConnectFailure::ProxyFailed:
            return {AttemptOutcome::Unreachable, UserNeed::None, result.code};
        case ConnectFailure::Untrusted:
        case ConnectFailure::NameMismatch:
        case ConnectFailure::WeakCrypto:
            // Nothing a retry changes: the user has to look at the set-up.
            return {AttemptOutcome::Refused, UserNeed::None, result.code};
        case ConnectFailure::None:
            break;
    }
    if (result.code == kGwSessionInvalid) return {AttemptOutcome::Expired, UserNeed::None, result.code};
    if (result.code == kKestSessionExists) return {AttemptOutcome::UserNeeded, UserNeed::TakeOver, result.code};
    if (TransportCode(result.code)) return {AttemptOutcome::Unreachable, UserNeed::None, result.code};
    return {AttemptOutcome::Refused, UserNeed::None, result.code};
}

StoredLoginPrompts::StoredLoginPrompts(kest::config::SettingsStore& store, Finished onFinished)
    : store_(store), onFinished_(std::move(onFinished)) {}

void StoredLoginPrompts::setLinePicker(std::function<void(const std::string&)> pick, std::function<void()> abandon) {
    pick_ = std::move(pick);
    abandon_ = std::move(abandon);
}

void StoredLoginPrompts::forget() { kest::common::WipeSecret(form_.password); }

UserNeed StoredLoginPrompts::load(const std::string& profileName, const std::string& previousLine) {
    forget();
    form_ = LoginForm{};
    recorded_ = UserNeed::None;
    previousLine_ = previousLine;
    kest::config::StoreResult read;
    std::optional<kest::config::ConnectionProfile> profile = store_.profile(profileName, &read);
    if (!profile || !read.ok) {
        // A locked credential store is no empty password.
        if (!read.ok) kest::platform::Log("reconnect: the stored credentials cannot be read: %s", read.detail.c_str());
        return UserNeed::Password;
    }
    form_.connectionName = profileName;
    form_.userName = kest::config::ProfileText(*profile, kest::config::kUserName);
    form_.password = kest::config::ProfileText(*profile, kest::config::kPassword);
    const kest::config::AuthType type = kest::config::LoginAuthType(*profile);
    // What the last login remembered stays as it is: the engine stores the
    // form's credentials again with the remember flag.
    std::optional<kest::config::LastLogin> last = store_.LoadSettingsFromUserDefault();
    form_.saveSettings = last && last->connectionName == profileName ? last->remember : !form_.password.empty();
    if (last) kest::common::WipeSecret(last->password);
    if (type != kest::config::AuthType::Cert && form_.password.empty()) return UserNeed::Password;
    return UserNeed::None;
}

void StoredLoginPrompts::need(UserNeed what) {
    if (recorded_ == UserNeed::None) recorded_ = what;
}

void StoredLoginPrompts::showInformation(const std::string&, const std::string&) {}
void StoredLoginPrompts::showError(int32_t, const std::string&) {}

ProxyCredentials StoredLoginPrompts::askProxyCredentials(const ProxyCredentialsRequest&) {
    need(UserNeed::ProxyCredentials);
    return ProxyCredentials{.userName = {}, .password = {}, .cancelled = true};
}

std::optional<std::string> StoredLoginPrompts::askChallenge(const ChallengeRequest&) {
    need(UserNeed::Challenge);
    return std::nullopt;
}

GraphicCodeAnswer StoredLoginPrompts::askGraphicCode(const GraphicCodeRequest&) {
    need(UserNeed::GraphicCode);
    return GraphicCodeAnswer{.confirmed = false, .code = {}};
}

ForgottenPasswordAnswer StoredLoginPrompts::askForgottenPassword(const ForgottenPasswordRequest&) {
    return ForgottenPasswordAnswer{.userName = {}, .code = {}, .cancelled = true};
}

void StoredLoginPrompts::showLinePicker(const LineChoiceList& lines) {
    // The line the dropped session used is the user's earlier choice.
    const bool listed = !previousLine_.empty() &&
                        std::find(lines.addresses.begin(), lines.addresses.end(), previousLine_) != lines.addresses.end();
    if (listed && pick_) {
        kest::platform::dispatch::mainAsync([pick = pick_, line = previousLine_] { pick(line); });
        return;
    }
    need(UserNeed::LinePick);
    if (abandon_) abandon_();
    // A withdrawn list ends the attempt without a word from the engine.
    AttemptResult ended;
    ended.kind = AttemptResult::Kind::Cancelled;
    kest::platform::dispatch::mainAsync(
        [done = onFinished_, ended, need = recorded_] { done(ended, need); });
}

void StoredLoginPrompts::openPasswordChange(const PasswordChangeRequest&) { need(UserNeed::PasswordChange); }

bool StoredLoginPrompts::mayTakeOverSession() {
    // The dropped session was logged out first: another session is a real
    // conflict for the user to decide.
    need(UserNeed::TakeOver);
    return false;
}

void StoredLoginPrompts::attemptFinished(const AttemptResult& result) {
    forget();
    kest::platform::dispatch::mainAsync([done = onFinished_, result, need = recorded_] { done(result, need); });
}

}  // namespace kest::login
