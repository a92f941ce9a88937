// SPDX-License-Identifier: Apache-2.0
// End to end through the windows: a password login typed into the login
// window against the in-process test gateway and the tunnel-service
// stand-in, ending in the status window with the stand-in's values, then
// Disconnect back to the login window. Uses the fixed shared-memory paths and
// UDP 4444 (the stand-in's launcher).
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "AppTestSupport.h"
#include "PlantedSegment.h"
#include "TestbedPrograms.h"
#include "account/window/NewPasswordWindowController.h"
#include "app/AppDelegate.h"
#include "app/LoginWindowAdapter.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/SettingsStore.h"
#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "login/window/LoginWindowController.h"
#include "platform/Alerts.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/Localization.h"
#include "service/control/TunnelStart.h"
#include "service/messages/Messages.h"
#include "service/control/ShareMemSetup.h"
#include "tandem/ShareMemory.h"
#include "testbed/gateway/TestGateway.h"

using namespace kest;
using namespace kest::app;

class WindowLoginTest : public QObject {
    Q_OBJECT

private:
    std::string dir_;
    std::unique_ptr<platform::Defaults> defaults_;
    platform::MemoryCredentialStore credentials_;
    std::unique_ptr<config::SettingsStore> store_;
    std::unique_ptr<testbed::TestGateway> gateway_;
    testsupport::Process launcher_;
    platform::ScriptedAlerts alerts_;

    // The application as it starts, with the real login window over this
    // test's settings; counts the times it asks to terminate.
    struct LaunchedApp {
        LoginWindowAdapter* adapter = nullptr;
        int terminates = 0;
        std::unique_ptr<AppDelegate> delegate;  // last, so it goes first
    };
    std::unique_ptr<LaunchedApp> launchApp() {
        auto app = std::make_unique<LaunchedApp>();
        LaunchedApp* launched = app.get();
        KestVPNLib& lib = KestVPNLib::sharedInstace();
        ShellServices services = ShellServices::Application(lib);
        services.terminate = [launched] { ++launched->terminates; };
        services.makeLoginWindow = [this, launched, &lib]() -> std::unique_ptr<LoginWindowPort> {
            auto made = std::make_unique<LoginWindowAdapter>(lib, *store_);
            launched->adapter = made.get();
            return made;
        };
        app->delegate = std::make_unique<AppDelegate>(lib, std::move(services));
        app->delegate->applicationDidFinishLaunching();
        return app;
    }

    // The profile, user and password typed in, then Connect.
    static void typeLogin(login::LoginWindowController* window, const char* user, const char* password) {
        window->findChild<QComboBox*>("cmbConnectionName")->setCurrentText("Office");
        window->findChild<QLineEdit*>("txtUserName")->setText(user);
        window->findChild<QLineEdit*>("txtPassword")->setText(password);
        QTest::mouseClick(window->findChild<QPushButton*>("btnConnect"), Qt::LeftButton);
    }
    // The status window that replaces `before`, once it shows the tunnel up.
    static VPNStatusWindowController* waitForTunnel(AppDelegate& delegate, const VPNStatusWindowController* before) {
        if (!QTest::qWaitFor([&] { return delegate.statusWindow() != nullptr && delegate.statusWindow() != before; },
                             30000))
            return nullptr;
        VPNStatusWindowController* status = delegate.statusWindow();
        const QString up = QString::fromStdString(platform::L("vpn_work_status_6"));
        if (!QTest::qWaitFor([&] { return status->findChild<QLabel*>("lbWorkStatusInfo")->text() == up; }, 15000))
            return nullptr;
        return status;
    }
    // The tunnel service the launcher started last; 0 when none.
    pid_t servicePid() const {
        const std::string log = launcher_.errSoFar();
        size_t at = log.rfind("(pid ");
        return at == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(log.c_str() + at + 5));
    }
    void restartLauncher(const std::vector<std::string>& serviceArgs = {}) {
        launcher_.kill();
        QVERIFY2(testsupport::StartTunnelService(launcher_, dir_, serviceArgs), launcher_.errSoFar().c_str());
    }

private slots:
    void initTestCase() {
        apptest::UseBundleInEnglish();
        platform::SetCurrentAlerts(&alerts_);
        char tmpl[] = "/tmp/kest-window-login-XXXXXX";
        QVERIFY(mkdtemp(tmpl));
        dir_ = tmpl;
        defaults_ = std::make_unique<platform::Defaults>(dir_ + "/defaults.plist");
        store_ = std::make_unique<config::SettingsStore>(*defaults_, credentials_);
        testbed::Scenario scenario;
        // An account whose password must be changed before it may log in.
        scenario.accounts.push_back({"carol", "carol-pass", "carol@example.com", "13800000002", true});
        gateway_ = std::make_unique<testbed::TestGateway>(scenario);
        QCOMPARE(gateway_->start(), 0);
        SetTrustAnchorFile(testbed::certs::CaCert().c_str());

        config::ConnectionProfile profile;
        profile[config::kConnectionName] = platform::PlistValue(std::string("Office"));
        profile[config::kOverTime] = platform::PlistValue(std::string("5"));
        profile[config::kConnectionType] = platform::PlistValue(std::string(config::kUserItem));
        profile[config::kConnectionMethods] = platform::PlistValue(std::string("singleItem"));
        platform::PlistValue::Array entries;
        entries.emplace_back(config::MakeAddressEntry("127.0.0.1", std::to_string(gateway_->port())));
        profile[config::kAddressAndPort] = platform::PlistValue(entries);
        QVERIFY(store_->storeProfile(profile).ok);

        QVERIFY2(testsupport::StartTunnelService(launcher_, dir_), launcher_.errSoFar().c_str());
    }

    void cleanupTestCase() {
        launcher_.kill();
        gateway_->stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void aPasswordTypedIntoTheWindowEndsInTheStatusWindow() {
        std::unique_ptr<LaunchedApp> app = launchApp();
        QVERIFY(app->adapter);
        AppDelegate& delegate = *app->delegate;
        login::LoginWindowController* window = app->adapter->window();
        QVERIFY(window->isVisible());

        auto* profile = window->findChild<QComboBox*>("cmbConnectionName");
        QVERIFY(profile);
        profile->setCurrentText("Office");
        QTest::keyClicks(window->findChild<QLineEdit*>("txtUserName"), "alice");
        QTest::keyClicks(window->findChild<QLineEdit*>("txtPassword"), "alice-pass");
        QTest::mouseClick(window->findChild<QPushButton*>("btnConnect"), Qt::LeftButton);

        QTRY_VERIFY_WITH_TIMEOUT(delegate.statusWindow() != nullptr, 30000);
        VPNStatusWindowController* status = delegate.statusWindow();
        QTRY_VERIFY(!window->isVisible());
        QCOMPARE(status->statusMessage(), "127.0.0.1port" + std::to_string(gateway_->port()));
        // The tunnel service has the password: the form keeps no copy.
        QCOMPARE(window->findChild<QLineEdit*>("txtPassword")->text(), QString());
        // The stand-in's values, read from the shared memory once a second.
        auto text = [&](const char* name) { return status->findChild<QLabel*>(name)->text(); };
        QTRY_COMPARE_WITH_TIMEOUT(text("lbWorkStatusInfo"), QString::fromStdString(platform::L("vpn_work_status_6")),
                                  15000);
        QTRY_COMPARE_WITH_TIMEOUT(text("lbVIPInfo"), QString("inet  10.8.0.2/255.255.255.0\r\n\r\ninet6 fd00:8::2/64"),
                                  5000);
        QCOMPARE(text("lbTunnelTypeInfo"), QString::fromStdString(platform::L("vpn_tunnel_type_1")));
        QVERIFY(alerts_.requests().empty());
        QVERIFY(alerts_.informations().empty());

        // Disconnect: 108, one logout, back to the login window.
        alerts_.queueButton(0);
        QTest::mouseClick(status->findChild<QPushButton*>("bnExit"), Qt::LeftButton);
        QTRY_COMPARE(gateway_->requestsTo("/zent/login/logout").size(), size_t(1));
        QTRY_VERIFY(window->isVisible());
        QVERIFY(!status->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(launcher_.errSoFar().find("svclient: command 108") != std::string::npos, 5000);

        delegate.applicationWillTerminate();
        QCOMPARE(app->terminates, 0);
    }

    // A segment another user planted under our key: the start-up names it,
    // and Connect refuses at once, before the gateway hears anything.
    void aSegmentPlantedUnderOurKeyStopsConnectBeforeTheGateway() {
        if (geteuid() != 0) QSKIP("planting a segment as another user needs root");
        gateway_->clearRecords();
        alerts_.clear();
        ReleaseShareMem();
        QVERIFY(close(open(TANDEM_KEY_FILE, O_WRONLY | O_CREAT | O_EXCL, 0600)) == 0);  // left by an earlier run
        const int planted = testsupport::PlantSegmentAsAnotherUser();
        // Gone again however the test ends: later tests need the key free.
        std::shared_ptr<void> removeAtEnd(nullptr, [planted](void*) {
            if (planted >= 0) shmctl(planted, IPC_RMID, nullptr);
            unlink(TANDEM_KEY_FILE);
        });
        QVERIFY(planted >= 0);
        std::unique_ptr<LaunchedApp> app = launchApp();
        const std::string told = platform::L("ShareMem_SegmentObstacle");
        const std::string fragment = told.substr(0, told.find("%@"));
        QCOMPARE(alerts_.informations().size(), size_t(1));
        QVERIFY(alerts_.informations()[0].message.find(fragment) != std::string::npos);

        login::LoginWindowController* window = app->adapter->window();
        window->findChild<QComboBox*>("cmbConnectionName")->setCurrentText("Office");
        window->findChild<QLineEdit*>("txtUserName")->setText("alice");
        window->findChild<QLineEdit*>("txtPassword")->setText("alice-pass");
        window->findChild<QPushButton*>("btnConnect")->click();
        QCOMPARE(alerts_.informations().size(), size_t(2));
        QVERIFY(alerts_.informations()[1].message.find(fragment) != std::string::npos);
        QVERIFY(alerts_.informations()[1].message.find("nobody") != std::string::npos);
        // An attempt runs from the moment Connect starts one.
        QVERIFY(!app->adapter->attemptRunning());
        QCOMPARE(gateway_->requestsTo("/zent/login/user_pswd").size(), size_t(0));

        app->delegate->applicationWillTerminate();
    }

    // The gateway demands a new password: the password-only dialog changes it
    // for the typed user, the new password logs in, and a change from the
    // status window's full form logs the session out once.
    void aForcedPasswordChangeThenTheNewPasswordLogsIn() {
        gateway_->clearRecords();
        alerts_.clear();
        std::unique_ptr<LaunchedApp> app = launchApp();
        QVERIFY(app->adapter);
        AppDelegate& delegate = *app->delegate;
        login::LoginWindowController* window = app->adapter->window();
        auto dialogShown = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<account::NewPasswordWindowController*>(w); d && d->isVisible()) return d;
            return static_cast<account::NewPasswordWindowController*>(nullptr);
        };
        auto login = [&](const char* password) {
            window->findChild<QComboBox*>("cmbConnectionName")->setCurrentText("Office");
            window->findChild<QLineEdit*>("txtUserName")->setText("carol");
            window->findChild<QLineEdit*>("txtPassword")->setText(password);
            QTest::mouseClick(window->findChild<QPushButton*>("btnConnect"), Qt::LeftButton);
        };
        auto change = [](QWidget* dialog, const char* oldPassword, const char* newPassword) {
            dialog->findChild<QLineEdit*>("txtOldPassword")->setText(oldPassword);
            dialog->findChild<QLineEdit*>("txtNewPassword")->setText(newPassword);
            dialog->findChild<QLineEdit*>("txtConfirmPassword")->setText(newPassword);
            QTest::mouseClick(dialog->findChild<QPushButton*>("btnBeOK"), Qt::LeftButton);
        };

        login("carol-pass");
        QTRY_VERIFY_WITH_TIMEOUT(dialogShown() != nullptr, 15000);
        QPointer<account::NewPasswordWindowController> forced = dialogShown();
        QCOMPARE(forced->username, std::string("carol"));
        QCOMPARE(forced->zentport, int32_t(gateway_->port()));
        QVERIFY(!forced->findChild<QWidget*>("pnlContact")->isVisible());
        QVERIFY(alerts_.requests().empty());  // the dialog says it, no error beside it
        alerts_.queueButton(0);               // OK on "password changed"
        change(forced, "carol-pass", "carol-new");
        QTRY_VERIFY(!forced);
        QCOMPARE(alerts_.requests().back().message, platform::L("Password_right_title"));
        std::string user;
        QVERIFY(gateway_->requestsTo("/zent/chg_pwd").back().formField("U", &user));
        QCOMPARE(user, std::string("carol"));
        QCOMPARE(gateway_->requestsTo("/zent/login/logout").size(), size_t(0));  // nobody was logged in

        login("carol-new");
        QTRY_VERIFY_WITH_TIMEOUT(delegate.statusWindow() != nullptr, 30000);
        VPNStatusWindowController* status = delegate.statusWindow();
        QTRY_VERIFY(!window->isVisible());

        // The full form from the status window: the change ends the session, once.
        QTest::mouseClick(status->findChild<QPushButton*>("lbChangePsd"), Qt::LeftButton);
        QPointer<account::NewPasswordWindowController> full = dialogShown();
        QVERIFY(full);
        QVERIFY(full->findChild<QWidget*>("pnlContact")->isVisible());
        alerts_.queueButton(0);
        change(full, "carol-new", "carol-third");
        QTRY_VERIFY(!full);
        QCOMPARE(gateway_->requestsTo("/zent/login/logout").size(), size_t(1));
        QTRY_VERIFY(window->isVisible());
        QVERIFY(!status->isVisible());
        testbed::Account account;
        QVERIFY(gateway_->account("carol", &account));
        QCOMPARE(account.password, std::string("carol-third"));
        delegate.applicationWillTerminate();
        QCOMPARE(gateway_->requestsTo("/zent/login/logout").size(), size_t(1));
    }

    // A tunnel service that takes a new command port at each start and leaves
    // the old one in the record: each session's start command reaches the
    // service started for it.
    void connectDisconnectConnectReachesEachNewService() {
        restartLauncher({"--fresh-port"});
        gateway_->clearRecords();
        alerts_.clear();
        std::unique_ptr<LaunchedApp> app = launchApp();
        AppDelegate& delegate = *app->delegate;
        login::LoginWindowController* window = app->adapter->window();
        const VPNStatusWindowController* before = nullptr;
        for (size_t session = 1; session <= 2; ++session) {
            typeLogin(window, "alice", "alice-pass");
            VPNStatusWindowController* status = waitForTunnel(delegate, before);
            QVERIFY2(status, launcher_.errSoFar().c_str());
            alerts_.queueButton(0);
            QTest::mouseClick(status->findChild<QPushButton*>("bnExit"), Qt::LeftButton);
            QTRY_VERIFY(window->isVisible());
            QCOMPARE(gateway_->requestsTo("/zent/login/logout").size(), session);
            before = status;
        }
        QCOMPARE(testsupport::CountOf(launcher_.errSoFar(), "svclient: command 100"), size_t(2));
        delegate.applicationWillTerminate();
    }

    // The tunnel service dies while connected: the status window notices,
    // logs the session out at the gateway and returns to the login window.
    void aTunnelServiceThatDiesIsLoggedOutAndTheLoginWindowReturns() {
        restartLauncher();
        gateway_->clearRecords();
        alerts_.clear();
        std::unique_ptr<LaunchedApp> app = launchApp();
        AppDelegate& delegate = *app->delegate;
        login::LoginWindowController* window = app->adapter->window();
        typeLogin(window, "alice", "alice-pass");
        QPointer<VPNStatusWindowController> status = waitForTunnel(delegate, nullptr);
        QVERIFY2(status, launcher_.errSoFar().c_str());
        QVERIFY(servicePid() > 0);
        QCOMPARE(kill(servicePid(), SIGKILL), 0);

        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 15000);
        QCOMPARE(gateway_->requestsTo("/zent/login/logout").size(), size_t(1));
        QVERIFY(!status || !status->isVisible());
        QVERIFY(!status || !status->refreshing());
        // The dead service's values are gone from the record: quitting now
        // finds no session to log out again.
        delegate.exit();
        QCOMPARE(gateway_->requestsTo("/zent/login/logout").size(), size_t(1));
        delegate.applicationWillTerminate();
    }

    // Without a tunnel service the window says so, and the gateway hears
    // nothing at all.
    void withoutATunnelServiceNothingReachesTheGateway() {
        launcher_.kill();
        gateway_->clearRecords();
        alerts_.clear();
        std::unique_ptr<LaunchedApp> app = launchApp();
        login::LoginWindowController* window = app->adapter->window();
        typeLogin(window, "alice", "alice-pass");
        QTRY_VERIFY(!alerts_.requests().empty());
        QCOMPARE(alerts_.requests().back().informative, GetErrMsg(service::kTunnelServiceMissing));
        QVERIFY(gateway_->requests().empty());
        QCOMPARE(gateway_->connectionCount(), size_t(0));
        QVERIFY(window->isVisible());
        QVERIFY(app->delegate->statusWindow() == nullptr);
        app->delegate->applicationWillTerminate();
        restartLauncher();
    }
};

QTEST_MAIN(WindowLoginTest)
#include "test_window_login.moc"
