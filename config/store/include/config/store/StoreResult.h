// Outcome of a settings-store change: on failure a localization key for the
// message a window shows, and a technical reason for the log (never a secret).
#pragma once

#include <string>

namespace kest::config {

// Shown when the settings file cannot be written (full disk, read-only folder).
inline constexpr const char* kSettingsWriteErrorKey = "Settings_WriteError";

struct StoreResult {
    bool ok = true;
    std::string messageKey;
    std::string detail;

    explicit operator bool() const { return ok; }

    static StoreResult Failure(std::string key, std::string why) {
        return StoreResult{false, std::move(key), std::move(why)};
    }
    // Keeps the first failure when several steps report one.
    void merge(const StoreResult& other) {
        if (ok && !other.ok) *this = other;
    }
};

}  // namespace kest::config
