// SPDX-License-Identifier: Apache-2.0
// Live checks of each gateway line of a profile, on the gateway library's own
// transport and TLS set-up, so each verdict is the one a connect would meet:
// name resolution, TCP connect time, proxy dialogue, TLS handshake (version,
// suite) and the certificate with the trust decision.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/ConnectFailure.h"
#include "gateway/ConnectProbe.h"

namespace kest::diagnostics {

enum class Verdict { Ok, Failed, Skipped };
const char* VerdictName(Verdict verdict);  // "ok", "failed", "skipped"

struct Check {
    std::string name;          // fixed English: "name resolution", "TCP connect", ...
    Verdict verdict = Verdict::Skipped;
    std::string detail;        // facts for support (addresses, times, versions), English
    kest::gateway::ConnectFailure cause = kest::gateway::ConnectFailure::None;  // when failed
    std::string explanation;   // the user's language: the connect failure's text, or why skipped
};

// The gateway names a check by (fixed English).
inline constexpr const char* kCheckResolve = "name resolution";
inline constexpr const char* kCheckTcp = "TCP connect";
inline constexpr const char* kCheckProxy = "proxy dialogue";
inline constexpr const char* kCheckTls = "TLS handshake";
inline constexpr const char* kCheckTrust = "certificate trust";

struct ProxyTarget {
    int32_t type = 0;          // 0 none, 1 SOCKS5, 2 HTTPS
    std::string host;
    int32_t port = -1;
    std::string userName;
    std::string password;      // secret
};

struct LineTarget {
    std::string host;
    std::string portText;      // as typed; read by the leading-integer rule
};

struct ProfileTarget {
    std::vector<LineTarget> lines;
    int32_t overTimeSeconds = 5;
    std::string certPath;      // presented when set together with its password
    std::string certPassword;  // secret
    ProxyTarget proxy;
    ProfileTarget() = default;
    ProfileTarget(const ProfileTarget&) = default;
    ProfileTarget& operator=(const ProfileTarget&) = default;
    ~ProfileTarget();
};

struct LineReport {
    LineTarget line;
    std::vector<Check> checks;                         // in the order above
    std::vector<kest::gateway::PeerCertificate> chain; // as the gateway sent it
    // The CA the trust decision stopped at, when the gateway is not trusted:
    // its subject, and its SHA-256 fingerprint when the gateway sent it.
    std::string untrustedCaSubject;
    std::string untrustedCaSha256;
};

// Runs every check of every line, one line after the other. Sets the
// process-wide connect time-out to the profile's, as a line check does.
std::vector<LineReport> CheckProfileLines(const ProfileTarget& target);

// The check's own line of the report and its explanation line, if any.
std::string CheckLine(const Check& check);

}  // namespace kest::diagnostics
