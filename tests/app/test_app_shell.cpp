// SPDX-License-Identifier: Apache-2.0
// The application shell offscreen: tray menu states, start-up, reopen,
// notification routing, the Connect and Status alerts and
// the one quit path, with a fake login window and scripted work status.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <csignal>
#include <QtTest>

#include <memory>

#include "AppTestSupport.h"
#include "app/AppDelegate.h"
#include "app/ProductAboutViewController.h"
#include "app/ShellRules.h"
#include "config/store/SettingsStore.h"
#include "config/window/ConnectionSettingsWindowController.h"
#include "gateway/KestVPNLib.h"
#include "platform/Alerts.h"
#include "platform/Bundle.h"
#include "platform/KeyedText.h"
#include "platform/Localization.h"
#include "platform/QtAlerts.h"
#include "platform/NotificationCenter.h"

using namespace kest;
using namespace kest::app;
using apptest::FakeLoginWindow;

namespace {

struct Counters {
    int inits = 0;
    int releases = 0;
    int terminates = 0;
    uint32_t workStatus = 0;
    bool tray = true;
    std::optional<std::string> adopt;
    kest::login::StatusSnapshot snapshot;
    int32_t initResult = 0;
    std::optional<kest::service::ShareMemObstacle> obstacle;
};

}  // namespace

class AppShellTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<Counters> counters_;
    FakeLoginWindow* login_ = nullptr;
    std::unique_ptr<AppDelegate> delegate_;
    platform::ScriptedAlerts alerts_;

    ShellServices services() {
        auto c = counters_;
        ShellServices s;
        s.initShareMem = [c] { return ++c->inits, c->initResult; };
        s.findShareMemObstacle = [c] { return c->obstacle; };
        s.releaseShareMem = [c] { ++c->releases; };
        s.adoptSession = [c] { return c->adopt; };
        s.readWorkStatus = [c] { return c->workStatus; };
        s.snapshots = [c] {
            kest::login::StatusSnapshot snapshot = c->snapshot;
            snapshot.nWorkStatus = c->workStatus;
            return snapshot;
        };
        s.session = [] { return VPNStatusWindowController::SessionRecord{}; };
        s.terminate = [c] { ++c->terminates; };
        s.trayAvailable = [c] { return c->tray; };
        s.quitLogoutLimit = std::chrono::seconds(5);
        s.makeLoginWindow = [this]() -> std::unique_ptr<LoginWindowPort> {
            auto window = std::make_unique<FakeLoginWindow>();
            login_ = window.get();
            return window;
        };
        return s;
    }

    void launch() {
        delegate_ = std::make_unique<AppDelegate>(KestVPNLib::sharedInstace(), services());
        delegate_->applicationDidFinishLaunching();
    }

    QAction* action(const char* name) { return delegate_->statusMenu()->findChild<QAction*>(name); }

    std::vector<std::string> alertTexts() {
        std::vector<std::string> texts;
        for (const auto& r : alerts_.requests()) texts.push_back(r.message + "|" + r.informative);
        for (const auto& i : alerts_.informations()) texts.push_back(i.message + "|" + i.informative);
        return texts;
    }

private slots:
    void initTestCase() {
        apptest::UseBundleInEnglish();
        platform::SetCurrentAlerts(&alerts_);
    }

    void init() {
        counters_ = std::make_shared<Counters>();
        alerts_.clear();
        login_ = nullptr;
    }

    void cleanup() {
        delegate_.reset();
        QCOMPARE(platform::NotificationCenter::shared().observerCount(kShowStatusWindow), size_t(0));
    }

    // Without the shared memory no session can reach the tunnel service: the
    // user is told why at start, naming a planted file and its owner, or the
    // key file and the user who planted a segment under its key.
    void sharedMemoryThatCannotBeSetUpIsReportedAtStart() {
        struct Case {
            int32_t initResult;
            std::optional<kest::service::ShareMemObstacle> obstacle;
            std::vector<std::string> expected;  // fragments of the one alert; none: no alert
        } cases[] = {
            {0, std::nullopt, {}},
            {-2, kest::service::ShareMemObstacle{"/tmp/planted.key", "mallory"}, {"/tmp/planted.key", "mallory"}},
            {-2,
             kest::service::ShareMemObstacle{"/tmp/our.key", "mallory", kest::service::ShareMemObstacle::Kind::Segment},
             {"/tmp/our.key", "mallory", "could read your password"}},
            {-3, std::nullopt, {"(code -3)"}},
        };
        for (const Case& c : cases) {
            init();
            counters_->initResult = c.initResult;
            counters_->obstacle = c.obstacle;
            launch();
            std::vector<std::string> texts = alertTexts();
            QCOMPARE(texts.size(), c.expected.empty() ? size_t(0) : size_t(1));
            for (const std::string& fragment : c.expected)
                QVERIFY2(texts[0].find(fragment) != std::string::npos, texts[0].c_str());
            QVERIFY(login_ != nullptr);  // the windows stay usable
            cleanup();
        }
    }

    void menuHoldsTheEntriesWithTheirTagsAndTexts() {
        launch();
        QMenu* menu = delegate_->statusMenu();
        QCOMPARE(menu->objectName(), QString("statusMenu"));
        QStringList names;
        for (QAction* a : menu->actions()) names << (a->isSeparator() ? "-" : a->objectName());
        QCOMPARE(names, QStringList({"actStatusLine", "-", "actConnect", "actStatus", "actDisconnect", "-", "m_miAbout",
                                     "m_miCheckForUpdate", "m_miPreference", "-", "actExit"}));
        QCOMPARE(action("actConnect")->data().toInt(), 1);
        QCOMPARE(action("actStatus")->data().toInt(), 2);
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || a->objectName() == "actStatusLine") continue;
            QString key = a->property(platform::kL10nKeyProperty).toString();
            QVERIFY2(!key.isEmpty(), qPrintable(a->objectName()));
            QCOMPARE(a->text(), QString::fromStdString(platform::L(key.toStdString())));
            QVERIFY(a->text() != key);
        }
        QCOMPARE(delegate_->statusItem()->objectName(), QString("statusItem"));
        QCOMPARE(delegate_->statusItem()->toolTip(),
                 QString::fromStdString("KestVPN: " + platform::L("Tray_State_Disconnected")));
        QVERIFY(!delegate_->statusItem()->icon().isNull());
    }

    // The tray tells the state at a glance: its icon, a tool tip naming state,
    // connection and gateway, the menu's status line, Disconnect while a
    // session is up. Each state is reached the way the application reaches it.
    void trayShowsTheStateConnectionAndGateway_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("stateKey");
        QTest::addColumn<bool>("named");
        QTest::addColumn<bool>("disconnect");
        QTest::newRow("disconnected") << "disconnected" << "Tray-disconnected" << "Tray_State_Disconnected" << false << false;
        QTest::newRow("connecting") << "connecting" << "Tray-connecting" << "Tray_State_Connecting" << true << false;
        QTest::newRow("tunnel coming up") << "coming up" << "Tray-connecting" << "Tray_State_Connecting" << true << false;
        QTest::newRow("connected") << "connected" << "Tray-connected" << "Tray_State_Connected" << true << true;
        QTest::newRow("reconnecting") << "reconnecting" << "Tray-reconnecting" << "Tray_State_Reconnecting" << true << true;
    }
    void trayShowsTheStateConnectionAndGateway() {
        QFETCH(QString, state);
        QFETCH(QString, icon);
        QFETCH(QString, stateKey);
        QFETCH(bool, named);
        QFETCH(bool, disconnect);
        launch();
        QImage disconnectedIcon = delegate_->statusItem()->icon().pixmap(22, 22).toImage();
        const LoginWindowPort::Attempt office{"Office", "vpn.example.com:443", "alice"};
        if (state != "disconnected") login_->onAttemptChanged(true, office);
        if (state == "coming up" || state == "connected" || state == "reconnecting") {
            counters_->workStatus = state == "coming up" ? 3u : 6u;
            platform::NotificationCenter::shared().post(kShowStatusWindow,
                                                        std::any(std::string("vpn.example.comport443")));
            login_->onAttemptChanged(false, office);
            delegate_->statusWindow()->refreshNow();
        }
        if (state == "reconnecting") {
            login::ReconnectStatus waiting;
            waiting.phase = login::ReconnectPhase::Waiting;
            delegate_->followReconnect(waiting);
            delegate_->statusWindow()->refreshNow();  // a refresh does not end a restore
        }
        QSystemTrayIcon* tray = delegate_->statusItem();
        QCOMPARE(tray->property("iconName").toString(), icon);
        QVERIFY(!tray->icon().isNull());
        if (state != "disconnected") QVERIFY(tray->icon().pixmap(22, 22).toImage() != disconnectedIcon);
        const QString stateText = QString::fromStdString(platform::L(stateKey.toStdString()));
        QStringList tip = tray->toolTip().split('\n');
        QCOMPARE(tip.value(0), "KestVPN: " + stateText);
        if (named) {
            QCOMPARE(tip, QStringList({"KestVPN: " + stateText, "Connection: Office", "Gateway: vpn.example.com:443"}));
            QCOMPARE(action("actStatusLine")->text(), stateText + ": Office");
        } else {
            QCOMPARE(tip.size(), 1);
            QCOMPARE(action("actStatusLine")->text(), stateText);
        }
        emit delegate_->statusMenu()->aboutToShow();
        QVERIFY(!action("actStatusLine")->isEnabled());  // words, not an action
        QCOMPARE(action("actDisconnect")->isVisible(), disconnect);
        // While a reconnect runs its status window tells how it goes, and a
        // Connect would start a second attempt.
        if (state == "reconnecting") {
            counters_->workStatus = 0u;  // the tunnel is down meanwhile
            emit delegate_->statusMenu()->aboutToShow();
            QCOMPARE(tray->property("iconName").toString(), icon);
            QVERIFY(!action("actConnect")->isEnabled());
            QVERIFY(action("actStatus")->isEnabled());
        }
    }

    // A reconnect that ends hands the tray back to the work status: the
    // session back shows Connected, a reconnect given up Disconnected.
    void trayLeavesReconnectingWhenTheReconnectEnds_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<uint>("workStatus");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("during");
        QTest::newRow("session back") << int(login::ReconnectPhase::Connected) << 6u << "Tray-connected"
                                      << "Tray-reconnecting";
        QTest::newRow("given up") << int(login::ReconnectPhase::Stopped) << 0u << "Tray-disconnected"
                                  << "Tray-reconnecting";
        QTest::newRow("asleep") << int(login::ReconnectPhase::Asleep) << 0u << "Tray-reconnecting"
                                << "Tray-reconnecting";
    }
    void trayLeavesReconnectingWhenTheReconnectEnds() {
        QFETCH(int, phase);
        QFETCH(uint, workStatus);
        QFETCH(QString, icon);
        QFETCH(QString, during);
        launch();
        login::ReconnectStatus status;
        status.phase = login::ReconnectPhase::Attempting;
        delegate_->followReconnect(status);
        QCOMPARE(delegate_->statusItem()->property("iconName").toString(), during);
        counters_->workStatus = workStatus;
        status.phase = login::ReconnectPhase(phase);
        delegate_->followReconnect(status);
        QCOMPARE(delegate_->statusItem()->property("iconName").toString(), icon);
    }

    // Disconnect in the tray menu is the status window's own: its question,
    // and on OK its steps.
    void trayDisconnectAsksAsTheStatusWindowDoes() {
        launch();
        counters_->workStatus = 6u;
        platform::NotificationCenter::shared().post(kShowStatusWindow, std::any(std::string("gwport443")));
        delegate_->statusWindow()->hide();
        alerts_.clear();
        alerts_.queueButton(1);  // Cancel
        action("actDisconnect")->trigger();
        QCOMPARE(alerts_.requests().size(), size_t(1));
        QCOMPARE(alerts_.requests()[0].message, platform::L("Prompt"));
        QCOMPARE(platform::ShownKind(alerts_.requests()[0]), platform::AlertKind::Question);
        QVERIFY(delegate_->statusWindow()->isVisible());
        QVERIFY(delegate_->statusWindow()->refreshing());  // Cancel: the session goes on
    }

    // The header names the connection above its values.
    void statusWindowHeaderNamesConnectionGatewayAndUser() {
        launch();
        login_->onAttemptChanged(true, {"Office", "", "alice"});
        counters_->workStatus = 6u;
        platform::NotificationCenter::shared().post(kShowStatusWindow, std::any(std::string("vpn.example.comport443")));
        login_->onAttemptChanged(false, {});
        auto* header = delegate_->statusWindow()->findChild<QLabel*>("lbConnectionHeader");
        auto* detail = delegate_->statusWindow()->findChild<QLabel*>("lbConnectionDetail");
        QCOMPARE(header->text(), QString("Office"));
        QCOMPARE(detail->text(), QString("Gateway vpn.example.com:443, user alice"));
        QVERIFY(header->font().bold());
        // A session taken over has no name: its gateway heads the window.
        platform::NotificationCenter::shared().post(kShowStatusWindow, std::any());
        header = delegate_->statusWindow()->findChild<QLabel*>("lbConnectionHeader");
        QCOMPARE(header->text(), QString());
    }

    void menuStatesFollowTheWorkStatus_data() {
        QTest::addColumn<uint>("workStatus");
        QTest::addColumn<bool>("connectEnabled");
        QTest::newRow("zeroed record") << 0u << true;
        QTest::newRow("disconnected") << 1u << true;
        QTest::newRow("session set up") << 2u << false;
        QTest::newRow("tunnel negotiating") << 5u << false;
        QTest::newRow("tunnel established") << 6u << false;
        // Compared unsigned: a value that is negative as a signed int counts as connected.
        QTest::newRow("high bit set") << 0x80000000u << false;
        QTest::newRow("all bits set") << 0xFFFFFFFFu << false;
    }
    void menuStatesFollowTheWorkStatus() {
        QFETCH(uint, workStatus);
        QFETCH(bool, connectEnabled);
        launch();
        counters_->workStatus = workStatus;
        // Opening the menu sets the states.
        emit delegate_->statusMenu()->aboutToShow();
        QCOMPARE(action("actConnect")->isEnabled(), connectEnabled);
        QCOMPARE(action("actStatus")->isEnabled(), !connectEnabled);
        for (const char* other : {"m_miAbout", "m_miCheckForUpdate", "m_miPreference", "actExit"})
            QVERIFY(action(other)->isEnabled());
        QCOMPARE(MenuStatesFor(workStatus).connectEnabled, connectEnabled);

        // So does every status refresh, without the menu opening.
        counters_->workStatus = connectEnabled ? 6u : 0u;
        platform::NotificationCenter::shared().post(kShowStatusWindow, std::any(std::string("gwport443")));
        counters_->workStatus = workStatus;
        delegate_->statusWindow()->refreshNow();
        QCOMPARE(action("actConnect")->isEnabled(), connectEnabled);
        QCOMPARE(action("actStatus")->isEnabled(), !connectEnabled);
    }

    void startUpSetsUpSharedMemoryObservesAndShowsTheLoginWindow() {
        auto& center = platform::NotificationCenter::shared();
        launch();
        QCOMPARE(counters_->inits, 1);
        QVERIFY(login_ && login_->visible);
        QCOMPARE(login_->shows, 1);
        for (const char* name : {kShowStatusWindow, kShowLoginWindow, kShowConnWindow, kShowAboutWindow})
            QCOMPARE(center.observerCount(name), size_t(1));
        QVERIFY(delegate_->statusItem()->isVisible());
        QVERIFY(!delegate_->statusWindow());
    }

    void aSessionLeftInTheSharedMemoryIsShownNotWiped() {
        counters_->adopt = std::string("10.1.1.1port443");
        counters_->workStatus = 6;
        launch();
        QCOMPARE(counters_->inits, 0);  // a fresh set-up would wipe the session
        QVERIFY(delegate_->statusWindow());
        QVERIFY(delegate_->statusWindow()->isVisible());
        QCOMPARE(delegate_->statusWindow()->statusMessage(), std::string("10.1.1.1port443"));
        QVERIFY(login_ == nullptr || !login_->visible);
        QVERIFY(!action("actConnect")->isEnabled());
    }

    void connectWhileConnectedWarnsAndShowsTheStatus() {
        launch();
        counters_->workStatus = 3;
        platform::NotificationCenter::shared().post(kShowStatusWindow, std::any(std::string("gwport443")));
        delegate_->statusWindow()->hide();
        alerts_.clear();
        // The entry is disabled while connected; a tray menu whose states are
        // stale still reaches the action, which checks again.
        QVERIFY(!action("actConnect")->isEnabled());
        delegate_->openLoginWindow();
        QCOMPARE(alerts_.requests().size(), size_t(1));
        const platform::AlertRequest alert = alerts_.requests()[0];
        // Information, not a connection failure.
        QCOMPARE(alert.message, platform::L("Status_vpn_already_logon"));
        QCOMPARE(platform::ShownKind(alert), platform::AlertKind::Information);
        QCOMPARE(alert.buttons, std::vector<std::string>{platform::L("OK")});
        QVERIFY(!alert.modal);
        QVERIFY(delegate_->statusWindow()->isVisible());
        QCOMPARE(login_->shows, 1);
    }

    void statusWhileNotConnectedWarnsAndShowsTheLogin() {
        launch();
        login_->visible = false;
        QVERIFY(!action("actStatus")->isEnabled());
        delegate_->showStatusWindow();
        QCOMPARE(alerts_.requests().size(), size_t(1));
        QCOMPARE(alerts_.requests()[0].message, platform::L("Status_vpn_noconnection"));
        QVERIFY(login_->visible);
        QCOMPARE(login_->shows, 2);
    }

    void connectAndStatusWithoutAlertWhenTheyApply() {
        launch();
        login_->visible = false;
        action("actConnect")->trigger();
        QVERIFY(login_->visible);
        counters_->workStatus = 6;
        platform::NotificationCenter::shared().post(kShowStatusWindow, std::any(std::string("gwport443")));
        delegate_->statusWindow()->hide();
        action("actStatus")->trigger();
        QVERIFY(delegate_->statusWindow()->isVisible());
        QVERIFY(alerts_.requests().empty());
    }

    void reopenFollowsTheRule_data() {
        QTest::addColumn<uint>("workStatus");
        QTest::addColumn<bool>("statusWindowVisible");
        QTest::addColumn<bool>("expectStatus");
        QTest::newRow("not connected") << 0u << false << false;
        QTest::newRow("session set up, window hidden") << 2u << false << true;
        QTest::newRow("established, window hidden") << 6u << false << true;
        QTest::newRow("status window still shown") << 1u << true << true;
        // Signed here: a work status that is negative as an int is not a session.
        QTest::newRow("negative as signed") << 0xFFFFFFFFu << false << false;
    }
    void reopenFollowsTheRule() {
        QFETCH(uint, workStatus);
        QFETCH(bool, statusWindowVisible);
        QFETCH(bool, expectStatus);
        launch();
        platform::NotificationCenter::shared().post(kShowStatusWindow, std::any(std::string("gwport443")));
        // A window that saw no tunnel yet keeps refreshing without dropping.
        delegate_->statusWindow()->setVisible(statusWindowVisible);
        login_->visible = false;
        counters_->workStatus = workStatus;
        delegate_->applicationShouldHandleReopen();
        QCOMPARE(delegate_->statusWindow()->isVisible(), expectStatus);
        QCOMPARE(login_->visible, !expectStatus);
        QCOMPARE(ReopenTargetsFor(static_cast<int32_t>(workStatus), statusWindowVisible, false, false).statusWindow,
                 expectStatus);
    }

    void reopenAfterATunnelDropShowsTheLoginWindow() {
        launch();
        login_->visible = false;
        counters_->workStatus = 6;
        platform::NotificationCenter::shared().post(kShowStatusWindow, std::any(std::string("gwport443")));
        VPNStatusWindowController* window = delegate_->statusWindow();
        window->refreshNow();  // seen up
        counters_->workStatus = 1;
        apptest::CommandListener listener;
        window->refreshNow();  // dropped: back to the login window
        QTRY_VERIFY(!window->isVisible());
        QVERIFY(login_->visible);
        QVERIFY(!window->refreshing());
        login_->visible = false;
        delegate_->applicationShouldHandleReopen();
        QVERIFY(login_->visible);
        QVERIFY(!window->isVisible());
        QCOMPARE(listener.commands(), std::vector<int32_t>{108});
    }

    void reopenBringsTheAboutWindowBackWhenShown() {
        launch();
        delegate_->PAOnClick();
        QVERIFY(delegate_->aboutWindow() && delegate_->aboutWindow()->isVisible());
        QVERIFY(IsAboutWndShow());
        ProductAboutViewController* about = delegate_->aboutWindow();
        about->close();  // hides
        QVERIFY(!about->isVisible());
        QVERIFY(!IsAboutWndShow());
        delegate_->applicationShouldHandleReopen();
        QVERIFY(!about->isVisible());
        delegate_->PAOnClick();
        QCOMPARE(delegate_->aboutWindow(), about);  // kept for the run
        about->hide();
        about->show();
        delegate_->applicationShouldHandleReopen();
        QVERIFY(about->isVisible());
    }

    // A Chinese user reads Chinese everywhere: the alerts' default buttons,
    // the tray, the about window's copyright.
    void alertsTrayAndAboutSpeakTheUsersLanguage() {
        QVERIFY(platform::Localization::shared().load(platform::Bundle::main().resourcesPath(), "zh-Hans"));
        platform::QtAlerts qtAlerts;
        platform::SetCurrentAlerts(&qtAlerts);
        QStringList buttons;
        platform::QtAlerts::setShownHook([&buttons](QWidget* dialog) {
            auto* button = dialog->findChild<QPushButton*>("alertButton0");
            buttons << button->text();
            button->click();
        });
        platform::CurrentAlerts().information("信息", "");
        platform::CurrentAlerts().run(platform::AlertRequest{.message = "没有按钮的请求"});
        launch();
        delegate_->PAOnClick();
        const QString copyright = delegate_->aboutWindow()->findChild<QLabel*>("lbCopyright")->text();
        const QString tip = delegate_->statusItem()->toolTip();
        const QString menuQuit = action("actExit")->text();
        platform::QtAlerts::setShownHook(nullptr);
        platform::SetCurrentAlerts(&alerts_);
        apptest::UseBundleInEnglish();
        QCOMPARE(buttons, QStringList({"确定", "确定"}));
        QCOMPARE(copyright, QString("版权所有 © 2026 Varnel。"));
        QCOMPARE(tip, QString("KestVPN：未连接"));
        QCOMPARE(menuQuit, QString("退出 KestVPN"));
    }

    void connWindowNotificationOpensANewEditorEachTime() {
        platform::Defaults defaults(std::string(QDir::tempPath().toStdString()) + "/kest-shell-editor.plist");
        platform::MemoryCredentialStore credentials;
        config::SettingsStore store(defaults, credentials);
        config::SettingsStore::setShared(&store);
        launch();
        auto& center = platform::NotificationCenter::shared();
        center.post(kShowConnWindow);  // New: no name
        QPointer<QWidget> first = delegate_->profileEditor();
        QVERIFY(first && first->isVisible());
        QCOMPARE(first->objectName(), QString("ConnectionSettingsWindowController"));
        QVERIFY(!static_cast<config::ConnectionSettingsWindowController*>(first.data())->changeMode());
        QVERIFY(config::IsConnSettingWndShow());
        center.post(kShowConnWindow, std::any(std::string("Office")));  // Change: with its name
        auto* second = static_cast<config::ConnectionSettingsWindowController*>(delegate_->profileEditor());
        QVERIFY(second && second != first.data());
        QVERIFY(second->changeMode());
        QCOMPARE(second->findChild<QLineEdit*>("txtConnectionName")->text(), QString("Office"));
        // A reopen brings the editor back to the front, over the login window.
        first->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), first.data());
        delegate_->applicationShouldHandleReopen();
        QVERIFY(login_->visible);
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(second));
        first->close();
        second->close();
        QTRY_VERIFY(!delegate_->profileEditor());
        QVERIFY(!config::IsConnSettingWndShow());
        config::SettingsStore::setShared(nullptr);
        QFile::remove(QDir::tempPath() + "/kest-shell-editor.plist");
    }

    void twoStatusNotificationsLeaveOneWindowAndOneObserver() {
        auto& center = platform::NotificationCenter::shared();
        launch();
        counters_->workStatus = 6;
        center.post(kShowStatusWindow, std::any(std::string("aport1")));
        QPointer<VPNStatusWindowController> first = delegate_->statusWindow();
        center.post(kShowStatusWindow, std::any(std::string("bport2")));
        VPNStatusWindowController* second = delegate_->statusWindow();
        QVERIFY(first != second);
        QCOMPARE(second->statusMessage(), std::string("bport2"));
        QVERIFY(first.isNull() || (!first->refreshing() && !first->isVisible()));
        QCOMPARE(center.observerCount(kChangePsdNotification), size_t(1));
        QTRY_VERIFY(first.isNull());  // released
        QCOMPARE(center.observerCount(kChangePsdNotification), size_t(1));
    }

    void showLoginNotificationShowsTheLoginWindow() {
        launch();
        login_->visible = false;
        platform::NotificationCenter::shared().post(kShowLoginWindow);
        QVERIFY(login_->visible);
    }

    void notificationsFromAnotherThreadAreHandledOnTheMainThread() {
        launch();
        login_->visible = false;
        std::thread([] { platform::NotificationCenter::shared().post(kShowLoginWindow); }).join();
        QTRY_VERIFY(login_->visible);
    }

    void quitWhenNotConnectedStopsTheServiceAndReleasesOnce() {
        launch();
        apptest::CommandListener listener;
        action("actExit")->trigger();
        QCOMPARE(counters_->terminates, 1);
        QCOMPARE(counters_->releases, 0);
        delegate_->applicationWillTerminate();
        delegate_->applicationWillTerminate();  // aboutToQuit and the end of main
        QCOMPARE(counters_->releases, 1);
        QCOMPARE(listener.commands(), (std::vector<int32_t>{108, 108}));
        QCOMPARE(platform::NotificationCenter::shared().observerCount(kShowLoginWindow), size_t(0));
    }

    void quitWhileConnectedLogsOutFirst_data() {
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("Quit entry") << false;
        QTest::newRow("SIGTERM") << true;
    }
    void quitWhileConnectedLogsOutFirst() {
        QFETCH(bool, bySignal);
        apptest::GatewaySession session;
        QVERIFY2(session.loggedIn(), qPrintable(QString::number(session.loginResult())));
        launch();
        counters_->workStatus = 6;
        platform::NotificationCenter::shared().post(kShowStatusWindow, std::any(session.statusMessage()));
        login_->running = false;
        apptest::CommandListener listener;
        if (bySignal) {
            delegate_->quitOnSignal(SIGTERM);
        } else {
            action("actExit")->trigger();
        }
        // The logout runs on the gateway queue; the event loop runs meanwhile.
        QTRY_COMPARE(session.logouts(), size_t(1));
        QTRY_COMPARE(counters_->terminates, 1);
        delegate_->applicationWillTerminate();
        QCOMPARE(counters_->releases, 1);
        // 108 before the logout, 108 at termination: as Disconnect does.
        QCOMPARE(listener.commands(), (std::vector<int32_t>{108, 108}));
        // A second quit request while quitting changes nothing.
        delegate_->exit();
        QCOMPARE(counters_->terminates, 1);
        QCOMPARE(session.logouts(), size_t(1));
    }

    void quitDuringAnAttemptCancelsIt() {
        launch();
        login_->running = true;
        delegate_->exit();
        QCOMPARE(login_->cancels, 1);
        QCOMPARE(counters_->terminates, 1);
    }

    void closingTheLoginWindowWithoutTrayAsksWhetherToQuit_data() {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<uint>("workStatus");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<int>("terminates");
        QTest::newRow("tray present") << true << 0u << 0 << false << 0;
        QTest::newRow("no tray, quit") << false << 0u << 0 << true << 1;
        QTest::newRow("no tray, keep running") << false << 0u << 1 << true << 0;
        QTest::newRow("no tray, connected") << false << 6u << 0 << false << 0;
    }
    void closingTheLoginWindowWithoutTrayAsksWhetherToQuit() {
        QFETCH(bool, tray);
        QFETCH(uint, workStatus);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(int, terminates);
        counters_->tray = tray;
        launch();
        QCOMPARE(delegate_->statusItem()->isVisible(), tray);
        counters_->workStatus = workStatus;
        alerts_.queueButton(answer);
        login_->closeByUser();
        QCOMPARE(!alerts_.requests().empty(), asked);
        if (asked) {
            QCOMPARE(alerts_.requests()[0].message, platform::L("Quit_NoTray_Question"));
            QCOMPARE(alerts_.requests()[0].buttons[0], platform::L("Quit_KestVPN"));
        }
        QCOMPARE(counters_->terminates, terminates);
    }

    void aTrayThatAppearsLateIsUsed() {
        counters_->tray = false;
        launch();
        QVERIFY(!delegate_->statusItem()->isVisible());
        counters_->tray = true;
        QTRY_VERIFY_WITH_TIMEOUT(delegate_->statusItem()->isVisible(), 5000);
    }

    void theBundleCarriesTheDesktopEntryAndIcon() {
        const platform::Bundle& bundle = platform::Bundle::main();
        QFile entry(QString::fromStdString(bundle.pathForResource(bundle.identifier(), "desktop")));
        QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(entry.fileName()));
        const QString text = QString::fromUtf8(entry.readAll());
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nStartupWMClass=KestVPN\n"));
        QVERIFY(text.contains(QString::fromStdString("\nExec=\"" + bundle.executableFolder() + "/KestVPN\"\n")));
        QVERIFY(text.contains(QString::fromStdString("\nIcon=" + bundle.pathForResource("AppIcon", "png") + "\n")));
        QVERIFY(!QIcon(QString::fromStdString(bundle.pathForResource("AppIcon", "png"))).isNull());
    }

    void theDesktopSessionEndingNeverAsks() {
        counters_->tray = false;
        launch();
        delegate_->setExiting();
        login_->closeByUser();
        QVERIFY(alerts_.requests().empty());
    }
};

QTEST_MAIN(AppShellTest)
#include "test_app_shell.moc"
