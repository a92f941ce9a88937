// SPDX-License-Identifier: Apache-2.0
// The user-defaults domain: one XML property-list file per user holding a
// dictionary of settings. Every change is written at once, atomically; a
// failed write leaves both the file and the values in memory as they were and
// answers false with the reason. Reads are safe from any thread while the main
// thread writes, and each read sees one consistent state.
//
// Both front ends may run at once, so a write never puts back what this
// process read earlier: under the lock file "<path>.lock" it reads the file
// fresh, changes only the keys it means to change and replaces the file.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace kest::platform {

// File name of the application's domain inside its folder.
inline constexpr const char* kDefaultsFileName = "com.varnel.sslvpnclient.KestVPN.plist";

class Defaults {
public:
    // Loads the file at path when it exists. A missing file is an empty
    // domain. A file that cannot be read or parsed also starts an empty domain
    // and is reported by loadError(); it is kept beside as "<path>.broken"
    // before the first write replaces it, so nothing of it is lost.
    explicit Defaults(std::string path);
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    // The application's domain: $XDG_CONFIG_HOME/KestVPN/<kDefaultsFileName>,
    // or ~/.config/KestVPN/<kDefaultsFileName>.
    static Defaults& standard();
    // Points the application's domain at another file (and reloads it). Call
    // before the other threads start reading.
    static void setStandardPath(std::string path);
    // Same, for a settings folder: <folder>/<kDefaultsFileName>.
    static void setStandardFolder(const std::string& folder);
    static std::string defaultStandardPath();

    const std::string& path() const { return path_; }
    // Empty when the file loaded (or did not exist yet), and again after the
    // first successful write replaced an unreadable file.
    std::string loadError() const;

    std::optional<PlistValue> objectForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<PlistValue::Dict> dictionaryForKey(const std::string& key) const;
    std::optional<PlistValue::Array> arrayForKey(const std::string& key) const;
    std::optional<bool> boolForKey(const std::string& key) const;
    std::optional<int64_t> integerForKey(const std::string& key) const;
    std::optional<PlistValue::Data> dataForKey(const std::string& key) const;

    bool setObject(const std::string& key, PlistValue value, std::string* error = nullptr);
    bool removeObject(const std::string& key, std::string* error = nullptr);
    // Several changes in one atomic write; nothing changes when it fails.
    // edit receives the values as the file holds them now (what another
    // process wrote meanwhile included) and runs while every other writer, in
    // this process or another, waits: it must not write to this domain.
    bool update(const std::function<void(PlistValue::Dict&)>& edit, std::string* error = nullptr);
    // Same, but edit may decline by answering false: then nothing is written
    // and the answer is true. The values in memory are the file's in any case.
    bool updateIf(const std::function<bool(PlistValue::Dict&)>& edit, std::string* error = nullptr);

    PlistValue::Dict snapshot() const;

    // Reads the file again (for a change made by another process).
    bool reload(std::string* error = nullptr);
    // Same, but a file that cannot be read now leaves the values as they are
    // (answers false with the reason); a missing file is an empty domain.
    bool refresh(std::string* error = nullptr);

    // The lock file writers of this domain hold while they change it.
    std::string lockPath() const { return path_ + ".lock"; }
    // Longest wait for another writer's lock before a write gives up.
    static constexpr int kLockWaitSeconds = 20;

private:
    std::shared_ptr<const PlistValue::Dict> current() const;
    void resetTo(std::string path);

    std::string path_;
    mutable std::mutex stateMutex_;  // guards values_ and loadError_
    std::mutex writeMutex_;          // one writer at a time
    std::shared_ptr<const PlistValue::Dict> values_;
    std::string loadError_;
};

}  // namespace kest::platform
