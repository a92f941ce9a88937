// SPDX-License-Identifier: Apache-2.0
// The forgotten-password request: fetch a graphic code, ask the user for the
// name and the code, send the request and tell where the password went.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "StageHops.h"
#include "gateway/Client.h"
#include "login/LoginPrompts.h"

namespace kest::login {

// Runs the request against the gateway at address:port; finished is called
// once, on the main queue, with the end (Cancelled, Failed or PasswordSent).
void RequestForgottenPassword(const StageHops& hops, kest::gateway::Client& gateway, LoginPrompts& prompts,
                              const std::string& address, uint16_t port,
                              std::function<void(AttemptResult::Kind, int32_t)> finished);

}  // namespace kest::login
