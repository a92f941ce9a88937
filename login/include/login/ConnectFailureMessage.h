// SPDX-License-Identifier: Apache-2.0
// The message shown when the gateway could not be reached, by cause.
#pragma once

#include <string>

#include "gateway/ConnectFailure.h"

namespace kest::login {

// A localization key; the general "cannot be reached" text when the cause
// has no message of its own.
const char* ConnectFailureMessageKey(kest::gateway::ConnectFailure failure);

// The issuer and fingerprint of a refused gateway certificate, localized, for
// the user to compare with what the administrator says.
std::string UntrustedCertificateFacts(const kest::gateway::RefusedCertificate& refused);

}  // namespace kest::login
