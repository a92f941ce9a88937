// SPDX-License-Identifier: Apache-2.0
// Outcome of a settings-store change: on failure a localization key for the
// message a window shows, and a technical reason for the log (never a secret).
#pragma once

#include <string>
#include <vector>

namespace kest::config {

// Shown when the settings file cannot be written (full disk, read-only folder).
inline constexpr const char* kSettingsWriteErrorKey = "Settings_WriteError";

struct StoreResult {
    bool ok = true;
    std::string messageKey;
    std::string detail;
    // Secrets the credential store did not remove (accounts), because it is
    // not available or refused: the change itself went through; they are
    // removed at a later change once the store lets it.
    std::vector<std::string> secretsLeft;

    explicit operator bool() const { return ok; }

    static StoreResult Failure(std::string key, std::string why) {
        return StoreResult{false, std::move(key), std::move(why), {}};
    }
    // Keeps the first failure when several steps report one.
    void merge(const StoreResult& other) {
        std::vector<std::string> left = secretsLeft;
        left.insert(left.end(), other.secretsLeft.begin(), other.secretsLeft.end());
        if (ok && !other.ok) *this = other;
        secretsLeft = std::move(left);
    }
};

}  // namespace kest::config
