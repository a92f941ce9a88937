// SPDX-License-Identifier: Apache-2.0
// Outcome of an input check: on refusal the localization key of the message
// a window or the command line shows, and the offending text when the message
// names it ("%@").
#pragma once

#include <string>

namespace kest::config {

struct CheckResult {
    std::string messageKey;  // empty: accepted
    std::string detail;

    bool ok() const { return messageKey.empty(); }
    explicit operator bool() const { return ok(); }

    static CheckResult Refused(std::string key, std::string what = {}) {
        return CheckResult{std::move(key), std::move(what)};
    }
};

}  // namespace kest::config
