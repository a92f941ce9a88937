// SPDX-License-Identifier: Apache-2.0
// KestVPN, the desktop application: one instance per user, the tray item and
// the windows on the shared login workflow.
#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <csignal>
#include <memory>

#include "app/AppDelegate.h"
#include "app/InstanceChannel.h"
#include "app/LoginWindowAdapter.h"
#include "app/QuitSignals.h"
#include "common/CoreDumpGuard.h"
#include "config/store/SettingsStore.h"
#include "gateway/FacadeClient.h"
#include "gateway/KestVPNLib.h"
#include "login/StartUp.h"
#include "login/SingleInstance.h"
#include "platform/QtAlerts.h"
#include "platform/Bundle.h"
#include "platform/Localization.h"
#include "platform/LoginItems.h"
#include "platform/Log.h"

using namespace kest;

int main(int argc, char** argv) {
    // The password and the session id must never reach a core file, nor be
    // read from this process's memory by another process of the user.
    common::KeepSecretsOutOfCoreFiles();
    // Writing to a closed socket must end in an error code, not a signal.
    signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    QApplication::setApplicationName("KestVPN");
    QApplication::setDesktopFileName(QString::fromStdString(platform::Bundle::main().identifier()));
    // The windows' icon, drawn from the vector logo at any scale.
    for (const char* type : {"svg", "png"}) {
        const std::string icon = platform::Bundle::main().pathForResource("AppIcon", type);
        if (icon.empty()) continue;
        QApplication::setWindowIcon(QIcon(QString::fromStdString(icon)));
        break;
    }
    // The tray keeps the application alive; without one the shell asks.
    QApplication::setQuitOnLastWindowClosed(false);
    static platform::QtAlerts alerts;
    platform::SetCurrentAlerts(&alerts);

    app::InstanceChannel instance;
    std::string detail;
    switch (instance.start({}, &detail)) {
        case app::InstanceChannel::Role::Secondary:
            return 0;  // the running one reopens
        case app::InstanceChannel::Role::Busy:
            platform::CurrentAlerts().information(platform::L(login::kInstanceRunningKey), "");
            return 1;
        case app::InstanceChannel::Role::Unguarded:
            platform::Log("KestVPN: instance guard: %s", detail.c_str());
            break;
        case app::InstanceChannel::Role::Primary:
            break;
    }

    KestVPNLib& lib = KestVPNLib::sharedInstace();
    config::SettingsStore& store = config::SettingsStore::shared();
    login::ApplyTrustAnchor(store);
    // A start-at-login entry left by a moved or upgraded bundle starts this one.
    std::string loginItemError;
    if (!platform::RefreshLoginItem(platform::kHelperIdentifier, &loginItemError))
        platform::Log("KestVPN: login item not refreshed: %s", loginItemError.c_str());

    // The composition root: the login engine reaches the gateway through this
    // client; the windows that still hold the facade get it as before.
    gateway::FacadeClient gateway(lib);
    app::ShellServices services = app::ShellServices::Application(lib);
    services.reconnect = true;
    services.makeLoginWindow = [&lib, &gateway, &store]() -> std::unique_ptr<app::LoginWindowPort> {
        return std::make_unique<app::LoginWindowAdapter>(lib, gateway, store);
    };
    app::AppDelegate delegate(lib, std::move(services));
    app::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &app::QuitSignals::received, &delegate, &app::AppDelegate::quitOnSignal);
    QObject::connect(&instance, &app::InstanceChannel::reopenRequested, &delegate,
                     &app::AppDelegate::applicationShouldHandleReopen);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &app::AppDelegate::applicationWillTerminate);
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager&) { delegate.setExiting(); });
    QTimer::singleShot(0, &delegate, &app::AppDelegate::applicationDidFinishLaunching);
    int status = QApplication::exec();
    delegate.applicationWillTerminate();  // when the loop ended another way
    return status;
}
