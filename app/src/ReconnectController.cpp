// SPDX-License-Identifier: Apache-2.0
#include "app/ReconnectController.h"

#include <any>

#include "app/AppDelegate.h"
#include "app/VPNStatusWindowController.h"
#include "config/store/ReconnectSetting.h"
#include "config/store/SettingsStore.h"
#include "login/Disconnect.h"
#include "login/Reconnector.h"
#include "login/ReconnectStateFile.h"
#include "login/ReconnectTexts.h"
#include "login/status/StatusFormat.h"
#include "platform/NotificationCenter.h"
#include "platform/session/DesktopNotifier.h"
#include "platform/session/NetworkReachability.h"
#include "platform/session/SleepWatcher.h"

namespace kest::app {

using namespace kest::login;

namespace {
ReconnectSettings SettingsNow() {
    const config::ReconnectSetting stored = config::ReadReconnectSetting(config::SettingsStore::shared());
    ReconnectSettings settings{.enabled = stored.automatically};
    if (stored.giveUpMinutes == config::kReconnectNeverGiveUp)
        settings.giveUpAfter.reset();
    else
        settings.giveUpAfter = std::chrono::minutes(stored.giveUpMinutes);
    return settings;
}

std::string GatewayText(const std::string& statusMessage) {
    GatewayOfSession gw = SplitStatusMessage(statusMessage);
    return gw.address + ":" + std::to_string(gw.port);
}
}  // namespace

ReconnectController::ReconnectController(KestVPNLib& lib, QObject* parent)
    : QObject(parent), notifier_(std::make_unique<platform::DesktopNotifier>()) {
    ReconnectFrontEnd frontEnd;
    frontEnd.notify = [this](const ReconnectNotice& notice) {
        const NoticeText text = ReconnectNoticeText(notice, gateway_);
        notifier_->show(text.title, text.body);
    };
    frontEnd.stopped = [this](const ReconnectStatus& status) { stopped(status); };
    frontEnd.statusChanged = [this](const ReconnectStatus& status) {
        PublishReconnectState(status, clock_.now());
        showState();
        emit reconnectStateChanged(status);
    };
    frontEnd.sleepReady = [this] {
        if (sleep_) sleep_->sessionEndedForSleep();
    };
    reconnector_ = std::make_unique<Reconnector>(lib, config::SettingsStore::shared(), clock_, SettingsNow(),
                                                 std::move(frontEnd));
    sleep_ = std::make_unique<platform::SleepWatcher>([this](bool sleeping) {
        if (!sleeping) {
            reconnector_->policy().setSettings(SettingsNow());
            reconnector_->policy().prepareForSleep(false);
            return;
        }
        if (window_) window_->stop();
        if (!reconnector_->prepareForSleep()) sleep_->sessionEndedForSleep();
    });
    network_ = std::make_unique<platform::NetworkReachability>(
        [this](bool online) { reconnector_->policy().networkChanged(online); },
        [this] { reconnector_->policy().routeChanged(); });
    countdown_.setInterval(1000);
    connect(&countdown_, &QTimer::timeout, this, &ReconnectController::showState);
}

ReconnectController::~ReconnectController() { PublishReconnectState(ReconnectStatus{}, clock_.now()); }

ReconnectStatus ReconnectController::status() const { return reconnector_->status(); }

void ReconnectController::watch(VPNStatusWindowController* window, const std::string& statusMessage) {
    window_ = window;
    gateway_ = GatewayText(statusMessage);
    window->setDropHandler([this](DropCause cause) { return tunnelDropped(cause); });
    window->setDisconnectHandler([this] { userDisconnected(); });
    // A session the reconnect itself delivered is already its own.
    if (reconnector_->status().phase == ReconnectPhase::Attempting) return;
    const std::string profile = config::SettingsStore::shared().lastConnectName().value_or("");
    reconnector_->sessionStarted(profile, statusMessage);
    notifier_->newConnection();
    const NoticeText text = ConnectedNoticeText(profile, gateway_);
    notifier_->show(text.title, text.body);
}

bool ReconnectController::tunnelDropped(DropCause cause) {
    reconnector_->policy().setSettings(SettingsNow());
    if (!reconnector_->policy().settings().enabled) return false;
    reconnector_->tunnelDropped(cause);
    return true;
}

void ReconnectController::userDisconnected() {
    countdown_.stop();
    reconnector_->policy().userDisconnected();
}

void ReconnectController::showState() {
    const ReconnectStatus s = reconnector_->status();
    const bool reconnecting = s.phase == ReconnectPhase::Waiting || s.phase == ReconnectPhase::Attempting;
    if (reconnecting && !countdown_.isActive()) countdown_.start();
    if (!reconnecting) countdown_.stop();
    if (!window_) return;
    if (!reconnecting) {
        window_->showReconnectState({}, {});
        return;
    }
    window_->showReconnectState(ReconnectStatusText(s, clock_.now()), LastDropText(s.lastDrop));
}

void ReconnectController::stopped(const ReconnectStatus&) {
    countdown_.stop();
    // Back to the login window, as after a drop without reconnecting; the
    // notification says what it needs.
    QPointer<VPNStatusWindowController> window = window_;
    login::ShowLoginWindow(std::any(window.data()), [window] {
        if (!window) return;
        window->hide();
        window->stop();
    });
}

}  // namespace kest::app
