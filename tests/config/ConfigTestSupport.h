// SPDX-License-Identifier: Apache-2.0
// Shared helpers of the configuration tests: a scratch folder, a settings
// store over a defaults file in it and an in-memory credential store.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config/store/SettingsStore.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"

namespace configtest {

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs a command, answers its standard output; *status gets the exit status.
inline std::string Run(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    int rc = pclose(pipe);
    if (status) *status = rc;
    return output;
}

inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/kest-config-test.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A store over "<scratch>/defaults.plist" and an in-memory credential store.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }

    // A fresh Defaults reading the file again, as the next start would.
    void reopen() {
        store_.reset();
        defaults_ = std::make_unique<kest::platform::Defaults>(defaultsPath());
        store_ = std::make_unique<kest::config::SettingsStore>(*defaults_, credentials_);
    }
    std::string defaultsPath() const { return scratch_ / "defaults.plist"; }
    std::string defaultsFile() const { return ReadBytes(defaultsPath()); }
    kest::config::SettingsStore& store() { return *store_; }
    kest::platform::Defaults& defaults() { return *defaults_; }

    std::string item(const std::string& account) {
        std::string secret;
        auto r = credentials_.read(kest::platform::kCredentialService, account, &secret);
        return r.ok() ? secret : std::string("<none>");
    }

    ScratchFolder scratch_;
    kest::platform::MemoryCredentialStore credentials_;
    std::unique_ptr<kest::platform::Defaults> defaults_;
    std::unique_ptr<kest::config::SettingsStore> store_;
};

}  // namespace configtest
