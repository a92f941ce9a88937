// SPDX-License-Identifier: Apache-2.0
// The login window, offscreen: how it loads (remembered values, first start,
// automatic connection, a locked keyring), its texts, closing, and every
// prompt and the cancel of an attempt against the in-process test gateway,
// through the real alert dialogs (answered by the alerts' shown hook) or the
// scripted alerts.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "CertFingerprint.h"
#include "LoopbackPorts.h"
#include "config/store/SettingsStore.h"
#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "login/window/SpeedTestWindowController.h"
#include "login/window/LoginWindowController.h"
#include "platform/Alerts.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/FilePanels.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/QtAlerts.h"
#include "service/control/LoopbackListener.h"
#include "service/messages/Messages.h"
#include "testbed/gateway/TestGateway.h"
#include "testbed/proxy/TestProxies.h"

using kest::login::LoginWindowController;
using kest::platform::L;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A port on loopback where nobody listens.
std::string DeadPort() { return std::to_string(testsupport::UnusedLoopbackPort()); }

// Shows the real alert dialogs and answers them as they appear, one step per
// alert, recording each alert's message and informative text.
class AlertScript {
public:
    using Step = std::function<void(QWidget* dialog)>;
    AlertScript() {
        // Outlives every script: an alert asked for late still finds it.
        static kest::platform::QtAlerts dialogs;
        kest::platform::SetCurrentAlerts(&dialogs);
        kest::platform::QtAlerts::setShownHook([this](QWidget* dialog) { onShown(dialog); });
    }
    ~AlertScript() {
        kest::platform::QtAlerts::setShownHook(nullptr);
        kest::platform::SetCurrentAlerts(nullptr);
    }
    void then(Step step) { steps_.push_back(std::move(step)); }
    QStringList messages;
    QStringList informatives;

    static void Type(QWidget* dialog, const char* field, const QString& text) {
        auto* edit = dialog->findChild<QLineEdit*>(field);
        QVERIFY2(edit, field);
        edit->setText(text);
    }
    static void Click(QWidget* dialog, const char* button) {
        auto* b = dialog->findChild<QPushButton*>(button);
        QVERIFY2(b, button);
        b->click();
    }

private:
    void onShown(QWidget* dialog) {
        auto* message = dialog->findChild<QLabel*>("alertMessage");
        auto* informative = dialog->findChild<QLabel*>("alertInformative");
        messages << (message ? message->text() : QString());
        informatives << (informative ? informative->text() : QString());
        if (steps_.empty()) {
            Click(dialog, "alertButton0");
            return;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        step(dialog);
    }
    std::deque<Step> steps_;
};

}  // namespace

class LoginWindowTest : public QObject {
    Q_OBJECT

private:
    std::string folder_;
    std::unique_ptr<kest::platform::Defaults> defaults_;
    std::unique_ptr<kest::platform::MemoryCredentialStore> credentials_;
    std::unique_ptr<kest::config::SettingsStore> store_;
    std::unique_ptr<kest::testbed::TestGateway> gateway_;
    std::unique_ptr<kest::platform::ScriptedAlerts> scripted_;
    std::unique_ptr<LoginWindowController> window_;
    KestVPNLib& lib_ = KestVPNLib::sharedInstace();

    void startGateway(const kest::testbed::Scenario& scenario = kest::testbed::Scenario()) {
        gateway_ = std::make_unique<kest::testbed::TestGateway>(scenario);
        QCOMPARE(gateway_->start(), 0);
    }
    std::string gatewayPort() const { return std::to_string(gateway_->port()); }

    void addProfile(const std::string& name, const std::vector<std::string>& ports,
                    const std::string& method = kest::config::kSingleItem, const std::string& type = kest::config::kUserItem) {
        kest::config::ConnectionProfile profile;
        profile[kest::config::kConnectionName] = kest::platform::PlistValue(name);
        profile[kest::config::kOverTime] = kest::platform::PlistValue(std::string("2"));
        profile[kest::config::kConnectionType] = kest::platform::PlistValue(type);
        profile[kest::config::kConnectionMethods] = kest::platform::PlistValue(method);
        kest::platform::PlistValue::Array entries;
        for (const auto& port : ports) entries.emplace_back(kest::config::MakeAddressEntry("127.0.0.1", port));
        profile[kest::config::kAddressAndPort] = kest::platform::PlistValue(entries);
        QVERIFY(store_->storeProfile(profile).ok);
    }

    LoginWindowController& window() {
        if (!window_) window_ = std::make_unique<LoginWindowController>(lib_, *store_);
        return *window_;
    }
    template <typename W>
    W* child(const char* name) {
        W* w = window().findChild<W*>(name);
        if (!w) qWarning("no control %s", name);
        return w;
    }
    void useScriptedAlerts() {
        scripted_ = std::make_unique<kest::platform::ScriptedAlerts>();
        kest::platform::SetCurrentAlerts(scripted_.get());
    }
    void type(const QString& profile, const QString& user, const QString& password) {
        child<QComboBox>("cmbConnectionName")->setEditText(profile);
        child<QLineEdit>("txtUserName")->setText(user);
        child<QLineEdit>("txtPassword")->setText(password);
    }
    bool idle() {
        return !window().attemptRunning() && child<QPushButton>("btnConnect")->isEnabled() &&
               !child<QProgressBar>("progressIndicator")->isVisible();
    }
    std::vector<std::string> scriptedMessages() {
        std::vector<std::string> out;
        for (const auto& i : scripted_->informations()) out.push_back(i.message);
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(kest::platform::Localization::shared().load(KEST_RESOURCES_DIR, "en"));
        SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
        // No login here reaches a tunnel service, and UDP 4444 is not ours to
        // take: the check before a login answers that a launcher is there.
        kest::service::SetTunnelServiceLauncherCheck([] { return true; });
    }

    void init() {
        SetIoOverTime(5);
        char tmpl[] = "/tmp/kest-loginwnd-XXXXXX";
        QVERIFY(mkdtemp(tmpl));
        folder_ = tmpl;
        defaults_ = std::make_unique<kest::platform::Defaults>(folder_ + "/defaults.plist");
        credentials_ = std::make_unique<kest::platform::MemoryCredentialStore>();
        store_ = std::make_unique<kest::config::SettingsStore>(*defaults_, *credentials_);
        // Not the first start unless a test says so.
        QVERIFY(store_->setObject("isFirst", kest::platform::PlistValue(std::string("YES"))).ok);
    }

    void cleanup() {
        window_.reset();
        // Let stages still in flight run out before the gateway goes.
        QTest::qWait(50);
        lib_.LogOutVPN("", 0);
        lib_.SetProxyInfo(0, "", -1, "", "");
        if (gateway_) gateway_->stop();
        gateway_.reset();
        kest::platform::SetCurrentAlerts(nullptr);
        kest::platform::SetCurrentFilePanels(nullptr);
        SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
        scripted_.reset();
        store_.reset();
        defaults_.reset();
        std::filesystem::remove_all(folder_);
    }

    // ---- Loading ----------------------------------------------------------------

    void loadRestoresTheLastLogin_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("settingsOpen");
        QTest::newRow("first start") << "first" << "" << "" << "" << false << true;
        QTest::newRow("remembered credentials") << "remember" << "Office" << "alice" << "pw 1" << true << false;
        QTest::newRow("remembered with an empty password") << "remember-empty" << "Office" << "alice" << "" << true
                                                           << false;
        QTest::newRow("remember off") << "forget" << "Office" << "" << "" << false << false;
        QTest::newRow("last profile deleted since") << "deleted" << "" << "" << "" << false << false;
        QTest::newRow("the only profile, never used") << "only" << "Home" << "" << "" << false << false;
    }
    void loadRestoresTheLastLogin() {
        QFETCH(QString, setup);
        addProfile("Home", {"443"});
        if (setup != "only") addProfile("Office", {"443"});
        if (setup == "first") QVERIFY(store_->removeObject("isFirst").ok);
        if (setup == "remember") QVERIFY(store_->SaveSettingsToUserDefault("Office", true, "alice", "pw 1").ok);
        if (setup == "remember-empty") QVERIFY(store_->SaveSettingsToUserDefault("Office", true, "alice", "").ok);
        if (setup == "forget") QVERIFY(store_->SaveSettingsToUserDefault("Office", false, "alice", "pw").ok);
        if (setup == "deleted") {
            addProfile("Gone", {"443"});
            QVERIFY(store_->SaveSettingsToUserDefault("Gone", true, "bob", "pw").ok);
            QVERIFY(store_->removeProfile("Gone").ok);
        }
        useScriptedAlerts();
        window().showWithFixedFrame();

        QTEST(child<QComboBox>("cmbConnectionName")->currentText(), "profile");
        QTEST(child<QLineEdit>("txtUserName")->text(), "user");
        QTEST(child<QLineEdit>("txtPassword")->text(), "password");
        QTEST(child<QCheckBox>("chkSaveSetting")->isChecked(), "remember");
        QTEST(child<QWidget>("pnlSettings")->isVisible(), "settingsOpen");
        QCOMPARE(child<QPushButton>("btnSettings")->isChecked(), child<QWidget>("pnlSettings")->isVisible());
        QCOMPARE(store_->stringForKey("isFirst").value_or(""), std::string("YES"));
        // Both lists hold every profile; the indicator waits for the first Connect.
        auto* combo = child<QComboBox>("cmbConnectionName");
        const int profiles = setup == "only" ? 1 : 2;
        QCOMPARE(combo->count(), profiles);
        QCOMPARE(child<QComboBox>("cmbAutoConnection")->count(), profiles);
        QVERIFY(!child<QProgressBar>("progressIndicator")->isVisible());
        QVERIFY(scripted_->informations().empty());
    }

    void automaticConnectionRunsAfterTheLastLoginIsRestored() {
        std::string dead = DeadPort();
        addProfile("Home", {dead});
        addProfile("Office", {"443"});
        QVERIFY(store_->SaveSettingsToUserDefault("Office", true, "alice", "office-pw").ok);
        QVERIFY(store_->rememberCredentials("Home", true, "hbob", "home-pw").ok);
        kest::platform::PlistValue::Dict start{{"autoConnection", kest::platform::PlistValue(std::string("YES"))},
                                         {"StartConnectionName", kest::platform::PlistValue(std::string("Home"))}};
        QVERIFY(store_->setStartSettings(start).ok);
        useScriptedAlerts();
        window().showWithFixedFrame();
        // The automatic connection filled the form after the last login's values.
        QCOMPARE(child<QComboBox>("cmbConnectionName")->currentText(), QString("Home"));
        QCOMPARE(child<QLineEdit>("txtUserName")->text(), QString("hbob"));
        QCOMPARE(child<QLineEdit>("txtPassword")->text(), QString("home-pw"));
        QTRY_VERIFY_WITH_TIMEOUT(!scripted_->informations().empty(), 10000);
        QCOMPARE(scriptedMessages(), std::vector<std::string>{L("connect_error_refused")});
        QTRY_VERIFY(idle());
        // It runs once per window: showing again connects nothing.
        window().hide();
        window().showWithFixedFrame();
        QTest::qWait(100);
        QCOMPARE(scripted_->informations().size(), size_t{1});
    }

    void aLockedKeyringIsReportedOnceAndConnectsNothing() {
        startGateway();
        addProfile("Office", {gatewayPort()});
        QVERIFY(store_->SaveSettingsToUserDefault("Office", true, "alice", "alice-pass").ok);
        QVERIFY(store_->rememberCredentials("Office", true, "alice", "alice-pass").ok);
        kest::platform::PlistValue::Dict start{{"autoConnection", kest::platform::PlistValue(std::string("YES"))},
                                         {"StartConnectionName", kest::platform::PlistValue(std::string("Office"))}};
        QVERIFY(store_->setStartSettings(start).ok);
        credentials_->refuse(kest::platform::CredentialStatus::Unavailable);
        useScriptedAlerts();
        window().showWithFixedFrame();
        QTRY_COMPARE(scripted_->informations().size(), size_t{1});
        QTest::qWait(200);
        QCOMPARE(scriptedMessages(), std::vector<std::string>{L("Keychain_Unavailable")});
        QCOMPARE(child<QComboBox>("cmbConnectionName")->currentText(), QString("Office"));
        QCOMPARE(child<QLineEdit>("txtUserName")->text(), QString("alice"));
        QCOMPARE(child<QLineEdit>("txtPassword")->text(), QString());
        QVERIFY(!window().attemptRunning());
        QCOMPARE(gateway_->requests().size(), size_t{0});
    }

    void everyTextComesFromAKeyOfBothTables() {
        std::map<std::string, std::string> en, zh;
        std::string error;
        QVERIFY2(kest::platform::ParseStrings(ReadFile(std::string(KEST_RESOURCES_DIR) + "/en.lproj/Localizable.strings"),
                                        &en, &error), error.c_str());
        QVERIFY2(kest::platform::ParseStrings(
                     ReadFile(std::string(KEST_RESOURCES_DIR) + "/zh-Hans.lproj/Localizable.strings"), &zh, &error),
                 error.c_str());
        useScriptedAlerts();
        window().showWithFixedFrame();
        QList<QWidget*> keyed{&window()};
        for (QWidget* w : window().findChildren<QWidget*>())
            if (w->property("l10nKey").isValid()) keyed << w;
        QVERIFY(keyed.size() >= 10);
        for (QWidget* w : keyed) {
            std::string key = w->property("l10nKey").toString().toStdString();
            QVERIFY2(en.count(key) && zh.count(key), key.c_str());
            QVERIFY2(en[key] != zh[key] || key == "LoginWnd_Title", key.c_str());
            QString shown = w == &window() ? w->windowTitle() : w->property("text").toString();
            QCOMPARE(shown.toStdString(), en[key]);
        }
        for (const char* name : {"lbConnectionName", "lbUserName", "lbPassword", "btnConnect", "btnExit",
                                 "btnForgetPassword", "chkSaveSetting", "btnSettings", "btnCancel"})
            QVERIFY2(child<QWidget>(name)->property("l10nKey").isValid(), name);
    }

    // ---- Showing and closing ------------------------------------------------------

    void closingHidesTheWindowAndKeepsWhatWasTyped() {
        useScriptedAlerts();
        window().showWithFixedFrame();
        QVERIFY(!(window().windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(window().minimumSize(), window().maximumSize());
        type("Office", "alice", "secret");
        QSignalSpy closed(&window(), &LoginWindowController::closedByUser);
        QVERIFY(!window().close());  // refused: hidden instead
        QVERIFY(!window().isVisible());
        QCOMPARE(closed.count(), 1);
        window().showWithFixedFrame();
        QVERIFY(window().isVisible());
        QCOMPARE(child<QLineEdit>("txtUserName")->text(), QString("alice"));
        QCOMPARE(child<QLineEdit>("txtPassword")->text(), QString("secret"));
        // The settings area opens and the frame follows, still fixed.
        QSize closedSize = window().size();
        const int top = window().frameGeometry().top();
        QSignalSpy settled(&window(), &LoginWindowController::settingsAreaSettled);
        child<QPushButton>("btnSettings")->click();
        QVERIFY(window().settingsAreaMoving());
        QTRY_COMPARE(settled.count(), 1);
        QVERIFY(window().height() > closedSize.height());
        QCOMPARE(window().minimumSize(), window().maximumSize());
        // The bottom edge moved, and the top only as far as needed to keep
        // the whole window on the screen.
        const QRect screen = window().screen()->availableGeometry();
        QCOMPARE(window().frameGeometry().top(), std::min(top, screen.bottom() + 1 - window().frameGeometry().height()));
        QVERIFY(window().frameGeometry().bottom() <= screen.bottom());
        // And closes again to the frame it had.
        child<QPushButton>("btnSettings")->click();
        QTRY_COMPARE(settled.count(), 2);
        QCOMPARE(window().size(), closedSize);
        QVERIFY(!child<QWidget>("pnlSettings")->isVisible());
    }

    void newFromTheSettingsAreaHidesTheWindowAndASaveRebuildsItsList() {
        useScriptedAlerts();
        addProfile("Office", {"443"});
        window().showWithFixedFrame();
        QSignalSpy closed(&window(), &LoginWindowController::closedByUser);
        std::vector<std::string> opened;
        auto token = kest::platform::NotificationCenter::shared().addObserver(
            "show_conn_window", [&](const std::any& object) { opened.push_back(object.has_value() ? "change" : "new"); });
        child<QPushButton>("btnNewConnection")->click();
        QCOMPARE(opened, std::vector<std::string>{"new"});
        QVERIFY(!window().isVisible());
        QCOMPARE(closed.count(), 0);  // not the user's close: the shell asks nothing
        // The editor saves "Home": both lists gain it, the text stays.
        addProfile("Home", {"443"});
        kest::platform::NotificationCenter::shared().post("123");
        kest::platform::NotificationCenter::shared().removeObserver(token);
        QCOMPARE(child<QComboBox>("cmbConnectionName")->count(), 2);
        QCOMPARE(child<QComboBox>("cmbAutoConnection")->count(), 2);
        // Deleting the profile shown clears the login fields.
        type("Office", "alice", "pw");
        scripted_->queueButton(1);  // "Delete" in the question
        child<QPushButton>("btnDeleteConnection")->click();
        QCOMPARE(child<QComboBox>("cmbConnectionName")->currentText(), QString());
        QCOMPARE(child<QLineEdit>("txtUserName")->text(), QString());
        QCOMPARE(child<QLineEdit>("txtPassword")->text(), QString());
        QCOMPARE(child<QComboBox>("cmbConnectionName")->count(), 1);
        QCOMPARE(scriptedMessages(), std::vector<std::string>{L("connection_success_title")});
    }

    void aSavedProfileNameReachesTheComboBox() {
        useScriptedAlerts();
        window().showWithFixedFrame();
        kest::platform::NotificationCenter::shared().post("varnel", std::string("Branch office"));
        QCOMPARE(child<QComboBox>("cmbConnectionName")->currentText(), QString("Branch office"));
    }

    void choosingAProfileFillsItsRememberedCredentials() {
        addProfile("Home", {"443"});
        addProfile("Office", {"443"});
        QVERIFY(store_->rememberCredentials("Office", true, "alice", "office-pw").ok);
        useScriptedAlerts();
        window().showWithFixedFrame();
        auto* combo = child<QComboBox>("cmbConnectionName");
        combo->setCurrentIndex(combo->findText("Office"));
        emit combo->activated(combo->currentIndex());
        QCOMPARE(child<QLineEdit>("txtUserName")->text(), QString("alice"));
        QCOMPARE(child<QLineEdit>("txtPassword")->text(), QString("office-pw"));
        // A locked keyring is said, not shown as an empty password silently.
        credentials_->refuse(kest::platform::CredentialStatus::Refused);
        emit combo->activated(combo->currentIndex());
        QCOMPARE(scriptedMessages(), std::vector<std::string>{L("Keychain_Refused")});
    }

    // After a password change the old password is neither in the field nor
    // remembered: the next Connect would fail with it.
    void aChangedPasswordReplacesTheOldOne_data() {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("remembered");
        QTest::newRow("remembered, window up") << true << true << "new-pass" << "new-pass";
        QTest::newRow("remembered, during a session") << true << false << "" << "new-pass";
        QTest::newRow("not remembered") << false << true << "new-pass" << "";
    }
    void aChangedPasswordReplacesTheOldOne() {
        QFETCH(bool, remember);
        QFETCH(bool, visible);
        QFETCH(QString, field);
        QFETCH(QString, remembered);
        addProfile("Office", {"443"});
        QVERIFY(store_->rememberCredentials("Office", remember, "alice", "old-pass").ok);
        QVERIFY(store_->SaveSettingsToUserDefault("Office", remember, "alice", "old-pass").ok);
        useScriptedAlerts();
        window().showWithFixedFrame();
        type("Office", "alice", "old-pass");
        child<QCheckBox>("chkSaveSetting")->setChecked(remember);
        if (!visible) window().hide();
        window().passwordChanged("new-pass");
        QCOMPARE(child<QLineEdit>("txtPassword")->text(), field);
        QCOMPARE(QString::fromStdString(store_->ConnectionNameBtnClick("Office").password), remembered);
        auto last = store_->LoadSettingsFromUserDefault();
        QVERIFY(last);
        QCOMPARE(QString::fromStdString(last->password), remembered);
        QVERIFY(scriptedMessages().empty());
    }

    // ---- Prompts against the test gateway -------------------------------------

    void challengeAnswerIsAskedAndSent() {
        kest::testbed::Scenario scenario;
        scenario.challenge = kest::testbed::ChallengeKind::Sms;
        startGateway(scenario);
        addProfile("Office", {gatewayPort()});
        AlertScript alerts;
        alerts.then([](QWidget* d) {
            AlertScript::Type(d, "alertField0", "999999");  // wrong on purpose: no hand-off
            AlertScript::Click(d, "alertButton0");
        });
        window().showWithFixedFrame();
        type("Office", "alice", "alice-pass");
        child<QPushButton>("btnConnect")->click();
        QTRY_VERIFY_WITH_TIMEOUT(alerts.messages.size() == 2, 10000);
        QTRY_VERIFY(idle());
        QCOMPARE(alerts.messages[0].toStdString(), L("message_Information"));
        QCOMPARE(alerts.messages[1].toStdString(), L("Login_Failed_Title"));
        QCOMPARE(alerts.informatives[1].toStdString(), GetErrMsg(kest::testbed::code::kWrongChallengeAnswer));
        auto logins = gateway_->requestsTo("/zent/login/user_pswd");
        QCOMPARE(logins.size(), size_t{2});
        QVERIFY(logins[1].body.find("999999") != std::string::npos);
    }

    // A gateway certificate of a CA this client does not trust: the alert
    // names the certificate's issuer and fingerprint and offers the
    // trust-anchor control; nothing is trusted until the user picks the CA
    // file there.
    void untrustedCertificateIsDescribedAndLeadsToTheTrustAnchorControl() {
        startGateway();
        addProfile("Office", {gatewayPort()});
        SetTrustAnchorFile(nullptr);  // the test CA is unknown from here
        kest::platform::ScriptedFilePanels panels;
        kest::platform::SetCurrentFilePanels(&panels);
        AlertScript alerts;
        alerts.then([](QWidget* d) { AlertScript::Click(d, "alertButton1"); });
        window().showWithFixedFrame();
        type("Office", "alice", "wrong-pass");
        child<QPushButton>("btnConnect")->click();
        QTRY_VERIFY_WITH_TIMEOUT(alerts.messages.size() == 1, 10000);
        QTRY_VERIFY(idle());
        QCOMPARE(alerts.messages[0].toStdString(), L("connect_error_untrusted"));
        const QString facts = alerts.informatives[0];
        QVERIFY2(facts.contains("CN = KestVPN Test CA, O = KestVPN Test"), qPrintable(facts));
        QVERIFY2(facts.contains(QString::fromStdString(testsupport::FingerprintOf(kest::testbed::certs::ServerCert()))),
                 qPrintable(facts));

        // The button opened the settings area at the control, and trusted nothing.
        QTRY_VERIFY(child<QWidget>("grpTrustAnchor")->isVisible());
        QVERIFY(child<QPushButton>("btnSettings")->isChecked());
        QCOMPARE(window().focusWidget(), child<QWidget>("btnChooseTrustAnchor"));
        QCOMPARE(store_->trustAnchorFile(), std::string());
        child<QPushButton>("btnConnect")->click();
        QTRY_VERIFY_WITH_TIMEOUT(alerts.messages.size() == 2, 10000);
        QTRY_VERIFY(idle());
        QCOMPARE(alerts.messages[1].toStdString(), L("connect_error_untrusted"));
        QVERIFY(gateway_->requestsTo("/zent/login/user_pswd").empty());

        // Once the user picks the CA file, the next attempt reaches the login.
        panels.queueAnswer(kest::testbed::certs::CaCert());
        child<QPushButton>("btnChooseTrustAnchor")->click();
        QCOMPARE(store_->trustAnchorFile(), kest::testbed::certs::CaCert());
        child<QPushButton>("btnConnect")->click();
        QTRY_VERIFY_WITH_TIMEOUT(alerts.messages.size() == 3, 10000);
        QTRY_VERIFY(idle());
        QVERIFY(alerts.messages[2].toStdString() != L("connect_error_untrusted"));
        QCOMPARE(gateway_->requestsTo("/zent/login/user_pswd").size(), size_t{1});
    }

    void graphicCodeWithoutAFirstImageIsReloadedTwice() {
        kest::testbed::Scenario scenario;
        scenario.gidMode = kest::testbed::GidMode::On;
        scenario.fault = kest::testbed::Fault::ZeroContentLength;
        scenario.faultPath = "/zent/login/gid";
        scenario.faultTimes = 1;  // the first picture does not come
        startGateway(scenario);
        addProfile("Office", {gatewayPort()});
        AlertScript alerts;
        QSize emptyIcon, loadedIcon;
        bool busyWhileAsked = false;
        alerts.then([&](QWidget* d) {
            auto* image = d->findChild<QPushButton*>("alertImage");
            QVERIFY(image);
            busyWhileAsked = child<QProgressBar>("progressIndicator")->isVisible();
            emptyIcon = image->iconSize();
            for (int reload = 0; reload < 2; ++reload) {
                image->click();
                QTRY_VERIFY(image->isEnabled());
            }
            loadedIcon = image->iconSize();
            AlertScript::Type(d, "alertField0", QString::fromStdString(gateway_->scenario().gidCode));
            AlertScript::Click(d, "alertButton0");
        });
        window().showWithFixedFrame();
        type("Office", "alice", "wrong-pass");  // the code is checked first; no hand-off
        child<QPushButton>("btnConnect")->click();
        QTRY_VERIFY_WITH_TIMEOUT(alerts.messages.size() == 2, 10000);
        QTRY_VERIFY(idle());
        QVERIFY(busyWhileAsked);
        QCOMPARE(alerts.messages[0].toStdString(), L("LoginWnd_Detail"));
        QCOMPARE(gateway_->requestsTo("/zent/login/gid").size(), size_t{3});
        QCOMPARE(emptyIcon, QSize(24, 24));  // the reload symbol in an empty area
        QCOMPARE(loadedIcon, QImage::fromData(gateway_->lastGidImage().data(),
                                              static_cast<int>(gateway_->lastGidImage().size()))
                                 .size());
        // The code was right: the gateway refused the password, not the code.
        QCOMPARE(alerts.informatives[1].toStdString(), GetErrMsg(kest::testbed::code::kWrongCredentials));
    }

    void graphicCodeCancelLeavesTheWindowIdle() {
        kest::testbed::Scenario scenario;
        scenario.gidMode = kest::testbed::GidMode::On;
        startGateway(scenario);
        addProfile("Office", {gatewayPort()});
        AlertScript alerts;
        alerts.then([](QWidget* d) { AlertScript::Click(d, "alertButton1"); });
        window().showWithFixedFrame();
        type("Office", "alice", "alice-pass");
        child<QPushButton>("btnConnect")->click();
        QTRY_VERIFY_WITH_TIMEOUT(alerts.messages.size() == 1, 10000);
        QTRY_VERIFY(idle());
        QTest::qWait(100);
        QCOMPARE(alerts.messages.size(), 1);
        QCOMPARE(gateway_->requestsTo("/zent/login/user_pswd").size(), size_t{0});
    }

    void proxyCredentialsAreAskedWhileBusyAndReachTheProxy() {
        startGateway();
        addProfile("Office", {gatewayPort()});
        kest::testbed::Socks5ProxyConfig config;
        config.userName = "puser";
        config.password = "p pass";
        kest::testbed::TestSocks5Proxy proxy(config);
        QCOMPARE(proxy.start(), 0);
        kest::platform::PlistValue::Dict delegate{
            {"state", kest::platform::PlistValue(std::string("YES"))},
            {"DelegateType", kest::platform::PlistValue(std::string("SOCKS"))},
            {"DelegateAddress", kest::platform::PlistValue(std::string("127.0.0.1"))},
            {"DelegatePort", kest::platform::PlistValue(std::to_string(proxy.port()))},
            {"UnknownDelegate", kest::platform::PlistValue(std::string("YES"))}};
        QVERIFY(store_->setDelegateSettings(delegate).ok);
        AlertScript alerts;
        bool busyWhileAsked = false, secure = false;
        alerts.then([&](QWidget* d) {
            busyWhileAsked = child<QProgressBar>("progressIndicator")->isVisible();
            secure = d->findChild<QLineEdit*>("alertField1")->echoMode() == QLineEdit::Password;
            AlertScript::Type(d, "alertField0", "puser");
            AlertScript::Type(d, "alertField1", "p pass");
            AlertScript::Click(d, "alertButton0");
        });
        window().showWithFixedFrame();
        type("Office", "alice", "wrong-pass");
        child<QPushButton>("btnConnect")->click();
        QTRY_VERIFY_WITH_TIMEOUT(alerts.messages.size() == 2, 10000);
        QTRY_VERIFY(idle());
        QCOMPARE(alerts.messages[0].toStdString(), L("ProxyServerInformation_Title"));
        QVERIFY(busyWhileAsked);
        QVERIFY(secure);
        // Through the proxy with the typed credentials to the gateway, which
        // refused the password.
        QVERIFY(!proxy.records().empty());
        QVERIFY(proxy.records()[0].auth.find("puser") != std::string::npos);
        QCOMPARE(alerts.informatives[1].toStdString(), GetErrMsg(kest::testbed::code::kWrongCredentials));
        QVERIFY(ReadFile(folder_ + "/defaults.plist").find("p pass") == std::string::npos);
    }

    void forgottenPasswordAsksNameAndCodeAndTellsTheReceiver() {
        kest::testbed::Scenario scenario;
        startGateway(scenario);
        addProfile("Office", {gatewayPort()});
        AlertScript alerts;
        QString focusAfterTab;
        alerts.then([&](QWidget* d) {
            auto* user = d->findChild<QLineEdit*>("alertField0");
            d->activateWindow();
            user->setFocus();
            QTest::keyClick(user, Qt::Key_Tab);
            if (QWidget* focus = d->focusWidget()) focusAfterTab = focus->objectName();
            AlertScript::Type(d, "alertField0", "alice");
            AlertScript::Type(d, "alertField1", QString::fromStdString(gateway_->scenario().gidCode));
            AlertScript::Click(d, "alertButton0");
        });
        window().showWithFixedFrame();
        type("Office", "", "");
        child<QPushButton>("btnForgetPassword")->click();
        QVERIFY(!child<QPushButton>("btnConnect")->isEnabled());  // one gateway exchange at a time
        QTRY_VERIFY_WITH_TIMEOUT(alerts.messages.size() == 2, 10000);
        QCOMPARE(alerts.messages[0].toStdString(), L("ForgetPasswordDetail"));
        QCOMPARE(alerts.messages[1].toStdString(),
                 L("ForgetPasswordWarning1") + "alice@example.com" + L("ForgetPasswordWarning2"));
        QCOMPARE(focusAfterTab, QString("alertField1"));
        QTRY_VERIFY(child<QPushButton>("btnConnect")->isEnabled());
    }

    // Every prompt ends by Cancel, Escape or its close button: a login prompt
    // cancels the attempt (told once, nothing more sent), the forgotten-
    // password prompt closes without a message.
    void promptsCanBeCancelled_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("how");
        for (const char* prompt : {"sms", "dynamic code", "proxy", "forgotten password"})
            for (const char* how : {"Cancel", "Escape", "close button"}) QTest::addRow("%s, %s", prompt, how) << prompt << how;
    }
    void promptsCanBeCancelled() {
        QFETCH(QString, prompt);
        QFETCH(QString, how);
        kest::testbed::Scenario scenario;
        if (prompt == "sms") scenario.challenge = kest::testbed::ChallengeKind::Sms;
        if (prompt == "dynamic code") scenario.challenge = kest::testbed::ChallengeKind::Dynamic;
        startGateway(scenario);
        addProfile("Office", {gatewayPort()});
        if (prompt == "proxy") {
            kest::platform::PlistValue::Dict delegate{
                {"state", kest::platform::PlistValue(std::string("YES"))},
                {"DelegateType", kest::platform::PlistValue(std::string("SOCKS"))},
                {"DelegateAddress", kest::platform::PlistValue(std::string("127.0.0.1"))},
                {"DelegatePort", kest::platform::PlistValue(DeadPort())},
                {"UnknownDelegate", kest::platform::PlistValue(std::string("YES"))}};
            QVERIFY(store_->setDelegateSettings(delegate).ok);
        }
        AlertScript alerts;
        QStringList buttons;
        alerts.then([&](QWidget* d) {
            for (auto* b : d->findChildren<QPushButton*>()) buttons << b->text();
            if (how == "Cancel") AlertScript::Click(d, "alertButton1");
            if (how == "Escape") QTest::keyClick(d, Qt::Key_Escape);
            if (how == "close button") d->close();
        });
        window().showWithFixedFrame();
        const bool forgotten = prompt == "forgotten password";
        type("Office", "alice", "alice-pass");
        child<QPushButton>(forgotten ? "btnForgetPassword" : "btnConnect")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!alerts.messages.isEmpty(), 10000);
        QTRY_VERIFY(idle());
        QTest::qWait(100);  // nothing more comes
        QVERIFY(buttons.contains(QString::fromStdString(L("Cancel"))));
        QStringList expected{QString::fromStdString(L(forgotten ? "ForgetPasswordDetail"
                                                      : prompt == "proxy" ? "ProxyServerInformation_Title"
                                                      : prompt == "sms"   ? "message_Information"
                                                                          : "qywx_Information"))};
        if (!forgotten) expected << QString::fromStdString(L("LoginWnd_AttemptCancelled"));
        QCOMPARE(alerts.messages, expected);
        QCOMPARE(gateway_->requestsTo("/zent/login/user_pswd").size(),
                 size_t(prompt == "sms" || prompt == "dynamic code" ? 1 : 0));
        QCOMPARE(gateway_->requestsTo("/zent/find_pswd").size(), size_t{0});
        QVERIFY(child<QPushButton>("btnForgetPassword")->isEnabled());
    }

    void passwordChangeDemandOpensThePasswordOnlyDialogWithTheAttemptsValues() {
        kest::testbed::Scenario scenario;
        scenario.accounts[0].mustChangePassword = true;
        startGateway(scenario);
        addProfile("Office", {gatewayPort()});
        useScriptedAlerts();
        std::vector<kest::login::PasswordChangeRequest> opened;
        window().setPasswordChangeOpener([&](const kest::login::PasswordChangeRequest& r) { opened.push_back(r); });
        window().showWithFixedFrame();
        type("Office", "alice", "alice-pass");
        child<QPushButton>("btnConnect")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!opened.empty(), 10000);
        QTRY_VERIFY(idle());
        QCOMPARE(opened.size(), size_t{1});
        QCOMPARE(opened[0].zentaddr, std::string("127.0.0.1"));
        QCOMPARE(int(opened[0].zentport), int(gateway_->port()));
        QCOMPARE(opened[0].username, std::string("alice"));
        QVERIFY(opened[0].hide);
        // The dialog tells the user; no message or error alert beside it.
        QVERIFY(scripted_->informations().empty());
        QVERIFY(scripted_->requests().empty());
    }

    void linePickerListsTheLinesAndContinuesWithTheChoice() {
        std::string dead1 = DeadPort(), dead2 = DeadPort();
        addProfile("Dual", {dead1, dead2}, kest::config::kDoubleItem);
        QVERIFY(store_->setBestConnection(true).ok);
        useScriptedAlerts();
        window().showWithFixedFrame();
        type("Dual", "alice", "pw");
        child<QPushButton>("btnConnect")->click();
        QWidget* picker = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((picker = [] {
                                     for (QWidget* w : QApplication::topLevelWidgets())
                                         if (w->objectName() == "SpeedTestWindowController" && w->isVisible())
                                             return w;
                                     return static_cast<QWidget*>(nullptr);
                                 }()) != nullptr,
                                 10000);
        QVERIFY(idle());  // Connect is enabled while the list waits
        auto* table = picker->findChild<QTreeWidget*>("tblAddressList");
        QCOMPARE(table->topLevelItemCount(), 2);
        QCOMPARE(table->topLevelItem(1)->text(0).toStdString(), "127.0.0.1:" + dead2);
        QCOMPARE(table->topLevelItem(1)->text(1).toStdString(), L("Unknow"));
        table->setCurrentItem(table->topLevelItem(1));
        picker->findChild<QPushButton*>("btnSpeedOKButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!scripted_->informations().empty(), 10000);
        QCOMPARE(scriptedMessages(), std::vector<std::string>{L("connect_error_refused")});
        QCOMPARE(window_->attemptRunning(), false);
    }

    // One list at a time, for the attempt at hand: a new Connect or another
    // profile in the form closes it, and a choice from a list gone stale
    // starts no login.
    void speedTestWindowClosesWhenItsAttemptIsReplaced_data() {
        QTest::addColumn<QString>("replacedBy");
        QTest::newRow("a new attempt") << "connect";
        QTest::newRow("another profile") << "profile";
    }
    void speedTestWindowClosesWhenItsAttemptIsReplaced() {
        QFETCH(QString, replacedBy);
        startGateway();
        std::string dead = DeadPort();
        addProfile("Dual", {dead, gatewayPort()}, kest::config::kDoubleItem);
        addProfile("Other", {dead}, kest::config::kSingleItem);
        QVERIFY(store_->setBestConnection(true).ok);
        useScriptedAlerts();
        window().showWithFixedFrame();
        type("Dual", "alice", "alice-pass");
        child<QPushButton>("btnConnect")->click();
        QTRY_VERIFY_WITH_TIMEOUT(window().speedTestWindow() != nullptr, 10000);
        QPointer<QWidget> first = window().speedTestWindow();
        QVERIFY(first->isVisible());
        QVERIFY(idle());

        if (replacedBy == "connect") {
            child<QPushButton>("btnConnect")->click();
            QTRY_VERIFY(!first);
            // The new attempt shows its own list, the only one.
            QTRY_VERIFY_WITH_TIMEOUT(window().speedTestWindow() != nullptr, 10000);
            int open = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                open += w->objectName() == "SpeedTestWindowController" && w->isVisible();
            QCOMPARE(open, 1);
            window().speedTestWindow()->close();
            QTRY_VERIFY(!window().speedTestWindow());
            return;
        }
        {
            child<QComboBox>("cmbConnectionName")->setEditText("Dual");  // the same profile: it stays
            QVERIFY(first);
            child<QComboBox>("cmbConnectionName")->setEditText("Other");
            QTRY_VERIFY(!first);
        }
        // A choice that still arrives from the withdrawn list starts nothing.
        kest::platform::NotificationCenter::shared().post(kest::login::kSpeedTestChoice,
                                                          "127.0.0.1:" + gatewayPort());
        QVERIFY(idle());
        QTest::qWait(100);
        QCOMPARE(gateway_->requestsTo("/zent/login/auth_param").size(), size_t{0});
        QVERIFY(scripted_->informations().empty());
    }

    // The list's own buttons: OK needs a chosen row, Cancel and the close
    // control post nothing.
    void speedTestWindowButtons_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("posted");
        QTest::addColumn<bool>("staysOpen");
        QTest::addColumn<bool>("asksForAChoice");
        QTest::newRow("OK on the preselected fastest line") << "ok" << "10.0.0.1:443" << false << false;
        QTest::newRow("OK on the unreachable line") << "ok-row1" << "10.0.0.2:8443" << false << false;
        QTest::newRow("double click on a line") << "double-row0" << "10.0.0.1:443" << false << false;
        QTest::newRow("Cancel") << "cancel" << "" << false << false;
        QTest::newRow("close control") << "close" << "" << false << false;
    }
    void speedTestWindowButtons() {
        QFETCH(QString, action);
        useScriptedAlerts();
        QStringList sent;
        auto token = kest::platform::NotificationCenter::shared().addObserver(
            kest::login::kSpeedTestChoice, [&](const std::any& object) {
                if (auto* line = std::any_cast<std::string>(&object)) sent << QString::fromStdString(*line);
            });
        QPointer<kest::login::SpeedTestWindowController> list =
            new kest::login::SpeedTestWindowController({"10.0.0.1:443", "10.0.0.2:8443"}, {"6", L("Unknow")});
        list->showWindow();
        QCOMPARE(list->windowTitle().toStdString(), L("Line detection"));
        QCOMPARE(list->TimeDataSourceArray(), (QStringList{"100", QString::fromStdString(L("Unknow"))}));
        auto* table = list->findChild<QTreeWidget*>("tblAddressList");
        QCOMPARE(table->headerItem()->text(1).toStdString(), L("Delay Time"));
        QCOMPARE(table->topLevelItem(0)->text(1), QString("100"));
        if (action == "ok" || action == "ok-row1") {
            if (action == "ok-row1") table->setCurrentItem(table->topLevelItem(1));
            list->findChild<QPushButton*>("btnSpeedOKButton")->click();
        } else if (action == "double-row0") {
            emit table->itemDoubleClicked(table->topLevelItem(0), 0);
        } else if (action == "cancel") {
            list->findChild<QPushButton*>("btnSpeedCancelButton")->click();
        } else {
            list->close();
        }
        QFETCH(bool, staysOpen);
        if (staysOpen) {
            QVERIFY(list && list->isVisible());
        } else {
            QTRY_VERIFY(!list);  // closed and gone
        }
        QFETCH(bool, asksForAChoice);
        std::vector<std::string> alerts;
        for (const auto& r : scripted_->requests()) alerts.push_back(r.message);
        QCOMPARE(alerts, asksForAChoice ? std::vector<std::string>{L("SpeedErrorTitle")} : std::vector<std::string>{});
        QFETCH(QString, posted);
        QCOMPARE(sent.join(","), posted);
        kest::platform::NotificationCenter::shared().removeObserver(token);
        delete list.data();
    }

    // The list says what to do, preselects the fastest line that answered
    // and marks the lines that did not; one of those is never the default.
    void lineListPreselectsTheFastestAndMarksTheUnreachable_data() {
        QTest::addColumn<QStringList>("times");
        QTest::addColumn<int>("preselected");
        QTest::newRow("fastest in the middle") << QStringList{"30", "6", "unreachable", "12"} << 1;
        QTest::newRow("fastest first, a tie later") << QStringList{"6", "unreachable", "6"} << 0;
        QTest::newRow("unreachable first") << QStringList{"unreachable", "9"} << 1;
        QTest::newRow("a zero time is a time") << QStringList{"5", "0"} << 1;
        QTest::newRow("no line answered") << QStringList{"unreachable", "unreachable"} << -1;
    }
    void lineListPreselectsTheFastestAndMarksTheUnreachable() {
        QFETCH(QStringList, times);
        QFETCH(int, preselected);
        useScriptedAlerts();
        std::vector<std::string> addresses, ticks;
        for (int i = 0; i < times.size(); ++i) {
            addresses.push_back("10.0.0." + std::to_string(i + 1) + ":443");
            ticks.push_back(times[i] == "unreachable" ? L("Unknow") : times[i].toStdString());
        }
        QCOMPARE(kest::login::SpeedTestWindowController::FastestLine(ticks), preselected);
        QPointer<kest::login::SpeedTestWindowController> list =
            new kest::login::SpeedTestWindowController(addresses, ticks);
        list->showWindow();
        auto* instruction = list->findChild<QLabel*>("lbLineInstruction");
        QVERIFY(instruction && instruction->isVisible());
        QCOMPARE(instruction->text().toStdString(), L("Line_Instruction"));
        auto* table = list->findChild<QTreeWidget*>("tblAddressList");
        for (int i = 0; i < times.size(); ++i) {
            QTreeWidgetItem* row = table->topLevelItem(i);
            const bool unreachable = times[i] == "unreachable";
            QCOMPARE(!row->icon(0).isNull(), unreachable);
            QCOMPARE(row->toolTip(0).toStdString(), unreachable ? L("Line_Unreachable_Tip")
                                                    : i == preselected ? L("Line_Fastest_Tip") : std::string());
            QCOMPARE(row->isSelected(), i == preselected);
        }
        // OK takes the preselected line; with none, it asks for a choice.
        QStringList sent;
        auto token = kest::platform::NotificationCenter::shared().addObserver(
            kest::login::kSpeedTestChoice, [&](const std::any& object) {
                if (auto* line = std::any_cast<std::string>(&object)) sent << QString::fromStdString(*line);
            });
        list->findChild<QPushButton*>("btnSpeedOKButton")->click();
        kest::platform::NotificationCenter::shared().removeObserver(token);
        if (preselected >= 0) {
            QCOMPARE(sent, QStringList{QString::fromStdString(addresses[size_t(preselected)])});
        } else {
            QVERIFY(sent.isEmpty());
            QCOMPARE(scripted_->requests().size(), size_t(1));
            QCOMPARE(scripted_->requests()[0].message, L("SpeedErrorTitle"));
        }
        delete list.data();
    }

    // A new user without any connection reads where to begin, with New
    // ready for the keyboard; a returning user sees neither.
    void firstStartTellsANewUserToCreateAConnection_data() {
        QTest::addColumn<bool>("firstStart");
        QTest::addColumn<bool>("withProfile");
        QTest::newRow("first start, nothing yet") << true << false;
        QTest::newRow("returning, nothing yet") << false << false;
        QTest::newRow("returning with a connection") << false << true;
    }
    void firstStartTellsANewUserToCreateAConnection() {
        QFETCH(bool, firstStart);
        QFETCH(bool, withProfile);
        if (withProfile) addProfile("Office", {"443"});
        if (firstStart) QVERIFY(store_->removeObject("isFirst").ok);
        useScriptedAlerts();
        window().showWithFixedFrame();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        window().activateWindow();
        auto* hint = child<QLabel>("lbFirstStart");
        QCOMPARE(hint->isVisible(), !withProfile);
        QCOMPARE(hint->text().toStdString(), L("LoginWnd_FirstStart"));
        auto* create = child<QPushButton>("btnNewConnection");
        if (firstStart) {
            QVERIFY(create->isVisible());
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(create));
        } else {
            QVERIFY(QApplication::focusWidget() != create);
        }
    }

    void lineTimesAreShownInMilliseconds_data() {
        QTest::addColumn<QString>("ticks");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one second") << "60" << "1000";
        QTest::newRow("one tick") << "1" << "16";
        QTest::newRow("nothing measured") << "0" << "0";
        QTest::newRow("unreachable text") << "Unreachable" << "Unreachable";
        QTest::newRow("overlong digits") << "99999999999" << "99999999999";
    }
    void lineTimesAreShownInMilliseconds() {
        QFETCH(QString, ticks);
        QTEST(kest::login::SpeedTestWindowController::TimeText(ticks.toStdString()), "shown");
    }

    // ---- A silent gateway -----------------------------------------------------------

    void cancelStopsAnAttemptOnASilentGatewayAndTheWindowStaysResponsive_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("silentPath");
        QTest::addColumn<int>("logins");
        QTest::newRow("silent before TLS (parameter query)") << int(kest::testbed::Fault::SilentAccept) << "" << 0;
        QTest::newRow("silent at the login call") << int(kest::testbed::Fault::Silence) << "/zent/login/user_pswd" << 1;
    }
    void cancelStopsAnAttemptOnASilentGatewayAndTheWindowStaysResponsive() {
        QFETCH(int, fault);
        QFETCH(QString, silentPath);
        SetIoOverTime(2);
        kest::testbed::Scenario scenario;
        scenario.fault = static_cast<kest::testbed::Fault>(fault);
        scenario.faultPath = silentPath.toStdString();
        startGateway(scenario);
        addProfile("Office", {gatewayPort()});
        useScriptedAlerts();
        window().showWithFixedFrame();
        type("Office", "alice", "alice-pass");
        int ticks = 0;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
        heartbeat.start(20);
        const QSize idleSize = window().size();
        QSignalSpy attempt(&window(), &LoginWindowController::attemptChanged);
        child<QPushButton>("btnConnect")->click();
        QVERIFY(window().attemptRunning());
        QVERIFY(child<QPushButton>("btnCancel")->isVisible());
        QVERIFY(child<QPushButton>("btnCancel")->isEnabled());
        // It says where it goes, keeps the form and the settings it reads
        // out of reach, and does not change its size.
        auto* info = child<QLabel>("lbAttemptInfo");
        QVERIFY(info->isVisible());
        QCOMPARE(info->text().toStdString(), "Connecting to 127.0.0.1:" + gatewayPort() + "…");
        for (const char* name : {"cmbConnectionName", "txtUserName", "txtPassword", "chkSaveSetting", "pnlSettings"})
            QVERIFY2(!child<QWidget>(name)->isEnabled(), name);
        QCOMPARE(window().size(), idleSize);
        // The combo box and the fields share one column.
        for (const char* name : {"txtUserName", "txtPassword"}) {
            QCOMPARE(child<QWidget>(name)->geometry().left(), child<QWidget>("cmbConnectionName")->geometry().left());
            QCOMPARE(child<QWidget>(name)->width(), child<QWidget>("cmbConnectionName")->width());
        }
        QCOMPARE(attempt.size(), 1);
        QCOMPARE(attempt[0][0].toBool(), true);
        QCOMPARE(attempt[0][1].toString(), QString("Office"));
        QCOMPARE(attempt[0][2].toString().toStdString(), "127.0.0.1:" + gatewayPort());
        QCOMPARE(attempt[0][3].toString(), QString("alice"));
        if (!silentPath.isEmpty())
            QTRY_COMPARE(gateway_->requestsTo(silentPath.toStdString()).size(), size_t{1});
        ticks = 0;
        QTest::qWait(300);
        QVERIFY2(ticks >= 5, "the main thread was blocked by the gateway exchange");
        child<QPushButton>("btnCancel")->click();
        QVERIFY(!child<QPushButton>("btnCancel")->isEnabled());
        QCOMPARE(child<QLabel>("lbAttemptInfo")->property("l10nKey").toString(), QString("LoginWnd_Cancelling"));
        QTRY_VERIFY_WITH_TIMEOUT(!scripted_->informations().empty(), 10000);
        QTRY_VERIFY(idle());
        QTest::qWait(100);
        // Said once, and no error for the exchange that timed out.
        QCOMPARE(scriptedMessages(), std::vector<std::string>{L("LoginWnd_AttemptCancelled")});
        QVERIFY(scripted_->requests().empty());
        QVERIFY(!child<QPushButton>("btnCancel")->isVisible());
        QTEST(int(gateway_->requestsTo("/zent/login/user_pswd").size()), "logins");
        for (const char* name : {"cmbConnectionName", "txtUserName", "txtPassword", "chkSaveSetting", "pnlSettings"})
            QVERIFY2(child<QWidget>(name)->isEnabled(), name);
        QCOMPARE(window().size(), idleSize);
        QCOMPARE(attempt.size(), 2);
        QCOMPARE(attempt[1][0].toBool(), false);
    }

    void aWindowDestroyedDuringAnAttemptIsNotCalledBack() {
        SetIoOverTime(1);
        kest::testbed::Scenario scenario;
        scenario.fault = kest::testbed::Fault::SilentAccept;
        startGateway(scenario);
        addProfile("Office", {gatewayPort()});
        useScriptedAlerts();
        window().showWithFixedFrame();
        type("Office", "alice", "alice-pass");
        child<QPushButton>("btnConnect")->click();
        QVERIFY(window().attemptRunning());
        QTRY_COMPARE(gateway_->connectionCount(), size_t{1});
        window_.reset();
        // The exchange times out and the client hangs up; what the engine
        // does next must not reach the window that is gone.
        QTRY_VERIFY_WITH_TIMEOUT(gateway_->connections()[0].closed, 20000);
        QTest::qWait(300);
        QVERIFY(scripted_->informations().empty());
    }
};

QTEST_MAIN(LoginWindowTest)
#include "test_login_window.moc"
