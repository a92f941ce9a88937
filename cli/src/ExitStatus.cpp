// SPDX-License-Identifier: Apache-2.0
#include "ExitStatus.h"

#include "Commands.h"
#include "gateway/ResultCodes.h"
#include "service/control/TunnelStart.h"

namespace kest::cli {

using kest::login::AttemptResult;

int ExitStatusForAttempt(const AttemptResult& result) {
    if (result.kind == AttemptResult::Kind::Connected) return kExitOk;
    if (result.kind != AttemptResult::Kind::Failed) return kExitFailed;
    if (result.connectFailure != kest::gateway::ConnectFailure::None) return kExitUnreachable;
    const int32_t code = result.code;
    // Every code that says no tunnel service took the session over.
    if (code == kest::service::kTunnelServiceSilent) return kExitNoTunnelService;
    // No connection, or none that held: the transport's codes.
    if (code == kKestFailed || (code >= kKestSslProtocolError && code <= kKestSslWantAccept) ||
        code == kKestHostNotResolvable || code == kKestPortZero || code == kKestConnectFailed)
        return kExitUnreachable;
    // The gateway's own refusals, the certificate's password, and a challenge
    // (or graphic code) left unanswered.
    if ((code >= 40000 && code < 50000) || code == kKestWrongCertPassword || code == kKestChallengeNeeded ||
        code == kKestDynamicCodeNeeded)
        return kExitRefused;
    return kExitFailed;
}

}  // namespace kest::cli
