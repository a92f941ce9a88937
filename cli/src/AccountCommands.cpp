// SPDX-License-Identifier: Apache-2.0
// account password | mail | phone, forgot-password, lines
#include <algorithm>
#include <cstring>

#include "ArgParser.h"
#include "CliText.h"
#include "Commands.h"
#include "JsonOutput.h"
#include "Session.h"
#include "StoreAccess.h"
#include "Terminal.h"
#include "account/AccountActions.h"
#include "common/BoundedCopy.h"
#include "common/LeadingInteger.h"
#include "config/store/ProxyAndStartSettings.h"
#include "config/store/SettingsStore.h"
#include "gateway/GatewaySession.h"
#include "gateway/Client.h"
#include "gateway/KestVPNLib.h"
#include "platform/Localization.h"
#include "service/control/RecordedSession.h"
#include "service/messages/Messages.h"
#include "tandem/ShareMemory.h"
#include "tandem/ShareMemoryAccessors.h"

namespace kest::cli {

namespace {

struct Gateway {
    std::string address;
    uint16_t port = 0;
};

// The stored proxy, handed to the facade as a login does (credentials asked
// when the settings say they are unknown).
void ApplyStoredProxy() {
    ApplyTrustAnchor();
    kest::config::ProxySetting proxy = kest::config::ReadProxySetting(kest::config::SettingsStore::shared().delegateSettings());
    std::string user, password;
    if (proxy.proxyType != kest::config::kProxyNone && proxy.askCredentials) {
        Terminal::shared().err(kest::platform::L("ProxyServerInformation_Title"));
        user = Terminal::shared().ask(kest::platform::L("ProxyServer_LbName"), false).value_or("");
        password = Terminal::shared().ask(kest::platform::L("ProxyServer_LbPsd"), true).value_or("");
    }
    KestVPNLib::sharedInstace().SetProxyInfo(proxy.proxyType, proxy.address, proxy.port, user, password);
}

// The gateway of the session in the shared memory; its session id goes into
// this process's session record so that the account changes carry it.
std::optional<Gateway> SessionGateway() {
    if (!AttachExistingSharedMemory()) return std::nullopt;
    kest::service::RecordedSession session;
    kest::service::ReadRecordedSession(&session);
    ReleaseShareMemory();
    if (session.zentAddr.empty()) return std::nullopt;
    // The facade clears the session record when it is created: create it first.
    KestVPNLib::sharedInstace();
    kest::common::BoundedCopy(m_KestSSL.szSid, sizeof m_KestSSL.szSid, session.sessionId.c_str());
    return Gateway{session.zentAddr, kest::common::PortValue(session.zentPort)};
}

std::optional<Gateway> ProfileGateway(const std::string& name) {
    auto profile = kest::config::SettingsStore::shared().profile(name);
    if (!profile) return std::nullopt;
    auto first = kest::config::FirstAddress(*profile);
    if (!first) return Gateway{};
    return Gateway{first->host, kest::common::PortValue(first->port)};
}

int ChangeContact(bool mail, const std::string& text) {
    using kest::account::AccountOutcome;
    // Checked before the session and the proxy are looked at, so nobody
    // types proxy credentials for a text that is refused anyway.
    if (std::optional<AccountOutcome> refused =
            mail ? kest::account::EmailChangeRefusal(text) : kest::account::PhoneChangeRefusal(text)) {
        ShowInformationMessage(kest::platform::L(refused->messageKey));
        if (!mail && refused->messageKey == "PhoneErrorTitle") Terminal::shared().err(T("cli_phone_format"));
        return kExitFailed;
    }
    std::optional<Gateway> gw = SessionGateway();
    if (!gw) return Fail("cli_error_not_connected");
    ApplyStoredProxy();
    auto& lib = KestVPNLib::sharedInstace();
    const kest::account::AccountGateway where{gw->address, gw->port};
    AccountOutcome outcome =
        mail ? kest::account::ChangeEmail(lib, where, text) : kest::account::ChangePhone(lib, where, text);
    memset(m_KestSSL.szSid, 0, sizeof m_KestSSL.szSid);
    if (outcome.kind != AccountOutcome::Kind::Changed) {
        ShowVPNError(outcome.code);
        return kExitFailed;
    }
    Terminal::shared().out(kest::platform::L(outcome.messageKey));
    return kExitOk;
}

}  // namespace

int RunAccount(const Args& args, const Context&) {
    ParsedArgs p;
    const std::vector<OptionDef> defs = {{"--user", OptionKind::Value}, {"--stdin", OptionKind::Flag}};
    if (auto done = StartCommand("account", args, defs, &p)) return *done;
    if (p.positionals.empty()) return UsageError("account", "cli_error_arguments");
    const std::string& sub = p.positionals[0];
    if (sub != "password" && sub != "mail" && sub != "phone")
        return UsageError("account", "cli_error_unknown_subcommand", "account " + sub);
    if ((sub == "mail" || sub == "phone") && p.positionals.size() == 2 && p.options.empty())
        return ChangeContact(sub == "mail", p.positionals[1]);
    if (sub != "password" || p.positionals.size() != 1) return UsageError("account", "cli_error_arguments");

    // Connected: the session's gateway, no user name unless given (the
    // status window's full form). Otherwise the last profile's first line
    // with the given or remembered user name (the password-only form).
    std::optional<Gateway> gw = SessionGateway();
    const bool connected = gw.has_value();
    std::string user = p.value("--user");
    if (!gw) {
        std::optional<std::string> last = LastProfileName();
        if (!last) return Fail("cli_error_not_connected");
        gw = ProfileGateway(*last);
        if (!p.has("--user")) user = kest::config::SettingsStore::shared().ConnectionNameBtnClick(*last).userName;
        if (user.empty()) user = Terminal::shared().ask(T("cli_field_user"), false).value_or("");
    }
    ApplyStoredProxy();
    int status = RunPasswordChange(gw->address, gw->port, user);
    memset(m_KestSSL.szSid, 0, sizeof m_KestSSL.szSid);
    if (status == kExitOk && connected) {
        // After a password change the session ends, so that the next login
        // uses the new password. A session shown by a running connect is
        // that program's to end.
        InstanceGuard guard;
        if (!guard.running()) EndSessionInSharedMemory();
    }
    return status;
}

int RunForgotPassword(const Args& args, const Context& ctx) {
    ParsedArgs p;
    if (auto done = StartCommand("forgot-password", args, {}, &p)) return *done;
    if (p.positionals.size() != 1) return UsageError("forgot-password", "cli_error_arguments");
    InstallStopSignals();
    kest::login::LoginForm form;
    form.connectionName = p.positionals[0];
    TerminalPrompts prompts(form);
    kest::login::LoginEngine engine(prompts, ctx.gateway(), kest::config::SettingsStore::shared());
    ApplyStoredProxy();
    if (engine.ForgetPasswordClick() != kest::login::kEngineStarted) return kExitFailed;
    // The prompt runs from the main queue; every request ends with a result.
    RunEventLoopFor(std::chrono::minutes(10), [&] { return prompts.result().has_value() || StopRequested(); });
    // The gateway's answer names where the password went; the message is shown.
    bool sent = prompts.result() && prompts.result()->kind == kest::login::AttemptResult::Kind::PasswordSent;
    return sent ? kExitOk : kExitFailed;
}

int RunLines(const Args& args, const Context& ctx) {
    ParsedArgs p;
    if (auto done = StartCommand("lines", args, {{"--json", OptionKind::Flag}}, &p)) return *done;
    if (p.positionals.size() != 1) return UsageError("lines", "cli_error_arguments");
    auto profile = kest::config::SettingsStore::shared().profile(p.positionals[0]);
    if (!profile) return NoSuchProfile(p.positionals[0]);
    ApplyStoredProxy();
    int32_t overTime = kest::config::LoginOverTime(*profile);
    std::vector<kest::gateway::GatewayLine> lines;
    for (const auto& entry : kest::config::ProfileAddresses(*profile))
        lines.push_back({kest::config::ProfileText(entry, kest::config::kIp), kest::config::ProfileText(entry, kest::config::kPort)});
    // All lines at once: one time-out at most, however many are dead.
    std::vector<int32_t> times = ctx.gateway().probeLines(lines, overTime);
    bool anyAnswered = false;
    if (p.has("--json")) {
        std::vector<LineTime> measured;
        for (size_t i = 0; i < lines.size(); ++i) {
            anyAnswered = anyAnswered || times[i] >= 0;
            measured.push_back({lines[i].address, lines[i].port, times[i]});
        }
        Terminal::shared().out(LinesJson(measured));
        return anyAnswered ? kExitOk : kExitFailed;
    }
    // The speed-test list: "ip:port" and the time in ticks, or "Unknow".
    for (size_t i = 0; i < lines.size(); ++i) {
        anyAnswered = anyAnswered || times[i] >= 0;
        // The probe counts ticks of 1/60 second.
        std::string time = times[i] >= 0 ? Fill(T("cli_lines_ms"), {std::to_string(times[i] * 1000 / 60)})
                                         : kest::platform::L("Unknow");
        Terminal::shared().out(lines[i].address + ":" + lines[i].port + "  " + time);
    }
    return anyAnswered ? kExitOk : kExitFailed;
}

}  // namespace kest::cli
