// SPDX-License-Identifier: Apache-2.0
#include "app/AppDelegate.h"

#include "app/ReconnectController.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstring>
#include <utility>

#include "platform/Log.h"
#include "app/ProductAboutViewController.h"
#include "app/ShellRules.h"
#include "app/StatusFeed.h"
#include "app/TrayState.h"
#include "app/UpdateReport.h"
#include "app/UpdateSettingsWindowController.h"
#include "common/FillPlaceholders.h"
#include "config/store/SettingsStore.h"
#include "config/window/ConnectionSettingsWindowController.h"
#include "service/control/ShareMemSetup.h"
#include "service/control/SvclientControl.h"
#include "gateway/KestVPNLib.h"
#include "login/StartUp.h"
#include "platform/Alerts.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/KeyedText.h"
#include "platform/Defaults.h"
#include "platform/Localization.h"
#include "platform/UpdateSignature.h"
#include "platform/Updater.h"
#include "login/status/StatusFormat.h"
#include "login/status/StatusReader.h"
#include "tandem/ShareMemoryAccessors.h"

namespace kest::app {
namespace {

// A tray icon in every size a panel may ask for, so none is scaled from
// another; the SVG serves the sizes between where an SVG engine exists.
QIcon TrayIcon(const std::string& name) {
    const platform::Bundle& bundle = platform::Bundle::main();
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        std::string path = bundle.pathForResource(name + "-" + std::to_string(size), "png");
        if (!path.empty()) icon.addFile(QString::fromStdString(path), QSize(size, size));
    }
    return icon;
}

QAction* NewAction(QMenu* menu, const char* name) {
    auto* action = new QAction(menu);
    action->setObjectName(name);
    menu->addAction(action);
    return action;
}

}  // namespace

ShellServices ShellServices::Application(KestVPNLib& lib) {
    ShellServices s;
    s.initShareMem = [] { return service::InitShareMemUntilReady(); };
    s.findShareMemObstacle = [] { return service::FindShareMemObstacle(); };
    s.releaseShareMem = [] { ::ReleaseShareMem(); };
    s.adoptSession = [&lib] { return login::AdoptSessionInSharedMemory(lib); };
    // One reader for the tray, the shell and the status window: none of them
    // waits more than a moment on the record's lock, and while a hung tunnel
    // service holds it they all go on with the last work status seen.
    // The reads run on the gateway queue (StatusFeed): the tray answers
    // with the latest work status read and asks for a fresh one.
    auto reader = std::make_shared<login::StatusReader>();
    auto feed = std::make_shared<StatusFeed>(reader);
    s.readWorkStatus = [feed] {
        feed->request();
        return feed->latest().nWorkStatus;
    };
    s.snapshots = [feed] {
        feed->request();
        return feed->latest();
    };
    s.snapshotRequests = [feed](std::function<void(const login::StatusSnapshot&)> answer) {
        feed->request(std::move(answer));
    };
    s.session = VPNStatusWindowController::SharedMemorySession();
    // exit, not quit: quit asks every window to close first, and ours hide
    // instead of closing, which would cancel it.
    s.terminate = [] { QCoreApplication::exit(0); };
    s.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    s.makeUpdater = [] {
        const platform::Bundle& bundle = platform::Bundle::main();
        platform::UpdaterOptions options;
        options.feedURL = bundle.infoString(platform::kSUFeedURL);
        options.appVersion = bundle.shortVersion();
        options.publicEDKey = bundle.infoString(platform::kSUPublicEDKey);
        options.trustAnchorFile = [] { return config::SettingsStore::shared().trustAnchorFile(); };
        return std::make_unique<platform::Updater>(platform::Defaults::standard(), std::move(options));
    };
    return s;
}

AppDelegate::AppDelegate(KestVPNLib& lib, ShellServices services, QObject* parent)
    : QObject(parent), lib_(lib), services_(std::move(services)) {}

AppDelegate::~AppDelegate() {
    for (auto token : observers_) platform::NotificationCenter::shared().removeObserver(token);
    delete updaterWndController_.data();
    delete statusWindow_.data();
    delete profileEditor_.data();
    delete menu_;
}

LoginWindowPort* AppDelegate::loginWindow() {
    if (!login_ && services_.makeLoginWindow) {
        login_ = services_.makeLoginWindow();
        if (login_) {
            login_->onClosedByUser = [this] { loginWindowClosedByUser(); };
            login_->onAttemptChanged = [this](bool busy, const LoginWindowPort::Attempt& attempt) {
                attemptBusy_ = busy;
                if (busy) attempt_ = attempt;
                refreshTrayState();
            };
            // Exit is the tray's Quit: no question, with or without a tray.
            login_->onExitRequested = [this] { exit(); };
        }
    }
    return login_.get();
}

void AppDelegate::applicationDidFinishLaunching() {
    platform::Log("applicationDidFinishLaunching");
    InitStatusItem();
    if (services_.reconnect) {
        reconnect_ = std::make_unique<ReconnectController>(lib_);
        connect(reconnect_.get(), &ReconnectController::reconnectStateChanged, this,
                [this](const login::ReconnectStatus& status) { followReconnect(status); });
    }

    // A session a detached command-line connect left behind is taken over and
    // shown; only without one is the shared memory set up afresh (which would
    // wipe it).
    std::optional<std::string> adopted = services_.adoptSession ? services_.adoptSession() : std::nullopt;
    if (adopted) {
        platform::Log("taking over the session found in the shared memory");
    } else {
        int32_t ret = services_.initShareMem ? services_.initShareMem() : 0;
        // Start-up goes on (the windows stay usable), but the user learns at
        // once why no session can start: a login would only be undone.
        std::optional<service::ShareMemObstacle> obstacle;
        if (services_.findShareMemObstacle) obstacle = services_.findShareMemObstacle();
        if (obstacle)
            platform::CurrentAlerts().information(login::ShareMemObstacleText(*obstacle), "");
        else if (ret != 0)
            platform::CurrentAlerts().information(
                common::FillPlaceholders(platform::L("ShareMem_SetupFailed"), {std::to_string(ret)}), "");
    }

    observeNotifications();
    platform::Log("Registered with notification center");

    if (adopted) {
        openVPNStatusWindow(std::any(*adopted));
    } else if (LoginWindowPort* login = loginWindow()) {
        login->showWithFixedFrame();
    }
    validateMenuItems();
    // Automatic update checks run on the updater's own schedule.
    if (platform::Updater* updater = getUpdaterInstance()) updater->start();
}

void AppDelegate::InitStatusItem() {
    menu_ = new QMenu;
    menu_->setObjectName("statusMenu");
    // The state in words, first; it is information, not an action.
    trayStatusLine_ = NewAction(menu_, "actStatusLine");
    trayStatusLine_->setEnabled(false);
    menu_->addSeparator();
    QAction* connect = platform::Keyed("LoginWnd_BtnLogin", NewAction(menu_, "actConnect"));
    connect->setData(kConnectTag);
    QAction* status = platform::Keyed("Menu_Status", NewAction(menu_, "actStatus"));
    status->setData(kStatusTag);
    trayDisconnect_ = platform::Keyed("LoginWnd_BtnDisconnect", NewAction(menu_, "actDisconnect"));
    trayDisconnect_->setVisible(false);
    menu_->addSeparator();
    QAction* about = platform::Keyed("About", NewAction(menu_, "m_miAbout"));
    QAction* update = platform::Keyed("Update_Now", NewAction(menu_, "m_miCheckForUpdate"));
    QAction* preference = platform::Keyed("Preferences", NewAction(menu_, "m_miPreference"));
    menu_->addSeparator();
    QAction* quit = platform::Keyed("Quit_KestVPN", NewAction(menu_, "actExit"));

    QObject::connect(connect, &QAction::triggered, this, &AppDelegate::openLoginWindow);
    QObject::connect(status, &QAction::triggered, this, &AppDelegate::showStatusWindow);
    QObject::connect(trayDisconnect_, &QAction::triggered, this, &AppDelegate::disconnectFromTray);
    QObject::connect(about, &QAction::triggered, this, &AppDelegate::PAOnClick);
    QObject::connect(update, &QAction::triggered, this, &AppDelegate::CheckForUpdates);
    QObject::connect(preference, &QAction::triggered, this, &AppDelegate::OnClickPreference);
    QObject::connect(quit, &QAction::triggered, this, &AppDelegate::exit);
    // A tray menu served over D-Bus may never announce that it opens, so the
    // states are also set on every status refresh.
    QObject::connect(menu_, &QMenu::aboutToShow, this, &AppDelegate::validateMenuItems);

    tray_ = new QSystemTrayIcon(this);
    tray_->setObjectName("statusItem");
    tray_->setContextMenu(menu_);
    applyTrayLook();
    QObject::connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            applicationShouldHandleReopen();
    });
    showTrayWhenAvailable();
}

void AppDelegate::showTrayWhenAvailable() {
    if (!services_.trayAvailable || services_.trayAvailable()) {
        tray_->show();
        if (trayRetry_) trayRetry_->stop();
        return;
    }
    // The tray host may start after us (session start-up): look again.
    if (!trayRetry_) {
        trayRetry_ = new QTimer(this);
        trayRetry_->setInterval(2000);
        QObject::connect(trayRetry_, &QTimer::timeout, this, &AppDelegate::showTrayWhenAvailable);
        trayRetry_->start();
    }
}

platform::NotificationCenter::Handler AppDelegate::onMain(std::function<void(AppDelegate&, const std::any&)> handler) {
    QPointer<AppDelegate> self(this);
    return [self, handler](const std::any& object) {
        if (platform::dispatch::isMainThread()) {
            if (self) handler(*self, object);
            return;
        }
        platform::dispatch::mainAsync([self, handler, object] {
            if (self) handler(*self, object);
        });
    };
}

void AppDelegate::observeNotifications() {
    auto& center = platform::NotificationCenter::shared();
    observers_.push_back(center.addObserver(
        kShowStatusWindow, onMain([](AppDelegate& d, const std::any& object) { d.openVPNStatusWindow(object); })));
    observers_.push_back(
        center.addObserver(kShowLoginWindow, onMain([](AppDelegate& d, const std::any&) { d.openLogWindow(); })));
    observers_.push_back(center.addObserver(
        kShowConnWindow, onMain([](AppDelegate& d, const std::any& object) { d.openConnSettingsWindow(object); })));
    observers_.push_back(
        center.addObserver(kShowAboutWindow, onMain([](AppDelegate& d, const std::any&) { d.openAboutWindow(); })));
}

uint32_t AppDelegate::getConnectionState() const {
    return services_.readWorkStatus ? services_.readWorkStatus() : 0u;
}

void AppDelegate::setTrayState(TrayState state, const std::string& profile, const std::string& gateway) {
    trayState_ = state;
    trayProfile_ = profile;
    trayGateway_ = gateway;
    applyTrayLook();
}

void AppDelegate::followReconnect(const login::ReconnectStatus& status) {
    const bool restoring = status.phase == login::ReconnectPhase::Waiting ||
                           status.phase == login::ReconnectPhase::Attempting ||
                           status.phase == login::ReconnectPhase::Asleep;
    if (restoring) {
        if (trayState_ != TrayState::Reconnecting) setTrayState(TrayState::Reconnecting, trayProfile_, trayGateway_);
        return;
    }
    if (trayState_ != TrayState::Reconnecting) return;
    trayState_ = TrayState::Disconnected;  // no longer held: the next refresh decides
    refreshTrayState();
    applyTrayLook();
}

void AppDelegate::refreshTrayState() {
    // A restore under way is ended by whoever started it.
    if (trayState_ == TrayState::Reconnecting) return;
    const uint32_t workStatus = getConnectionState();
    const bool attempt = attemptBusy_ || (login_ && login_->attemptRunning());
    TrayState state = TrayStateFor(workStatus, attempt);
    std::string profile = attempt_.profile;
    std::string gateway = attempt_.gateway;
    if (workStatus > 1u && statusWindow_) {
        // The session's own gateway, as the status window has it.
        login::GatewayOfSession session = login::SplitStatusMessage(statusWindow_->statusMessage());
        if (!session.address.empty())
            gateway = session.port != 0 ? session.address + ":" + std::to_string(session.port) : session.address;
    }
    if (state == trayState_ && profile == trayProfile_ && gateway == trayGateway_) return;
    setTrayState(state, profile, gateway);
}

void AppDelegate::applyTrayLook() {
    TrayLook look = TrayLookFor(trayState_, trayProfile_, trayGateway_);
    if (tray_) {
        tray_->setIcon(TrayIcon(look.iconName));
        tray_->setProperty("iconName", QString::fromStdString(look.iconName));
        tray_->setToolTip(QString::fromStdString(look.toolTip));
    }
    if (trayStatusLine_) trayStatusLine_->setText(QString::fromStdString(look.statusLine));
    if (trayDisconnect_) trayDisconnect_->setVisible(look.disconnectShown);
}

void AppDelegate::disconnectFromTray() {
    // The status window's own Disconnect: the same question and the same
    // steps, with the window in front so the user sees what happens.
    if (!statusWindow_) return;
    statusWindow_->showWithFixedFrame();
    statusWindow_->ExitClicked();
}

void AppDelegate::validateMenuItems() {
    if (!menu_) return;
    refreshTrayState();
    MenuStates states = MenuStatesFor(getConnectionState());
    if (reconnectShown()) states = MenuStates{.connectEnabled = false, .statusEnabled = true};
    for (QAction* action : menu_->actions()) {
        bool ok = false;
        int tag = action->data().toInt(&ok);
        if (action == trayStatusLine_) {
            continue;  // words, never an action
        } else if (!ok) {
            action->setEnabled(true);
        } else if (tag == kConnectTag) {
            action->setEnabled(states.connectEnabled);
        } else if (tag == kStatusTag) {
            action->setEnabled(states.statusEnabled);
        }
    }
}

void AppDelegate::openLoginWindow() {
    if (!login::IsConnectedStatus(getConnectionState())) {
        if (LoginWindowPort* login = loginWindow()) login->showWithFixedFrame();
        return;
    }
    // Information, not a failure: the session exists, and its window comes up.
    platform::CurrentAlerts().run(platform::AlertRequest{.message = platform::L("Status_vpn_already_logon"),
                                                         .buttons = {platform::L("OK")},
                                                         .modal = false,
                                                         .kind = platform::AlertKind::Information});
    if (statusWindow_) statusWindow_->showWithFixedFrame();
}

bool AppDelegate::reconnectShown() const {
    // A reconnect under way keeps its status window, which says how it goes.
    return trayState_ == TrayState::Reconnecting && statusWindow_;
}

void AppDelegate::showStatusWindow() {
    if ((login::IsConnectedStatus(getConnectionState()) || reconnectShown()) && statusWindow_) {
        statusWindow_->showWithFixedFrame();
        return;
    }
    platform::CurrentAlerts().run(platform::AlertRequest{.message = platform::L("Status_vpn_noconnection"),
                                                         .buttons = {platform::L("OK")},
                                                         .modal = false,
                                                         .kind = platform::AlertKind::Information});
    if (LoginWindowPort* login = loginWindow()) login->showWithFixedFrame();
}

void AppDelegate::applicationShouldHandleReopen() {
    int32_t state = static_cast<int32_t>(getConnectionState());
    ReopenTargets targets = ReopenTargetsFor(state, IsStatusWndShow(), config::IsConnSettingWndShow(), IsAboutWndShow());
    if (targets.statusWindow && statusWindow_) {
        statusWindow_->showWithFixedFrame();
    } else if (LoginWindowPort* login = loginWindow()) {
        login->showWithFixedFrame();
    }
    if (targets.profileEditor && profileEditor_) {
        profileEditor_->raise();
        profileEditor_->activateWindow();
    }
    if (targets.aboutWindow && aboutWindow_) aboutWindow_->showWithFixedFrame();
}

void AppDelegate::openVPNStatusWindow(const std::any& object) {
    // A new window for every notification; the one it replaces stops at once.
    if (statusWindow_) {
        statusWindow_->stop();
        statusWindow_->hide();
        statusWindow_->deleteLater();
    }
    if (services_.snapshotRequests)
        statusWindow_ = new VPNStatusWindowController(lib_, services_.snapshotRequests, services_.session);
    else
        statusWindow_ = new VPNStatusWindowController(lib_, services_.snapshots, services_.session);
    if (const std::string* message = std::any_cast<std::string>(&object)) statusWindow_->setStatusMessage(*message);
    // The header names the connection of the attempt that made the session
    // (nothing of a session taken over from elsewhere but its gateway).
    if (attempt_.profile.empty() || !std::any_cast<std::string>(&object))
        statusWindow_->setConnectionNames("", "");
    else
        statusWindow_->setConnectionNames(attempt_.profile, attempt_.user);
    QObject::connect(statusWindow_, &VPNStatusWindowController::refreshed, this, &AppDelegate::validateMenuItems);
    statusWindow_->setHidesOnClose([this] { return tray_ && tray_->isVisible(); });
    if (reconnect_) reconnect_->watch(statusWindow_, statusWindow_->statusMessage());
    statusWindow_->showWithFixedFrame();
    validateMenuItems();
}

void AppDelegate::openLogWindow() {
    if (LoginWindowPort* login = loginWindow()) login->showWithFixedFrame();
    validateMenuItems();
}

void AppDelegate::openConnSettingsWindow(const std::any& object) {
    // A new editor for every opening: with a name it changes that profile.
    std::optional<std::string> name;
    if (const std::string* text = std::any_cast<std::string>(&object)) name = *text;
    auto* editor = new config::ConnectionSettingsWindowController(config::SettingsStore::shared(), name);
    profileEditor_ = editor;
    editor->showWithFixedFrame();
}

void AppDelegate::openAboutWindow() {
    if (!aboutWindow_) {
        KestVPNLib* lib = &lib_;
        aboutWindow_ = std::make_unique<ProductAboutViewController>([lib] { return lib->getSCode(); });
    }
    aboutWindow_->showWithFixedFrame();
}

void AppDelegate::PAOnClick() { platform::NotificationCenter::shared().post(kShowAboutWindow, std::any(this)); }

platform::Updater* AppDelegate::getUpdaterInstance() {
    std::lock_guard<std::mutex> lock(updaterLock_);
    if (!m_upUpdateInstance && services_.makeUpdater) {
        m_upUpdateInstance = services_.makeUpdater();
        if (m_upUpdateInstance)
            QObject::connect(m_upUpdateInstance.get(), &platform::Updater::checkFinished, this,
                             &AppDelegate::updateCheckFinished);
    }
    return m_upUpdateInstance.get();
}

void AppDelegate::CheckForUpdates() {
    platform::Log("检查更新");
    if (platform::Updater* updater = getUpdaterInstance()) {
        updater->checkForUpdates();
        return;
    }
    platform::UpdateCheckResult none;
    none.failureKey = platform::kUpdateFailedFeedURL;
    ShowUpdateCheckResult(none, platform::Bundle::main().shortVersion());
}

void AppDelegate::updateCheckFinished(const platform::UpdateCheckResult& result, bool userInitiated) {
    // A scheduled check speaks up only when it found a newer version.
    if (!userInitiated && result.outcome != platform::UpdateCheckResult::Outcome::UpdateAvailable) return;
    ShowUpdateCheckResult(result, platform::Bundle::main().shortVersion());
}

void AppDelegate::OnClickPreference() {
    platform::Updater* updater = getUpdaterInstance();
    if (updater == nullptr) return;
    // A new window for every click; it reads every value back.
    if (updaterWndController_) {
        updaterWndController_->hide();
        updaterWndController_->deleteLater();
    }
    updaterWndController_ = new UpdateSettingsWindowController(*updater, updater->defaults());
    updaterWndController_->showWithFixedFrame();
}

void AppDelegate::loginWindowClosedByUser() {
    // With a tray the application lives on there. Without one, closing the
    // login window while not connected would leave nothing to reach: ask.
    if (exiting_ || quitting_) return;
    if (tray_ && tray_->isVisible()) return;
    if (login::IsConnectedStatus(getConnectionState())) return;
    platform::AlertRequest request;
    request.message = platform::L("Quit_NoTray_Question");
    request.informative = platform::L("Quit_NoTray_Info");
    request.buttons = {platform::L("Quit_KestVPN"), platform::L("Cancel")};
    if (platform::CurrentAlerts().run(request).button == 0) exit();
}

bool AppDelegate::logOutConnectedSessionThenTerminate() {
    // A connected session is logged out at the gateway first, as Disconnect
    // does, but the wait is bounded and the event loop runs on: a silent
    // gateway must not freeze the application nor keep it (or the desktop
    // session's end) waiting.
    if (login_ && login_->attemptRunning()) login_->cancelAttempt();
    if (reconnect_) reconnect_->userDisconnected();
    if (!login::IsConnectedStatus(getConnectionState()) || !statusWindow_) return false;
    login::GatewayOfSession gateway = login::SplitStatusMessage(statusWindow_->statusMessage());
    statusWindow_->stop();
    statusWindow_->showWaiting("StatusWnd_Quitting");
    Stop_Svclient();
    QPointer<AppDelegate> self(this);
    KestVPNLib* lib = &lib_;
    // The logout waits its turn behind a gateway operation under way.
    platform::dispatch::gatewayAsync([lib, gateway, self] {
        lib->LogOutVPN(gateway.address, gateway.port);
        platform::dispatch::mainAsync([self] {
            if (self) self->terminateOnce();
        });
    });
    QTimer::singleShot(services_.quitLogoutLimit, this, [this] {
        if (terminateCalled_) return;
        platform::Log("quit: the gateway did not answer the logout in time");
        terminateOnce();
    });
    return true;
}

void AppDelegate::terminateOnce() {
    if (terminateCalled_) return;
    terminateCalled_ = true;
    if (services_.terminate) services_.terminate();
}

void AppDelegate::exit() {
    if (quitting_) return;
    quitting_ = true;
    platform::Log("exit menu item clicked");
    // Connected: the stop command and the logout now, the stop command again at termination, as
    // Disconnect does. Otherwise the stop command now and at termination.
    if (logOutConnectedSessionThenTerminate()) return;
    Stop_Svclient();
    terminateOnce();
}

void AppDelegate::quitOnSignal(int signalNumber) {
    platform::Log("quit on signal %d", signalNumber);
    exiting_ = true;
    exit();
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    Stop_Svclient();
    platform::Log("Unegistered with notification center");
    for (auto token : observers_) platform::NotificationCenter::shared().removeObserver(token);
    observers_.clear();
    if (statusWindow_) statusWindow_->stop();
    if (services_.releaseShareMem) services_.releaseShareMem();
}

}  // namespace kest::app
