// SPDX-License-Identifier: Apache-2.0
#include "platform/NotificationCenter.h"

#include <vector>

namespace kest::platform {

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Handler handler) {
    std::lock_guard lock(mutex_);
    Token token = next_++;
    observers_[token] = Entry{name, std::make_shared<Handler>(std::move(handler))};
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void NotificationCenter::removeAllObservers() {
    std::lock_guard lock(mutex_);
    observers_.clear();
}

void NotificationCenter::post(const std::string& name, std::any object) {
    // Handlers run without the lock so that they may add and remove observers;
    // one removed by an earlier handler of this post is skipped.
    std::vector<Token> tokens;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, entry] : observers_)
            if (entry.name == name) tokens.push_back(token);
    }
    for (Token token : tokens) {
        std::shared_ptr<Handler> handler;
        {
            std::lock_guard lock(mutex_);
            auto it = observers_.find(token);
            if (it == observers_.end()) continue;
            handler = it->second.handler;
        }
        if (*handler) (*handler)(object);
    }
}

size_t NotificationCenter::observerCount(const std::string& name) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [token, entry] : observers_) n += entry.name == name;
    return n;
}

}  // namespace kest::platform
