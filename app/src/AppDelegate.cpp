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
#include <future>
#include <thread>
#include <utility>

#include "platform/Log.h"
#include "app/ProductAboutViewController.h"
#include "app/ShellRules.h"
#include "app/UpdateReport.h"
#include "app/UpdateSettingsWindowController.h"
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

QIcon BundleIcon(const char* name) {
    return QIcon(QString::fromStdString(platform::Bundle::main().pathForResource(name, "png")));
}

QAction* NewAction(QMenu* menu, const char* name) {
    auto* action = new QAction(menu);
    action->setObjectName(name);
    menu->addAction(action);
    return action;
}

// The texts' "%@" places, filled in order.
std::string FillIn(std::string text, std::initializer_list<std::string> values) {
    size_t from = 0;
    for (const std::string& value : values) {
        size_t at = text.find("%@", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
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
    auto reader = std::make_shared<login::StatusReader>();
    s.readWorkStatus = [reader] { return reader->read().nWorkStatus; };
    s.snapshots = VPNStatusWindowController::SharedMemorySnapshots(reader);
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
            // Exit is the tray's Quit: no question, with or without a tray.
            login_->onExitRequested = [this] { exit(); };
        }
    }
    return login_.get();
}

void AppDelegate::applicationDidFinishLaunching() {
    platform::Log("applicationDidFinishLaunching");
    InitStatusItem();
    if (services_.reconnect) reconnect_ = std::make_unique<ReconnectController>(lib_);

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
            platform::CurrentAlerts().information(FillIn(platform::L("ShareMem_SetupFailed"), {std::to_string(ret)}),
                                                  "");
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
    QAction* connect = platform::Keyed("LoginWnd_BtnLogin", NewAction(menu_, "actConnect"));
    connect->setData(kConnectTag);
    QAction* status = platform::Keyed("Menu_Status", NewAction(menu_, "actStatus"));
    status->setData(kStatusTag);
    menu_->addSeparator();
    QAction* about = platform::Keyed("About", NewAction(menu_, "m_miAbout"));
    QAction* update = platform::Keyed("Update_Now", NewAction(menu_, "m_miCheckForUpdate"));
    QAction* preference = platform::Keyed("Preferences", NewAction(menu_, "m_miPreference"));
    menu_->addSeparator();
    QAction* quit = platform::Keyed("Quit_KestVPN", NewAction(menu_, "actExit"));

    QObject::connect(connect, &QAction::triggered, this, &AppDelegate::openLoginWindow);
    QObject::connect(status, &QAction::triggered, this, &AppDelegate::showStatusWindow);
    QObject::connect(about, &QAction::triggered, this, &AppDelegate::PAOnClick);
    QObject::connect(update, &QAction::triggered, this, &AppDelegate::CheckForUpdates);
    QObject::connect(preference, &QAction::triggered, this, &AppDelegate::OnClickPreference);
    QObject::connect(quit, &QAction::triggered, this, &AppDelegate::exit);
    // A tray menu served over D-Bus may never announce that it opens, so the
    // states are also set on every status refresh.
    QObject::connect(menu_, &QMenu::aboutToShow, this, &AppDelegate::validateMenuItems);

    tray_ = new QSystemTrayIcon(this);
    tray_->setObjectName("statusItem");
    QIcon icon = BundleIcon("Status");
    icon.addFile(QString::fromStdString(platform::Bundle::main().pathForResource("StatusHighlighted", "png")),
                 QSize(), QIcon::Active);
    tray_->setIcon(icon);
    tray_->setToolTip(QString::fromStdString(platform::L("Welcome to Kest VPN")));
    tray_->setContextMenu(menu_);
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

void AppDelegate::validateMenuItems() {
    if (!menu_) return;
    MenuStates states = MenuStatesFor(getConnectionState());
    for (QAction* action : menu_->actions()) {
        bool ok = false;
        int tag = action->data().toInt(&ok);
        if (!ok) {
            action->setEnabled(true);
        } else if (tag == kConnectTag) {
            action->setEnabled(states.connectEnabled);
        } else if (tag == kStatusTag) {
            action->setEnabled(states.statusEnabled);
        }
    }
}

void AppDelegate::openLoginWindow() {
    if (getConnectionState() < 2u) {
        if (LoginWindowPort* login = loginWindow()) login->showWithFixedFrame();
        return;
    }
    platform::CurrentAlerts().run(platform::AlertRequest{platform::L("vpn_error_title"),
                                                         platform::L("Status_vpn_already_logon"),
                                                         {platform::L("OK")}, {}, false});
    if (statusWindow_) statusWindow_->showWithFixedFrame();
}

void AppDelegate::showStatusWindow() {
    if (getConnectionState() > 1u && statusWindow_) {
        statusWindow_->showWithFixedFrame();
        return;
    }
    platform::CurrentAlerts().run(platform::AlertRequest{platform::L("vpn_error_title"),
                                                         platform::L("Status_vpn_noconnection"),
                                                         {platform::L("OK")}, {}, false});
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
    statusWindow_ = new VPNStatusWindowController(lib_, services_.snapshots, services_.session);
    if (const std::string* message = std::any_cast<std::string>(&object)) statusWindow_->setStatusMessage(*message);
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
    if (getConnectionState() > 1u) return;
    platform::AlertRequest request;
    request.message = platform::L("Quit_NoTray_Question");
    request.informative = platform::L("Quit_NoTray_Info");
    request.buttons = {platform::L("Quit_KestVPN"), platform::L("Cancel")};
    if (platform::CurrentAlerts().run(request).button == 0) exit();
}

bool AppDelegate::logOutConnectedSession() {
    // A connected session is logged out at the gateway first, as Disconnect
    // does, but the wait is bounded: a silent gateway must not keep the
    // application (or the desktop session's end) waiting.
    if (login_ && login_->attemptRunning()) login_->cancelAttempt();
    if (reconnect_) reconnect_->userDisconnected();
    if (getConnectionState() < 2u || !statusWindow_) return false;
    login::GatewayOfSession gateway = login::SplitStatusMessage(statusWindow_->statusMessage());
    statusWindow_->stop();
    Stop_Svclient();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    KestVPNLib* lib = &lib_;
    std::thread([lib, gateway, done] {
        lib->LogOutVPN(gateway.address, gateway.port);
        done->set_value();
    }).detach();
    if (finished.wait_for(services_.quitLogoutLimit) != std::future_status::ready)
        platform::Log("quit: the gateway did not answer the logout in time");
    return true;
}

void AppDelegate::exit() {
    if (quitting_) return;
    quitting_ = true;
    platform::Log("exit menu item clicked");
    // Connected: 108 and the logout now, 108 again at termination, as
    // Disconnect does. Otherwise the stop command now and at termination.
    if (!logOutConnectedSession()) Stop_Svclient();
    if (services_.terminate) services_.terminate();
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
