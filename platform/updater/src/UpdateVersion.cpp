// SPDX-License-Identifier: Apache-2.0
#include "platform/UpdateVersion.h"

#include <string_view>
#include <vector>

namespace kest::platform {
namespace {

std::vector<std::string_view> Parts(std::string_view version) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = version.find('.', start);
        std::string_view part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Leading zeros carry no value: "01" is 1.
        while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
        parts.push_back(part);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Both without leading zeros: the longer one is larger, else the digits decide.
int CompareNumbers(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

bool IsDottedVersion(const std::string& version) {
    if (version.empty() || version.size() > 64) return false;
    bool digitBefore = false;
    for (char ch : version) {
        if (ch >= '0' && ch <= '9') {
            digitBefore = true;
        } else if (ch == '.' && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;
}

int CompareVersions(const std::string& a, const std::string& b) {
    bool aValid = IsDottedVersion(a);
    bool bValid = IsDottedVersion(b);
    if (!aValid || !bValid) return aValid == bValid ? 0 : (aValid ? 1 : -1);
    std::vector<std::string_view> pa = Parts(a);
    std::vector<std::string_view> pb = Parts(b);
    size_t n = pa.size() > pb.size() ? pa.size() : pb.size();
    for (size_t i = 0; i < n; ++i) {
        std::string_view x = i < pa.size() ? pa[i] : std::string_view("0");
        std::string_view y = i < pb.size() ? pb[i] : std::string_view("0");
        if (int c = CompareNumbers(x, y); c != 0) return c;
    }
    return 0;
}

}  // namespace kest::platform
