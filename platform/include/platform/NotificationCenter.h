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
#include <type_traits>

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

// A notification's name with the type of its object (void: none), so that
// posting and observing through it cannot disagree on that type. It stands
// for its plain name wherever a name is taken.
template <typename Object>
struct Notification {
    const char* name;
    constexpr operator const char*() const { return name; }
    operator std::string() const { return name; }
};

template <typename Object>
void Post(const Notification<Object>& notification, std::type_identity_t<Object> object) {
    NotificationCenter::shared().post(notification.name, std::any(std::move(object)));
}
inline void Post(const Notification<void>& notification) { NotificationCenter::shared().post(notification.name); }

// The handler sees objects of the declared type; a post with any other
// object is not for it and is ignored.
template <typename Object>
NotificationCenter::Token Observe(const Notification<Object>& notification,
                                  std::function<void(const std::type_identity_t<Object>&)> handler) {
    return NotificationCenter::shared().addObserver(notification.name,
                                                    [handler = std::move(handler)](const std::any& object) {
                                                        if (const auto* typed = std::any_cast<Object>(&object))
                                                            handler(*typed);
                                                    });
}
inline NotificationCenter::Token Observe(const Notification<void>& notification, std::function<void()> handler) {
    return NotificationCenter::shared().addObserver(
        notification.name, [handler = std::move(handler)](const std::any&) { handler(); });
}

}  // namespace kest::platform
