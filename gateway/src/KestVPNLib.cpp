// SPDX-License-Identifier: Apache-2.0
#include "ProxyTarget.h"
#include "gateway/KestVPNLib.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <cstdlib>
#include <cstring>

#include "LoginExchange.h"
#include "ProxyConnect.h"
#include "common/BoundedCopy.h"
#include "common/LeadingInteger.h"
#include "common/UniqueFd.h"
#include "common/ZentVersion.h"
#include "gateway/AccountOps.h"
#include "gateway/CertLogin.h"
#include "gateway/ConnectionOptions.h"
#include "gateway/GatewaySession.h"
#include "gateway/HttpExchange.h"
#include "gateway/Misc.h"
#include "gateway/ProxyRecord.h"
#include "gateway/PasswordLogin.h"
#include "gateway/ResultCodes.h"
#include "gateway/SessionExchanges.h"
#include "gateway/Transport.h"
#include "jotter/jotter.h"
#include "platform/Log.h"

namespace {

bool ValidPort(uint16_t port) { return port != 0 && port != 65535; }

// A fixed-size field of the proxy record as text, even without a terminator.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// Null for an empty text: the exchanges treat both alike, null says it plainly.
const char* OrNone(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The gateway code of a refused operation, read back from szLastResult: the
// magnitude after "X-sv-ret: -". 0 when the line carries no negative code.
int32_t GatewayCodeFromLastResult(const GatewaySession& session) {
    const char* line = session.szLastResult;
    const char* mark = strstri(line, "X-sv-ret: -");
    if (mark == nullptr) return 0;
    int32_t code = kest::common::LeadingInteger(mark + strlen("X-sv-ret: -"));
    return code > 0 ? code : 0;
}

// The code a failed gateway operation reports: the gateway's code when the
// result line carries one, else the operation's own non-zero result.
int32_t FailureCode(const GatewaySession& session, int32_t ret) {
    if (session.szLastResult[0] == '\0') return ret;
    int32_t code = GatewayCodeFromLastResult(session);
    if (code != 0) return code;
    return ret != 0 ? ret : kKestFailed;
}

// Gateways ask for the messenger's dynamic code in either of two codes; both
// mean the same challenge, answered the same way, in every kind of login.
int32_t DynamicCodeAsChallenge(int32_t code) {
    return code == kGwDynamicCode || code == kGwDynamicCodeToo ? kKestDynamicCodeNeeded : code;
}

}  // namespace

KestVPNLib& KestVPNLib::sharedInstace() {
    static KestVPNLib instance;
    return instance;
}

KestVPNLib::KestVPNLib() {
    kest::platform::Log("init called");
    memset(&m_KestSSL, 0, sizeof(m_KestSSL));
    memset(&m_piInfo, 0, sizeof(m_piInfo));
}

int32_t KestVPNLib::SetProxyInfo(int type, const std::string& addr, int port, const std::string& user,
                                 const std::string& password) {
    return kest::gateway::FillProxyInfo(&m_piInfo, type, addr, port, user, password);
}

_PROXY_INFO* KestVPNLib::GetProxyInfo() { return &m_piInfo; }

int32_t KestVPNLib::CheckLineWithVPNName(const std::string& vpnaddr, const std::string& vpnport, int overTime) {
    return CheckLinesWithVPNName({{vpnaddr, vpnport}}, overTime).front();
}

int32_t KestVPNLib::GetLoginParam(const std::string& vpnaddr, uint16_t vpnport) {
    m_lastConnectFailure = kest::gateway::ConnectFailure::None;
    {
        std::lock_guard<std::mutex> lock(m_refusedMutex);
        m_lastRefusedCertificate = {};
    }
    if (vpnaddr.empty() || !ValidPort(vpnport)) return kKestBadArguments;
    m_KestSSL.szLastResult[0] = '\0';
    kest::gateway::NoteConnectFailure(kest::gateway::ConnectFailure::None);
    int32_t ret = ::GetLoginParam(vpnaddr.c_str(), vpnport, &m_KestSSL, &m_piInfo);
    m_lastConnectFailure = kest::gateway::LastConnectFailure();
    {
        std::lock_guard<std::mutex> lock(m_refusedMutex);
        m_lastRefusedCertificate = kest::gateway::LastRefusedCertificate();
    }
    if (ret != 0) {
        int32_t code = m_KestSSL.szLastResult[0] != '\0' ? GatewayCodeFromLastResult(m_KestSSL) : 0;
        return code != 0 ? code : kKestParamQueryFailed;
    }
    if (!m_KestSSL.bPswdAuth && !m_KestSSL.bCertAuth && !m_KestSSL.bTwoFactorAuth) return kKestParamQueryFailed;
    switch (m_KestSSL.nGidMode) {
        case 1:
            m_bVPNSvrNeedGid = true;
            break;
        case 2:
            // "auto": a graphic code from the fourth query after the last
            // successful password login onward.
            if (LoginErrorNumber++ > 2) m_bVPNSvrNeedGid = true;
            break;
        case 0:
            m_bVPNSvrNeedGid = false;
            break;
        default:
            break;
    }
    return 0;
}

bool KestVPNLib::IsVPNSvrNeedGid() const { return m_bVPNSvrNeedGid; }

kest::gateway::ConnectFailure KestVPNLib::LastConnectFailure() const { return m_lastConnectFailure; }

kest::gateway::RefusedCertificate KestVPNLib::LastRefusedCertificate() const {
    std::lock_guard<std::mutex> lock(m_refusedMutex);
    return m_lastRefusedCertificate;
}

int32_t KestVPNLib::GetLoginErrorNumber() const { return LoginErrorNumber; }

int32_t KestVPNLib::GetServerGid(const std::string& vpnaddr, uint16_t vpnport, std::vector<uint8_t>& giddata) {
    if (vpnaddr.empty()) return kKestBadArguments;
    if (!ValidPort(vpnport)) return kKestParamQueryFailed;
    if (::GetServerGid(vpnaddr.c_str(), vpnport, &m_KestSSL, &m_piInfo) != 0) return 0;
    size_t length = static_cast<size_t>(m_KestSSL.nGidImageLen);
    if (m_KestSSL.nGidImageLen <= 0 || length > sizeof(m_KestSSL.GidImage)) return 0;
    giddata.assign(m_KestSSL.GidImage, m_KestSSL.GidImage + length);
    return m_KestSSL.nGidImageLen;
}

int32_t KestVPNLib::LoginVPNSvrByUPwd(const std::string& vpnaddr, uint16_t vpnport, const std::string& username,
                                      const std::string& userpwd, bool bKickUser, const std::string& userinputgid,
                                      const std::string& challenge) {
    if (vpnaddr.empty() || !ValidPort(vpnport) || userpwd.empty()) return kKestBadArguments;
    std::string deviceCode = Misc::DeviceCode();
    m_KestSSL.szLastResult[0] = '\0';
    int32_t ret = HandshakeWithZentServer_ByPasswd(
        vpnaddr.c_str(), vpnport, username.c_str(), userpwd.c_str(), bKickUser ? 1 : 0,
        m_bVPNSvrNeedGid ? m_KestSSL.szCgid : nullptr, m_bVPNSvrNeedGid ? OrNone(userinputgid) : nullptr,
        deviceCode.c_str(), OrNone(challenge), &m_KestSSL, &m_piInfo);
    if (ret == 0) {
        LoginErrorNumber = 0;
        m_bVPNSvrNeedGid = false;
        return 0;
    }
    int32_t code = FailureCode(m_KestSSL, ret);
    if (code == kGwChallenge) return kKestChallengeNeeded;
    if (code == kGwSessionExists) return kKestSessionExists;
    return DynamicCodeAsChallenge(code);
}

int32_t KestVPNLib::LoginVPNSvrByCert(const std::string& vpnaddr, uint16_t vpnport, const std::string& certfilename,
                                      const std::string& certpwd, bool bKickUser, const std::string& challenge) {
    if (vpnaddr.empty() || !ValidPort(vpnport) || certpwd.empty()) return kKestBadArguments;
    std::string deviceCode = Misc::DeviceCode();
    // A result line left by an earlier call would be reported for this one
    // when its own exchange fails without one (a challenge answer whose
    // connection fails would read as a new challenge).
    m_KestSSL.szLastResult[0] = '\0';
    int32_t ret = HandshakeWithZentServer_ByCert(vpnaddr.c_str(), vpnport, OrNone(certfilename), certpwd.c_str(),
                                                 deviceCode.c_str(), bKickUser ? 1 : 0, OrNone(challenge),
                                                 &m_KestSSL, &m_piInfo);
    kest::platform::Log("HandshakeWithZentServer_ByCert ret == %d ", ret);
    if (ret == 0) return 0;
    if (m_KestSSL.szLastResult[0] == '\0') return ret;
    if (strstri(m_KestSSL.szLastResult, "X-sv-ret: -40077")) return kKestSessionExists;
    return DynamicCodeAsChallenge(FailureCode(m_KestSSL, ret));
}

int32_t KestVPNLib::LoginVPNSvrByTwoFactor(const std::string& vpnaddr, uint16_t vpnport, const std::string& username,
                                           const std::string& userpwd, const std::string& certfilename,
                                           const std::string& certpwd, bool bKickUser, const std::string& challenge) {
    if (vpnaddr.empty() || !ValidPort(vpnport) || certpwd.empty()) return kKestBadArguments;
    std::string deviceCode = Misc::DeviceCode();
    m_KestSSL.szLastResult[0] = '\0';  // as in the certificate login
    int32_t ret = HandshakeWithZentServer_ByPasswdAndCert(
        vpnaddr.c_str(), vpnport, username.c_str(), userpwd.c_str(), OrNone(certfilename), certpwd.c_str(),
        deviceCode.c_str(), bKickUser ? 1 : 0, OrNone(challenge), &m_KestSSL, &m_piInfo);
    kest::platform::Log("HandshakeWithZentServer_ByCert ret == %d ", ret);
    if (ret == 0) return 0;
    if (m_KestSSL.szLastResult[0] == '\0') return ret;
    int32_t code = FailureCode(m_KestSSL, ret);
    return code == kGwSessionExists ? kKestSessionExists : DynamicCodeAsChallenge(code);
}

std::string KestVPNLib::getSid() const {
    return std::string(m_KestSSL.szSid, strnlen(m_KestSSL.szSid, sizeof(m_KestSSL.szSid)));
}

int32_t KestVPNLib::GetServerVersion() const { return m_KestSSL.nServerVersion; }

int32_t KestVPNLib::GetZentVersion() const {
    LogPrint(JOTTER_LEVEL_ERROR, m_KestSSL.nServerVersion == 2 ? "VERSION_020" : "VERSION_SM2");
    return kest::common::ZentVersionForServerVersion(m_KestSSL.nServerVersion);
}

std::string KestVPNLib::getSCode() const { return Misc::getHardwareCode(":"); }

int32_t KestVPNLib::LogOutVPN(const std::string& vpnaddr, uint16_t vpnport) {
    PostLogout(vpnaddr.c_str(), vpnport, m_KestSSL.szSid, &m_piInfo);
    ForgetGatewayConnections();  // sessions and a kept connection end with the login
    if (m_KestSSL.UseSCBII) {
        // The crypto card's temporary certificate. unlink removes a planted
        // symbolic link itself, never what it points to.
        const char* tmp = getenv("TMPDIR");
        if (tmp == nullptr || tmp[0] == '\0') tmp = "/tmp";
        char path[PATH_MAX];
        if (kest::gateway::Format(path, sizeof(path), "%s/tmpcert.cer", tmp)) unlink(path);
    }
    ReleaseKestSSL(&m_KestSSL);
    memset(&m_KestSSL, 0, sizeof(m_KestSSL));
    return 0;
}

int32_t KestVPNLib::ModifyPasswordFromVPNSvr(const std::string& vpnaddr, uint16_t vpnport,
                                             const std::string& username, const std::string& oldPwd,
                                             const std::string& newPwd) {
    if (vpnaddr.empty() || !ValidPort(vpnport)) return kKestBadArguments;
    return ModifyPasswordFromZentServer(vpnaddr.c_str(), vpnport, OrNone(username), oldPwd.c_str(), newPwd.c_str(),
                                        m_KestSSL.szSid, &m_KestSSL, &m_piInfo);
}

int32_t KestVPNLib::forgetPassword(const std::string& vpnaddr, uint16_t vpnport, const std::string& username,
                                   const std::string& userinputgid) {
    if (vpnaddr.empty() || !ValidPort(vpnport) || username.empty() || userinputgid.empty()) return kKestBadArguments;
    m_chpPwdReceiver[0] = '\0';
    return ForgetPasswd(vpnaddr.c_str(), vpnport, username.c_str(), m_KestSSL.szCgid, userinputgid.c_str(),
                        &m_KestSSL, &m_piInfo, m_chpPwdReceiver);
}

std::string KestVPNLib::getPasswordReceiver() {
    std::string receiver(m_chpPwdReceiver, strnlen(m_chpPwdReceiver, sizeof(m_chpPwdReceiver)));
    m_chpPwdReceiver[0] = '\0';
    return receiver;
}

int32_t KestVPNLib::modifyMail(const std::string& vpnaddr, uint16_t vpnport, const std::string& accountmail) {
    if (vpnaddr.empty() || !ValidPort(vpnport) || accountmail.empty()) return kKestBadArguments;
    return ModifyMail(vpnaddr.c_str(), vpnport, accountmail.c_str(), m_KestSSL.szSid, &m_KestSSL, &m_piInfo);
}

int32_t KestVPNLib::modifyPhone(const std::string& vpnaddr, uint16_t vpnport, const std::string& accountphone) {
    if (vpnaddr.empty() || !ValidPort(vpnport) || accountphone.empty()) return kKestBadArguments;
    return ModifyPhone(vpnaddr.c_str(), vpnport, accountphone.c_str(), m_KestSSL.szSid, &m_KestSSL, &m_piInfo);
}
