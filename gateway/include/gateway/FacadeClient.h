// SPDX-License-Identifier: Apache-2.0
// The real gateway behind the Client interface: every call goes to the facade
// KestVPNLib unchanged, so the requests are the facade's own.
#pragma once

#include "gateway/Client.h"

class KestVPNLib;

namespace kest::gateway {

class FacadeClient final : public Client {
public:
    explicit FacadeClient(KestVPNLib& lib) : lib_(lib) {}

    KestVPNLib& facade() { return lib_; }

    int32_t setProxy(int type, const std::string& address, int port, const std::string& user,
                     const std::string& password) override;
    _PROXY_INFO proxyRecord() override;
    void setConnectTimeout(int32_t seconds) override;
    int32_t probeLine(const GatewayLine& line, int32_t overTime) override;
    std::vector<int32_t> probeLines(const std::vector<GatewayLine>& lines, int32_t overTime) override;
    int32_t queryLoginParameters(const std::string& address, uint16_t port) override;
    ConnectFailure lastConnectFailure() const override;
    RefusedCertificate lastRefusedCertificate() const override;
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
    int32_t serverVersion() const override;
    int32_t protocolVersion() const override;
    std::string deviceCode() const override;
    int32_t logout(const std::string& address, uint16_t port) override;
    int32_t changePassword(const std::string& address, uint16_t port, const std::string& userName,
                           const std::string& oldPassword, const std::string& newPassword) override;
    int32_t changeMail(const std::string& address, uint16_t port, const std::string& mail) override;
    int32_t changePhone(const std::string& address, uint16_t port, const std::string& phone) override;
    int32_t requestForgottenPassword(const std::string& address, uint16_t port, const std::string& userName,
                                     const std::string& graphicCode) override;
    std::string takePasswordReceiver() override;

private:
    KestVPNLib& lib_;
};

}  // namespace kest::gateway
