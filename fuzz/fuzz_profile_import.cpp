// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes as a profile file ("Connection.con", first byte even) or a
// settings file ("Settings.cfg", first byte odd), imported through the real
// import actions into a settings store over a scratch defaults file. An
// import either changes nothing or leaves only profiles that pass the
// editor's checks; a refusal always says why.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "config/checks/ProfileChecks.h"
#include "config/store/ProfileFiles.h"
#include "config/store/SettingsStore.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"

namespace {

// tmpfs: the defaults file's atomic writes cost no disk flush.
std::string ScratchFolder() {
    static const std::string folder = [] {
        char pattern[] = "/dev/shm/kest-fuzz-import-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool profileFile = (data[0] & 1) == 0;
    const std::string folder = ScratchFolder();
    const std::string input = folder + (profileFile ? "/Connection.con" : "/Settings.cfg");
    const std::string defaultsPath = folder + "/defaults.plist";
    unlink(defaultsPath.c_str());
    FILE* f = fopen(input.c_str(), "wb");
    if (f == nullptr) return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);

    kest::platform::Defaults defaults(defaultsPath);
    kest::platform::MemoryCredentialStore credentials;
    kest::config::SettingsStore store(defaults, credentials);
    kest::config::StoreResult result =
        profileFile ? kest::config::ImportConnectionFile(store, input) : kest::config::ImportSettingsFile(store, input);
    if (!result.ok) {
        if (result.detail.empty()) __builtin_trap();
        if (!store.profileTable().empty()) __builtin_trap();  // a refused import changed something
        return 0;
    }
    for (const auto& [name, profile] : store.profileTable())
        if (!kest::config::CheckStoredProfile(profile)) __builtin_trap();
    return 0;
}
