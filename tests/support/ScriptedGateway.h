// SPDX-License-Identifier: Apache-2.0
// An in-memory gateway behind the Client interface, for tests of the rules
// above it (line choice, cancel, take-over, forced password change,
// hand-off). It keeps its word like a real one: each line answers or not
// with its own connect time, each account has its password and may ask for a
// challenge answer or a new password, a user's session elsewhere is ended
// only by a take-over, and a granted session has an id until it is logged
// out. It records every call in order, and runs a hook inside each so a
// test can act exactly while a call is in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gateway/Client.h"

namespace testsupport {

class ScriptedGateway : public kest::gateway::Client {
public:
    // The code an honest gateway refuses wrong credentials or codes with.
    static constexpr int32_t kRefused = 40001;

    struct Account {
        std::string password = {};
        // Non-empty: the login first answers challengeCode, and only this
        // answer lets the user in (another one is refused).
        std::string challengeAnswer = {};
        int32_t challengeCode = 249;
        // Non-zero: right credentials get this password-change demand.
        int32_t passwordChange = 0;
        // The user has a session elsewhere: a login without take-over meets it.
        bool sessionElsewhere = false;
    };

    // Lines: an answering one with its connect time in ticks, a dead one
    // with the cause a connection meets. Unknown lines are dead (Refused).
    void answeringLine(const std::string& address, const std::string& port, int32_t ticks);
    void deadLine(const std::string& address, const std::string& port,
                  kest::gateway::ConnectFailure cause = kest::gateway::ConnectFailure::Refused);
    void account(const std::string& userName, Account account);
    // Password logins must carry this graphic code; image: what it shows.
    void requireGraphicCode(const std::string& code, std::vector<uint8_t> image);
    void forgottenPasswordReceiver(const std::string& receiver) { receiver_ = receiver; }

    // Every call so far: "<operation> <address>:<port>[ <details>]".
    std::vector<std::string> calls() const;
    // The calls whose operation is op.
    std::vector<std::string> callsOf(const std::string& op) const;
    // Sessions granted and not logged out (a session elsewhere not counted).
    size_t liveSessions() const;
    bool sessionElsewhereEnded(const std::string& userName) const;
    // Runs inside each call, after it is recorded and before it answers.
    std::function<void(const std::string& call)> duringCall;

    int32_t setProxy(int type, const std::string& address, int port, const std::string& user,
                     const std::string& password) override;
    _PROXY_INFO proxyRecord() override;
    void setConnectTimeout(int32_t seconds) override;
    int32_t probeLine(const kest::gateway::GatewayLine& line, int32_t overTime) override;
    std::vector<int32_t> probeLines(const std::vector<kest::gateway::GatewayLine>& lines, int32_t overTime) override;
    int32_t queryLoginParameters(const std::string& address, uint16_t port) override;
    kest::gateway::ConnectFailure lastConnectFailure() const override;
    kest::gateway::RefusedCertificate lastRefusedCertificate() const override { return {}; }
    bool needsGraphicCode() const override;
    int32_t fetchGraphicCode(const std::string& address, uint16_t port, std::vector<uint8_t>& image) override;
    int32_t loginWithPassword(const std::string& address, uint16_t port, const std::string& userName,
                              const std::string& password, bool takeOver, const std::string& graphicCode,
                              const std::string& challenge) override;
    int32_t loginWithCertificate(const std::string& address, uint16_t port, const std::string& certFile,
                                 const std::string& certPassword, bool takeOver, const std::string& challenge) override;
    int32_t loginWithTwoFactor(const std::string& address, uint16_t port, const std::string& userName,
                               const std::string& password, const std::string& certFile,
                               const std::string& certPassword, bool takeOver, const std::string& challenge) override;
    std::string sessionId() const override;
    int32_t serverVersion() const override { return 2; }
    int32_t protocolVersion() const override { return 4; }
    std::string deviceCode() const override { return {}; }
    int32_t logout(const std::string& address, uint16_t port) override;
    int32_t changePassword(const std::string& address, uint16_t port, const std::string& userName,
                           const std::string& oldPassword, const std::string& newPassword) override;
    int32_t changeMail(const std::string& address, uint16_t port, const std::string& mail) override;
    int32_t changePhone(const std::string& address, uint16_t port, const std::string& phone) override;
    int32_t requestForgottenPassword(const std::string& address, uint16_t port, const std::string& userName,
                                     const std::string& graphicCode) override;
    std::string takePasswordReceiver() override;

private:
    struct Line {
        std::optional<int32_t> ticks;  // nullopt: dead
        kest::gateway::ConnectFailure cause = kest::gateway::ConnectFailure::Refused;
    };
    void record(const std::string& call);
    // Under the lock: the line's entry, or a dead one.
    Line lineOf(const std::string& address, const std::string& port) const;
    bool reachable(const std::string& address, uint16_t port) const;
    // The shared login rules once the line answered and the credentials are right.
    int32_t admit(const std::string& address, uint16_t port, const std::string& userName, const Account* account,
                  bool takeOver, const std::string& challenge);

    mutable std::mutex mutex_;
    std::map<std::string, Line> lines_;  // "address:port"
    std::map<std::string, Account> accounts_;
    std::set<std::string> endedElsewhere_;
    std::optional<std::string> graphicCode_;
    std::vector<uint8_t> graphicImage_;
    std::string receiver_;
    std::string pendingReceiver_;
    std::vector<std::string> calls_;
    kest::gateway::ConnectFailure lastFailure_ = kest::gateway::ConnectFailure::None;
    _PROXY_INFO proxy_{};
    std::string sessionId_;    // of the last granted session; empty after its logout
    std::string sessionLine_;  // "address:port" of that session
    size_t live_ = 0;
    int sessionsGranted_ = 0;
};

}  // namespace testsupport
