// SPDX-License-Identifier: Apache-2.0
#include "login/LoginEngine.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/LeadingInteger.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/ProxyAndStartSettings.h"
#include "config/store/SettingsStore.h"
#include "gateway/KestVPNLib.h"
#include "gateway/ResultCodes.h"
#include "gateway/Transport.h"
#include "common/WipeSecret.h"
#include "login/ConnectFailureMessage.h"
#include "login/Disconnect.h"
#include "service/control/SvclientControl.h"
#include "login/LineSelection.h"
#include "login/status/StatusFormat.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "service/control/LoopbackListener.h"
#include "service/control/TunnelStart.h"
#include "service/messages/Messages.h"
#include "tandem/RecordSecrets.h"
#include "tandem/ShareMemoryAccessors.h"

namespace kest::login {

namespace dispatch = kest::platform::dispatch;
using kest::platform::L;
using kest::common::WipeSecret;

namespace {

constexpr const char* kShowStatusWindow = "show_status_window";

// The gateway wants a new password before it lets the user in.
bool IsPasswordChangeDemand(int32_t code) { return code >= kGwPasswordChangeFirst && code <= kGwPasswordChangeLast; }

}  // namespace

// What the login step read, kept for the take-over retry and the challenge
// answer, which repeat the call with the same arguments.
struct LoginInput {
    kest::config::AuthType kind = kest::config::AuthType::TwoFactor;
    std::string userName;
    std::string password;
    std::string certFile;
    std::string certPassword;
    ~LoginInput() {
        WipeSecret(password);
        WipeSecret(certPassword);
    }
};

class LoginEngine::Impl : public std::enable_shared_from_this<LoginEngine::Impl> {
public:
    Impl(LoginPrompts& prompts, KestVPNLib& lib, kest::config::SettingsStore& store)
        : prompts_(prompts), lib_(lib), store_(store), labels_(kest::config::ProfileLabels::Load()) {
        UseZentVersionOf(lib_);
    }

    int32_t ConnectClicked();
    int32_t autoRunningSettings(kest::config::StoreResult* readResult);
    int32_t SpeedTestWindowControllerInformationMethod(const std::string& chosenLine);
    void abandonLineChoice() { awaitingPick_ = false; }
    int32_t ForgetPasswordClick();
    bool cancelAttempt();
    // The engine is gone: queued stages end without touching prompts_.
    void detach() { detached_ = true; }

    bool running() const { return running_.load(); }
    AttemptValues values() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }

private:
    bool CheckInput(const LoginForm& form);
    void EncodePassword(const LoginForm& form);
    bool proxyServer();
    void selectLine(const kest::config::ConnectionProfile& profile);
    void probeBestAutomatic(std::vector<AddressLine> lines, int32_t overTime);
    void probeBestForUser(std::vector<AddressLine> lines, int32_t overTime);
    void probeBackup(std::vector<AddressLine> lines, int32_t overTime);
    void LoginVPNByLink();
    void CapthcaValueCheck();
    void LoginMethods();
    int32_t LoginMethodWithDictory(const LoginInput& input, int tick, const std::string& challenge);
    void callLogin(const LoginInput& input, int tick, const std::string& challenge,
                   std::function<void(int32_t)> then);
    void handleLoginResult(const LoginInput& input, int32_t result, bool tookOver);
    void askChallenge(const LoginInput& input, int32_t code);
    void LoginSuccessMethodWithPort(uint16_t port, const std::string& userName, const std::string& password);
    void LoginFailedMethodWithLoginRet(int32_t loginRet, uint16_t port);
    void undoHandOff();
    void forgottenPasswordPrompt(std::vector<uint8_t> image);

    // Stage hand-over between the queues; nothing runs once the engine is gone.
    void onMain(std::function<void()> stage);
    void onBackground(std::function<void()> stage);
    // Step boundaries. On the main queue: ends the attempt when a cancel is
    // pending. Off it: posts that end; both answer whether it ended.
    bool endIfCancelled();
    bool endIfCancelledOffMain();
    // After a login call returned: a pending cancel ends the attempt, logging
    // out a session the gateway has just granted.
    bool endIfCancelledAfterLogin(int32_t result);
    void endCancelled();
    void promptCancelled();

    // A login attempt can be cancelled; a forgotten-password request cannot
    // (it has no busy state and ends by itself).
    void startAttempt(bool cancellable);
    void finish(AttemptResult::Kind kind, int32_t code, std::string statusMessage = {},
                kest::gateway::ConnectFailure failure = kest::gateway::ConnectFailure::None);
    void endWithInformation(const std::string& message, int32_t code);
    void endUnreachable(kest::gateway::ConnectFailure failure, int32_t code,
                        const kest::gateway::RefusedCertificate& refused = {});
    void setLine(const std::string& addr, const std::string& port);
    void setConnTime(int32_t connTime);
    std::string addr() const { return values().vpnaddr; }
    uint16_t port() const { return kest::common::PortValue(values().vpnPort); }
    std::vector<uint8_t> fetchGraphicCode();
    // Probes every line at once; one time per line, in list order.
    std::vector<int32_t> probeAll(const std::vector<AddressLine>& lines, int32_t overTime);

    LoginPrompts& prompts_;
    KestVPNLib& lib_;
    kest::config::SettingsStore& store_;
    const kest::config::ProfileLabels labels_;

    std::atomic<bool> running_{false};
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> cancellable_{false};
    std::atomic<bool> handingOff_{false};
    std::atomic<bool> detached_{false};
    mutable std::mutex mutex_;
    AttemptValues values_;
    std::string proxyUserName_;  // memory only, never stored
    // The profile named at Connect: the login uses it even when the user
    // picks another one while the attempt runs or waits for a line choice.
    // Main queue only.
    std::string attemptProfile_;
    // A dual-line attempt showed its list and waits for the user's choice.
    // A newer Connect, or the choice itself, ends the wait, so a list left
    // open can never start a login later (say, while connected). Main queue only.
    bool awaitingPick_ = false;
    std::string proxyPsd_;
};

// ---- Start and checks ------------------------------------------------------

int32_t LoginEngine::Impl::ConnectClicked() {
    if (running_.load()) return kEngineBusy;
    awaitingPick_ = false;  // this Connect replaces an attempt waiting for a line choice
    LoginForm form = prompts_.readForm();

    // The profile as the table has it; a name the table lacks reads as a
    // profile without any field (a two-factor login without lines).
    kest::config::ConnectionProfile profile;
    kest::config::ProfileTable table = store_.profileTable();
    auto found = table.find(form.connectionName);
    if (found != table.end()) profile = found->second;

    if (kest::config::LoginAuthType(profile) != kest::config::AuthType::Cert && !CheckInput(form)) return kEngineNotStarted;

    startAttempt(true);
    attemptProfile_ = form.connectionName;
    // Without a tunnel service a login would only be logged out again once
    // the wait for the service ran out: stop before anything reaches the gateway.
    if (!service::TunnelServiceLauncherListening()) {
        kest::platform::Log("no tunnel service launcher on 127.0.0.1:%u: no login", kSvclientLauncherPort);
        prompts_.showError(service::kTunnelServiceMissing, GetErrMsg(service::kTunnelServiceMissing));
        finish(AttemptResult::Kind::Failed, service::kTunnelServiceMissing);
        return kEngineStarted;
    }
    EncodePassword(form);
    prompts_.setBusy(true);
    if (!proxyServer()) return kEngineStarted;
    selectLine(profile);
    return kEngineStarted;
}

bool LoginEngine::Impl::CheckInput(const LoginForm& form) {
    std::string missing;
    if (form.connectionName.empty())
        missing = L("LoginWnd_ChkTip_InputAddr");
    else if (form.userName.empty())
        missing = L("LoginWnd_ChkTip_InputUserName");
    else if (form.password.empty())
        missing = L("LoginWnd_ChkTip_InputPwd");
    else
        return true;
    prompts_.showInformation(L("LoginWnd_ChkTip_InfoHeader"), missing);
    return false;
}

void LoginEngine::Impl::EncodePassword(const LoginForm& form) {
    // A typed name that is no profile leaves nothing behind: the attempt
    // fails for want of an address, and no secret is kept for it.
    if (store_.profileTable().count(form.connectionName) == 0) return;
    // Remembering is a convenience: when the store cannot keep the values the
    // user is told, and the login itself goes on.
    kest::config::StoreResult result =
        store_.EncodePassword(form.connectionName, form.saveSettings, form.userName, form.password);
    result.merge(
        store_.SaveSettingsToUserDefault(form.connectionName, form.saveSettings, form.userName, form.password));
    if (!result.ok) {
        kest::platform::Log("remembering the login values failed: %s", result.detail.c_str());
        prompts_.showInformation(L(result.messageKey), "");
    }
}

bool LoginEngine::Impl::proxyServer() {
    kest::config::ProxySetting proxy = kest::config::ReadProxySetting(store_.delegateSettings());
    if (proxy.proxyType == kest::config::kProxyNone) {
        lib_.SetProxyInfo(0, "", -1, "", "");
        return true;
    }
    if (proxy.askCredentials) {
        ProxyCredentialsRequest request{.message = L("ProxyServerInformation_Title"),
                                        .okButton = L("OK"),
                                        .userNameLabel = L("ProxyServer_LbName"),
                                        .passwordLabel = L("ProxyServer_LbPsd"),
                                        .cancelButton = L("Cancel")};
        ProxyCredentials answer = prompts_.askProxyCredentials(request);
        if (answer.cancelled) {
            promptCancelled();
            return false;
        }
        proxyUserName_ = answer.userName;
        proxyPsd_ = answer.password;
    } else {
        proxyUserName_.clear();
        proxyPsd_.clear();
    }
    kest::platform::Log(proxy.proxyType == kest::config::kProxyHttps ? "Https   %s %d" : "SOCKS   %s %d",
                  proxy.address.c_str(), proxy.port);
    if (lib_.SetProxyInfo(proxy.proxyType, proxy.address, proxy.port, proxyUserName_, proxyPsd_) != 0) {
        // The facade kept its previous proxy record: going on would use a stale
        // proxy (or none) instead of the one the settings name.
        kest::platform::Log("proxy settings refused: address empty or port negative");
        prompts_.setBusy(false);
        prompts_.showError(kKestBadArguments, GetErrMsg(kKestBadArguments));
        finish(AttemptResult::Kind::Failed, kKestBadArguments);
        return false;
    }
    return true;
}

// ---- Line selection --------------------------------------------------------

void LoginEngine::Impl::selectLine(const kest::config::ConnectionProfile& profile) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.loginType = kest::config::ProfileText(profile, kest::config::kConnectionType);
    }
    std::vector<AddressLine> lines;
    for (const kest::config::AddressEntry& entry : kest::config::ProfileAddresses(profile))
        lines.push_back({kest::config::ProfileText(entry, kest::config::kIp), kest::config::ProfileText(entry, kest::config::kPort)});
    int32_t overTime = kest::config::LoginOverTime(profile);

    switch (kest::config::LoginLineMethod(profile, labels_)) {
        case kest::config::LineMethod::Single:
            // Nothing is probed, so the profile's time-out is applied here: a
            // single-line profile's setting bounds its connects as the dual-line
            // probe makes it do for theirs, instead of whatever time-out an
            // earlier attempt of this process left in force.
            SetConnectOverTime(overTime);
            if (lines.empty())
                setLine("", "");
            else
                setLine(lines[0].ip, lines[0].port);
            LoginVPNByLink();
            return;
        case kest::config::LineMethod::DualBest:
            if (store_.bestConnection())
                probeBestForUser(std::move(lines), overTime);
            else
                probeBestAutomatic(std::move(lines), overTime);
            return;
        case kest::config::LineMethod::DualBackup:
            probeBackup(std::move(lines), overTime);
            return;
    }
}

std::vector<int32_t> LoginEngine::Impl::probeAll(const std::vector<AddressLine>& lines, int32_t overTime) {
    std::vector<KestVPNLib::GatewayLine> targets;
    for (const AddressLine& line : lines) targets.push_back({line.ip, line.port});
    return lib_.CheckLinesWithVPNName(targets, overTime);
}

void LoginEngine::Impl::probeBestAutomatic(std::vector<AddressLine> lines, int32_t overTime) {
    auto self = shared_from_this();
    onBackground([self, lines = std::move(lines), overTime] {
        if (self->endIfCancelledOffMain()) return;
        std::vector<int32_t> times = self->probeAll(lines, overTime);
        if (self->endIfCancelledOffMain()) return;
        for (int32_t time : times) kest::platform::Log("============连接时间差%d", time);
        if (!times.empty()) self->setConnTime(times.back());
        std::optional<size_t> best = BestLineIndex(times);
        AddressLine chosen = best ? lines[*best] : AddressLine{};
        kest::platform::Log("=================最小时间差%d %s %s", best ? times[*best] : 0, chosen.ip.c_str(),
                            chosen.port.c_str());
        self->setLine(chosen.ip, chosen.port);
        self->LoginVPNByLink();
    });
}

void LoginEngine::Impl::probeBestForUser(std::vector<AddressLine> lines, int32_t overTime) {
    auto self = shared_from_this();
    onBackground([self, lines = std::move(lines), overTime] {
        if (self->endIfCancelledOffMain()) return;
        std::vector<int32_t> times = self->probeAll(lines, overTime);
        if (self->endIfCancelledOffMain()) return;
        if (!times.empty()) self->setConnTime(times.back());
        LineChoiceList list;
        for (size_t i = 0; i < lines.size(); ++i) {
            list.addresses.push_back(JoinLine(lines[i]));
            list.times.push_back(times[i] == kLineDead ? L("Unknow") : std::to_string(times[i]));
        }
        self->onMain([self, list = std::move(list)] {
            if (self->endIfCancelled()) return;
            self->prompts_.setBusy(false);
            // The attempt waits for the user; Connect may start another one.
            self->running_ = false;
            self->awaitingPick_ = true;
            self->prompts_.showLinePicker(list);
        });
    });
}

void LoginEngine::Impl::probeBackup(std::vector<AddressLine> lines, int32_t overTime) {
    auto self = shared_from_this();
    onBackground([self, lines = std::move(lines), overTime] {
        if (self->endIfCancelledOffMain()) return;
        // Line after line until one answers; a cancel stops the probing.
        const BackupChoice chosen = FirstAnsweringLine(lines, [&self, overTime](const AddressLine& line) {
            if (self->cancelRequested_.load()) return kLineDead;
            return self->lib_.CheckLineWithVPNName(line.ip, line.port, overTime);
        });
        if (self->endIfCancelledOffMain()) return;
        self->setConnTime(chosen.time);
        if (chosen.index)
            self->setLine(lines[*chosen.index].ip, lines[*chosen.index].port);
        else
            self->setLine("", "");  // never a line of an earlier attempt
        self->LoginVPNByLink();
    });
}

int32_t LoginEngine::Impl::SpeedTestWindowControllerInformationMethod(const std::string& chosenLine) {
    // A pick from a list left open while another attempt runs would make two
    // gateway operations overlap on the one session.
    if (running_.load()) return kEngineBusy;
    if (!awaitingPick_) {
        kest::platform::Log("line choice ignored: no attempt waits for one");
        return kEngineNotStarted;
    }
    awaitingPick_ = false;
    startAttempt(true);
    prompts_.setBusy(true);
    AddressLine line = SplitChosenLine(chosenLine);
    setLine(line.ip, line.port);
    LoginVPNByLink();
    return kEngineStarted;
}

// ---- Session parameters, graphic code, login -------------------------------

void LoginEngine::Impl::LoginVPNByLink() {
    auto self = shared_from_this();
    onBackground([self] {
        if (self->endIfCancelledOffMain()) return;
        int32_t result = self->lib_.GetLoginParam(self->addr(), self->port());
        if (self->endIfCancelledOffMain()) return;
        if (result != 0) {
            const kest::gateway::ConnectFailure failure = self->lib_.LastConnectFailure();
            kest::gateway::RefusedCertificate refused = self->lib_.LastRefusedCertificate();
            self->onMain([self, result, failure, refused = std::move(refused)] {
                self->endUnreachable(failure, result, refused);
            });
            return;
        }
        if (self->lib_.IsVPNSvrNeedGid() && self->values().loginType == kest::config::kUserItem)
            self->CapthcaValueCheck();
        else
            self->LoginMethods();
    });
}

std::vector<uint8_t> LoginEngine::Impl::fetchGraphicCode() {
    std::vector<uint8_t> image;
    if (lib_.GetServerGid(addr(), port(), image) <= 0) image.clear();
    return image;
}

void LoginEngine::Impl::CapthcaValueCheck() {
    // Runs on the background queue: the first image is fetched here, the
    // prompt is shown from the main queue.
    auto self = shared_from_this();
    std::vector<uint8_t> image = fetchGraphicCode();
    onMain([self, image = std::move(image)] {
        if (self->endIfCancelled()) return;
        GraphicCodeRequest request{.message = L("LoginWnd_Detail"),
                                   .codeLabel = L("LoginWnd_lbMarkMode"),
                                   .okButton = L("OK"),
                                   .cancelButton = L("Cancel"),
                                   .image = image,
                                   .reload = [self] { return self->fetchGraphicCode(); }};
        GraphicCodeAnswer answer = self->prompts_.askGraphicCode(request);
        if (!answer.confirmed) {
            kest::platform::Log("点击取消按钮");
            self->prompts_.setBusy(false);
            self->finish(AttemptResult::Kind::Cancelled, 0);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->values_.mark = answer.code;
        }
        if (answer.code.empty()) {
            self->endWithInformation(L("CaptchaTitle"), 0);
            return;
        }
        if (self->endIfCancelled()) return;
        self->LoginMethods();
    });
}

void LoginEngine::Impl::LoginMethods() {
    auto self = shared_from_this();
    onMain([self] {
        if (self->endIfCancelled()) return;
        LoginForm form = self->prompts_.readForm();
        LoginInput input;
        input.userName = form.userName;
        input.password = form.password;
        kest::config::StoreResult read;
        std::optional<kest::config::ConnectionProfile> profile = self->store_.profile(self->attemptProfile_, &read);
        if (!read.ok) kest::platform::Log("reading the profile's secrets failed: %s", read.detail.c_str());
        kest::config::ConnectionProfile none;
        const kest::config::ConnectionProfile& p = profile ? *profile : none;
        input.kind = kest::config::LoginAuthType(p);
        input.certFile = kest::config::ProfileText(p, kest::config::kConnectionCertInformation);
        input.certPassword = kest::config::ProfileText(p, kest::config::kConnectionCertPsd);

        kest::platform::Log("vpnaddr =%s", self->addr().c_str());
        kest::platform::Log("port =%ld", static_cast<long>(self->port()));
        kest::platform::Log("uname =%s", input.userName.c_str());
        self->callLogin(input, 0, "", [self, input](int32_t result) { self->handleLoginResult(input, result, false); });
    });
}

void LoginEngine::Impl::callLogin(const LoginInput& input, int tick, const std::string& challenge,
                                  std::function<void(int32_t)> then) {
    auto self = shared_from_this();
    onBackground([self, input, tick, challenge, then = std::move(then)] {
        int32_t result = self->LoginMethodWithDictory(input, tick, challenge);
        self->onMain([then, result] { then(result); });
    });
}

int32_t LoginEngine::Impl::LoginMethodWithDictory(const LoginInput& input, int tick, const std::string& challenge) {
    const std::string vpnaddr = addr();
    const uint16_t vpnport = port();
    const bool kick = tick != 0;
    switch (input.kind) {
        case kest::config::AuthType::User:
            return lib_.LoginVPNSvrByUPwd(vpnaddr, vpnport, input.userName, input.password, kick,
                                          values().mark.value_or(""), challenge);
        case kest::config::AuthType::Cert:
            return lib_.LoginVPNSvrByCert(vpnaddr, vpnport, input.certFile, input.certPassword, kick, challenge);
        case kest::config::AuthType::TwoFactor:
            break;
    }
    return lib_.LoginVPNSvrByTwoFactor(vpnaddr, vpnport, input.userName, input.password, input.certFile,
                                       input.certPassword, kick, challenge);
}

// ---- Outcome ---------------------------------------------------------------

void LoginEngine::Impl::handleLoginResult(const LoginInput& input, int32_t result, bool tookOver) {
    if (endIfCancelledAfterLogin(result)) return;
    if (result == kKestSessionExists && !tookOver && prompts_.mayTakeOverSession()) {
        // Take the existing session over, once, without asking.
        auto self = shared_from_this();
        callLogin(input, 1, "", [self, input](int32_t next) { self->handleLoginResult(input, next, true); });
        return;
    }
    if (result == 0) {
        LoginSuccessMethodWithPort(port(), input.userName, input.password);
    } else if (result == kKestChallengeNeeded || result == kKestDynamicCodeNeeded) {
        askChallenge(input, result);
    } else {
        LoginFailedMethodWithLoginRet(result, port());
    }
}

void LoginEngine::Impl::askChallenge(const LoginInput& input, int32_t code) {
    // RADIUS or SMS code, else the messenger's dynamic code.
    ChallengeRequest request{.code = code, .okButton = L("OK"), .cancelButton = L("Cancel")};
    std::string emptyAnswer;
    if (code == kKestChallengeNeeded) {
        request.message = L("message_Information");
        request.fieldLabel = L("message_Title");
        emptyAnswer = L("message_ErrorTitle");
    } else {
        request.message = L("qywx_Information");
        request.fieldLabel = L("qywx_Title");
        emptyAnswer = L("qywx_ErrorTitle");
    }
    std::optional<std::string> answer = prompts_.askChallenge(request);
    if (!answer) {
        promptCancelled();
        return;
    }
    if (answer->empty()) {
        endWithInformation(emptyAnswer, code);
        return;
    }
    if (endIfCancelled()) return;
    auto self = shared_from_this();
    callLogin(input, 0, *answer, [self, input](int32_t result) {
        if (self->endIfCancelledAfterLogin(result)) return;
        if (result == 0)
            self->LoginSuccessMethodWithPort(self->port(), input.userName, input.password);
        else
            self->LoginFailedMethodWithLoginRet(result, self->port());  // no second prompt, no take-over
    });
}

void LoginEngine::Impl::LoginSuccessMethodWithPort(uint16_t port, const std::string& userName,
                                                   const std::string& password) {
    auto self = shared_from_this();
    self->onMain([self, port, userName, secret = std::string(password)]() mutable {
        if (self->endIfCancelledAfterLogin(0)) return;
        self->handingOff_ = true;  // from here on the session is delivered
        AttemptValues values = self->values();
        service::TunnelHandOff handOff;
        handOff.zentAddr = values.vpnaddr;
        handOff.port = port;
        handOff.serverVersion = self->lib_.GetServerVersion();
        handOff.proxyInfo = *self->lib_.GetProxyInfo();
        handOff.userName = userName;
        handOff.password = secret;
        handOff.sessionId = self->lib_.getSid();
        const std::string statusMessage = JoinStatusMessage(values.vpnaddr, values.vpnPort);

        // The wait for the service's command port is a chain of main-queue
        // timers, so the window keeps drawing; the attempt (and the busy
        // state) lasts until the hand-off is done.
        auto schedule = [](std::chrono::milliseconds delay, std::function<void()> step) {
            dispatch::mainAfter(delay, std::move(step));
        };
        service::StartTunnelService(handOff, schedule, [self, statusMessage](const service::TunnelStartResult& result) {
            if (self->detached_) return;
            self->prompts_.setBusy(false);
            if (result.nResult != 0) {
                // No tunnel service carries the session: end it at the gateway
                // and take the credentials back out of the record, so nothing
                // is left that no one can log out.
                self->undoHandOff();
                self->prompts_.showError(result.nResult, GetErrMsg(result.nResult));
                self->finish(AttemptResult::Kind::Failed, result.nResult);
                return;
            }
            kest::platform::Log("Sending notification");
            kest::platform::NotificationCenter::shared().post(kShowStatusWindow, statusMessage);
            self->finish(AttemptResult::Kind::Connected, 0, statusMessage);
        });
        // The records are written (or refused) before the wait starts: the
        // copies here are not needed any more.
        WipeSecret(secret);
    });
}

void LoginEngine::Impl::undoHandOff() {
    Stop_Svclient();
    int32_t logout = lib_.LogOutVPN(addr(), port());
    if (logout != 0) kest::platform::Log("logout after a failed hand-off ended with %d", logout);
    _LOGIN_AUTH_PARAM empty;
    std::memset(&empty, 0, sizeof empty);
    SHMEM_SetLoginAuthParam(&empty);
    // The proxy's password went in with the hand-off too.
    kest::sharedmem::WipeRecordSecrets(g_pNetAccessShareMemory);
}

void LoginEngine::Impl::LoginFailedMethodWithLoginRet(int32_t loginRet, uint16_t port) {
    auto self = shared_from_this();
    onMain([self, loginRet, port] {
        self->prompts_.setBusy(false);
        if (IsPasswordChangeDemand(loginRet)) {
            PasswordChangeRequest request{.zentaddr = self->addr(),
                                          .zentport = port,
                                          .username = self->prompts_.readForm().userName,
                                          .hide = true};
            self->prompts_.openPasswordChange(request);
            self->finish(AttemptResult::Kind::PasswordChange, loginRet);
            return;
        }
        self->prompts_.showError(loginRet, GetErrMsg(loginRet));
        self->finish(AttemptResult::Kind::Failed, loginRet);
    });
}

// ---- Automatic connection ----------------------------------------------------

int32_t LoginEngine::Impl::autoRunningSettings(kest::config::StoreResult* readResult) {
    if (running_.load()) return kEngineBusy;
    kest::config::StartSetting start = kest::config::ReadStartSetting(store_.startSettings());
    if (!start.autoConnection) return kEngineNotStarted;
    kest::config::ProfileTable table = store_.profileTable();
    if (table.find(start.startConnectionName) == table.end()) return kEngineNotStarted;

    kest::config::StoreResult read;
    std::optional<kest::config::ConnectionProfile> profile = store_.profile(start.startConnectionName, &read);
    std::string userName, password;
    if (profile && profile->count(kest::config::kPassword)) {
        userName = kest::config::ProfileText(*profile, kest::config::kUserName);
        password = kest::config::ProfileText(*profile, kest::config::kPassword);
    }
    prompts_.fillForm(start.startConnectionName, userName, password);
    if (!read.ok) {
        // A password that could not be read is not an empty one: connecting
        // would only fail for a reason the user cannot see.
        kest::platform::Log("automatic connection skipped, the remembered password cannot be read: %s",
                      read.detail.c_str());
        if (readResult) readResult->merge(read);
        return kEngineNotStarted;
    }
    return ConnectClicked();
}

// ---- Forgotten password ------------------------------------------------------

int32_t LoginEngine::Impl::ForgetPasswordClick() {
    if (running_.load()) return kEngineBusy;
    LoginForm form = prompts_.readForm();
    kest::config::ProfileTable table = store_.profileTable();
    auto found = table.find(form.connectionName);
    std::optional<kest::config::GatewayAddress> first;
    if (found != table.end()) first = kest::config::FirstAddress(found->second);
    if (first)
        setLine(first->host, first->port);
    else
        setLine("", "");

    if (form.connectionName.empty()) {
        prompts_.showInformation(L("ForgetPasswordWarning"), "");
        return kEngineNotStarted;
    }
    startAttempt(false);
    auto self = shared_from_this();
    onBackground([self] {
        std::vector<uint8_t> image = self->fetchGraphicCode();
        self->onMain([self, image = std::move(image)] { self->forgottenPasswordPrompt(image); });
    });
    return kEngineStarted;
}

void LoginEngine::Impl::forgottenPasswordPrompt(std::vector<uint8_t> image) {
    auto self = shared_from_this();
    ForgottenPasswordRequest request{.message = L("ForgetPasswordDetail"),
                                     .userNameLabel = L("LoginWnd_LbUserName"),
                                     .codeLabel = L("LoginWnd_lbMarkMode"),
                                     .okButton = L("OK"),
                                     .image = std::move(image),
                                     .reload = [self] { return self->fetchGraphicCode(); },
                                     .cancelButton = L("Cancel")};
    ForgottenPasswordAnswer answer = prompts_.askForgottenPassword(request);
    if (answer.cancelled) {
        // The user changed their mind: nothing to tell.
        kest::platform::Log("forgotten-password request cancelled");
        finish(AttemptResult::Kind::Cancelled, 0);
        return;
    }
    if (answer.code.empty()) {
        prompts_.showInformation(L("ForgetPasswordError"), "");
        finish(AttemptResult::Kind::Failed, 0);
        return;
    }
    onBackground([self, answer] {
        int32_t result = self->lib_.forgetPassword(self->addr(), self->port(), answer.userName, answer.code);
        std::string receiver = result == 0 ? self->lib_.getPasswordReceiver() : std::string();
        self->onMain([self, result, receiver] {
            if (result != 0) {
                self->prompts_.showError(result, GetErrMsg(result));
                self->finish(AttemptResult::Kind::Failed, result);
                return;
            }
            self->prompts_.showInformation(L("ForgetPasswordWarning1") + receiver + L("ForgetPasswordWarning2"), "");
            self->finish(AttemptResult::Kind::PasswordSent, 0);
        });
    });
}

// ---- Helpers -------------------------------------------------------------------

void LoginEngine::Impl::onMain(std::function<void()> stage) {
    auto self = shared_from_this();
    dispatch::mainAsync([self, stage = std::move(stage)] {
        if (!self->detached_) stage();
    });
}

void LoginEngine::Impl::onBackground(std::function<void()> stage) {
    auto self = shared_from_this();
    dispatch::backgroundAsync([self, stage = std::move(stage)] {
        if (!self->detached_) stage();
    });
}

bool LoginEngine::Impl::cancelAttempt() {
    if (!running_.load() || !cancellable_.load() || handingOff_.load()) return false;
    cancelRequested_ = true;
    kest::platform::Log("login attempt: cancel requested");
    return true;
}

bool LoginEngine::Impl::endIfCancelled() {
    if (!cancelRequested_.load()) return false;
    endCancelled();
    return true;
}

bool LoginEngine::Impl::endIfCancelledOffMain() {
    if (!cancelRequested_.load()) return false;
    auto self = shared_from_this();
    onMain([self] { self->endCancelled(); });
    return true;
}

bool LoginEngine::Impl::endIfCancelledAfterLogin(int32_t result) {
    if (!cancelRequested_.load()) return false;
    if (result != 0) {
        endCancelled();
        return true;
    }
    // The gateway granted a session nobody will use: give it back.
    auto self = shared_from_this();
    onBackground([self] {
        self->lib_.LogOutVPN(self->addr(), self->port());
        self->onMain([self] { self->endCancelled(); });
    });
    return true;
}

void LoginEngine::Impl::promptCancelled() {
    // Cancelling a login prompt is cancelling the attempt.
    cancelRequested_ = true;
    endCancelled();
}

void LoginEngine::Impl::endCancelled() {
    kest::platform::Log("login attempt cancelled");
    prompts_.setBusy(false);
    prompts_.showInformation(L("LoginWnd_AttemptCancelled"), "");
    finish(AttemptResult::Kind::Cancelled, 0);
}

void LoginEngine::Impl::startAttempt(bool cancellable) {
    cancelRequested_ = false;
    cancellable_ = cancellable;
    handingOff_ = false;
    running_ = true;
}

void LoginEngine::Impl::finish(AttemptResult::Kind kind, int32_t code, std::string statusMessage,
                               kest::gateway::ConnectFailure failure) {
    running_ = false;
    cancelRequested_ = false;
    handingOff_ = false;
    prompts_.attemptFinished(AttemptResult{kind, code, std::move(statusMessage), failure});
}

void LoginEngine::Impl::endWithInformation(const std::string& message, int32_t code) {
    prompts_.setBusy(false);
    prompts_.showInformation(message, "");
    finish(AttemptResult::Kind::Failed, code);
}

void LoginEngine::Impl::endUnreachable(kest::gateway::ConnectFailure failure, int32_t code,
                                       const kest::gateway::RefusedCertificate& refused) {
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
    finish(AttemptResult::Kind::Failed, code, {}, failure);
}

void LoginEngine::Impl::setLine(const std::string& addr, const std::string& port) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.vpnaddr = addr;
    values_.vpnPort = port;
}

void LoginEngine::Impl::setConnTime(int32_t connTime) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.connTime = connTime;
}

// ---- Public face ---------------------------------------------------------------

LoginEngine::LoginEngine(LoginPrompts& prompts, KestVPNLib& lib, kest::config::SettingsStore& store)
    : impl_(std::make_shared<Impl>(prompts, lib, store)) {}

LoginEngine::~LoginEngine() { impl_->detach(); }

int32_t LoginEngine::ConnectClicked() { return impl_->ConnectClicked(); }
int32_t LoginEngine::autoRunningSettings(kest::config::StoreResult* readResult) {
    return impl_->autoRunningSettings(readResult);
}
bool LoginEngine::cancelAttempt() { return impl_->cancelAttempt(); }
int32_t LoginEngine::SpeedTestWindowControllerInformationMethod(const std::string& chosenLine) {
    return impl_->SpeedTestWindowControllerInformationMethod(chosenLine);
}
void LoginEngine::abandonLineChoice() { impl_->abandonLineChoice(); }
int32_t LoginEngine::ForgetPasswordClick() { return impl_->ForgetPasswordClick(); }
bool LoginEngine::attemptRunning() const { return impl_->running(); }
AttemptValues LoginEngine::attemptValues() const { return impl_->values(); }

}  // namespace kest::login
