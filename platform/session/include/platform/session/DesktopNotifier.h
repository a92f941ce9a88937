// SPDX-License-Identifier: Apache-2.0
// One desktop notification per connection through org.freedesktop.Notifications:
// each show() replaces the one before it (replaces_id), so the user sees the
// latest state, never a stream. Nothing happens when the session has no
// notification service. Calls never wait on the main thread: a show() while
// the previous one is still unanswered is sent once the id is known.
#pragma once

#include <QObject>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kest::platform {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    void show(const std::string& title, const std::string& body);
    // The next show() starts a new notification (a new connection).
    void newConnection() { id_ = 0; }

private:
    void send(const std::string& title, const std::string& body);

    uint32_t id_ = 0;
    bool pending_ = false;
    std::optional<std::pair<std::string, std::string>> queued_;
};

}  // namespace kest::platform
