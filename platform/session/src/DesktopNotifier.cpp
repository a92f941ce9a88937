// SPDX-License-Identifier: Apache-2.0
#include "platform/session/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace kest::platform {

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";

bool ServiceThere() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusConnectionInterface* names = bus.interface();
    if (!names) return false;
    if (names->isServiceRegistered(kService)) return true;
    QDBusReply<QStringList> activatable = names->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kService);
}
}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::show(const std::string& title, const std::string& body) {
    if (pending_) {
        queued_ = std::make_pair(title, body);  // only the latest matters
        return;
    }
    send(title, body);
}

void DesktopNotifier::send(const std::string& title, const std::string& body) {
    if (!ServiceThere()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, "/org/freedesktop/Notifications", kService, "Notify");
    call << QStringLiteral("KestVPN") << id_ << QStringLiteral("network-vpn") << QString::fromStdString(title)
         << QString::fromStdString(body) << QStringList() << QVariantMap() << int32_t{-1};
    pending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint32_t> reply = *w;
        if (reply.isValid()) id_ = reply.value();
        w->deleteLater();
        pending_ = false;
        if (queued_) {
            auto next = std::move(*queued_);
            queued_.reset();
            send(next.first, next.second);
        }
    });
}

}  // namespace kest::platform
