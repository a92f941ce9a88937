// SPDX-License-Identifier: Apache-2.0
// connect, status, disconnect
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ArgParser.h"
#include "CliText.h"
#include "Commands.h"
#include "ExitStatus.h"
#include "ReconnectSession.h"
#include "Session.h"
#include "StatusJson.h"
#include "StoreAccess.h"
#include "Terminal.h"
#include "common/BoundedCopy.h"
#include "common/LeadingInteger.h"
#include "common/ZentVersion.h"
#include "config/store/ReconnectSetting.h"
#include "config/store/SettingsStore.h"
#include "common/WipeSecret.h"
#include "service/control/RecordedSession.h"
#include "service/control/ShareMemSetup.h"
#include "gateway/Client.h"
#include "gateway/SessionExchanges.h"
#include "gateway/Transport.h"
#include "login/ReconnectStateFile.h"
#include "login/ReconnectTexts.h"
#include "login/SingleInstance.h"
#include "platform/Defaults.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "service/control/SvclientControl.h"
#include "service/control/TunnelStart.h"
#include "service/messages/Messages.h"
#include "tandem/ShareMemory.h"
#include "tandem/ShareMemoryAccessors.h"

namespace kest::cli {

using namespace kest::login;

// "1" to "60" minutes, or "never"; nothing when the text is neither.
static std::optional<std::optional<std::chrono::minutes>> ParseGiveUpMinutes(const std::string& text) {
    if (text == "never") return std::optional<std::chrono::minutes>();
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int minutes = std::stoi(text);
    if (minutes < 1 || minutes > kest::config::kReconnectGiveUpLongest) return std::nullopt;
    return std::optional<std::chrono::minutes>(std::chrono::minutes(minutes));
}

int RunConnect(const Args& args, const Context& ctx) {
    ParsedArgs p;
    const std::vector<OptionDef> defs = {{"--user", OptionKind::Value},
                                           {"--password-stdin", OptionKind::Flag},
                                           {"--detach", OptionKind::Flag},
                                           {"--remember", OptionKind::Flag},
                                           {"--no-remember", OptionKind::Flag},
                                           {"--reconnect", OptionKind::Flag},
                                           {"--reconnect-timeout", OptionKind::Value}};
    if (auto done = StartCommand("connect", args, defs, &p)) return *done;
    if (p.positionals.size() > 1) return UsageError("connect", "cli_error_arguments");
    auto& store = kest::config::SettingsStore::shared();
    // A dropped tunnel ends the command unless --reconnect asks otherwise
    // (scripts expect that); the give-up time defaults to the setting's.
    std::optional<kest::login::ReconnectSettings> reconnect;
    if (p.has("--reconnect-timeout") && !p.has("--reconnect")) return UsageError("connect", "cli_error_reconnect_timeout_alone");
    if (p.has("--reconnect")) {
        if (p.has("--detach")) return UsageError("connect", "cli_error_reconnect_detach");
        std::optional<std::chrono::minutes> giveUp;
        const int32_t stored = kest::config::ReadReconnectSetting(store).giveUpMinutes;
        if (stored != kest::config::kReconnectNeverGiveUp) giveUp = std::chrono::minutes(stored);
        if (p.has("--reconnect-timeout")) {
            std::optional<std::optional<std::chrono::minutes>> parsed = ParseGiveUpMinutes(p.value("--reconnect-timeout"));
            if (!parsed) return UsageError("connect", "cli_error_reconnect_timeout");
            giveUp = *parsed;
        }
        reconnect = kest::login::ReconnectSettings{.enabled = true, .giveUpAfter = giveUp};
    }
    InstallStopSignals();

    LoginForm form;
    // The login window opens with the last login's values restored.
    std::optional<kest::config::LastLogin> last = store.LoadSettingsFromUserDefault();
    form.connectionName = !p.positionals.empty() ? p.positionals[0] : (last ? last->connectionName : "");
    if (store.profileTable().empty()) return Fail("cli_error_no_profiles_add");
    // A name that is no profile would make an empty profile of that name.
    if (form.connectionName.empty()) return Fail("cli_error_name_profile");
    if (store.profileTable().count(form.connectionName) == 0) return NoSuchProfile(form.connectionName);
    form.saveSettings = last ? last->remember : false;
    if (p.has("--remember")) form.saveSettings = true;
    if (p.has("--no-remember")) form.saveSettings = false;
    // Choosing the profile fills what it remembers.
    kest::config::RememberedCredentials remembered = store.ConnectionNameBtnClick(form.connectionName);
    form.userName = p.has("--user") ? p.value("--user") : remembered.userName;
    if (p.has("--password-stdin")) {
        std::optional<std::string> line = Terminal::shared().readStdinLine();
        if (!line) return Fail("cli_error_stdin_empty");
        form.password = *line;
        kest::common::WipeSecret(*line);
    } else if (form.saveSettings && !remembered.password.empty()) {
        form.password = remembered.password;
    }
    kest::common::WipeSecret(remembered.password);
    auto profile = store.profileTable();
    auto it = profile.find(form.connectionName);
    bool certOnly = false;
    if (it != profile.end())
        if (const auto* dict = AsProfile(it->second))
            certOnly = kest::config::ProfileText(*dict, kest::config::kConnectionType) == kest::config::kCertItem;
    if (!certOnly && !form.connectionName.empty()) {
        // What the login window's empty fields would be filled with by hand.
        if (form.userName.empty()) form.userName = Terminal::shared().ask(T("cli_field_user"), false).value_or("");
        if (form.password.empty()) form.password = Terminal::shared().ask(T("cli_field_password"), true).value_or("");
    }

    if (StopRequested()) return kExitInterrupted;

    InstanceGuard guard;
    if (guard.running()) return FailWith(kExitSessionRunning, kInstanceRunningKey);
    if (SessionInSharedMemory()) return FailWith(kExitSessionRunning, "cli_error_session_running");

    // Without the exchange record no tunnel service can take the session
    // over: a login now would leave a gateway session nobody can end.
    int32_t shm = SetUpSharedMemory();
    std::optional<kest::service::ShareMemObstacle> obstacle = kest::service::FindShareMemObstacle();
    if (shm != 0 || obstacle) {
        kest::platform::Log("kestvpn: shared memory set-up ended with %d", shm);
        if (shm == 0) ReleaseSharedMemory();
        if (obstacle) {
            const bool segment = obstacle->kind == kest::service::ShareMemObstacle::Kind::Segment;
            Terminal::shared().err(Fill(T(segment ? "cli_error_shm_segment_obstacle" : "cli_error_shm_obstacle"),
                                        {obstacle->path, obstacle->owner}));
            return kExitFailed;
        }
        return Fail("cli_error_shared_memory", std::to_string(shm));
    }
    ApplyTrustAnchor();

    TerminalPrompts prompts(form);
    LoginEngine engine(prompts, ctx.gateway(), store);
    bool abandoned = false;
    std::optional<AttemptResult> result = RunLoginAttempt(engine, prompts, &abandoned);
    // The tunnel service has the password now (or the attempt is over):
    // no copy stays in this process for the rest of the session.
    prompts.forgetPassword();
    kest::common::WipeSecret(form.password);
    if (result && result->kind == AttemptResult::Kind::Cancelled && StopRequested()) {
        Terminal::shared().err(T("cli_cancelled"));
        ReleaseSharedMemory();
        if (abandoned) {
            // An exchange with a silent gateway is still waiting in another
            // thread; nothing was handed over, so the process just ends.
            RestoreTerminalEcho();
            fflush(stdout);
            fflush(stderr);
            _exit(kExitInterrupted);
        }
        return kExitInterrupted;
    }

    if (result && result->connectFailure == kest::gateway::ConnectFailure::Untrusted) {
        Terminal::shared().err(T("cli_hint_trust_anchor"));
    }
    int status = result ? ExitStatusForAttempt(*result) : kExitFailed;  // no result: the check's message is shown
    bool keepSession = false;
    if (result && result->kind == AttemptResult::Kind::Connected) {
        kest::login::GatewayOfSession gw = kest::login::SplitStatusMessage(result->statusMessage);
        Terminal::shared().err(Fill(T("cli_connected"), {gw.address + ":" + std::to_string(gw.port)}));
        if (p.has("--detach")) {
            Terminal::shared().err(T("cli_detached"));
            keepSession = true;
        } else {
            Terminal::shared().err(T("cli_ctrl_c_disconnects"));
            if (reconnect) {
                ReconnectSessionEnd end =
                    WatchSessionReconnecting(form.connectionName, form.userName, result->statusMessage, *reconnect);
                if (!end.keepSession) ReleaseSharedMemory();
                return end.status;
            }
            SessionEnd end = WatchSession(result->statusMessage, std::nullopt);
            // Ctrl-C ended a session that ran as asked: interrupted, as any
            // program Ctrl-C ends. A dropped tunnel or a refused logout fails.
            status = end == SessionEnd::Interrupted ? kExitInterrupted : kExitFailed;
            // A refused logout leaves the session as the status window would.
            keepSession = end == SessionEnd::LogoutFailed;
        }
    } else if (result && result->kind == AttemptResult::Kind::PasswordChange && prompts.passwordChange()) {
        const PasswordChangeRequest& req = *prompts.passwordChange();
        RunPasswordChange(req.zentaddr, req.zentport, req.username);
        status = kExitFailed;  // not connected; the next connect uses the new password
    } else if (result->code == kest::service::kTunnelServiceMissing ||
               result->code == kest::service::kTunnelServiceSilent) {
        status = kExitNoTunnelService;
    }
    if (!keepSession) ReleaseSharedMemory();
    return status;
}

int RunStatus(const Args& args, const Context&) {
    ParsedArgs p;
    if (auto done = StartCommand("status", args, {{"--watch", OptionKind::Flag}, {"--json", OptionKind::Flag}}, &p)) return *done;
    if (!p.positionals.empty()) return UsageError("status", "cli_error_arguments");
    const bool json = p.has("--json");
    if (!AttachExistingSharedMemory()) {
        if (json) Terminal::shared().out(StatusJson(kest::login::StatusSnapshot{}, {}));
        return Fail("cli_error_not_connected");
    }
    InstallStopSignals();
    _ZENT_PARAM zent;
    memset(&zent, 0, sizeof zent);
    StatusContext context;
    if (SHMEM_GetZEntParam(&zent) == 0 && zent.szZentAddr[0] != '\0')
        context.gateway = FieldText(zent.szZentAddr) + ":" + FieldText(zent.szZentPort);
    // Only a name for the reader: an unreadable settings file leaves it empty.
    context.profile = kest::config::SettingsStore::shared().lastConnectName().value_or("");
    if (!json && !context.gateway.empty()) Terminal::shared().out(T("cli_status_gateway") + " " + context.gateway);
    StatusLineWriter writer;
    // While the application or `connect --reconnect` brings the session
    // back, its state in place of the dropped tunnel's.
    auto reconnecting = [] { return kest::login::ReadPublishedReconnectState(std::chrono::steady_clock::now()); };
    auto show = [&](const kest::login::StatusSnapshot& snapshot) {
        if (json) {
            Terminal::shared().out(StatusJson(snapshot, context));
            return;
        }
        std::optional<kest::login::ReconnectStatus> again =
            kest::login::IsConnected(snapshot) ? std::nullopt : reconnecting();
        if (!again) {
            writer.show(StatusLine(snapshot));
            return;
        }
        std::string line = kest::login::ReconnectStatusText(*again, std::chrono::steady_clock::now());
        const std::string drop = kest::login::LastDropText(again->lastDrop);
        if (!drop.empty()) line += "  " + drop;
        writer.show(line);
    };
    kest::login::StatusSnapshot snapshot = ReadStatus();
    show(snapshot);
    // --watch runs until the session ends (its record goes, or its work
    // status falls back after it was seen) or Ctrl-C.
    bool sessionSeen = kest::login::IsConnected(snapshot);
    while (p.has("--watch") && !StopRequested()) {
        RunEventLoopFor(std::chrono::seconds(1), [] { return StopRequested(); });
        if (StopRequested()) break;
        if (access(TANDEM_KEY_FILE, F_OK) != 0) {
            snapshot = kest::login::StatusSnapshot{};
            show(snapshot);
            break;
        }
        snapshot = ReadStatus();
        show(snapshot);
        if (snapshot.bServiceNotResponding) continue;
        if (kest::login::IsConnected(snapshot)) sessionSeen = true;
        else if (sessionSeen && !reconnecting()) break;
    }
    writer.finish();
    if (StopRequested()) return kExitInterrupted;
    return kest::login::IsConnected(snapshot) ? kExitOk : kExitFailed;
}

int RunDisconnect(const Args& args, const Context&) {
    ParsedArgs p;
    if (auto done = StartCommand("disconnect", args, {}, &p)) return *done;
    if (!p.positionals.empty()) return UsageError("disconnect", "cli_error_arguments");
    InstanceGuard guard;
    if (guard.running()) return FailWith(kExitSessionRunning, kInstanceRunningKey);
    return EndSessionInSharedMemory();
}

int EndSessionInSharedMemory() {
    if (!AttachExistingSharedMemory()) return Fail("cli_error_not_connected");

    // Everything the session needs is in the exchange record.
    kest::service::RecordedSession session;
    _PROXY_INFO proxy;
    memset(&proxy, 0, sizeof proxy);
    kest::service::ReadRecordedSession(&session);
    SHMEM_GetProxyParam(&proxy);
    if (session.zentAddr.empty()) {
        explicit_bzero(&proxy, sizeof proxy);
        ReleaseSharedMemory();
        return Fail("cli_error_not_connected");
    }
    g_iSvclientUDPPort = session.commandUdpPort;
    // This process has no gateway session of its own: the protocol code
    // follows the server version the record holds.
    const int32_t serverVersion = session.serverVersion;
    SetZentVersionSource([serverVersion] { return kest::common::ZentVersionForServerVersion(serverVersion); });

    Terminal::shared().err(T("cli_disconnecting"));
    // The session needs nothing but the record; without readable settings
    // the gateway's certificate is checked against the system's CAs alone.
    if (!kest::platform::Defaults::standard().loadError().empty()) Terminal::shared().err(T("cli_session_without_settings"));
    const uint16_t portNumber = kest::common::PortValue(session.zentPort);
    ApplyTrustAnchor();
    Stop_Svclient();
    // This process holds no gateway session of its own: the logout carries the
    // session id the record holds.
    int32_t logout = PostLogout(session.zentAddr.c_str(), portNumber, session.sessionId.c_str(), &proxy);
    Stop_Svclient();
    kest::common::WipeSecret(session.sessionId);
    explicit_bzero(&proxy, sizeof proxy);  // it holds the proxy password
    // The tunnel is stopped either way; the segment goes with the session.
    ReleaseSharedMemory();
    if (logout != 0) {
        // The gateway may still hold the session: say so rather than claim success.
        ShowVPNError(logout);
        return kExitFailed;
    }
    Terminal::shared().err(T("cli_disconnected"));
    return kExitOk;
}

}  // namespace kest::cli
