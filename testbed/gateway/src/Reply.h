// SPDX-License-Identifier: Apache-2.0
// One gateway answer and its wire form.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kest::testbed {

struct Reply {
    int status = 200;
    std::string reason = "OK";
    bool hasResult = true;     // false: no "X-sv-ret" header (login parameters, gid image)
    int result = 0;            // value of "X-sv-ret"
    std::vector<std::pair<std::string, std::string>> headers;   // extra headers, e.g. Set-Cookie
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
    bool closeConnection = false;   // "Connection: close" instead of keep-alive

    void setCookie(const std::string& name, const std::string& value) {
        headers.emplace_back("Set-Cookie", name + "=" + value + "; path=/; secure");
    }
};

// Status line, Server, Content-Type, X-sv-ret, extra headers,
// Content-Length, Connection, blank line, body. lowerCase writes the
// Content-Length and X-sv-ret names in lower case.
std::string SerializeReply(const Reply& reply, bool lowerCase, bool withContentLength = true);

// A refusal: "X-sv-ret: <code>" and a short text body.
Reply Refusal(int code, const char* why);

}  // namespace kest::testbed
