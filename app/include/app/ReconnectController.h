// SPDX-License-Identifier: Apache-2.0
// The application's side of reconnecting: the reconnect policy and its
// engine (login::Reconnector), fed by the status window's drop detection,
// logind's sleep announcements and the network's reachability, and shown as
// desktop notifications and as the status window's state line. When the
// reconnect stops (given up, refused, or the user is needed) the login window
// comes back. The tray can follow reconnectStateChanged.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>

#include "login/ReconnectPolicy.h"

class KestVPNLib;
namespace kest::login {
class Reconnector;
}
namespace kest::platform {
class DesktopNotifier;
class NetworkReachability;
class SleepWatcher;
}

namespace kest::app {

class VPNStatusWindowController;

class ReconnectController : public QObject {
    Q_OBJECT
public:
    explicit ReconnectController(KestVPNLib& lib, QObject* parent = nullptr);
    ~ReconnectController() override;

    // A status window opened for a session (the user's login or a
    // reconnect's): its drops come here, it shows the reconnect's state.
    void watch(VPNStatusWindowController* window, const std::string& statusMessage);
    // Disconnect or Quit: everything pending goes at once.
    void userDisconnected();
    login::ReconnectStatus status() const;

signals:
    // Every change of the reconnect's state (for the tray icon and menu).
    void reconnectStateChanged(const kest::login::ReconnectStatus& status);

private:
    bool tunnelDropped(login::DropCause cause);
    void showState();
    void stopped(const login::ReconnectStatus& status);

    login::SteadyReconnectClock clock_;
    std::unique_ptr<platform::DesktopNotifier> notifier_;
    std::unique_ptr<login::Reconnector> reconnector_;
    std::unique_ptr<platform::SleepWatcher> sleep_;
    std::unique_ptr<platform::NetworkReachability> network_;
    QPointer<VPNStatusWindowController> window_;
    std::string gateway_;
    QTimer countdown_;  // the "next in S s" of the state line
};

}  // namespace kest::app
