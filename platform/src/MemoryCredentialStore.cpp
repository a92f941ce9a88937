// SPDX-License-Identifier: Apache-2.0
#include "platform/CredentialStore.h"

namespace kest::platform {

CredentialStore::~CredentialStore() = default;

const char* CredentialErrorKey(CredentialStatus status) {
    switch (status) {
        case CredentialStatus::Ok: return "";
        case CredentialStatus::NotFound: return "Keychain_NotFound";
        case CredentialStatus::Refused: return "Keychain_Refused";
        case CredentialStatus::Unavailable: return "Keychain_Unavailable";
    }
    return "Keychain_Unavailable";
}

namespace {
CredentialResult Refusal(CredentialStatus status) {
    return {status, status == CredentialStatus::Refused ? "the credential store refused the request"
                                                        : "the credential store is not available"};
}
}  // namespace

CredentialResult MemoryCredentialStore::read(const std::string& service, const std::string& account,
                                             std::string* secret) {
    std::lock_guard lock(mutex_);
    if (secret) secret->clear();
    if (refusal_ != CredentialStatus::Ok) return Refusal(refusal_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return {CredentialStatus::NotFound, "no such item"};
    if (secret) *secret = it->second;
    return {};
}

CredentialResult MemoryCredentialStore::write(const std::string& service, const std::string& account,
                                              const std::string& secret) {
    std::lock_guard lock(mutex_);
    if (refusal_ != CredentialStatus::Ok) return Refusal(refusal_);
    items_[{service, account}] = secret;
    return {};
}

CredentialResult MemoryCredentialStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (refusal_ != CredentialStatus::Ok) return Refusal(refusal_);
    items_.erase({service, account});
    return {};
}

void MemoryCredentialStore::refuse(CredentialStatus status) {
    std::lock_guard lock(mutex_);
    refusal_ = status == CredentialStatus::NotFound ? CredentialStatus::Refused : status;
}

std::map<std::pair<std::string, std::string>, std::string> MemoryCredentialStore::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

}  // namespace kest::platform
