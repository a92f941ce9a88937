// SPDX-License-Identifier: Apache-2.0
#include "gateway/FacadeClient.h"

#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"

namespace kest::gateway {

int32_t FacadeClient::setProxy(int type, const std::string& address, int port, const std::string& user,
                               const std::string& password) {
    return lib_.SetProxyInfo(type, address, port, user, password);
}

_PROXY_INFO FacadeClient::proxyRecord() { return *lib_.GetProxyInfo(); }

void FacadeClient::setConnectTimeout(int32_t seconds) { SetConnectOverTime(seconds); }

int32_t FacadeClient::probeLine(const GatewayLine& line, int32_t overTime) {
    return lib_.CheckLineWithVPNName(line.address, line.port, overTime);
}

std::vector<int32_t> FacadeClient::probeLines(const std::vector<GatewayLine>& lines, int32_t overTime) {
    std::vector<KestVPNLib::GatewayLine> targets;
    targets.reserve(lines.size());
    for (const GatewayLine& line : lines) targets.push_back({line.address, line.port});
    return lib_.CheckLinesWithVPNName(targets, overTime);
}

int32_t FacadeClient::queryLoginParameters(const std::string& address, uint16_t port) {
    return lib_.GetLoginParam(address, port);
}

ConnectFailure FacadeClient::lastConnectFailure() const { return lib_.LastConnectFailure(); }
RefusedCertificate FacadeClient::lastRefusedCertificate() const { return lib_.LastRefusedCertificate(); }
bool FacadeClient::needsGraphicCode() const { return lib_.IsVPNSvrNeedGid(); }

int32_t FacadeClient::fetchGraphicCode(const std::string& address, uint16_t port, std::vector<uint8_t>& image) {
    return lib_.GetServerGid(address, port, image);
}

int32_t FacadeClient::loginWithPassword(const std::string& address, uint16_t port, const std::string& userName,
                                        const std::string& password, bool takeOver, const std::string& graphicCode,
                                        const std::string& challenge) {
    return lib_.LoginVPNSvrByUPwd(address, port, userName, password, takeOver, graphicCode, challenge);
}

int32_t FacadeClient::loginWithCertificate(const std::string& address, uint16_t port, const std::string& certFile,
                                           const std::string& certPassword, bool takeOver,
                                           const std::string& challenge) {
    return lib_.LoginVPNSvrByCert(address, port, certFile, certPassword, takeOver, challenge);
}

int32_t FacadeClient::loginWithTwoFactor(const std::string& address, uint16_t port, const std::string& userName,
                                         const std::string& password, const std::string& certFile,
                                         const std::string& certPassword, bool takeOver,
                                         const std::string& challenge) {
    return lib_.LoginVPNSvrByTwoFactor(address, port, userName, password, certFile, certPassword, takeOver,
                                       challenge);
}

std::string FacadeClient::sessionId() const { return lib_.getSid(); }
int32_t FacadeClient::serverVersion() const { return lib_.GetServerVersion(); }
int32_t FacadeClient::protocolVersion() const { return lib_.GetZentVersion(); }
std::string FacadeClient::deviceCode() const { return lib_.getSCode(); }

int32_t FacadeClient::logout(const std::string& address, uint16_t port) { return lib_.LogOutVPN(address, port); }

int32_t FacadeClient::changePassword(const std::string& address, uint16_t port, const std::string& userName,
                                     const std::string& oldPassword, const std::string& newPassword) {
    return lib_.ModifyPasswordFromVPNSvr(address, port, userName, oldPassword, newPassword);
}

int32_t FacadeClient::changeMail(const std::string& address, uint16_t port, const std::string& mail) {
    return lib_.modifyMail(address, port, mail);
}

int32_t FacadeClient::changePhone(const std::string& address, uint16_t port, const std::string& phone) {
    return lib_.modifyPhone(address, port, phone);
}

int32_t FacadeClient::requestForgottenPassword(const std::string& address, uint16_t port,
                                               const std::string& userName, const std::string& graphicCode) {
    return lib_.forgetPassword(address, port, userName, graphicCode);
}

std::string FacadeClient::takePasswordReceiver() { return lib_.getPasswordReceiver(); }

}  // namespace kest::gateway
