// SPDX-License-Identifier: Apache-2.0
// The status window and the about window offscreen: the labels of one
// refresh, the tunnel-drop rule over a sequence of refreshes, the resource
// list address, Disconnect with its confirmation, close → hide; the about
// window's licence and the third-party licence list it opens.
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <deque>
#include <memory>

#include "AppTestSupport.h"
#include "account/window/NewPasswordWindowController.h"
#include "app/ProductAboutViewController.h"
#include "app/VPNStatusWindowController.h"
#include "gateway/KestVPNLib.h"
#include "platform/Alerts.h"
#include "platform/Bundle.h"
#include "platform/KeyedText.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"

using namespace kest;
using namespace kest::app;
using kest::login::StatusSnapshot;

Q_DECLARE_METATYPE(StatusSnapshot)

namespace {

StatusSnapshot Snapshot(uint32_t workStatus) {
    StatusSnapshot s;
    s.nWorkStatus = workStatus;
    return s;
}

}  // namespace

class StatusWindowTest : public QObject {
    Q_OBJECT

public slots:
    // The desktop's file opener, replaced for the test.
    void openFile(const QUrl& url) { openedFiles_.push_back(url); }

private:
    QList<QUrl> openedFiles_;
    platform::ScriptedAlerts alerts_;
    platform::RecordingWorkspace workspace_;
    std::deque<StatusSnapshot> script_;
    StatusSnapshot last_;
    int loginPosts_ = 0;
    platform::NotificationCenter::Token loginObserver_ = 0;

    std::unique_ptr<VPNStatusWindowController> makeWindow(VPNStatusWindowController::SessionRecord record = {}) {
        auto window = std::make_unique<VPNStatusWindowController>(
            KestVPNLib::sharedInstace(),
            [this] {
                if (!script_.empty()) {
                    last_ = script_.front();
                    script_.pop_front();
                }
                return last_;
            },
            [record] { return record; });
        return window;
    }

    static QString text(QWidget* window, const char* name) {
        auto* label = window->findChild<QLabel*>(name);
        return label ? label->text() : QString("<no %1>").arg(name);
    }

private slots:
    void initTestCase() {
        apptest::UseBundleInEnglish();
        platform::SetCurrentAlerts(&alerts_);
        platform::SetCurrentWorkspace(&workspace_);
        loginObserver_ = platform::NotificationCenter::shared().addObserver(
            "show_login_window", [this](const std::any&) { ++loginPosts_; });
    }
    void cleanupTestCase() { platform::NotificationCenter::shared().removeObserver(loginObserver_); }

    void init() {
        alerts_.clear();
        script_.clear();
        last_ = StatusSnapshot{};
        loginPosts_ = 0;
    }

    void fixedTextsAndNames() {
        auto window = makeWindow();
        QCOMPARE(window->objectName(), QString("VPNStatusWindowController"));
        QCOMPARE(window->windowTitle(), QString::fromStdString(platform::L("StatusWnd_Title")));
        const std::pair<const char*, const char*> titles[] = {
            {"lbWorkStatusTitle", "StatusWnd_LbWorkStatus"}, {"lbVIPTitle", "StatusWnd_LbVip"},
            {"lbConnectTimeTitle", "StatusWnd_LbConnectTime"}, {"lbTunnelTypeTitle", "StatusWnd_LbTunnelType"},
            {"lbRecvBytesTitle", "StatusWnd_LbRecvBytes"}, {"lbSendBytesTitle", "StatusWnd_LbSentBytes"}};
        for (auto [name, key] : titles) {
            QCOMPARE(text(window.get(), name), QString::fromStdString(platform::L(key)));
            QCOMPARE(window->findChild<QLabel*>(name)->property(platform::kL10nKeyProperty).toString(), QString(key));
        }
        const std::pair<const char*, const char*> buttons[] = {
            {"bnShowRes", "StatusWnd_BtnShowResList"}, {"bnExit", "LoginWnd_BtnDisconnect"}, {"lbChangePsd", "Settings"}};
        for (auto [name, key] : buttons) {
            auto* button = window->findChild<QPushButton*>(name);
            QVERIFY2(button, name);
            QCOMPARE(button->text(), QString::fromStdString(platform::L(key)));
        }
        QVERIFY(window->findChild<QLabel*>("lbMaskInfo"));
        QVERIFY(window->refreshing());
    }

    void oneRefreshShowsTheSnapshot_data() {
        QTest::addColumn<StatusSnapshot>("snapshot");
        QTest::addColumn<QString>("workStatus");
        QTest::addColumn<QString>("vip");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("tunnel");
        QTest::addColumn<QString>("recv");
        QTest::addColumn<QString>("sent");

        StatusSnapshot both = Snapshot(6);
        const uint8_t ip[4] = {10, 8, 0, 6}, mask[4] = {255, 255, 255, 0};
        std::copy(ip, ip + 4, both.virtualIP);
        std::copy(mask, mask + 4, both.virtualMask);
        both.bIPv6Enable = true;
        both.szIPv6Addr = "fd00::6";
        both.szIPv6Prefix = "64";
        both.ullConnectSeconds = 3725;
        both.ullRecvBytes = 1234567890;
        both.ullSendBytes = 999;
        both.nTunnelType = 0;
        QTest::newRow("established, both families, type 0 shown as 2")
            << both << "Connected" << "inet  10.8.0.6/255.255.255.0\r\n\r\ninet6 fd00::6/64" << "01:02:05"
            << QString::fromStdString(platform::L("vpn_tunnel_type_2")) << "1,234,567,890" << "999";

        StatusSnapshot v6 = Snapshot(5);
        v6.bIPv6Enable = true;
        v6.szIPv6Addr = "fd00::7";
        v6.szIPv6Prefix = "112";
        v6.nTunnelType = 1;
        v6.ullConnectSeconds = 360000;
        v6.ullRecvBytes = 1000;
        QTest::newRow("IPv6 only, status 5 shows no tunnel type")
            << v6 << QString::fromStdString(platform::L("vpn_work_status_5")) << "inet6 fd00::7/112" << "100:00:00"
            << "" << "1,000" << "0";

        QTest::newRow("failed read: zeros") << StatusSnapshot{} << "Not connected" << "" << "00:00:00" << "" << "0"
                                            << "0";
    }
    void oneRefreshShowsTheSnapshot() {
        QFETCH(StatusSnapshot, snapshot);
        auto window = makeWindow();
        script_ = {snapshot};
        window->refreshNow();
        QTEST(text(window.get(), "lbWorkStatusInfo"), "workStatus");
        QTEST(text(window.get(), "lbVIPInfo"), "vip");
        QTEST(text(window.get(), "lbConnectTimeInfo"), "time");
        QTEST(text(window.get(), "lbTunnelTypeInfo"), "tunnel");
        QTEST(text(window.get(), "lbRecvBytesInfo"), "recv");
        QTEST(text(window.get(), "lbSendBytesInfo"), "sent");
        // Texts from the other process are never read as markup.
        QCOMPARE(window->findChild<QLabel*>("lbVIPInfo")->textFormat(), Qt::PlainText);
    }

    void aDroppedTunnelReturnsToTheLoginWindowOnce() {
        // One value per second from loading on: 0 (first refresh), 0, 2, 6, 6, 1.
        script_ = {Snapshot(0), Snapshot(0), Snapshot(2), Snapshot(6), Snapshot(6), Snapshot(1), Snapshot(0)};
        apptest::CommandListener listener;
        auto window = makeWindow();
        window->showWithFixedFrame();
        QVERIFY(IsStatusWndShow());
        std::vector<bool> seenUp;
        for (int tick = 2; tick <= 5; ++tick) {
            window->refreshNow();
            seenUp.push_back(window->vpnExit());
        }
        QCOMPARE(seenUp, (std::vector<bool>{false, true, true, true}));  // set by the third refresh
        QVERIFY(window->isVisible());
        QCOMPARE(loginPosts_, 0);
        window->refreshNow();  // the sixth: 1
        QVERIFY(!window->refreshing());
        QTRY_COMPARE(loginPosts_, 1);
        QVERIFY(!window->isVisible());
        QVERIFY(!IsStatusWndShow());
        QCOMPARE(listener.commands(), std::vector<int32_t>{108});
    }

    // With reconnecting on, a drop is the reconnect's: the window stays and
    // shows its state; Disconnect then cancels it and returns to the login
    // window without a logout (no session runs).
    void aDropWhileReconnectingKeepsTheWindowAndDisconnectCancelsIt() {
        script_ = {Snapshot(0), Snapshot(6), Snapshot(1)};
        apptest::CommandListener listener;
        auto window = makeWindow();
        std::vector<login::DropCause> drops;
        int disconnects = 0;
        window->setDropHandler([&](login::DropCause cause) {
            drops.push_back(cause);
            return true;
        });
        window->setDisconnectHandler([&] { ++disconnects; });
        window->setStatusMessage("127.0.0.1port1");
        window->showWithFixedFrame();
        window->refreshNow();
        window->refreshNow();  // 1: dropped
        QCOMPARE(drops, std::vector<login::DropCause>{login::DropCause::TunnelDropped});
        QVERIFY(!window->refreshing());
        QVERIFY(window->isVisible());
        window->showReconnectState("Reconnecting (attempt 2, next in 4 s)", "Last drop: the tunnel dropped");
        QCOMPARE(text(window.get(), "lbWorkStatusInfo"),
                 QString("Reconnecting (attempt 2, next in 4 s)\nLast drop: the tunnel dropped"));
        QCoreApplication::processEvents();
        QCOMPARE(loginPosts_, 0);

        alerts_.queueButton(0);  // OK
        window->findChild<QPushButton*>("bnExit")->click();
        QCOMPARE(disconnects, 1);
        QTRY_COMPARE(loginPosts_, 1);
        QVERIFY(!window->isVisible());
        QCOMPARE(listener.commands(), std::vector<int32_t>{108});
    }

    // The tunnel service died: its last values stay in the record, but the
    // window says what happened, logs the session out once and returns to
    // the login window.
    void aServiceThatDiedIsLoggedOutOnceAndTheLoginWindowReturns() {
        apptest::GatewaySession session;
        QVERIFY2(session.loggedIn(), qPrintable(QString::number(session.loginResult())));
        apptest::CommandListener listener;
        StatusSnapshot gone = Snapshot(6);
        gone.bServiceGone = true;
        script_ = {gone};
        auto window = makeWindow();
        window->setStatusMessage(session.statusMessage());
        window->showWithFixedFrame();
        // Seen while loading: shown, acted on from the next refresh on.
        QCOMPARE(text(window.get(), "lbWorkStatusInfo"), QString::fromStdString(platform::L("Status_ServiceGone")));
        QCoreApplication::processEvents();
        QVERIFY(window->refreshing());
        QCOMPARE(session.logouts(), size_t(0));

        window->refreshNow();
        QVERIFY(!window->refreshing());
        window->refreshNow();  // a stopped window does nothing more
        QTRY_COMPARE(loginPosts_, 1);
        QTRY_VERIFY(!window->isVisible());
        QCOMPARE(session.logouts(), size_t(1));
        QCOMPARE(listener.commands(), (std::vector<int32_t>{108, 108}));
    }

    // A service that holds the record's lock and does not answer has not
    // dropped the tunnel: the window says so and stays, with the values it
    // showed last; no stop command, no return to the login window.
    void aServiceThatDoesNotRespondKeepsTheWindowAndTheSession() {
        StatusSnapshot up = Snapshot(6);
        up.ullConnectSeconds = 61;
        StatusSnapshot silent;  // the bounded read's zeros, flagged
        silent.bServiceNotResponding = true;
        script_ = {Snapshot(0), Snapshot(0), up, silent, silent, silent};
        apptest::CommandListener listener;
        auto window = makeWindow();
        window->showWithFixedFrame();
        window->refreshNow();
        window->refreshNow();
        QVERIFY(window->vpnExit());
        for (int tick = 0; tick < 3; ++tick) {
            window->refreshNow();
            QCOMPARE(text(window.get(), "lbWorkStatusInfo"), QString::fromStdString(platform::L("Status_NotResponding")));
            QCOMPARE(text(window.get(), "lbConnectTimeInfo"), QString("00:01:01"));
        }
        QCoreApplication::processEvents();
        QVERIFY(window->isVisible());
        QVERIFY(window->refreshing());
        QCOMPARE(loginPosts_, 0);
        QVERIFY(listener.commands().empty());
        script_ = {up};
        window->refreshNow();
        QCOMPARE(text(window.get(), "lbWorkStatusInfo"), QString("Connected"));
    }

    void aLiveTunnelSeenOnlyAtLoadIsForgotten() {
        script_ = {Snapshot(6), Snapshot(1)};
        auto window = makeWindow();
        QVERIFY(!window->vpnExit());
        window->refreshNow();
        QVERIFY(window->refreshing());
        QCoreApplication::processEvents();
        QCOMPARE(loginPosts_, 0);
    }

    void theTimerRefreshesOnceASecond() {
        script_ = {Snapshot(0), Snapshot(6)};
        auto window = makeWindow();
        QCOMPARE(text(window.get(), "lbWorkStatusInfo"), QString("Not connected"));
        QTRY_COMPARE_WITH_TIMEOUT(text(window.get(), "lbWorkStatusInfo"), QString("Connected"), 3000);
    }

    void resourceListCarriesTheEscapedSessionId() {
        auto window = makeWindow({"vpn.example.com", "8443", "a+b/c=d e~f"});
        window->findChild<QPushButton*>("bnShowRes")->click();
        // Opened as a URL that carries a secret, never the plain way.
        QVERIFY(workspace_.openedURLs().empty());
        QCOMPARE(workspace_.privateURLs().back(),
                 std::string("https://vpn.example.com:8443/zent/reopen?sv_sessionid=a%2Bb%2Fc%3Dd%20e~f"));
    }

    void disconnectAsksFirstAndCancelDoesNothing() {
        apptest::CommandListener listener;
        auto window = makeWindow();
        window->setStatusMessage("127.0.0.1port1");
        window->showWithFixedFrame();
        alerts_.queueButton(1);  // Cancel
        window->findChild<QPushButton*>("bnExit")->click();
        QCOMPARE(alerts_.requests().size(), size_t(1));
        const platform::AlertRequest ask = alerts_.requests()[0];
        QCOMPARE(ask.message, platform::L("Prompt"));
        QCOMPARE(ask.informative, platform::L("StatusWnd_BtnExit_Info"));
        QCOMPARE(ask.buttons, (std::vector<std::string>{platform::L("OK"), platform::L("Cancel")}));
        QVERIFY(window->isVisible());
        QVERIFY(window->refreshing());
        QVERIFY(listener.commands(100).empty());
    }

    void disconnectSendsTheStopCommandTwiceAroundOneLogout() {
        apptest::GatewaySession session;
        QVERIFY2(session.loggedIn(), qPrintable(QString::number(session.loginResult())));
        apptest::CommandListener listener;
        script_ = {Snapshot(6)};
        auto window = makeWindow();
        window->setStatusMessage(session.statusMessage());
        window->showWithFixedFrame();
        alerts_.queueButton(0);  // OK
        window->findChild<QPushButton*>("bnExit")->click();
        QTRY_COMPARE(session.logouts(), size_t(1));
        QTRY_COMPARE(loginPosts_, 1);
        QVERIFY(!window->isVisible());
        QVERIFY(!window->refreshing());
        QCOMPARE(listener.commands(), (std::vector<int32_t>{108, 108}));
    }

    void aPasswordChangeLogsOutOnceThroughTheCurrentWindowOnly() {
        apptest::GatewaySession session;
        QVERIFY(session.loggedIn());
        auto replaced = makeWindow();
        replaced->setStatusMessage(session.statusMessage());
        replaced->stop();
        auto current = makeWindow();
        current->setStatusMessage(session.statusMessage());
        current->show();
        QCOMPARE(platform::NotificationCenter::shared().observerCount(kChangePsdNotification), size_t(1));
        platform::NotificationCenter::shared().post(kChangePsdNotification);
        QTRY_COMPARE(session.logouts(), size_t(1));
        QTRY_COMPARE(loginPosts_, 1);
        QVERIFY(!current->isVisible());
        current.reset();
        QCOMPARE(platform::NotificationCenter::shared().observerCount(kChangePsdNotification), size_t(0));
    }

    void changePasswordOpensTheFullFormForTheSessionsGateway() {
        auto window = makeWindow();
        window->setStatusMessage("vpn.example.comport8443");
        window->findChild<QPushButton*>("lbChangePsd")->click();
        account::NewPasswordWindowController* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<account::NewPasswordWindowController*>(w)) dialog = d;
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->zentaddr, std::string("vpn.example.com"));
        QCOMPARE(dialog->zentport, 8443);
        QCOMPARE(dialog->username, std::string());
        QVERIFY(!dialog->hideContact);
        QVERIFY(alerts_.requests().empty());
        delete dialog;
    }

    void closingHidesAndTheRefreshGoesOn() {
        auto window = makeWindow();
        window->showWithFixedFrame();
        QVERIFY(IsStatusWndShow());
        QVERIFY(!window->close());
        QVERIFY(!window->isVisible());
        QVERIFY(!IsStatusWndShow());
        QVERIFY(window->refreshing());
        window->showWithFixedFrame();
        QVERIFY(IsStatusWndShow());
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(window->minimumSize(), window->maximumSize());
    }

    void theFrameGrowsWhenTheAddressesArrive() {
        script_ = {Snapshot(2)};
        auto window = makeWindow();
        window->showWithFixedFrame();
        const QSize before = window->size();
        StatusSnapshot up = Snapshot(6);
        const uint8_t ip[4] = {10, 8, 0, 6};
        std::copy(ip, ip + 4, up.virtualIP);
        up.bIPv6Enable = true;
        up.szIPv6Addr = "fd00:1234:5678:9abc:def0:1234:5678:9abc";
        up.szIPv6Prefix = "128";
        script_ = {up};
        window->refreshNow();
        QVERIFY(window->height() > before.height());
        QVERIFY(window->width() >= window->sizeHint().width());
        QCOMPARE(window->minimumSize(), window->maximumSize());
    }

    void aboutWindowShowsVersionFeatureCodeAndCopyright_data() {
        QTest::addColumn<QString>("code");
        QTest::newRow("with a feature code") << "K7Q2-91XA";
        QTest::newRow("without one") << "";
    }
    void aboutWindowShowsVersionFeatureCodeAndCopyright() {
        QFETCH(QString, code);
        int reads = 0;
        ProductAboutViewController about([&] {
            ++reads;
            return code.toStdString();
        });
        QCOMPARE(about.objectName(), QString("ProductAboutViewController"));
        QCOMPARE(about.windowTitle(), QString::fromStdString(platform::L("About_US")));
        const QString feature = QString::fromStdString(platform::L("Hardware_FeatureCode")) + QChar(0xFF1A) + code;
        QCOMPARE(text(&about, "lbFeatureCode"), feature);
        const platform::Bundle& bundle = platform::Bundle::main();
        QVERIFY(!bundle.shortVersion().empty());
        QCOMPARE(text(&about, "lbCurrentVersion"),
                 QString::fromStdString(platform::L("Current_Verion") + bundle.shortVersion()));
        QCOMPARE(text(&about, "lbCopyright"), QString::fromStdString(bundle.infoString("NSHumanReadableCopyright")));
        QVERIFY(!about.findChild<QLabel*>("ivLogo")->pixmap().isNull());
        about.showWithFixedFrame();
        QVERIFY(IsAboutWndShow());
        QVERIFY(!about.close());
        QVERIFY(!IsAboutWndShow());
        about.showWithFixedFrame();
        QCOMPARE(text(&about, "lbFeatureCode"), feature);
        QCOMPARE(reads, 1);  // filled once
    }

    void aboutWindowShowsTheLicenceAndOpensTheThirdPartyLicences() {
        ProductAboutViewController about([] { return std::string(); });
        QCOMPARE(text(&about, "lbLicense"), QString::fromStdString(platform::L("About_License")));
        auto* button = about.findChild<QPushButton*>("btnThirdParty");
        QVERIFY(button != nullptr);
        QCOMPARE(button->text(), QString::fromStdString(platform::L("About_ThirdParty")));
        QVERIFY(button->isEnabled());

        openedFiles_.clear();
        QDesktopServices::setUrlHandler("file", this, "openFile");
        button->click();
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(openedFiles_.size(), 1);
        const QString opened = QFileInfo(openedFiles_.front().toLocalFile()).canonicalFilePath();
        const QString resources = QString::fromStdString(platform::Bundle::main().resourcesPath());
        QCOMPARE(opened, QFileInfo(resources + "/THIRD-PARTY.md").canonicalFilePath());

        // The file names each library the programs link with its licence.
        QFile list(opened);
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QStringList rows = QString::fromUtf8(list.readAll()).split('\n');
        const std::pair<const char*, const char*> licences[] = {
            {"| Qt 6", "LGPL-3.0"}, {"| OpenSSL", "Apache-2.0"}, {"| libplist", "LGPL-2.1"}, {"| QtKeychain", "BSD-"}};
        for (const auto& entry : licences) {
            const char* library = entry.first;  // a plain name: lambdas cannot capture bindings
            const char* licence = entry.second;
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const QString& r) { return r.startsWith(library); });
            QVERIFY2(row != rows.end(), library);
            QVERIFY2(row->contains(licence), qPrintable(*row));
        }
    }
};

QTEST_MAIN(StatusWindowTest)
#include "test_status_window.moc"
