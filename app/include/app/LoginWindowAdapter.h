// SPDX-License-Identifier: Apache-2.0
// The login window (login/window) as the shell sees it.
#pragma once

#include <memory>

#include "app/LoginWindowPort.h"

class KestVPNLib;
namespace kest::config {
class SettingsStore;
}
namespace kest::login {
class LoginWindowController;
}

namespace kest::app {

class LoginWindowAdapter : public LoginWindowPort {
public:
    LoginWindowAdapter(KestVPNLib& lib, config::SettingsStore& store);
    ~LoginWindowAdapter() override;

    void showWithFixedFrame() override;
    void hideWindow() override;
    bool isWindowVisible() const override;
    bool attemptRunning() const override;
    void cancelAttempt() override;

    login::LoginWindowController* window() const { return window_.get(); }

private:
    std::unique_ptr<login::LoginWindowController> window_;
};

}  // namespace kest::app
