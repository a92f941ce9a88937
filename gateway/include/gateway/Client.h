// SPDX-License-Identifier: Apache-2.0
// What the login engine, the account logic and the command-line client ask of
// a gateway, as one interface. Each program wires the real one (FacadeClient,
// over the facade KestVPNLib) in its composition root; the engine's rule
// tests wire an in-memory scripted gateway instead, so line choice, cancel,
// take-over and the hand-off are tested without a network.
//
// Results are the facade's codes (0 success); texts are std::string, empty
// meaning absent. Operations that talk to the gateway block the calling
// thread: callers run them off the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/ConnectFailure.h"
#include "gateway/ProxyInfo.h"

namespace kest::gateway {

// One gateway line as the profile holds it: host and port text as typed.
struct GatewayLine {
    std::string address;
    std::string port;
};

class Client {
public:
    virtual ~Client() = default;

    // Proxy: type 0 none, 1 SOCKS5, 2 HTTPS; 0, or -1 for refused values (the
    // previous record is kept). proxyRecord is the record the tunnel service gets.
    virtual int32_t setProxy(int type, const std::string& address, int port, const std::string& user,
                             const std::string& password) = 0;
    virtual _PROXY_INFO proxyRecord() = 0;
    // The connect time-out of every later connection, in seconds.
    virtual void setConnectTimeout(int32_t seconds) = 0;

    // Connect time in ticks of 1/60 second, or -1 when the line does not
    // answer; probeLines measures every line at once, one time per line.
    virtual int32_t probeLine(const GatewayLine& line, int32_t overTime) = 0;
    virtual std::vector<int32_t> probeLines(const std::vector<GatewayLine>& lines, int32_t overTime) = 0;

    // The login-parameter query: 0, or a code; when the gateway was not
    // reached, why (and the certificate refused as untrusted, if that was it).
    virtual int32_t queryLoginParameters(const std::string& address, uint16_t port) = 0;
    virtual ConnectFailure lastConnectFailure() const = 0;
    virtual RefusedCertificate lastRefusedCertificate() const = 0;
    // Whether the next password login must carry a graphic code.
    virtual bool needsGraphicCode() const = 0;
    // The graphic-code image: its length (> 0) with the bytes in image, else 0
    // or a code (image untouched).
    virtual int32_t fetchGraphicCode(const std::string& address, uint16_t port, std::vector<uint8_t>& image) = 0;

    // Logins: 0, kKestSessionExists (repeat with takeOver), kKestChallengeNeeded,
    // kKestDynamicCodeNeeded, a password-change demand or another code.
    virtual int32_t loginWithPassword(const std::string& address, uint16_t port, const std::string& userName,
                                      const std::string& password, bool takeOver, const std::string& graphicCode,
                                      const std::string& challenge) = 0;
    virtual int32_t loginWithCertificate(const std::string& address, uint16_t port, const std::string& certFile,
                                         const std::string& certPassword, bool takeOver,
                                         const std::string& challenge) = 0;
    virtual int32_t loginWithTwoFactor(const std::string& address, uint16_t port, const std::string& userName,
                                       const std::string& password, const std::string& certFile,
                                       const std::string& certPassword, bool takeOver,
                                       const std::string& challenge) = 0;

    // The session the last login opened.
    virtual std::string sessionId() const = 0;
    virtual int32_t serverVersion() const = 0;    // 1, 2 or 3; 0 before any query
    virtual int32_t protocolVersion() const = 0;  // of the tunnel service's datagrams
    virtual std::string deviceCode() const = 0;   // empty when there is none
    // Ends the session at the gateway; always 0.
    virtual int32_t logout(const std::string& address, uint16_t port) = 0;

    // Account operations, with the facade's result conventions.
    virtual int32_t changePassword(const std::string& address, uint16_t port, const std::string& userName,
                                   const std::string& oldPassword, const std::string& newPassword) = 0;
    virtual int32_t changeMail(const std::string& address, uint16_t port, const std::string& mail) = 0;
    virtual int32_t changePhone(const std::string& address, uint16_t port, const std::string& phone) = 0;
    virtual int32_t requestForgottenPassword(const std::string& address, uint16_t port,
                                             const std::string& userName, const std::string& graphicCode) = 0;
    // Where the gateway sent the forgotten password; cleared by reading.
    virtual std::string takePasswordReceiver() = 0;
};

}  // namespace kest::gateway
