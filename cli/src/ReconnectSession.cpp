// SPDX-License-Identifier: Apache-2.0
#include "ReconnectSession.h"

#include <QCoreApplication>
#include <memory>
#include <optional>

#include "CliText.h"
#include "Commands.h"
#include "ExitStatus.h"
#include "Session.h"
#include "StopSignal.h"
#include "Terminal.h"
#include "TerminalPrompts.h"
#include "common/WipeSecret.h"
#include "config/store/SettingsStore.h"
#include "gateway/KestVPNLib.h"
#include "login/Reconnector.h"
#include "login/ReconnectStateFile.h"
#include "login/ReconnectTexts.h"
#include "login/status/StatusFormat.h"
#include "platform/session/DesktopNotifier.h"
#include "platform/session/NetworkReachability.h"
#include "platform/session/SleepWatcher.h"

namespace kest::cli {

using namespace kest::login;

namespace {

std::string GatewayText(const std::string& statusMessage) {
    GatewayOfSession gw = SplitStatusMessage(statusMessage);
    return gw.address + ":" + std::to_string(gw.port);
}

// A fresh login on the terminal after the reconnect stopped: the engine's own
// prompts ask for what the gateway wants. The stored password is used unless
// the gateway refused it.
std::optional<AttemptResult> LoginAgain(const std::string& profile, const std::string& userName, bool refused,
                                        bool* abandoned) {
    auto& store = kest::config::SettingsStore::shared();
    kest::config::RememberedCredentials remembered = store.ConnectionNameBtnClick(profile);
    std::optional<kest::config::LastLogin> last = store.LoadSettingsFromUserDefault();
    LoginForm form;
    form.connectionName = profile;
    form.userName = remembered.userName.empty() ? userName : remembered.userName;
    form.saveSettings = last && last->connectionName == profile ? last->remember : false;
    if (last) kest::common::WipeSecret(last->password);
    if (!refused) form.password = remembered.password;
    kest::common::WipeSecret(remembered.password);
    if (form.password.empty()) form.password = Terminal::shared().ask(T("cli_field_password"), true).value_or("");
    TerminalPrompts prompts(form);
    kest::common::WipeSecret(form.password);
    LoginEngine engine(prompts, KestVPNLib::sharedInstace(), store);
    std::optional<AttemptResult> result = RunLoginAttempt(engine, prompts, abandoned);
    prompts.forgetPassword();
    return result;
}

int ExitStatusForStop(const ReconnectStatus& status) {
    if (status.stopReason == StopReason::GaveUp) return kExitFailed;
    if (status.code != 0) {
        AttemptResult refusal;
        refusal.kind = AttemptResult::Kind::Failed;
        refusal.code = status.code;
        const int mapped = ExitStatusForAttempt(refusal);
        if (mapped != kExitFailed) return mapped;
    }
    return kExitRefused;
}

}  // namespace

ReconnectSessionEnd WatchSessionReconnecting(const std::string& profile, const std::string& userName,
                                             const std::string& statusMessage, const ReconnectSettings& settings) {
    Terminal& term = Terminal::shared();
    StatusLineWriter lines;
    TunnelDropWatch watch;
    bool firstRefresh = true;
    std::optional<ReconnectStatus> stopped;
    SteadyReconnectClock clock;
    std::string gateway = GatewayText(statusMessage);

    kest::platform::DesktopNotifier notifier;
    std::unique_ptr<kest::platform::SleepWatcher> sleep;
    // `kestvpn status` in another terminal sees the reconnect; nothing is
    // left published once this command ends.
    struct Unpublish {
        ~Unpublish() { PublishReconnectState(ReconnectStatus{}, std::chrono::steady_clock::now()); }
    } unpublish;
    ReconnectFrontEnd frontEnd;
    frontEnd.statusChanged = [&](const ReconnectStatus& status) { PublishReconnectState(status, clock.now()); };
    frontEnd.notify = [&](const ReconnectNotice& notice) {
        lines.finish();
        const NoticeText text = ReconnectNoticeText(notice, gateway);
        term.err(text.body);
        notifier.show(text.title, text.body);
    };
    frontEnd.sleepReady = [&] {
        if (sleep) sleep->sessionEndedForSleep();
    };
    frontEnd.stopped = [&](const ReconnectStatus& status) { stopped = status; };
    frontEnd.reconnected = [&](const std::string& message) {
        gateway = GatewayText(message);
        firstRefresh = true;
    };
    Reconnector reconnector(KestVPNLib::sharedInstace(), kest::config::SettingsStore::shared(), clock, settings,
                            std::move(frontEnd));
    reconnector.sessionStarted(profile, statusMessage);
    const NoticeText connected = ConnectedNoticeText(profile, gateway);
    notifier.show(connected.title, connected.body);
    // Before sleep the session ends cleanly (108, logout), then the sleep
    // goes on; after resume it comes back.
    sleep = std::make_unique<kest::platform::SleepWatcher>([&](bool sleeping) {
        if (!sleeping) {
            reconnector.policy().prepareForSleep(false);
            return;
        }
        lines.finish();
        if (!reconnector.prepareForSleep()) sleep->sessionEndedForSleep();
    });
    kest::platform::NetworkReachability network([&](bool online) { reconnector.policy().networkChanged(online); },
                                                [&] { reconnector.policy().routeChanged(); });

    for (;;) {
        if (firstRefresh && reconnector.status().phase == ReconnectPhase::Connected) {
            // The first refresh of a session at once; what it sees is
            // forgotten, as the status window does.
            lines.show(StatusLine(ReadStatus()));
            watch.Reset();
            firstRefresh = false;
        }
        RunEventLoopFor(std::chrono::seconds(1), [&] { return StopRequested() || stopped.has_value(); });
        const ReconnectPhase phase = reconnector.status().phase;
        if (StopRequested()) {
            // Everything pending goes at once; a running session is ended as
            // the Disconnect button ends it.
            reconnector.policy().userDisconnected();
            lines.finish();
            if (phase != ReconnectPhase::Connected) return {kExitInterrupted, false};
            term.err(T("cli_disconnecting"));
            if (DisconnectFromStatusMessage(reconnector.statusMessage()) != 0) return {kExitFailed, true};
            term.err(T("cli_disconnected"));
            return {kExitInterrupted, false};
        }
        if (stopped) {
            lines.finish();
            if (stopped->stopReason == StopReason::GaveUp || !term.interactive())
                return {ExitStatusForStop(*stopped), false};
            term.err(T("cli_reconnect_login_again"));
            bool abandoned = false;
            std::optional<AttemptResult> result =
                LoginAgain(profile, userName, stopped->stopReason == StopReason::Refused, &abandoned);
            if (!result) return {kExitFailed, false};
            if (result->kind == AttemptResult::Kind::Cancelled && StopRequested()) return {kExitInterrupted, false};
            if (result->kind != AttemptResult::Kind::Connected) return {ExitStatusForAttempt(*result), false};
            stopped.reset();
            gateway = GatewayText(result->statusMessage);
            term.err(Fill(T("cli_connected"), {gateway}));
            firstRefresh = true;
            reconnector.sessionStarted(profile, result->statusMessage);
            notifier.newConnection();
            const NoticeText again = ConnectedNoticeText(profile, gateway);
            notifier.show(again.title, again.body);
            continue;
        }
        if (phase != ReconnectPhase::Connected) {
            const ReconnectStatus status = reconnector.status();
            std::string line = ReconnectStatusText(status, clock.now());
            const std::string drop = LastDropText(status.lastDrop);
            if (!drop.empty()) line += "  " + drop;
            lines.show(line);
            continue;
        }
        if (firstRefresh) continue;
        StatusSnapshot snapshot = ReadStatus();
        lines.show(StatusLine(snapshot));
        if (snapshot.bServiceGone) {
            lines.finish();
            term.err(T("cli_tunnel_service_gone"));
            reconnector.tunnelDropped(DropCause::ServiceGone);
        } else if (!snapshot.bServiceNotResponding && watch.Refresh(snapshot.nWorkStatus)) {
            lines.finish();
            term.err(T("cli_tunnel_dropped"));
            reconnector.tunnelDropped(DropCause::TunnelDropped);
        }
        QCoreApplication::processEvents();
    }
}

}  // namespace kest::cli
