// SPDX-License-Identifier: Apache-2.0
#include "login/ConnectFailureMessage.h"

#include "common/FillPlaceholders.h"
#include "platform/Localization.h"

namespace kest::login {

using kest::gateway::ConnectFailure;

const char* ConnectFailureMessageKey(ConnectFailure failure) {
    switch (failure) {
        case ConnectFailure::Unresolvable: return "connect_error_unresolvable";
        case ConnectFailure::Refused: return "connect_error_refused";
        case ConnectFailure::TimedOut: return "connect_error_timed_out";
        case ConnectFailure::ProxyFailed: return "connect_error_proxy";
        case ConnectFailure::Untrusted: return "connect_error_untrusted";
        case ConnectFailure::NameMismatch: return "connect_error_name_mismatch";
        case ConnectFailure::WeakCrypto: return "connect_error_weak_crypto";
        case ConnectFailure::None: break;
    }
    return "IPaddress_error_title";
}

std::string UntrustedCertificateFacts(const kest::gateway::RefusedCertificate& refused) {
    return kest::common::FillPlaceholders(kest::platform::L("Untrusted_CertificateFacts"),
                                          {refused.issuer, refused.sha256Fingerprint});
}

}  // namespace kest::login
