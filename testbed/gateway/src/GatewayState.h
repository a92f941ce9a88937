// SPDX-License-Identifier: Apache-2.0
// What the gateway remembers between requests: accounts (inside the
// scenario), sessions, posed challenges, graphic-code cookies. Guarded by
// the server's lock; the endpoints get it already locked.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testbed/gateway/TestGateway.h"

namespace kest::testbed {

enum class LoginRoute { Password, Cert, TwoFactor };

struct PendingChallenge {
    ChallengeKind kind = ChallengeKind::None;
    LoginRoute route = LoginRoute::Password;
    std::string user;
    std::string state;                        // RADIUS Challenge_state
    std::string aaa, bbb, ccc, ddd, kkk;      // varnelsvaaa.. cookies
    int eee = 0, fff = 0;
};

// What the TLS layer learned about the peer.
struct PeerInfo {
    std::string clientCertCN;          // verified certificate's CN, "" without one
    std::string clientCertFingerprint; // SHA-1 of the certificate, upper-case hex
};

struct GatewayState {
    Scenario scenario;                          // accounts in it are the live table
    std::map<std::string, SessionInfo> sessions;   // by session id
    std::vector<std::string> sessionOrder;         // ids in the order they were issued
    std::vector<PendingChallenge> pending;
    std::map<std::string, std::string> gidCookies;   // cgid value -> code it shows
    int authParamQueries = 0;                   // since the last successful password login
    std::string lastDeviceCode;
    std::string lastGidCookie;
    std::vector<uint8_t> lastGidImage;

    Account* findAccount(const std::string& userName);
    bool hasLiveSession(const std::string& userName) const;
    void endSessionsOf(const std::string& userName);
    std::string newSession(const std::string& userName, const std::string& loginPath);
    // Live session named by the request's session cookie, or nullptr.
    SessionInfo* sessionOf(const RecordedRequest& req, std::string* id = nullptr);
};

// 2*bytes random upper-case hex digits from the TLS library's generator.
std::string RandomHex(size_t bytes);

// Name of the session cookie the gateway issues and expects.
inline constexpr const char* kSessionCookie = "kestafasfasfassession_id";

}  // namespace kest::testbed
