// SPDX-License-Identifier: Apache-2.0
// Lookups on a recorded request, used by the endpoints and by tests.
#include "HttpText.h"
#include "testbed/gateway/TestGateway.h"

namespace kest::testbed {

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (EqualsNoCase(n, name)) return v;
    return std::string();
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (EqualsNoCase(h.first, name)) return true;
    return false;
}

bool RecordedRequest::cookie(const std::string& name, std::string* value) const {
    for (const auto& [n, v] : headers) {
        if (!EqualsNoCase(n, "Cookie")) continue;
        for (const auto& [cn, cv] : ParseCookies(v)) {
            if (cn == name) {
                if (value) *value = cv;
                return true;
            }
        }
    }
    return false;
}

bool RecordedRequest::formField(const std::string& name, std::string* value) const {
    std::string_view query;
    size_t q = target.find('?');
    if (q != std::string::npos) query = std::string_view(target).substr(q + 1);
    for (std::string_view source : {std::string_view(body), query}) {
        for (const auto& [n, v] : ParseForm(source)) {
            if (n == name) {
                if (value) *value = v;
                return true;
            }
        }
    }
    return false;
}

}  // namespace kest::testbed
