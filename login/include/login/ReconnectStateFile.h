// SPDX-License-Identifier: Apache-2.0
// The reconnect's state for other processes of the user (`kestvpn status`
// while the application or `connect --reconnect` brings a session back): a
// small private file in $XDG_RUNTIME_DIR/KestVPN, written while reconnecting
// and removed otherwise. It holds no secret: phase, attempt, when the next
// attempt goes (wall clock), the last drop's cause and the writer's pid.
#pragma once

#include <optional>
#include <string>

#include "login/ReconnectPolicy.h"

namespace kest::login {

// Empty when there is no XDG_RUNTIME_DIR.
std::string ReconnectStateFilePath();
// Writes the state while reconnecting (Waiting, Attempting), removes the
// file in every other phase. Failures are only logged.
void PublishReconnectState(const ReconnectStatus& status, ReconnectTime now);
// The published state, with nextAttempt on the caller's clock; nothing when
// none is published, the file is broken or its writer is gone.
std::optional<ReconnectStatus> ReadPublishedReconnectState(ReconnectTime now);

}  // namespace kest::login
