// SPDX-License-Identifier: Apache-2.0
#include "login/status/StatusFormat.h"

#include <cinttypes>
#include <cstdio>

#include "common/LeadingInteger.h"

namespace kest::login {

std::string GetBytesDisplay(uint64_t count) {
    std::string digits = std::to_string(count);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    size_t lead = digits.size() % 3;
    if (lead == 0) lead = 3;
    out.append(digits, 0, lead);
    for (size_t i = lead; i < digits.size(); i += 3) {
        out.push_back(',');
        out.append(digits, i, 3);
    }
    return out;
}

std::string FormatConnectTime(uint64_t seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, seconds / 3600,
                  (seconds % 3600) / 60, seconds % 60);
    return text;
}

namespace {

std::string DottedQuad(const uint8_t bytes[4]) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

bool IsZero(const uint8_t bytes[4]) {
    return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
}

}  // namespace

std::string FormatVipMask(const StatusSnapshot& snapshot) {
    std::string text;
    if (!IsZero(snapshot.virtualIP)) {
        text = "inet  " + DottedQuad(snapshot.virtualIP) + "/" + DottedQuad(snapshot.virtualMask);
    }
    if (snapshot.bIPv6Enable) {
        if (!text.empty()) text += "\r\n\r\n";
        text += "inet6 " + snapshot.szIPv6Addr + "/" + snapshot.szIPv6Prefix;
    }
    return text;
}

std::string WorkStatusKey(uint32_t workStatus) {
    // The record holds an unsigned value; the key is formed with it as a signed
    // int, as "%d" does.
    return "vpn_work_status_" + std::to_string(static_cast<int32_t>(workStatus));
}

std::string TunnelTypeKey(const StatusSnapshot& snapshot) {
    if (!IsTunnelUpStatus(snapshot.nWorkStatus)) return {};
    uint32_t type = snapshot.nTunnelType == 0 ? 2 : snapshot.nTunnelType;
    return "vpn_tunnel_type_" + std::to_string(static_cast<int32_t>(type));
}

GatewayOfSession SplitStatusMessage(const std::string& statusMessage) {
    GatewayOfSession gateway;
    size_t at = statusMessage.rfind("port");
    if (at == std::string::npos) return gateway;
    gateway.address = statusMessage.substr(0, at);
    gateway.port = kest::common::PortValue(statusMessage.substr(at + 4));
    return gateway;
}

std::string JoinStatusMessage(const std::string& address, const std::string& portText) {
    return address + "port" + portText;
}

std::string PercentEscape(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string ResourceListURL(const std::string& zentAddr, const std::string& zentPort,
                            const std::string& sessionId) {
    return "https://" + zentAddr + ":" + zentPort + "/zent/reopen?sv_sessionid=" + PercentEscape(sessionId);
}

bool TunnelDropWatch::Refresh(uint32_t workStatus) {
    if (IsConnectedStatus(workStatus)) {
        seenUp_ = true;
        return false;
    }
    return seenUp_;
}

}  // namespace kest::login
