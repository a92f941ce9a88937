// SPDX-License-Identifier: Apache-2.0
// Named notifications with an optional object. Delivery is synchronous on the
// posting thread, in the order observers were added. Observers may add or
// remove observers (themselves included) while a notification is delivered.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kest::platform {

class NotificationCenter {
public:
    using Token = uint64_t;
    using Handler = std::function<void(const std::any& object)>;

    static NotificationCenter& shared();

    Token addObserver(const std::string& name, Handler handler);
    // Unknown or already removed tokens are ignored. After it returns the
    // handler is not called again by later posts.
    void removeObserver(Token token);
    void removeAllObservers();
    void post(const std::string& name, std::any object = {});
    size_t observerCount(const std::string& name) const;

private:
    struct Entry {
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    mutable std::mutex mutex_;
    Token next_ = 1;
    std::map<Token, Entry> observers_;
};

}  // namespace kest::platform
