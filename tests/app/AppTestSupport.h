// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the shell and status window tests: English texts from the
// built bundle, a fake login window, a UDP listener that stands in for the
// tunnel service's command port, and a logged-in session at the in-process
// test gateway.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/LoginWindowPort.h"
#include "testbed/gateway/TestGateway.h"

namespace apptest {

// The bundle's tables in English, and the bundle itself for icons and Info.plist.
void UseBundleInEnglish();

class FakeLoginWindow : public kest::app::LoginWindowPort {
public:
    int shows = 0;
    int cancels = 0;
    bool visible = false;
    bool running = false;

    void showWithFixedFrame() override {
        ++shows;
        visible = true;
    }
    void hideWindow() override { visible = false; }
    bool isWindowVisible() const override { return visible; }
    bool attemptRunning() const override { return running; }
    void cancelAttempt() override {
        ++cancels;
        running = false;
    }
    // The user closes the window.
    void closeByUser() {
        visible = false;
        if (onClosedByUser) onClosedByUser();
    }
};

// Receives the control datagrams sent to g_iSvclientUDPPort, which it points
// at itself (an ephemeral port on loopback); restores the port when done.
class CommandListener {
public:
    CommandListener();
    ~CommandListener();
    // Every command that arrived until nothing came for quietMs.
    std::vector<int32_t> commands(int quietMs = 300);

private:
    int fd_ = -1;
    int32_t savedPort_ = 0;
    std::vector<int32_t> received_;
};

// The test gateway with a logged-in session of the facade (password login),
// its status message "127.0.0.1port<port>" and the logouts it saw.
class GatewaySession {
public:
    GatewaySession();
    ~GatewaySession();
    bool loggedIn() const { return loginResult_ == 0; }
    int32_t loginResult() const { return loginResult_; }
    std::string statusMessage() const;
    size_t logouts() const;
    kest::testbed::TestGateway& gateway() { return *gateway_; }

private:
    std::unique_ptr<kest::testbed::TestGateway> gateway_;
    int32_t loginResult_ = -1;
};

}  // namespace apptest
