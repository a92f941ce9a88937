// SPDX-License-Identifier: Apache-2.0
#include "StatusJson.h"

#include <cstdio>

#include "platform/Localization.h"

namespace kest::cli {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // U+0080..U+009F escaped too: a terminal may act on them.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[++i]));
            out += buf;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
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

const char* WorkStateToken(uint32_t workStatus) {
    static const char* const tokens[] = {"idle", "disconnected", "logged-in", "connecting",
                                         "negotiating", "configuring", "connected"};
    return workStatus < sizeof tokens / sizeof tokens[0] ? tokens[workStatus] : "unknown";
}

// The tunnel's transport while it is up; empty otherwise.
static std::string TunnelToken(const kest::login::StatusSnapshot& s) {
    static const char* const tokens[] = {"", "tcp", "udp", "tcp+udp"};
    const std::string key = kest::login::TunnelTypeKey(s);
    if (key.empty()) return {};
    const size_t n = static_cast<size_t>(key.back() - '0');
    return n < sizeof tokens / sizeof tokens[0] ? tokens[n] : std::string("other");
}

std::string StatusJson(const kest::login::StatusSnapshot& s, const StatusContext& context) {
    const bool v4 = s.virtualIP[0] || s.virtualIP[1] || s.virtualIP[2] || s.virtualIP[3];
    const std::string tunnelKey = kest::login::TunnelTypeKey(s);
    std::string out = "{";
    // Connected means the tunnel carries traffic, not only a session at the gateway.
    const bool tunnelUp = kest::login::IsTunnelUpStatus(s.nWorkStatus) && kest::login::IsConnected(s);
    out += "\"connected\":" + std::string(tunnelUp ? "true" : "false");
    out += ",\"session\":" + std::string(kest::login::IsConnectedStatus(s.nWorkStatus) ? "true" : "false");
    out += ",\"serviceResponding\":" + std::string(s.bServiceNotResponding ? "false" : "true");
    out += ",\"workStatus\":" + std::to_string(s.nWorkStatus);
    out += ",\"workState\":" + JsonString(WorkStateToken(s.nWorkStatus));
    out += ",\"workStatusText\":" + JsonString(kest::platform::L(kest::login::WorkStatusKey(s.nWorkStatus)));
    out += ",\"virtualIPv4\":" + JsonString(v4 ? Dotted(s.virtualIP) : "");
    out += ",\"virtualMask\":" + JsonString(v4 ? Dotted(s.virtualMask) : "");
    out += ",\"virtualIPv6\":" + JsonString(s.bIPv6Enable ? s.szIPv6Addr : "");
    out += ",\"virtualIPv6Prefix\":" + JsonString(s.bIPv6Enable ? s.szIPv6Prefix : "");
    out += ",\"connectedSeconds\":" + std::to_string(s.ullConnectSeconds);
    out += ",\"tunnel\":" + JsonString(TunnelToken(s));
    out += ",\"tunnelType\":" + JsonString(tunnelKey.empty() ? "" : kest::platform::L(tunnelKey));
    out += ",\"bytesReceived\":" + std::to_string(s.ullRecvBytes);
    out += ",\"bytesSent\":" + std::to_string(s.ullSendBytes);
    out += ",\"gateway\":" + JsonString(context.gateway);
    out += ",\"profile\":" + JsonString(context.profile);
    return out + "}";
}

}  // namespace kest::cli
