// SPDX-License-Identifier: Apache-2.0
// KestVPNLib: the one object through which the application reaches the
// gateway. It owns the proxy settings, adds the device code to every login,
// keeps the state that spans calls (graphic code needed, the counter of
// parameter queries in graphic-code mode "auto", the password receiver) and
// maps the library's results to the codes the login workflow acts on.
//
// Texts are std::string; an empty text counts as absent. Ports 0 and 65535 are
// invalid. Every gateway operation works on the process-wide session record
// m_KestSSL, so gateway operations must never overlap; the line check touches
// only its own socket, the connect time-out and the proxy settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/ConnectFailure.h"
#include "gateway/ProxyInfo.h"

class KestVPNLib {
public:
    // The one instance, created on first use (safe when first used from
    // several threads at once) and never destroyed.
    static KestVPNLib& sharedInstace();

    KestVPNLib(const KestVPNLib&) = delete;
    KestVPNLib& operator=(const KestVPNLib&) = delete;

    // Proxy settings: type 0 none (the record is zero-filled), 1 SOCKS5,
    // 2 HTTPS. 0, or -1 for an empty address, a negative port, a text longer
    // than its field (the record is then kept) or an unknown type (the proxy
    // is then switched off). A missing user name or password means the proxy
    // is used without authentication.
    int32_t SetProxyInfo(int type, const std::string& addr, int port, const std::string& user,
                         const std::string& password);
    // The proxy record, for the login hand-off to copy into the shared memory.
    _PROXY_INFO* GetProxyInfo();

    // Connect time to one gateway line in ticks of 1/60 second, or -1. Sets the
    // process-wide connect time-out to overTime seconds; 0 or less counts as
    // the default of 5 seconds.
    int32_t CheckLineWithVPNName(const std::string& vpnaddr, const std::string& vpnport, int overTime);

    // The same for every line at once: one result per line, in list order, each
    // its own connect time, so the check takes at most one time-out whatever
    // the number of dead lines (for the best-line choice and `lines`; the
    // backup choice probes one line after another and stops at an answer).
    struct GatewayLine {
        std::string vpnaddr;
        std::string vpnport;   // as typed; read by the leading-integer rule
    };
    std::vector<int32_t> CheckLinesWithVPNName(const std::vector<GatewayLine>& lines, int overTime);

    // Asks the gateway for its login methods: 0, 100, 255 or a gateway code.
    int32_t GetLoginParam(const std::string& vpnaddr, uint16_t vpnport);
    // Why the last GetLoginParam could not reach the gateway (None when it
    // did, or when the cause has no name), for a message the user can act on.
    kest::gateway::ConnectFailure LastConnectFailure() const;
    // The gateway certificate that last GetLoginParam refused as untrusted
    // (empty unless LastConnectFailure() is Untrusted). Never trusted from here.
    kest::gateway::RefusedCertificate LastRefusedCertificate() const;
    // Whether the next password login must carry a graphic code.
    bool IsVPNSvrNeedGid() const;
    // Parameter queries counted while the gateway's graphic-code mode is "auto".
    int32_t GetLoginErrorNumber() const;

    // Graphic-code image: its length (> 0) with the bytes in giddata; 0 on
    // failure (giddata untouched); 100 for an empty address, 255 for a bad port.
    int32_t GetServerGid(const std::string& vpnaddr, uint16_t vpnport, std::vector<uint8_t>& giddata);

    // Logins: 0, 10 (session exists, repeat with bKickUser), 100 (arguments),
    // 249 (challenge answer needed, password login only), 251 (dynamic code
    // needed, password and certificate logins), 50000 (wrong certificate
    // password) or another code.
    int32_t LoginVPNSvrByUPwd(const std::string& vpnaddr, uint16_t vpnport, const std::string& username,
                              const std::string& userpwd, bool bKickUser, const std::string& userinputgid,
                              const std::string& challenge);
    int32_t LoginVPNSvrByCert(const std::string& vpnaddr, uint16_t vpnport, const std::string& certfilename,
                              const std::string& certpwd, bool bKickUser, const std::string& challenge);
    int32_t LoginVPNSvrByTwoFactor(const std::string& vpnaddr, uint16_t vpnport, const std::string& username,
                                   const std::string& userpwd, const std::string& certfilename,
                                   const std::string& certpwd, bool bKickUser, const std::string& challenge);

    // What the gateway told us about the session.
    std::string getSid() const;
    int32_t GetServerVersion() const;  // 1, 2 or 3; 0 before any parameter query
    int32_t GetZentVersion() const;    // 4 when the server version is 2, else 3
    std::string getSCode() const;      // device feature code; empty when there is none

    // Logs out at the gateway, forgets the session; always 0.
    int32_t LogOutVPN(const std::string& vpnaddr, uint16_t vpnport);

    // Account operations. An empty username sends the password change without
    // a user name. Password change: 0, 100 or the positive magnitude of the
    // gateway code; the others: 0, 100, -1 or the negative gateway code.
    int32_t ModifyPasswordFromVPNSvr(const std::string& vpnaddr, uint16_t vpnport, const std::string& username,
                                     const std::string& oldPwd, const std::string& newPwd);
    int32_t forgetPassword(const std::string& vpnaddr, uint16_t vpnport, const std::string& username,
                           const std::string& userinputgid);
    // Where the gateway sent the forgotten password; cleared by reading.
    std::string getPasswordReceiver();
    int32_t modifyMail(const std::string& vpnaddr, uint16_t vpnport, const std::string& accountmail);
    int32_t modifyPhone(const std::string& vpnaddr, uint16_t vpnport, const std::string& accountphone);

private:
    KestVPNLib();
    ~KestVPNLib() = default;

    bool m_bVPNSvrNeedGid = false;
    _PROXY_INFO m_piInfo{};
    int32_t LoginErrorNumber = 0;
    std::atomic<kest::gateway::ConnectFailure> m_lastConnectFailure{kest::gateway::ConnectFailure::None};
    mutable std::mutex m_refusedMutex;
    kest::gateway::RefusedCertificate m_lastRefusedCertificate;
    char m_chpPwdReceiver[64] = {};
};
