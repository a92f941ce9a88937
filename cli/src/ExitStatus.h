// SPDX-License-Identifier: Apache-2.0
// The exit status of a login attempt, by what ended it.
#pragma once

#include "login/LoginPrompts.h"

namespace kest::cli {

// 0 connected; 3 the gateway refused the credentials or the challenge; 4 the
// gateway could not be reached; 5 the tunnel service did not take the
// session; 1 anything else. (An attempt the user interrupted is 130; the
// caller knows that, the result does not.)
int ExitStatusForAttempt(const kest::login::AttemptResult& result);

}  // namespace kest::cli
