// SPDX-License-Identifier: Apache-2.0
// `connect --reconnect`: the status once a second as without it, but a
// dropped tunnel is brought back with what is stored, by the same reconnect
// policy as the application's. When the gateway wants something only the
// user can give (or refuses), a terminal is asked for a fresh login; without
// a terminal the command ends with the refusal's exit status.
#pragma once

#include <string>

#include "login/ReconnectPolicy.h"

namespace kest::cli {

struct ReconnectSessionEnd {
    int status;
    bool keepSession;  // a refused logout leaves the session as the status window would
};

ReconnectSessionEnd WatchSessionReconnecting(const std::string& profile, const std::string& userName,
                                             const std::string& statusMessage,
                                             const kest::login::ReconnectSettings& settings);

}  // namespace kest::cli
