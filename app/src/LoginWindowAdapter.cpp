// SPDX-License-Identifier: Apache-2.0
#include "app/LoginWindowAdapter.h"

#include "account/window/NewPasswordWindowController.h"
#include "login/Disconnect.h"
#include "login/window/LoginWindowController.h"

namespace kest::app {

LoginWindowAdapter::LoginWindowAdapter(KestVPNLib& lib, kest::gateway::Client& gateway, config::SettingsStore& store)
    : LoginWindowAdapter(lib, std::make_unique<login::LoginWindowController>(gateway, store)) {
    // As the facade-taking window does: the control datagrams carry the
    // facade's protocol from the window's creation on.
    login::UseZentVersionOf(lib);
}

LoginWindowAdapter::LoginWindowAdapter(KestVPNLib& lib, config::SettingsStore& store)
    : LoginWindowAdapter(lib, std::make_unique<login::LoginWindowController>(lib, store)) {}

LoginWindowAdapter::LoginWindowAdapter(KestVPNLib& lib, std::unique_ptr<login::LoginWindowController> window)
    : window_(std::move(window)) {
    QObject::connect(window_.get(), &login::LoginWindowController::closedByUser, [this] {
        if (onClosedByUser) onClosedByUser();
    });
    QObject::connect(window_.get(), &login::LoginWindowController::attemptChanged,
                     [this](bool busy, const QString& profile, const QString& gateway, const QString& user) {
                         if (onAttemptChanged)
                             onAttemptChanged(busy, {profile.toStdString(), gateway.toStdString(), user.toStdString()});
                     });
    window_->setExitHandler([this] {
        if (onExitRequested) onExitRequested();
    });
    // The gateway demands a new password: the password-only form for the
    // attempt's gateway and user.
    window_->setPasswordChangeOpener([&lib](const login::PasswordChangeRequest& request) {
        account::OpenNewPasswordWindow(lib, request.zentaddr, request.zentport, request.username, request.hide,
                                       request.reason);
    });
    // A change made from either window: the form and the remembered password
    // follow, so the next Connect does not send the old one.
    account::SetPasswordChangedHandler(
        [window = window_.get()](const std::string& newPassword) { window->passwordChanged(newPassword); });
}

LoginWindowAdapter::~LoginWindowAdapter() { account::SetPasswordChangedHandler(nullptr); }

void LoginWindowAdapter::showWithFixedFrame() { window_->showWithFixedFrame(); }
void LoginWindowAdapter::hideWindow() { window_->hide(); }
bool LoginWindowAdapter::isWindowVisible() const { return window_->isVisible(); }
bool LoginWindowAdapter::attemptRunning() const { return window_->attemptRunning(); }
void LoginWindowAdapter::cancelAttempt() { window_->cancelAttempt(); }

}  // namespace kest::app
