// SPDX-License-Identifier: Apache-2.0
// The settings area, offscreen, with a fake login window around it: the
// segments, the profile and settings actions with their files (through the
// scripted file panels), every failure they tell, and the proxy and start-up
// panels with their working copies and the start-at-login seam.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QtTest>
#include <optional>

#include "CertFingerprint.h"
#include "WindowTestKit.h"
#include "config/store/ProfileFiles.h"
#include "config/store/ReconnectSetting.h"
#include "config/store/SettingsKeys.h"
#include "config/window/SettingsArea.h"
#include "platform/Localization.h"
#include "platform/PlistIO.h"
#include "testbed/gateway/TestCerts.h"

using kest::config::SettingsArea;
using kest::config::SettingsSegment;
using kest::platform::L;
using kest::platform::PlistValue;
using windowtest::Child;

namespace {

// What the area asked of the login window.
struct FakeLoginWindow {
    std::string name;
    int cleared = 0;
    int rebuilt = 0;
    int closed = 0;
    int trustAnchorChanged = 0;
};

// A start-at-login registration that can refuse.
struct FakeLoginItem {
    bool registered = false;
    bool refuse = false;
    std::vector<bool> calls;
};

std::string Filled(const std::string& key, const std::string& detail) {
    std::string text = L(key);
    if (size_t at = text.find("%@"); at != std::string::npos) text.replace(at, 2, detail);
    return text;
}

}  // namespace

class SettingsAreaTest : public QObject {
    Q_OBJECT

    std::unique_ptr<windowtest::Scratch> s_;
    FakeLoginWindow login_;
    FakeLoginItem item_;
    std::unique_ptr<SettingsArea> area_;

    SettingsArea& area() {
        if (!area_) {
            kest::config::SettingsAreaHost host;
            host.currentName = [this] { return login_.name; };
            host.clearLoginFields = [this] {
                ++login_.cleared;
                login_.name.clear();
            };
            host.rebuildProfileList = [this] { ++login_.rebuilt; };
            host.closeLoginWindow = [this] { ++login_.closed; };
            host.trustAnchorChanged = [this] { ++login_.trustAnchorChanged; };
            kest::config::LoginItemControl control;
            control.setEnabled = [this](bool enabled, std::string* error) {
                item_.calls.push_back(enabled);
                if (item_.refuse) {
                    *error = "refused";
                    return false;
                }
                item_.registered = enabled;
                return true;
            };
            control.isEnabled = [this] { return item_.registered; };
            area_ = std::make_unique<SettingsArea>(*s_->store, std::move(host), std::move(control));
            area_->load();
            area_->show();
        }
        return *area_;
    }
    template <typename W>
    W* child(const char* name) { return Child<W>(&area(), name); }
    void click(const char* name) { child<QAbstractButton>(name)->click(); }
    // The information messages of a click; answer: the button chosen in a
    // question the click asks (-1: the question is closed).
    std::vector<std::string> messagesOf(const char* button, std::optional<int> answer = std::nullopt) {
        s_->alerts.clear();
        if (answer) s_->alerts.queueButton(*answer);
        click(button);
        return s_->informationMessages();
    }
    QStringList autoList() {
        QStringList out;
        auto* combo = child<QComboBox>("cmbAutoConnection");
        for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        return out;
    }
    // A save that asks through a question alert: its message and informative text.
    QStringList runAlertsOf(const char* button) {
        s_->alerts.clear();
        click(button);
        QStringList out;
        for (const auto& r : s_->alerts.requests()) out << QString::fromStdString(r.message + "|" + r.informative);
        return out;
    }

private slots:
    void initTestCase() { QVERIFY(kest::platform::Localization::shared().load(KEST_RESOURCES_DIR, "en")); }
    void init() {
        s_ = std::make_unique<windowtest::Scratch>();
        login_ = {};
        item_ = {};
    }
    void cleanup() {
        area_.reset();
        s_.reset();
    }

    void eachSegmentShowsItsPanelOnly() {
        const char* segments[] = {"segConnection", "segSettings", "segDelegate", "segStart"};
        const char* panels[] = {"pnlConnection", "pnlSettingsFiles", "pnlDelegate", "pnlStart"};
        QCOMPARE(area().selectedSegment(), SettingsSegment::Connection);
        for (int i = 3; i >= 0; --i) {
            click(segments[i]);
            QCOMPARE(static_cast<int>(area().selectedSegment()), i);
            for (int j = 0; j < 4; ++j) {
                QCOMPARE(child<QWidget>(panels[j])->isVisible(), i == j);
                QCOMPARE(child<QAbstractButton>(segments[j])->isChecked(), i == j);
            }
            QCOMPARE(child<QWidget>(panels[i])->width(), 436);
            QVERIFY(child<QWidget>(panels[i])->height() >= 209);
        }
    }

    // ---- Trust anchor ------------------------------------------------------------

    // Only a file the user picks is trusted, after the command-line client's
    // checks; refusals say why and change nothing; Remove takes it away.
    void trustAnchorIsChosenCheckedShownAndRemoved() {
        const std::string ca = kest::testbed::certs::CaCert();
        const QString none = QString::fromStdString(L("TrustAnchor_None"));
        click("segSettings");
        QVERIFY(child<QWidget>("grpTrustAnchor")->isVisible());
        QCOMPARE(child<QLabel>("lbTrustAnchorSubject")->text(), none);
        QVERIFY(!child<QWidget>("btnRemoveTrustAnchor")->isEnabled());

        const std::string notPem = s_->folder + "/server-notes.pem";
        windowtest::WriteFile(notPem, "ask IT for the CA file\n");
        struct Refusal {
            std::string path;
            std::string message;
        } refusals[] = {
            {s_->folder + "/missing-ca.pem", Filled("input_trust_anchor_missing", s_->folder + "/missing-ca.pem")},
            {notPem, Filled("input_trust_anchor", notPem)},
        };
        for (const auto& r : refusals) {
            s_->panels.queueAnswer(r.path);
            QCOMPARE(messagesOf("btnChooseTrustAnchor"), std::vector<std::string>{r.message});
            QCOMPARE(s_->store->trustAnchorFile(), std::string());
            QCOMPARE(child<QLabel>("lbTrustAnchorSubject")->text(), none);
        }
        s_->panels.queueAnswer(std::nullopt);  // the user cancels the panel
        QVERIFY(messagesOf("btnChooseTrustAnchor").empty());
        QCOMPARE(login_.trustAnchorChanged, 0);

        s_->panels.queueAnswer(ca);
        QVERIFY(messagesOf("btnChooseTrustAnchor").empty());
        QCOMPARE(s_->store->trustAnchorFile(), ca);
        QCOMPARE(login_.trustAnchorChanged, 1);
        QCOMPARE(child<QLabel>("lbTrustAnchorSubject")->text(),
                 QString::fromStdString(Filled("TrustAnchor_Subject", "CN = KestVPN Test CA, O = KestVPN Test")));
        QCOMPARE(child<QLabel>("lbTrustAnchorFingerprint")->text(),
                 QString::fromStdString(Filled("TrustAnchor_Fingerprint", testsupport::FingerprintOf(ca))));
        QVERIFY(child<QWidget>("lbTrustAnchorFingerprint")->isVisible());

        click("btnRemoveTrustAnchor");
        QCOMPARE(s_->store->trustAnchorFile(), std::string());
        QCOMPARE(login_.trustAnchorChanged, 2);
        QCOMPARE(child<QLabel>("lbTrustAnchorSubject")->text(), none);
        QVERIFY(!child<QWidget>("lbTrustAnchorFingerprint")->isVisible());
        QVERIFY(!child<QWidget>("btnRemoveTrustAnchor")->isEnabled());
    }

    // ---- Profile actions ----------------------------------------------------------

    void newAndChangeOpenTheEditorAndCloseTheLoginWindow() {
        QVERIFY(s_->add(s_->profile("Office")));
        windowtest::PostedNotifications posted({"show_conn_window", "show_about_window"});
        login_.name = "Office";
        click("btnChangeConnection");
        login_.name = "";
        click("btnChangeConnection");  // also with an empty name
        click("btnNewConnection");
        click("btnInformation");
        QCOMPARE(posted.posted, (std::vector<std::string>{"show_conn_window=Office", "show_conn_window=",
                                                          "show_conn_window", "show_about_window=object"}));
        QCOMPARE(login_.closed, 4);
        // After New, a save elsewhere ("123") rebuilds both lists.
        QVERIFY(s_->add(s_->profile("Home")));
        const int before = login_.rebuilt;
        kest::platform::NotificationCenter::shared().post("123");
        QCOMPARE(login_.rebuilt, before + 1);
        QCOMPARE(autoList(), (QStringList{"Home", "Office"}));
        click("btnNewConnection");  // observed once only
        kest::platform::NotificationCenter::shared().post("123");
        QCOMPARE(login_.rebuilt, before + 2);
    }

    void deleteRemovesTheProfileAndItsSecrets() {
        auto p = s_->profile("Office", "certItem");
        p["ConnectionCertInformation"] = PlistValue(std::string("/x/client.p12"));
        p["ConnectionCertPsd"] = PlistValue(std::string("cert-secret"));
        QVERIFY(s_->add(p));
        QVERIFY(s_->add(s_->profile("Home")));
        QVERIFY(s_->store->SaveSettingsToUserDefault("Office", false, "", "").ok);
        area();
        login_.name = "Nowhere";
        QCOMPARE(messagesOf("btnDeleteConnection"), std::vector<std::string>{L("connection_error_title")});
        QCOMPARE(s_->store->profileTable().size(), size_t(2));
        QCOMPARE(login_.cleared, 0);

        login_.name = "Office";
        child<QComboBox>("cmbAutoConnection")->setEditText("Office");
        QCOMPARE(messagesOf("btnDeleteConnection", 1), std::vector<std::string>{L("connection_success_title")});
        QCOMPARE(s_->store->profileTable().count("Office"), size_t(0));
        QCOMPARE(login_.cleared, 1);
        QCOMPARE(child<QComboBox>("cmbAutoConnection")->currentText(), QString());
        QCOMPARE(autoList(), QStringList{"Home"});
        QVERIFY(s_->credentials.items().empty());  // the certificate password went too
        QCOMPARE(s_->store->lastConnectName().value_or(""), std::string("Office"));  // untouched
    }

    void importProfile_data() {
        QTest::addColumn<QString>("file");  // fixture
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<QString>("officePort");  // the stored Office profile's port after
        QTest::newRow("cancelled") << "cancel" << "" << "" << "443";
        QTest::newRow("replaces the profile of its name") << "good" << "" << "" << "8443";
        QTest::newRow("not a property list") << "garbage" << QString::fromStdString(L("Import_Unreadable")) << "" << "443";
        QTest::newRow("no ConnectionName") << "nameless" << QString::fromStdString(L("Import_Unreadable")) << "" << "443";
        QTest::newRow("refused by the editor's checks")
            << "bad-port" << QString::fromStdString(Filled("Import_Refused", "Office"))
            << QString::fromStdString(Filled("input_port_range", "70000")) << "443";
    }
    void importProfile() {
        QFETCH(QString, file);
        QFETCH(QString, message);
        QFETCH(QString, informative);
        QFETCH(QString, officePort);
        QVERIFY(s_->add(s_->profile("Office")));
        const std::string exportFolder = s_->folder + "/out";
        std::filesystem::create_directory(exportFolder);
        std::string path = s_->folder + "/in.con";
        if (file == "good" || file == "bad-port") {
            auto p = s_->profile("Office", "userItem", "singleItem", {file == "good" ? "8443" : "70000"});
            p["Unknown"] = PlistValue(std::string("kept"));
            QVERIFY(kest::config::WriteProfileFile(exportFolder, p, &path).ok);
        } else if (file == "garbage") {
            windowtest::WriteFile(path, "<plist><dict><key>oops");
        } else if (file == "nameless") {
            windowtest::WriteFile(path, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>OverTime</key>"
                                        "<string>5</string></dict></plist>");
        }
        s_->panels.queueAnswer(file == "cancel" ? std::nullopt : std::optional<std::string>(path));
        area();
        const int rebuilt = login_.rebuilt;
        s_->alerts.clear();
        click("btnGetInConnection");
        QCOMPARE(s_->panels.asked().back(), kest::platform::PanelKind::File);
        QCOMPARE(login_.rebuilt, rebuilt + 1);  // the lists are rebuilt in any case
        auto infos = s_->alerts.informations();
        if (message.isEmpty()) {
            QVERIFY(infos.empty());
        } else {
            QCOMPARE(infos.size(), size_t(1));
            QCOMPARE(QString::fromStdString(infos[0].message), message);
            QCOMPARE(QString::fromStdString(infos[0].informative), informative);
        }
        auto office = s_->store->profileTable().at("Office");
        QCOMPARE(QString::fromStdString(kest::config::ProfileText(kest::config::ProfileAddresses(office).at(0), "port")),
                 officePort);
        if (file == "good") QCOMPARE(kest::config::ProfileText(office, "Unknown"), std::string("kept"));
    }

    void exportProfile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("destination");  // "folder", "shared", "file", "cancel"
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("panelAsked");
        QTest::newRow("no such profile") << "Nowhere" << "folder" << QString::fromStdString(L("getout_error_title")) << false;
        QTest::newRow("empty name") << "" << "folder" << QString::fromStdString(L("getout_error_title")) << false;
        QTest::newRow("cancelled") << "Office" << "cancel" << "" << true;
        QTest::newRow("a file, not a folder") << "Office" << "file" << QString::fromStdString(L("Export_Failed")) << true;
        QTest::newRow("written") << "Office" << "folder" << "" << true;
        QTest::newRow("a folder every user may change")
            << "Office" << "shared" << QString::fromStdString(L("Export_UnsafeFolder")) << true;
    }
    void exportProfile() {
        QFETCH(QString, name);
        QFETCH(QString, destination);
        QFETCH(QString, message);
        QFETCH(bool, panelAsked);
        auto p = s_->profile("Office", "certItem");
        p["ConnectionCertInformation"] = PlistValue(std::string("/x/client.p12"));
        p["ConnectionCertPsd"] = PlistValue(std::string("cert-secret"));
        QVERIFY(s_->add(p));
        const std::string target = s_->folder + (destination == "file" ? "/plain-file" : "/exports");
        if (destination == "file") windowtest::WriteFile(target, "x");
        else std::filesystem::create_directory(target);
        if (destination == "shared") std::filesystem::permissions(target, std::filesystem::perms::all);
        s_->panels.queueAnswer(destination == "cancel" ? std::nullopt : std::optional<std::string>(target));
        login_.name = name.toStdString();
        std::vector<std::string> expected;
        if (!message.isEmpty()) expected.push_back(message.toStdString());
        QCOMPARE(messagesOf("btnGetOutConnection"), expected);
        QCOMPARE(s_->panels.asked().size(), size_t(panelAsked ? 1 : 0));
        const std::string written = target + "/KestVPN-Client Connection/Connection.con";
        QCOMPARE(std::filesystem::exists(written), destination == "folder" && message.isEmpty());
        if (std::filesystem::exists(written)) {
            const std::string content = windowtest::ReadFile(written);
            QVERIFY(content.find("cert-secret") == std::string::npos);
            QVERIFY(content.find("/x/client.p12") != std::string::npos);
        }
    }

    // Delete, a settings import over existing connections and an export
    // over an earlier one ask first, Cancel the default and the answer when
    // the question is closed; only the action's own button goes ahead.
    void destructiveActionsAskFirst_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("done");
        const char* actions[] = {"delete", "import settings", "export connection", "export settings"};
        for (const char* action : actions) {
            QTest::addRow("%s, Cancel", action) << action << 0 << false;
            QTest::addRow("%s, closed", action) << action << -1 << false;
            QTest::addRow("%s, confirmed", action) << action << 1 << true;
        }
    }
    void destructiveActionsAskFirst() {
        QFETCH(QString, action);
        QFETCH(int, answer);
        QFETCH(bool, done);
        QVERIFY(s_->add(s_->profile("Office")));
        login_.name = "Office";
        const std::string out = s_->folder + "/exports";
        std::filesystem::create_directory(out);
        const bool connection = action == "export connection";
        const std::string exported = out + (connection ? "/KestVPN-Client Connection/Connection.con"
                                                       : "/KestVPN-Client Settings/Settings.cfg");
        const char* button = "btnDeleteConnection";
        std::string actionLabel = L("Confirm_Delete");
        if (action == "import settings") {
            const std::string file = s_->folder + "/Settings.cfg";
            PlistValue::Dict root{{"Home", PlistValue(s_->profile("Home"))}};
            QVERIFY(kest::platform::WritePlistFile(file, PlistValue(root), nullptr));
            s_->panels.queueAnswer(file);
            button = "btnGetInSettings";
            actionLabel = L("Confirm_ReplaceAll");
        } else if (action.startsWith("export")) {
            // An earlier export to the same folder, written without a question.
            s_->panels.queueAnswer(out);
            QVERIFY(messagesOf(connection ? "btnGetOutConnection" : "btnGetOutSettings").empty());
            QVERIFY(s_->alerts.requests().empty());
            windowtest::WriteFile(exported, "earlier export");
            s_->panels.queueAnswer(out);
            button = connection ? "btnGetOutConnection" : "btnGetOutSettings";
            actionLabel = L("Confirm_Replace");
        }
        area();
        messagesOf(button, answer);
        const auto requests = s_->alerts.requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].buttons, (std::vector<std::string>{L("Cancel"), actionLabel}));
        QCOMPARE(requests[0].cancelButton, 0);
        QCOMPARE(kest::platform::ShownKind(requests[0]), kest::platform::AlertKind::Warning);
        const auto table = s_->store->profileTable();
        if (action == "delete") QCOMPARE(table.count("Office") == 0, done);
        if (action == "import settings") QCOMPARE(table.count("Home") == 1 && table.count("Office") == 0, done);
        if (action.startsWith("export")) QCOMPARE(windowtest::ReadFile(exported) != "earlier export", done);
        if (action != "delete") QCOMPARE(table.count("Office") == 0, action == "import settings" && done);
    }

    // Another program (the command-line client) adds and removes profiles in
    // the settings file while the window is open: both lists follow.
    void listsFollowProfilesChangedByAnotherProgram() {
        QVERIFY(s_->add(s_->profile("Mine")));
        area();
        QCOMPARE(autoList(), QStringList{"Mine"});
        const int rebuiltBefore = login_.rebuilt;

        kest::platform::Defaults elsewhere(s_->folder + "/defaults.plist");
        kest::platform::MemoryCredentialStore credentials;
        kest::config::SettingsStore other(elsewhere, credentials);
        QVERIFY(other.storeProfile(s_->profile("From CLI")).ok);
        QTRY_COMPARE_WITH_TIMEOUT(autoList(), (QStringList{"From CLI", "Mine"}), 30000);
        QVERIFY(login_.rebuilt > rebuiltBefore);
        QCOMPARE(s_->store->profileTable().count("From CLI"), size_t(1));

        // The file was replaced by the first change; the next one is seen too.
        QVERIFY(other.removeProfile("Mine").ok);
        QTRY_COMPARE_WITH_TIMEOUT(autoList(), QStringList{"From CLI"}, 30000);
    }

    // ---- Settings actions ----------------------------------------------------------

    void settingsExportThenImportReplacesEveryProfile() {
        // Empty table: told, no panel.
        QCOMPARE(messagesOf("btnGetOutSettings"), std::vector<std::string>{L("settings_error_title")});
        QVERIFY(s_->panels.asked().empty());

        QVERIFY(s_->add(s_->profile("Office")));
        QVERIFY(s_->add(s_->profile("Home", "userItem", "doubleCopyItem", {"443", "444"})));
        const std::string out = s_->folder + "/exports";
        std::filesystem::create_directory(out);
        s_->panels.queueAnswer(out);
        QVERIFY(messagesOf("btnGetOutSettings").empty());
        const std::string file = out + "/KestVPN-Client Settings/Settings.cfg";
        QVERIFY(std::filesystem::exists(file));

        // The file replaces whatever the table holds then; other settings stay.
        QVERIFY(s_->store->removeProfile("Home").ok);
        QVERIFY(s_->add(s_->profile("Extra")));
        QVERIFY(s_->store->SaveSettingsToUserDefault("Extra", false, "", "").ok);
        QVERIFY(s_->store->setBestConnection(true).ok);
        s_->panels.queueAnswer(file);
        QVERIFY(messagesOf("btnGetInSettings", 1).empty());
        QCOMPARE(autoList(), (QStringList{"Home", "Office"}));
        QCOMPARE(s_->store->lastConnectName().value_or(""), std::string("Extra"));
        QVERIFY(s_->store->bestConnection());

        // Failures are told and change nothing.
        const std::string bad = s_->folder + "/bad.cfg";
        windowtest::WriteFile(bad, "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>");
        s_->panels.queueAnswer(bad);
        QCOMPARE(messagesOf("btnGetInSettings"), std::vector<std::string>{L("Import_Unreadable")});
        const std::string plainFile = s_->folder + "/plain-file";
        windowtest::WriteFile(plainFile, "x");
        s_->panels.queueAnswer(plainFile);
        QCOMPARE(messagesOf("btnGetOutSettings"), std::vector<std::string>{L("Export_Failed")});
        QCOMPARE(s_->store->profileTable().size(), size_t(2));
    }

    void settingsImportRefusedByTheCredentialStoreChangesNothing() {
        QVERIFY(s_->add(s_->profile("Office")));
        // An older export that still carries a remembered password (Base64).
        auto p = s_->profile("Home");
        p["password"] = PlistValue(std::string("c2VjcmV0"));
        PlistValue::Dict root{{"Home", PlistValue(p)}};
        const std::string path = s_->folder + "/Settings.cfg";
        QVERIFY(kest::platform::WritePlistFile(path, PlistValue(root), nullptr));
        s_->credentials.refuse(kest::platform::CredentialStatus::Refused);
        s_->panels.queueAnswer(path);
        QCOMPARE(messagesOf("btnGetInSettings", 1), std::vector<std::string>{L("Keychain_Refused")});
        s_->credentials.refuse(kest::platform::CredentialStatus::Ok);
        QCOMPARE(autoList(), QStringList{"Office"});
    }

    void clearAsksFirst() {
        QVERIFY(s_->add(s_->profile("Office")));
        QVERIFY(s_->store->SaveSettingsToUserDefault("Office", false, "", "").ok);
        login_.name = "Office";
        s_->alerts.queueButton(1);  // Cancel
        click("btnClearSettings");
        QCOMPARE(s_->alerts.requests().size(), size_t(1));
        QCOMPARE(s_->alerts.requests()[0].message, L("warning_title"));
        QCOMPARE(s_->alerts.requests()[0].informative, L("warning_informatin_title"));
        QCOMPARE(s_->store->profileTable().size(), size_t(1));
        QCOMPARE(login_.cleared, 0);
        s_->alerts.queueButton(0);
        click("btnClearSettings");
        QVERIFY(s_->store->profileTable().empty());
        QVERIFY(s_->store->objectForKey("settings"));  // the key stays, empty
        QCOMPARE(login_.cleared, 1);
        QVERIFY(autoList().isEmpty());
        QCOMPARE(s_->store->lastConnectName().value_or(""), std::string("Office"));
    }

    // ---- Proxy panel -------------------------------------------------------------

    void proxySave_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("ask");
        QTest::addColumn<QString>("alert");   // message|informative, empty for none
        QTest::addColumn<QString>("stored");  // state,type,address,port,ask or "none"
        const QString save = QString::fromStdString(L("save_title")) + "|";
        QTest::newRow("on, empty port") << true << "HTTPS" << "proxy.example" << "" << false
                                        << save + QString::fromStdString(L("wronginfo_title")) << "none";
        QTest::newRow("on, unknown type") << true << "FTP" << "proxy.example" << "3128" << false
                                          << save + QString::fromStdString(Filled("input_proxy_type", "FTP")) << "none";
        QTest::newRow("on, port out of range") << true << "SOCKS" << "proxy.example" << "0" << false
                                               << save + QString::fromStdString(Filled("input_port_range", "0")) << "none";
        QTest::newRow("on, stored as checked") << true << "socks" << " proxy.example " << "1080" << true << ""
                                              << "YES,SOCKS,proxy.example,1080,YES";
        QTest::newRow("off with credentials asked") << false << "" << "" << "" << true
                                                    << save + QString::fromStdString(L("delegateinfo_title"))
                                                    << "NO,,,,YES";
    }
    void proxySave() {
        QFETCH(bool, on);
        QFETCH(QString, type);
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(bool, ask);
        QFETCH(QString, alert);
        QFETCH(QString, stored);
        click("segDelegate");
        if (on) child<QCheckBox>("chkDelegateServer")->click();
        QCOMPARE(child<QLineEdit>("txtDelegateAddress")->isEnabled(), on);
        child<QComboBox>("cmbDelegateType")->setEditText(type);
        child<QLineEdit>("txtDelegateAddress")->setText(address);
        child<QLineEdit>("txtDelegatePort")->setText(port);
        child<QCheckBox>("chkUnknownDelegate")->setChecked(ask);
        QCOMPARE(runAlertsOf("btnDelegateSave"), alert.isEmpty() ? QStringList() : QStringList{alert});
        auto dict = s_->store->delegateSettings();
        if (stored == "none") {
            QVERIFY(!dict);
            QCOMPARE(child<QLineEdit>("txtDelegateAddress")->text(), address);  // kept as typed
            return;
        }
        QVERIFY(dict);
        QStringList fields;
        for (const char* key : {"state", "DelegateType", "DelegateAddress", "DelegatePort", "UnknownDelegate"})
            fields << QString::fromStdString(kest::config::ProfileText(*dict, key));
        QCOMPARE(fields.join(','), stored);
    }

    void proxyOffAfterOnKeepsTheEarlierFieldsAndTheNextStartShowsThemEmpty() {
        click("segDelegate");
        child<QCheckBox>("chkDelegateServer")->click();
        child<QComboBox>("cmbDelegateType")->setCurrentIndex(0);
        child<QLineEdit>("txtDelegateAddress")->setText("proxy.example");
        child<QLineEdit>("txtDelegatePort")->setText("3128");
        QVERIFY(runAlertsOf("btnDelegateSave").isEmpty());
        child<QCheckBox>("chkDelegateServer")->click();
        QVERIFY(runAlertsOf("btnDelegateSave").isEmpty());
        auto dict = *s_->store->delegateSettings();
        QCOMPARE(kest::config::ProfileText(dict, "state"), std::string("NO"));
        QCOMPARE(kest::config::ProfileText(dict, "DelegateType"), std::string("HTTPS"));
        QCOMPARE(kest::config::ProfileText(dict, "DelegateAddress"), std::string("proxy.example"));
        // The next start.
        area_.reset();
        QVERIFY(!child<QCheckBox>("chkDelegateServer")->isChecked());
        QCOMPARE(child<QLineEdit>("txtDelegateAddress")->text(), QString());
        QVERIFY(!child<QLineEdit>("txtDelegateAddress")->isEnabled());
        QCOMPARE(child<QComboBox>("cmbDelegateType")->count(), 2);
    }

    void proxyPanelLoadsTheStoredProxy() {
        PlistValue::Dict d{{"state", PlistValue(std::string("YES"))},
                           {"DelegateType", PlistValue(std::string("SOCKS"))},
                           {"DelegateAddress", PlistValue(std::string("10.0.0.1"))},
                           {"DelegatePort", PlistValue(std::string("1080"))},
                           {"UnknownDelegate", PlistValue(std::string("YES"))},
                           {"Other", PlistValue(std::string("x"))}};
        QVERIFY(s_->store->setDelegateSettings(d).ok);
        QVERIFY(child<QCheckBox>("chkDelegateServer")->isChecked());
        QCOMPARE(child<QComboBox>("cmbDelegateType")->currentText(), QString("SOCKS"));
        QCOMPARE(child<QLineEdit>("txtDelegateAddress")->text(), QString("10.0.0.1"));
        QCOMPARE(child<QLineEdit>("txtDelegatePort")->text(), QString("1080"));
        QVERIFY(child<QCheckBox>("chkUnknownDelegate")->isChecked());
        QVERIFY(child<QComboBox>("cmbDelegateType")->isEnabled());
        // The working copy starts empty: a Save stores only its own fields.
        QVERIFY(runAlertsOf("btnDelegateSave").isEmpty());
        QVERIFY(!s_->store->delegateSettings()->count("Other"));
    }

    // ---- Start-up panel ---------------------------------------------------------------

    void startSave_data() {
        QTest::addColumn<bool>("autoConnection");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("stored");  // autoRunning,autoConnection,StartConnectionName or "none"
        const QString save = QString::fromStdString(L("save_title")) + "|";
        QTest::newRow("on without a profile") << true << "" << save + QString::fromStdString(L("start_title")) << "none";
        QTest::newRow("on with an unknown profile")
            << true << "Gone" << save + QString::fromStdString(L("connection_error_title")) << "none";
        QTest::newRow("on") << true << "Office" << "" << "NO,YES,Office";
        QTest::newRow("off") << false << "" << "" << "NO,NO,";
    }
    void startSave() {
        QFETCH(bool, autoConnection);
        QFETCH(QString, name);
        QFETCH(QString, alert);
        QFETCH(QString, stored);
        QVERIFY(s_->add(s_->profile("Office")));
        click("segStart");
        QVERIFY(!child<QComboBox>("cmbAutoConnection")->isEnabled());
        if (autoConnection) child<QCheckBox>("chkStartAutoConnection")->click();
        QCOMPARE(child<QComboBox>("cmbAutoConnection")->isEnabled(), autoConnection);
        child<QComboBox>("cmbAutoConnection")->setEditText(name);
        QCOMPARE(runAlertsOf("btnStartSave"), alert.isEmpty() ? QStringList() : QStringList{alert});
        auto dict = s_->store->startSettings();
        if (stored == "none") {
            QVERIFY(!dict);
            return;
        }
        QStringList fields;
        for (const char* key : {"autoRunning", "autoConnection", "StartConnectionName"})
            fields << QString::fromStdString(kest::config::ProfileText(*dict, key));
        QCOMPARE(fields.join(','), stored);
        // The next start shows what was saved.
        area_.reset();
        QCOMPARE(child<QCheckBox>("chkStartAutoConnection")->isChecked(), autoConnection);
        QCOMPARE(child<QComboBox>("cmbAutoConnection")->currentText(), name);
    }

    void startAtLoginFollowsTheRealRegistration() {
        // The stored flag says no, the registration says yes: the checkbox shows the registration.
        QVERIFY(s_->store->setStartSettings({{"autoRunning", PlistValue(std::string("NO"))}}).ok);
        item_.registered = true;
        auto* box = child<QCheckBox>("chkStartAutoRunning");
        QVERIFY(box->isChecked());
        // Off and on again: registered at once, without Save.
        QVERIFY(runAlertsOf("chkStartAutoRunning").isEmpty());
        QVERIFY(!item_.registered);
        QVERIFY(runAlertsOf("chkStartAutoRunning").isEmpty());
        QVERIFY(item_.registered);
        QCOMPARE(item_.calls, (std::vector<bool>{false, true}));
        QCOMPARE(kest::config::ProfileText(*s_->store->startSettings(), "autoRunning"), std::string("NO"));
        // A refused change is told and the checkbox keeps showing the truth.
        item_.refuse = true;
        QCOMPARE(runAlertsOf("chkStartAutoRunning"),
                 QStringList{QString::fromStdString(L("An error ocurred") + "|" +
                                                    L("Couldn't remove Helper App from launch at login item list."))});
        QVERIFY(box->isChecked());
        QVERIFY(item_.registered);
        // Save records the checkbox.
        item_.refuse = false;
        QVERIFY(runAlertsOf("btnStartSave").isEmpty());
        QCOMPARE(kest::config::ProfileText(*s_->store->startSettings(), "autoRunning"), std::string("YES"));
    }

    void reconnectSettingIsOnForNewSettingsAndSavedWithTheStartPanel() {
        click("segStart");
        auto* box = child<QCheckBox>("chkReconnectAutomatically");
        auto* minutes = child<QSpinBox>("spnReconnectGiveUp");
        QVERIFY(box->isChecked());
        QCOMPARE(minutes->value(), 5);
        QVERIFY(minutes->isEnabled());
        box->click();
        QVERIFY(!minutes->isEnabled());
        QVERIFY(runAlertsOf("btnStartSave").isEmpty());
        QVERIFY(!kest::config::ReadReconnectSetting(*s_->store).automatically);
        box->click();
        minutes->setValue(0);
        QCOMPARE(minutes->text(), QString::fromStdString(L("Settings_ReconnectNever")));
        QVERIFY(runAlertsOf("btnStartSave").isEmpty());
        // The next start shows what was saved.
        area_.reset();
        click("segStart");
        QVERIFY(child<QCheckBox>("chkReconnectAutomatically")->isChecked());
        QCOMPARE(child<QSpinBox>("spnReconnectGiveUp")->value(), 0);
        QCOMPARE(kest::config::ReadReconnectSetting(*s_->store).giveUpMinutes, kest::config::kReconnectNeverGiveUp);
    }
};

QTEST_MAIN(SettingsAreaTest)
#include "test_settings_area.moc"
