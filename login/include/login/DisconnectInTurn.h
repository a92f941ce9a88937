// SPDX-License-Identifier: Apache-2.0
// Disconnect for a window: the steps of ExitMethod (the stop command 108, the
// logout at the gateway, and on success the hand-over to the login window
// with 108 again) run on the gateway queue, after whatever gateway operation
// is running, so the main thread never waits on the gateway. Each step is
// bounded: the stop command is one datagram, the logout ends within the
// connect time-out.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>

class KestVPNLib;

namespace kest::login {

// done runs on the main queue with the logout's code (0: the login window
// was asked for and closeWindow runs after the post, as with ExitMethod).
void ExitMethodInTurn(KestVPNLib& lib, const std::string& statusMessage, std::any windowObject,
                      std::function<void()> closeWindow, std::function<void(int32_t)> done);

}  // namespace kest::login
