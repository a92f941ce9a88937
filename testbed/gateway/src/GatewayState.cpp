// SPDX-License-Identifier: Apache-2.0
#include "GatewayState.h"

#include <openssl/rand.h>

#include <random>

namespace kest::testbed {

std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
        std::random_device rd;   // the library's generator failed: still distinct tokens
        for (auto& b : raw) b = static_cast<unsigned char>(rd());
    }
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : raw) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

Account* GatewayState::findAccount(const std::string& userName) {
    for (auto& a : scenario.accounts)
        if (a.userName == userName) return &a;
    return nullptr;
}

bool GatewayState::hasLiveSession(const std::string& userName) const {
    for (const auto& [id, s] : sessions)
        if (s.live && s.userName == userName) return true;
    return false;
}

void GatewayState::endSessionsOf(const std::string& userName) {
    for (auto& [id, s] : sessions)
        if (s.userName == userName) s.live = false;
}

std::string GatewayState::newSession(const std::string& userName, const std::string& loginPath) {
    std::string id = RandomHex(16);
    SessionInfo info;
    info.userName = userName;
    info.loginPath = loginPath;
    sessions[id] = info;
    sessionOrder.push_back(id);
    return id;
}

SessionInfo* GatewayState::sessionOf(const RecordedRequest& req, std::string* id) {
    std::string value;
    if (!req.cookie(kSessionCookie, &value)) return nullptr;
    auto it = sessions.find(value);
    if (it == sessions.end() || !it->second.live) return nullptr;
    if (id) *id = value;
    return &it->second;
}

}  // namespace kest::testbed
