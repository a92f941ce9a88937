// SPDX-License-Identifier: Apache-2.0
// Secrets (remembered passwords, certificate passwords) by service and
// account. The system store is the platform's credential store (Secret Service
// here, Keychain on macOS); when it refuses or is missing the caller gets a
// clear error and the secret is written nowhere else.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace kest::platform {

inline constexpr const char* kCredentialService = "com.varnel.sslvpnclient.KestVPN";

enum class CredentialStatus { Ok, NotFound, Refused, Unavailable };

struct CredentialResult {
    CredentialStatus status = CredentialStatus::Ok;
    // Technical reason from the store (English, never contains the secret).
    std::string error;
    bool ok() const { return status == CredentialStatus::Ok; }
};

// Localization key of the text a window shows for a failed result:
// "Keychain_NotFound", "Keychain_Refused", "Keychain_Unavailable" (empty for Ok).
const char* CredentialErrorKey(CredentialStatus status);

class CredentialStore {
public:
    virtual ~CredentialStore();
    // NotFound when there is no such item; *secret is cleared unless Ok.
    virtual CredentialResult read(const std::string& service, const std::string& account, std::string* secret) = 0;
    virtual CredentialResult write(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // Removing an item that does not exist is Ok.
    virtual CredentialResult remove(const std::string& service, const std::string& account) = 0;
};

// The system store through QtKeychain, its plain-text fallback disabled. The
// calls block (a local event loop waits for the answer), so they need a
// QCoreApplication and belong on the main thread.
std::unique_ptr<CredentialStore> MakeSystemCredentialStore();

// In-memory store for tests; refuse(status) makes every call answer that
// status until refuse(Ok) is called.
class MemoryCredentialStore : public CredentialStore {
public:
    CredentialResult read(const std::string& service, const std::string& account, std::string* secret) override;
    CredentialResult write(const std::string& service, const std::string& account, const std::string& secret) override;
    CredentialResult remove(const std::string& service, const std::string& account) override;

    void refuse(CredentialStatus status);
    std::map<std::pair<std::string, std::string>, std::string> items() const;

private:
    mutable std::mutex mutex_;
    CredentialStatus refusal_ = CredentialStatus::Ok;
    std::map<std::pair<std::string, std::string>, std::string> items_;
};

// The store the application uses; the system store unless a test set another
// (SetCurrentCredentialStore(nullptr) goes back to the system store).
CredentialStore& CurrentCredentialStore();
void SetCurrentCredentialStore(CredentialStore* store);

}  // namespace kest::platform
