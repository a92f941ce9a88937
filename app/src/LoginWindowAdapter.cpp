#include "app/LoginWindowAdapter.h"

#include "login/window/LoginWindowController.h"

namespace kest::app {

LoginWindowAdapter::LoginWindowAdapter(KestVPNLib& lib, config::SettingsStore& store)
    : window_(std::make_unique<login::LoginWindowController>(lib, store)) {
    QObject::connect(window_.get(), &login::LoginWindowController::closedByUser, [this] {
        if (onClosedByUser) onClosedByUser();
    });
}

LoginWindowAdapter::~LoginWindowAdapter() = default;

void LoginWindowAdapter::showWithFixedFrame() { window_->showWithFixedFrame(); }
void LoginWindowAdapter::hideWindow() { window_->hide(); }
bool LoginWindowAdapter::isWindowVisible() const { return window_->isVisible(); }
bool LoginWindowAdapter::attemptRunning() const { return window_->attemptRunning(); }
void LoginWindowAdapter::cancelAttempt() { window_->cancelAttempt(); }

}  // namespace kest::app
