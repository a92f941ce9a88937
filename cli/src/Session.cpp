// SPDX-License-Identifier: Apache-2.0
#include "Session.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "CliText.h"
#include "Commands.h"
#include "Terminal.h"
#include "TerminalText.h"
#include "account/AccountActions.h"
#include "config/store/SettingsStore.h"
#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "login/Disconnect.h"
#include "login/StartUp.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "service/control/ShareMemSetup.h"
#include "service/messages/Messages.h"
#include "tandem/ShareMemory.h"
#include "tandem/ShareMemoryAccessors.h"

namespace kest::cli {

using namespace kest::login;

int32_t SetUpSharedMemory() { return service::InitShareMemUntilReady(); }

void ReleaseSharedMemory() { ReleaseShareMem(); }

bool AttachExistingSharedMemory() { return kest::login::AttachExistingSharedMemory(); }

InstanceGuard::InstanceGuard() {
    std::string detail;
    state = AcquireInstanceLock(&lock, &detail);
    if (state == kInstanceLockFailed) kest::platform::Log("kestvpn: instance guard: %s", detail.c_str());
}

InstanceGuard::~InstanceGuard() { ReleaseInstanceLock(&lock); }

bool SessionInSharedMemory() { return kest::login::SessionInSharedMemory(); }

void ApplyTrustAnchor() { kest::login::ApplyTrustAnchor(kest::config::SettingsStore::shared()); }

kest::login::StatusSnapshot ReadStatus() {
    kest::login::StatusSnapshot snapshot;
    kest::login::LockWait wait;
    wait.stopRequested = [] { return StopRequested(); };
    kest::login::ReadStatusSnapshot(&snapshot, wait);
    return snapshot;
}

std::string StatusLine(const kest::login::StatusSnapshot& s) {
    if (s.bServiceNotResponding) return T("StatusWnd_LbWorkStatus") + " " + T("Status_NotResponding");
    if (s.bServiceGone) return T("StatusWnd_LbWorkStatus") + " " + T("Status_ServiceGone");
    std::string vip = kest::login::FormatVipMask(s);
    for (size_t pos; (pos = vip.find("\r\n\r\n")) != std::string::npos;) vip.replace(pos, 4, ", ");
    std::string tunnelKey = kest::login::TunnelTypeKey(s);
    std::string line = T("StatusWnd_LbWorkStatus") + " " + kest::platform::L(kest::login::WorkStatusKey(s.nWorkStatus));
    if (!vip.empty()) line += " | " + T("StatusWnd_LbVip") + " " + vip;
    line += " | " + T("StatusWnd_LbConnectTime") + " " + kest::login::FormatConnectTime(s.ullConnectSeconds);
    if (!tunnelKey.empty()) line += " | " + T("StatusWnd_LbTunnelType") + " " + kest::platform::L(tunnelKey);
    line += " | " + T("StatusWnd_LbRecvBytes") + " " + kest::login::GetBytesDisplay(s.ullRecvBytes);
    line += " | " + T("StatusWnd_LbSentBytes") + " " + kest::login::GetBytesDisplay(s.ullSendBytes);
    return line;
}

void StatusLineWriter::show(const std::string& line) {
    if (!isatty(STDOUT_FILENO)) {
        Terminal::shared().out(line);
        return;
    }
    // Back to the line's start and clear it, then the new text without a line end.
    std::string text = "\r\033[K" + Printable(line);
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
    open_ = true;
}

void StatusLineWriter::finish() {
    if (!open_) return;
    fputs("\n", stdout);
    fflush(stdout);
    open_ = false;
}

void RunEventLoopFor(std::chrono::milliseconds limit, const std::function<bool()>& stop) {
    if (stop && stop()) return;
    // No polling: the loop sleeps until an event, the limit or a stop signal.
    // What stop() looks at changes in tasks posted to the main queue, so it
    // is checked again whenever the loop has run its events and would sleep.
    QEventLoop loop;
    auto check = [&] {
        if (stop && stop()) loop.quit();
    };
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    limitTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limitTimer, &QTimer::timeout, &loop, &QEventLoop::quit);
    limitTimer.start(limit);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, check);
    std::unique_ptr<QSocketNotifier> stopSignal;
    if (StopWakeUpFd() >= 0) {
        stopSignal = std::make_unique<QSocketNotifier>(StopWakeUpFd(), QSocketNotifier::Read);
        QObject::connect(stopSignal.get(), &QSocketNotifier::activated, &loop, [&] {
            DrainStopWakeUp();
            check();
        });
    }
    // A long wait also looks once a second, for anything another thread
    // changes without posting to the main queue.
    QTimer slowCheck;
    if (limit > std::chrono::seconds(1)) {
        QObject::connect(&slowCheck, &QTimer::timeout, &loop, check);
        slowCheck.start(std::chrono::seconds(1));
    }
    loop.exec();
}

static std::optional<std::string> PickLine(const LineChoiceList& lines) {
    Terminal& term = Terminal::shared();
    term.err(T("Line detection"));
    for (size_t i = 0; i < lines.addresses.size(); ++i) {
        std::string time = i < lines.times.size() ? lines.times[i] : "";
        term.err("  [" + std::to_string(i + 1) + "] " + lines.addresses[i] + "  " + time);
    }
    for (;;) {
        std::optional<std::string> answer = term.ask(T("cli_line_pick"), false);
        if (!answer || answer->empty()) return std::nullopt;  // Cancel
        bool digits = answer->find_first_not_of("0123456789") == std::string::npos && answer->size() < 4;
        if (digits) {
            size_t n = std::stoul(*answer);
            if (n >= 1 && n <= lines.addresses.size()) return lines.addresses[n - 1];
        }
        // OK without a valid row: the speed-test window's message, window stays.
        ShowInformationMessage(kest::platform::L("SpeedErrorTitle"));
        if (!term.interactive()) return std::nullopt;
    }
}

std::optional<AttemptResult> RunLoginAttempt(LoginEngine& engine, TerminalPrompts& prompts, bool* abandoned) {
    *abandoned = false;
    prompts.clearResult();
    if (engine.ConnectClicked() != kEngineStarted) return std::nullopt;
    for (;;) {
        RunEventLoopFor(std::chrono::hours(24), [&] {
            return prompts.result().has_value() || prompts.linePickPending() || StopRequested();
        });
        if (prompts.result()) return *prompts.result();
        AttemptResult ended;
        ended.kind = AttemptResult::Kind::Cancelled;
        if (!prompts.linePickPending()) {
            // Stopped by the user while the attempt runs: a stage about to
            // end may still finish (a session it hands over is then
            // disconnected by the caller); one waiting on a silent gateway is
            // given up after a second.
            RunEventLoopFor(std::chrono::seconds(1),
                            [&] { return prompts.result().has_value() || !engine.attemptRunning(); });
            if (prompts.result()) return *prompts.result();
            *abandoned = engine.attemptRunning();
            return ended;
        }
        prompts.clearLinePick();
        std::optional<std::string> chosen = PickLine(prompts.lineChoices());
        // Cancel in the speed-test list: the attempt ends, nothing more is sent.
        if (!chosen) return ended;
        if (engine.continueWithChosenLine(*chosen) != kEngineStarted) {
            ended.kind = AttemptResult::Kind::Failed;
            return ended;
        }
    }
}

int32_t DisconnectFromStatusMessage(const std::string& statusMessage) {
    // The status window's disconnect: stop command, logout, and on success the stop command again.
    int32_t ret = ExitMethod(KestVPNLib::sharedInstace(), statusMessage, std::any(), [] {});
    // Let the hand-over to the login side run.
    QCoreApplication::processEvents();
    return ret;
}

SessionEnd WatchSession(const std::string& statusMessage, std::optional<std::chrono::seconds> limit) {
    kest::login::TunnelDropWatch watch;
    Terminal& term = Terminal::shared();
    StatusLineWriter lines;
    auto started = std::chrono::steady_clock::now();
    // First refresh at once; what it sees is forgotten (the window does the same).
    lines.show(StatusLine(ReadStatus()));
    watch.Reset();
    for (;;) {
        RunEventLoopFor(std::chrono::seconds(1), [] { return StopRequested(); });
        bool timeUp = limit && std::chrono::steady_clock::now() - started >= *limit;
        if (StopRequested() || timeUp) {
            lines.finish();
            term.err(T("cli_disconnecting"));
            int32_t ret = DisconnectFromStatusMessage(statusMessage);
            if (ret != 0) return SessionEnd::LogoutFailed;
            term.err(T("cli_disconnected"));
            return timeUp && !StopRequested() ? SessionEnd::Disconnected : SessionEnd::Interrupted;
        }
        kest::login::StatusSnapshot snapshot = ReadStatus();
        lines.show(StatusLine(snapshot));
        if (snapshot.bServiceGone) {
            // A dead service ends no gateway session: the logout is ours.
            lines.finish();
            term.err(T("cli_tunnel_service_gone"));
            int32_t ret = DisconnectFromStatusMessage(statusMessage);
            if (ret != 0) kest::platform::Log("kestvpn: logout after the tunnel service stopped ended with %d", ret);
            term.err(T("cli_tunnel_dropped"));
            return SessionEnd::TunnelDropped;
        }
        // A service that does not answer has not dropped the tunnel.
        if (!snapshot.bServiceNotResponding && watch.Refresh(snapshot.nWorkStatus)) {
            lines.finish();
            // The tunnel has dropped: stop the service, back to the login.
            ShowLoginWindow(std::any(), [] {});
            QCoreApplication::processEvents();
            term.err(T("cli_tunnel_dropped"));
            return SessionEnd::TunnelDropped;
        }
    }
}

int RunPasswordChange(const std::string& zentaddr, uint16_t zentport, const std::string& username) {
    Terminal& term = Terminal::shared();
    term.err(kest::platform::L("NewPSDWnd_Detail"));
    std::string oldPwd = term.ask(kest::platform::L("lbOldPsd"), true).value_or("");
    std::string newPwd = term.ask(kest::platform::L("lbNewPsd"), true).value_or("");
    std::string confirm = term.ask(kest::platform::L("BeSurePsd"), true).value_or("");
    using kest::account::AccountOutcome;
    AccountOutcome outcome = kest::account::ChangePassword(KestVPNLib::sharedInstace(), {zentaddr, zentport}, username,
                                                           oldPwd, newPwd, confirm);
    switch (outcome.kind) {
        case AccountOutcome::Kind::Refused:
            ShowInformationMessage(kest::platform::L(outcome.messageKey));
            return kExitFailed;
        case AccountOutcome::Kind::Failed:
            ShowVPNError(outcome.code);
            return kExitFailed;
        case AccountOutcome::Kind::Changed:
            ShowRightMessage();
            return kExitOk;
    }
    return kExitFailed;
}

}  // namespace kest::cli
