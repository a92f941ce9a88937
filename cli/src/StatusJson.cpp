#include "StatusJson.h"

#include <cstdio>

#include "platform/Localization.h"

namespace kest::cli {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);  // UTF-8 passes as it is
                }
        }
    }
    return out + "\"";
}

static std::string Dotted(const uint8_t (&bytes)[4]) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

std::string StatusJson(const kest::login::StatusSnapshot& s, const StatusContext& context) {
    const bool v4 = s.virtualIP[0] || s.virtualIP[1] || s.virtualIP[2] || s.virtualIP[3];
    const std::string tunnelKey = kest::login::TunnelTypeKey(s);
    std::string out = "{";
    out += "\"connected\":" + std::string(kest::login::IsConnected(s) ? "true" : "false");
    out += ",\"workStatus\":" + std::to_string(s.nWorkStatus);
    out += ",\"workStatusText\":" + JsonString(kest::platform::L(kest::login::WorkStatusKey(s.nWorkStatus)));
    out += ",\"virtualIPv4\":" + JsonString(v4 ? Dotted(s.virtualIP) : "");
    out += ",\"virtualMask\":" + JsonString(v4 ? Dotted(s.virtualMask) : "");
    out += ",\"virtualIPv6\":" + JsonString(s.bIPv6Enable ? s.szIPv6Addr : "");
    out += ",\"virtualIPv6Prefix\":" + JsonString(s.bIPv6Enable ? s.szIPv6Prefix : "");
    out += ",\"connectedSeconds\":" + std::to_string(s.ullConnectSeconds);
    out += ",\"tunnelType\":" + JsonString(tunnelKey.empty() ? "" : kest::platform::L(tunnelKey));
    out += ",\"bytesReceived\":" + std::to_string(s.ullRecvBytes);
    out += ",\"bytesSent\":" + std::to_string(s.ullSendBytes);
    out += ",\"gateway\":" + JsonString(context.gateway);
    out += ",\"profile\":" + JsonString(context.profile);
    return out + "}";
}

}  // namespace kest::cli
