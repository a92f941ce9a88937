// SPDX-License-Identifier: Apache-2.0
#include "Reply.h"

namespace kest::testbed {

std::string SerializeReply(const Reply& reply, bool lowerCase, bool withContentLength) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    out += "Server: kest-testgw\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    if (reply.hasResult)
        out += std::string(lowerCase ? "x-sv-ret: " : "X-sv-ret: ") + std::to_string(reply.result) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    if (withContentLength)
        out += std::string(lowerCase ? "content-length: " : "Content-Length: ") +
               std::to_string(reply.body.size()) + "\r\n";
    out += reply.closeConnection ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    out += reply.body;
    return out;
}

Reply Refusal(int code, const char* why) {
    Reply r;
    r.result = code;
    r.body = std::string("{result:\"") + why + "\",}";
    return r;
}

}  // namespace kest::testbed
