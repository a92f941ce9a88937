// SPDX-License-Identifier: Apache-2.0
#include "platform/session/SleepWatcher.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

#include "platform/Log.h"

namespace kest::platform {

namespace {
constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
}  // namespace

SleepWatcher::SleepWatcher(std::function<void(bool)> onSleep, QObject* parent)
    : QObject(parent), onSleep_(std::move(onSleep)) {
    bound_.setSingleShot(true);
    connect(&bound_, &QTimer::timeout, this, [this] {
        if (inhibitor_) Log("sleep: the session did not end within the bound; letting the sleep go on");
        releaseInhibitor();
    });
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    available_ = bus.connect(kService, kPath, kManager, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
    if (available_) takeInhibitor();
}

SleepWatcher::~SleepWatcher() { releaseInhibitor(); }

void SleepWatcher::takeInhibitor() {
    if (inhibitor_) return;
    QDBusInterface manager(kService, kPath, kManager, QDBusConnection::systemBus());
    QDBusReply<QDBusUnixFileDescriptor> reply =
        manager.call("Inhibit", QStringLiteral("sleep"), QStringLiteral("KestVPN"),
                     QStringLiteral("Ending the VPN session cleanly"), QStringLiteral("delay"));
    if (!reply.isValid()) {
        Log("sleep: no delay inhibitor: %s", reply.error().message().toUtf8().constData());
        return;
    }
    inhibitor_ = reply.value();
}

void SleepWatcher::releaseInhibitor() {
    bound_.stop();
    // The last copy of the descriptor closes here, which is what logind waits for.
    inhibitor_.reset();
}

void SleepWatcher::sessionEndedForSleep() {
    if (sleepAnnounced_) releaseInhibitor();
}

void SleepWatcher::prepareForSleep(bool sleeping) {
    sleepAnnounced_ = sleeping;
    if (sleeping) {
        bound_.start(kDelayBound);
        if (onSleep_) onSleep_(true);
        return;
    }
    takeInhibitor();
    if (onSleep_) onSleep_(false);
}

}  // namespace kest::platform
