// SPDX-License-Identifier: Apache-2.0
// The login window (login/window) as the shell sees it.
#pragma once

#include <memory>

#include "app/LoginWindowPort.h"

class KestVPNLib;
namespace kest::gateway {
class Client;
}
namespace kest::config {
class SettingsStore;
}
namespace kest::login {
class LoginWindowController;
}

namespace kest::app {

class LoginWindowAdapter : public LoginWindowPort {
public:
    // The login window's engine over gateway; the password dialog it opens
    // holds the facade.
    LoginWindowAdapter(KestVPNLib& lib, kest::gateway::Client& gateway, config::SettingsStore& store);
    LoginWindowAdapter(KestVPNLib& lib, config::SettingsStore& store);
    ~LoginWindowAdapter() override;

    void showWithFixedFrame() override;
    void hideWindow() override;
    bool isWindowVisible() const override;
    bool attemptRunning() const override;
    void cancelAttempt() override;

    login::LoginWindowController* window() const { return window_.get(); }

private:
    LoginWindowAdapter(KestVPNLib& lib, std::unique_ptr<login::LoginWindowController> window);

    std::unique_ptr<login::LoginWindowController> window_;
};

}  // namespace kest::app
