// SPDX-License-Identifier: Apache-2.0
// What the application shell needs of the login window. The real window
// (login/window's LoginWindowController) is adapted to it in main.cpp; the
// shell's tests use a fake.
#pragma once

#include <functional>
#include <string>

namespace kest::app {

class LoginWindowPort {
public:
    virtual ~LoginWindowPort() = default;
    // Centre, fixed size, no maximize, show, raise, activate.
    virtual void showWithFixedFrame() = 0;
    virtual void hideWindow() = 0;
    virtual bool isWindowVisible() const = 0;
    virtual bool attemptRunning() const = 0;
    // Stops a running attempt at its next step boundary.
    virtual void cancelAttempt() = 0;

    // Set by the shell: the user closed (hid) the window.
    std::function<void()> onClosedByUser;
    // Set by the shell: the user asked to quit (the window's Exit button).
    std::function<void()> onExitRequested;
    // Set by the shell: a login attempt started (busy) or ended, for the
    // profile, gateway ("host:port"; empty with several lines) and user.
    struct Attempt {
        std::string profile;
        std::string gateway;
        std::string user;
    };
    std::function<void(bool busy, const Attempt& attempt)> onAttemptChanged;
};

}  // namespace kest::app
