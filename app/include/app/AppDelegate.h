// SPDX-License-Identifier: Apache-2.0
// The application shell: the tray item and its menu, the shared memory around
// the run, the routing of the window notifications, the reopen rule and the
// one shut-down path that Quit, the end signals and the end of the desktop
// session all take.
//
// What reaches outside (shared-memory set-up and release, the work-status
// read, the status window's sources, the login window, leaving the event loop)
// comes in through ShellServices, so the shell is tested without the fixed
// /tmp paths and with a fake login window.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/LoginWindowPort.h"
#include "app/TrayState.h"
#include "app/UpdateSettingsWindowController.h"
#include "app/VPNStatusWindowController.h"
#include "platform/AppNotifications.h"
#include "platform/NotificationCenter.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
#include "service/control/ShareMemSetup.h"

class QTimer;
class KestVPNLib;

namespace kest::platform {
class Updater;
struct UpdateCheckResult;
}  // namespace kest::platform

namespace kest::app {
class ReconnectController;
}

namespace kest::app {

class ProductAboutViewController;

using platform::kShowAboutWindow;
using platform::kShowConnWindow;
using platform::kShowLoginWindow;
using platform::kShowStatusWindow;

struct ShellServices {
    // Shared-memory start-up (up to ten attempts) and release.
    std::function<int32_t()> initShareMem;
    // A file of another user (or a link) at the shared memory's key or lock
    // path, which keeps any session from being handed to the tunnel service.
    std::function<std::optional<service::ShareMemObstacle>()> findShareMemObstacle;
    std::function<void()> releaseShareMem;
    // A live session another process left in the shared memory: taken over
    // (status message) instead of wiped; nothing when there is none.
    std::function<std::optional<std::string>()> adoptSession;
    // The work status; 0 when it cannot be read.
    std::function<uint32_t()> readWorkStatus;
    VPNStatusWindowController::SnapshotSource snapshots;
    // When set, the status window asks here instead of snapshots (the
    // application's reads run on the gateway queue).
    VPNStatusWindowController::SnapshotRequest snapshotRequests;
    VPNStatusWindowController::SessionSource session;
    // Made on first use, kept for the run.
    std::function<std::unique_ptr<LoginWindowPort>()> makeLoginWindow;
    // Leaves the event loop (which then runs applicationWillTerminate).
    std::function<void()> terminate;
    std::function<bool()> trayAvailable;
    // The updater, made on first use (the application's: the defaults, the
    // feed of the bundle's Info.plist, the trust anchor of the settings).
    std::function<std::unique_ptr<platform::Updater>()> makeUpdater;
    // Reconnect after drops, sleep and network changes, with notifications
    // (the application turns it on; tests that do not look at it leave it off).
    bool reconnect = false;
    // How long Quit waits for the gateway logout of a connected session; the
    // event loop runs meanwhile and the status window says what it waits for.
    std::chrono::milliseconds quitLogoutLimit{std::chrono::seconds(5)};

    // The application's: the real shared memory, QSystemTrayIcon, qApp->quit.
    // makeLoginWindow is left for main to fill.
    static ShellServices Application(KestVPNLib& lib);
};

class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(KestVPNLib& lib, ShellServices services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Start: tray item and menu, the live-session check or the shared-memory
    // start-up, the four observers, then the login window (or the status of
    // the session found).
    void applicationDidFinishLaunching();
    // Once, from aboutToQuit: the stop command, observers removed, shared memory released.
    void applicationWillTerminate();
    // A click on the tray icon or a second launch.
    void applicationShouldHandleReopen();

    // Menu actions.
    void openLoginWindow();
    void showStatusWindow();
    void PAOnClick();
    void CheckForUpdates();
    void OnClickPreference();
    // Quit: a connected session is logged out first (bounded), then the
    // stop command, then the event loop ends.
    void exit();
    // SIGTERM, SIGINT, SIGHUP: the same steps as Quit.
    void quitOnSignal(int signalNumber);
    // The desktop session is ending: no question, no hiding to the tray.
    void setExiting() { exiting_ = true; }

    // Enabled states of Connect and Status from the work status now, and the
    // tray's state with them.
    void validateMenuItems();
    // The tray's icon, tool tip, status line and Disconnect entry for a
    // state, its connection and gateway. Reconnecting stays until another
    // state is set (whoever restores a session sets it and ends it); the
    // others follow the work status and the login attempts from then on.
    void setTrayState(TrayState state, const std::string& profile, const std::string& gateway);
    TrayState trayState() const { return trayState_; }
    // The tray follows the reconnect: Reconnecting while it waits, tries or
    // sleeps; when it ends (the session back, given up, the user needed)
    // the work status and the login window decide again.
    void followReconnect(const login::ReconnectStatus& status);
    uint32_t getConnectionState() const;

    QMenu* statusMenu() const { return menu_; }
    QSystemTrayIcon* statusItem() const { return tray_; }
    VPNStatusWindowController* statusWindow() const { return statusWindow_; }
    // The reconnect (nullptr when off); its reconnectStateChanged is for the tray.
    ReconnectController* reconnectController() const { return reconnect_.get(); }
    ProductAboutViewController* aboutWindow() const { return aboutWindow_.get(); }
    // The profile editor opened last, while it is open.
    QWidget* profileEditor() const { return profileEditor_; }
    LoginWindowPort* loginWindow();
    // The one updater of the run (nullptr without makeUpdater).
    platform::Updater* getUpdaterInstance();
    UpdateSettingsWindowController* updateSettingsWindow() const { return updaterWndController_; }
    bool terminated() const { return terminated_; }

private:
    void InitStatusItem();
    // The tray state the work status and the login window give now.
    void refreshTrayState();
    bool reconnectShown() const;
    void applyTrayLook();
    void disconnectFromTray();
    void showTrayWhenAvailable();
    void observeNotifications();
    void openVPNStatusWindow(const std::any& object);
    void openLogWindow();
    void openConnSettingsWindow(const std::any& object);
    void openAboutWindow();
    void loginWindowClosedByUser();
    void updateCheckFinished(const platform::UpdateCheckResult& result, bool userInitiated);
    // Stops a connected session and queues its logout; then runs terminate
    // once the logout is done or quitLogoutLimit has passed. Answers false
    // (and does nothing) when no session is connected.
    bool logOutConnectedSessionThenTerminate();
    void terminateOnce();
    // Runs handler on the main thread (notifications may be posted elsewhere).
    platform::NotificationCenter::Handler onMain(std::function<void(AppDelegate&, const std::any&)> handler);

    KestVPNLib& lib_;
    ShellServices services_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    QTimer* trayRetry_ = nullptr;
    std::unique_ptr<LoginWindowPort> login_;
    QPointer<VPNStatusWindowController> statusWindow_;
    std::unique_ptr<ProductAboutViewController> aboutWindow_;
    std::unique_ptr<ReconnectController> reconnect_;
    QPointer<QWidget> profileEditor_;
    std::mutex updaterLock_;
    std::unique_ptr<platform::Updater> m_upUpdateInstance;
    QPointer<UpdateSettingsWindowController> updaterWndController_;
    std::vector<platform::NotificationCenter::Token> observers_;
    bool exiting_ = false;
    bool terminated_ = false;
    bool quitting_ = false;
    bool terminateCalled_ = false;
    TrayState trayState_ = TrayState::Disconnected;
    std::string trayProfile_;
    std::string trayGateway_;
    // The attempt under way or last connected.
    LoginWindowPort::Attempt attempt_;
    bool attemptBusy_ = false;
    QAction* trayStatusLine_ = nullptr;
    QAction* trayDisconnect_ = nullptr;
};

}  // namespace kest::app
