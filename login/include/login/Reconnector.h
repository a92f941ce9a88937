// SPDX-License-Identifier: Apache-2.0
// The reconnect policy wired to the login engine, the gateway facade and the
// tunnel service: one object per front end. It runs its own engine over
// StoredLoginPrompts, so a reconnect goes through the same stages and sends
// the same requests as a login from the window, and tells the front end what
// happens through ReconnectFrontEnd. Everything runs on the main queue; the
// gateway logouts run on the background queue.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "login/LoginEngine.h"
#include "login/ReconnectLogin.h"
#include "login/ReconnectPolicy.h"

class KestVPNLib;
namespace kest::config {
class SettingsStore;
}

namespace kest::login {

// What the front end does with the policy's decisions. Every member may be
// empty.
struct ReconnectFrontEnd {
    std::function<void(const ReconnectNotice&)> notify;
    // The episode ended without a session: the GUI brings up its login
    // window, the command-line client asks or ends.
    std::function<void(const ReconnectStatus&)> stopped;
    // Every change of state (the status window, the tray, `kestvpn status`).
    std::function<void(const ReconnectStatus&)> statusChanged;
    // A reconnect delivered a session: its status message ("<addr>port<port>").
    std::function<void(const std::string&)> reconnected;
    // The session before sleep is over (the inhibitor may go now).
    std::function<void()> sleepReady;
};

class Reconnector : private ReconnectHost {
public:
    Reconnector(KestVPNLib& lib, kest::config::SettingsStore& store, const ReconnectClock& clock,
                ReconnectSettings settings, ReconnectFrontEnd frontEnd);
    ~Reconnector() override;
    Reconnector(const Reconnector&) = delete;
    Reconnector& operator=(const Reconnector&) = delete;

    ReconnectPolicy& policy() { return policy_; }
    ReconnectStatus status() const { return policy_.status(); }

    // The user's login delivered this session of this profile.
    void sessionStarted(const std::string& profileName, const std::string& statusMessage);
    // The tunnel dropped: stop the service (108) and wipe the secrets it had,
    // then let the policy decide. Only with reconnect on; off, the front end
    // keeps its own drop handling.
    void tunnelDropped(DropCause cause);
    // logind announced sleep: true when a session is being ended (sleepReady
    // follows once it is), false when nothing has to end first.
    bool prepareForSleep();
    // The status message of the session that runs (or ran last).
    const std::string& statusMessage() const { return statusMessage_; }

    // Bound of every logout of ours.
    static constexpr int kLogoutSeconds = 3;

private:
    void endSessionForSleep() override;
    void startAttempt(bool logOutDroppedFirst) override;
    void cancelAttempt() override;
    void disconnectUnwantedSession() override;
    void armTimer(std::chrono::milliseconds delay) override;
    void cancelTimer() override;
    void notify(const ReconnectNotice& notice) override;
    void stopped(const ReconnectStatus& status) override;
    void statusChanged(const ReconnectStatus& status) override;

    void login();
    void attemptFinished(const AttemptResult& result, UserNeed recorded);
    // Logs the session of statusMessage_ out on the background queue, then
    // runs then on the main queue.
    void logOut(std::function<void()> then);

    // Queued work checks this before it touches the reconnector; first, so
    // the members after it can hand it out while they are built.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    KestVPNLib& lib_;
    ReconnectFrontEnd frontEnd_;
    StoredLoginPrompts prompts_;
    LoginEngine engine_;
    ReconnectPolicy policy_;
    std::string profileName_;
    std::string statusMessage_;
    uint64_t timerGeneration_ = 0;
};

}  // namespace kest::login
