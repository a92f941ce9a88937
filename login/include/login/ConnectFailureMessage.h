// SPDX-License-Identifier: Apache-2.0
// The message shown when the gateway could not be reached, by cause.
#pragma once

#include "gateway/ConnectFailure.h"

namespace kest::login {

// A localization key; the general "cannot be reached" text when the cause
// has no message of its own.
const char* ConnectFailureMessageKey(kest::gateway::ConnectFailure failure);

}  // namespace kest::login
