// SPDX-License-Identifier: Apache-2.0
// The hand-off of a granted session to the tunnel service, and its undoing
// when no service takes it.
#pragma once

#include <cstdint>
#include <string>

#include "gateway/Client.h"
#include "login/LoginEngine.h"
#include "login/TunnelService.h"

namespace kest::login {

// The records the tunnel service gets for the attempt's session.
service::TunnelHandOff BuildHandOff(kest::gateway::Client& gateway, const AttemptValues& values,
                                    const std::string& userName, const std::string& password);

// No tunnel service carries the session: stop it, end the session at the
// gateway and take the credentials back out of the record, so nothing is left
// that no one can log out.
void UndoHandOff(kest::gateway::Client& gateway, TunnelService& tunnel, const AttemptValues& values);

}  // namespace kest::login
