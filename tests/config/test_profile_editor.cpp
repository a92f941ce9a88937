// SPDX-License-Identifier: Apache-2.0
// The profile editor and its address dialog, offscreen: the dialog's checks
// and the limits it keeps, the editor's enabling rules, its OK checks in
// order, what a save stores and posts, the certificate password rules, and a
// store that refuses (the editor stays open with what was typed).
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include "WindowTestKit.h"
#include "config/checks/AddressChecks.h"
#include "config/window/AddressAndPortWindowController.h"
#include "config/window/ConnectionSettingsWindowController.h"
#include "platform/Localization.h"

using kest::config::AddressAndPortWindowController;
using kest::config::ConnectionSettingsWindowController;
using kest::platform::L;
using kest::platform::PlistValue;
using windowtest::Child;

namespace {

std::string Filled(const std::string& key, const std::string& detail) {
    std::string text = L(key);
    if (size_t at = text.find("%@"); at != std::string::npos) text.replace(at, 2, detail);
    return text;
}

}  // namespace

class ProfileEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<windowtest::Scratch> s_;
    QPointer<ConnectionSettingsWindowController> editor_;

    ConnectionSettingsWindowController* open(std::optional<std::string> name = std::nullopt) {
        editor_ = new ConnectionSettingsWindowController(*s_->store, std::move(name));
        editor_->showWithFixedFrame();
        return editor_;
    }
    template <typename W>
    W* child(const char* name) { return Child<W>(editor_, name); }
    void click(const char* name) { child<QPushButton>(name)->click(); }

    // Add through the real dialog; answers the dialog's error text, empty on success.
    std::string addAddress(const QString& address, const QString& port = "443") {
        s_->alerts.clear();
        click("btnAdd");
        AddressAndPortWindowController* dialog = editor_->addressDialog();
        if (!dialog) return "no dialog";
        Child<QLineEdit>(dialog, "txtAddress")->setText(address);
        Child<QLineEdit>(dialog, "txtPort")->setText(port);
        Child<QPushButton>(dialog, "btnAddressAndPortBeOK")->click();
        auto messages = s_->informationMessages();
        if (!messages.empty()) {
            dialog->close();
            return messages.front();
        }
        return {};
    }
    void fillValid() {
        child<QLineEdit>("txtConnectionName")->setText("Office");
        QCOMPARE(addAddress("gw.example"), std::string());
    }
    std::vector<std::string> okMessages() {
        s_->alerts.clear();
        click("btnBeOK");
        return s_->informationMessages();
    }

private slots:
    void initTestCase() { QVERIFY(kest::platform::Localization::shared().load(KEST_RESOURCES_DIR, "en")); }
    void init() { s_ = std::make_unique<windowtest::Scratch>(); }
    void cleanup() {
        delete editor_.data();
        s_.reset();
    }

    // ---- Address dialog -------------------------------------------------------

    void addressDialogChecksInOrder_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");  // empty: accepted
        QTest::addColumn<QString>("storedIp");
        QTest::newRow("both empty") << "" << "" << QString::fromStdString(L("write_vpnerror_title")) << "";
        QTest::newRow("blank inside address, bad port too")
            << "gw example" << "4x" << QString::fromStdString(L("write_error_title")) << "";
        QTest::newRow("blank inside port") << "gw.example" << "4 43" << QString::fromStdString(L("pureNum_error_title")) << "";
        QTest::newRow("letter after digits") << "gw.example" << "443a" << QString::fromStdString(L("pureNum_error_title")) << "";
        QTest::newRow("minus sign") << "gw.example" << "-1" << QString::fromStdString(L("pureNum_error_title")) << "";
        QTest::newRow("port out of range")
            << "gw.example" << "65536" << QString::fromStdString(Filled("input_port_range", "65536")) << "";
        QTest::newRow("scheme is no host")
            << "https://gw.example" << "443" << QString::fromStdString(Filled("input_host_invalid", "https://gw.example")) << "";
        QTest::newRow("longer than the hand-off field")
            << "a234567890.b234567890.c234567890" << "443"
            << QString::fromStdString(Filled("input_address_too_long", "a234567890.b234567890.c234567890")) << "";
        QTest::newRow("blanks around are trimmed") << " \tgw.example " << " 8443" << "" << "gw.example";
        QTest::newRow("IPv6 literal") << "fe80::1" << "443" << "" << "fe80::1";
    }
    void addressDialogChecksInOrder() {
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(QString, message);
        QFETCH(QString, storedIp);
        open();
        click("btnAdd");
        QPointer<AddressAndPortWindowController> dialog = editor_->addressDialog();
        QVERIFY(dialog);
        QCOMPARE(Child<QLineEdit>(dialog, "txtPort")->text(), QString("443"));
        Child<QLineEdit>(dialog, "txtAddress")->setText(address);
        Child<QLineEdit>(dialog, "txtPort")->setText(port);
        Child<QPushButton>(dialog, "btnAddressAndPortBeOK")->click();
        auto* list = child<QListWidget>("tblAddressList");
        if (!message.isEmpty()) {
            QCOMPARE(QString::fromStdString(s_->informationMessages().at(0)), message);
            QVERIFY(dialog && dialog->isVisible());  // stays open, as typed
            QCOMPARE(Child<QLineEdit>(dialog, "txtAddress")->text(), address);
            QCOMPARE(list->count(), 0);
            return;
        }
        QTRY_VERIFY(dialog.isNull() || !dialog->isVisible());
        QCOMPARE(list->count(), 1);
        QVERIFY(list->item(0)->text().contains(storedIp));
        // Saved as checked: trimmed.
        child<QLineEdit>("txtConnectionName")->setText("Office");
        QVERIFY(okMessages().empty());
        auto stored = kest::config::ProfileAddresses(*s_->store->profile("Office"));
        QCOMPARE(QString::fromStdString(kest::config::ProfileText(stored.at(0), "ip")), storedIp);
        QCOMPARE(QString::fromStdString(kest::config::ProfileText(stored.at(0), "port")), port.trimmed());
    }

    void addressDialogIsModalToItsEditorAndAddWaitsForIt() {
        open();
        click("btnAdd");
        QPointer<AddressAndPortWindowController> first = editor_->addressDialog();
        QVERIFY(first);
        QCOMPARE(first->parentWidget(), static_cast<QWidget*>(editor_));
        QCOMPARE(first->windowModality(), Qt::WindowModal);
        click("btnAdd");  // a second Add while it is open makes no second dialog
        QCOMPARE(editor_->addressDialog(), first.data());
        first->close();  // closed without OK: nothing handed back
        QCOMPARE(child<QListWidget>("tblAddressList")->count(), 0);
    }

    // ---- Enabling rules -----------------------------------------------------------

    void newModeDefaultsAndTheAddAndBestConnectionRules() {
        open();
        QVERIFY(!editor_->changeMode());
        auto* type = child<QComboBox>("cmbTypeConnection");
        auto* method = child<QComboBox>("cmbMethodConnection");
        QCOMPARE(type->currentIndex(), 0);
        QCOMPARE(method->currentIndex(), 0);
        QCOMPARE(child<QLineEdit>("txtOverTime")->text(), QString("5"));
        QVERIFY(!child<QPushButton>("btnCertInformation")->isEnabled());
        QVERIFY(!child<QLineEdit>("txtCertInformation")->isEnabled());
        // The certificate field starts in the column of the fields above it.
        auto left = [this](const char* name) { return child<QWidget>(name)->mapTo(editor_, QPoint(0, 0)).x(); };
        QCOMPARE(left("txtCertInformation"), left("txtConnectionName"));
        QCOMPARE(left("cmbTypeConnection"), left("txtConnectionName"));
        auto* best = child<QCheckBox>("chkBestConnection");
        auto* add = child<QPushButton>("btnAdd");
        QVERIFY(!best->isEnabled());

        // Single line: one address, then Add is off.
        QCOMPARE(addAddress("gw1.example"), std::string());
        QVERIFY(!add->isEnabled());
        // Dual lines: up to five.
        method->setCurrentIndex(2);
        QVERIFY(add->isEnabled());
        QVERIFY(!best->isEnabled());  // only dual-best offers it
        method->setCurrentIndex(1);
        QVERIFY(best->isEnabled());
        for (int i = 2; i <= 5; ++i) QCOMPARE(addAddress(QString("gw%1.example").arg(i)), std::string());
        QVERIFY(!add->isEnabled());
        click("btnAdd");
        QVERIFY(!editor_->addressDialog());
        // Back to single line keeps all five.
        method->setCurrentIndex(0);
        QCOMPARE(child<QListWidget>("tblAddressList")->count(), 5);
        QVERIFY(!add->isEnabled());
        // The type enables the certificate controls.
        type->setCurrentIndex(1);
        QVERIFY(child<QPushButton>("btnCertInformation")->isEnabled());
        QVERIFY(child<QPushButton>("btnCertMore")->isEnabled());
    }

    void addressListActions() {
        open();
        child<QComboBox>("cmbMethodConnection")->setCurrentIndex(2);
        for (const char* host : {"a.example", "b.example", "c.example"}) QCOMPARE(addAddress(host), std::string());
        auto* list = child<QListWidget>("tblAddressList");
        auto hosts = [list] {
            QStringList out;
            for (int i = 0; i < list->count(); ++i) out << list->item(i)->text().section(' ', 1, 1);
            return out;
        };
        QCOMPARE(hosts(), (QStringList{"a.example", "b.example", "c.example"}));
        list->setCurrentRow(2);
        click("btnMoveUp");
        QCOMPARE(hosts(), (QStringList{"a.example", "c.example", "b.example"}));
        QCOMPARE(list->currentRow(), 2);  // the row index stays
        list->setCurrentRow(0);
        click("btnMoveUp");  // nothing above row 0
        click("btnMoveDown");
        QCOMPARE(hosts(), (QStringList{"c.example", "a.example", "b.example"}));
        list->setCurrentRow(2);
        click("btnMoveDown");  // nothing below the last row
        QCOMPARE(hosts(), (QStringList{"c.example", "a.example", "b.example"}));
        list->setCurrentRow(-1);
        click("btnDelete");  // no selection: the first goes
        QCOMPARE(hosts(), (QStringList{"a.example", "b.example"}));
        // Clear asks first: Cancel (the default) and closing keep the list.
        for (int answer : {0, -1, 1}) {
            s_->alerts.clear();
            s_->alerts.queueButton(answer);
            click("btnGetClear");
            QCOMPARE(s_->alerts.requests().size(), size_t(1));
            QCOMPARE(s_->alerts.requests()[0].buttons, (std::vector<std::string>{L("Cancel"), L("Confirm_Clear")}));
            QCOMPARE(s_->alerts.requests()[0].cancelButton, 0);
            QCOMPARE(list->count(), answer == 1 ? 0 : 2);
        }
        s_->alerts.clear();
        click("btnGetClear");  // nothing to lose: no question
        QVERIFY(s_->alerts.requests().empty());
        click("btnDelete");  // empty: nothing
        QVERIFY(child<QPushButton>("btnAdd")->isEnabled());
    }

    // Cancel, Escape and the close button leave the address list as it was.
    void addressDialogCanBeCancelled_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "Cancel";
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("close button") << "close button";
    }
    void addressDialogCanBeCancelled() {
        QFETCH(QString, how);
        open();
        click("btnAdd");
        QPointer<AddressAndPortWindowController> dialog = editor_->addressDialog();
        QVERIFY(dialog);
        QCOMPARE(Child<QPushButton>(dialog, "btnAddressAndPortCancel")->text().toStdString(), L("Cancel"));
        Child<QLineEdit>(dialog, "txtAddress")->setText("gw.example");
        if (how == "Cancel") Child<QPushButton>(dialog, "btnAddressAndPortCancel")->click();
        if (how == "Escape") QTest::keyClick(Child<QLineEdit>(dialog, "txtAddress"), Qt::Key_Escape);
        if (how == "close button") dialog->close();
        QTRY_VERIFY(!dialog);
        QCOMPARE(child<QListWidget>("tblAddressList")->count(), 0);
        QVERIFY(s_->alerts.informations().empty());
    }

    // ---- OK ---------------------------------------------------------------------

    void okChecksInOrder_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("key");
        QTest::newRow("no name") << "no-name" << "connection_error_message";
        QTest::newRow("no time-out") << "no-timeout" << "input_time_message";
        QTest::newRow("change mode, unknown profile: no method") << "unknown" << "input_method_message";
        QTest::newRow("no type") << "no-type" << "input_type_message";
        QTest::newRow("no address") << "no-address" << "input_error_message";
        QTest::newRow("certificate without file") << "cert-no-file" << "input_info";
        QTest::newRow("certificate without password") << "cert-no-password" << "input_cert_message";
        QTest::newRow("password prompt cancelled") << "cert-cancelled" << "input_cert_message";
        QTest::newRow("password prompt confirmed empty") << "cert-empty" << "input_cert_message";
    }
    void okChecksInOrder() {
        QFETCH(QString, setup);
        QFETCH(QString, key);
        const std::string certFile = s_->folder + "/client.p12";
        windowtest::WriteFile(certFile, "not checked here");
        if (setup == "unknown") {
            open(std::string("Nowhere"));
            QVERIFY(editor_->changeMode());
            QCOMPARE(child<QLineEdit>("txtOverTime")->text(), QString());  // no defaults
            QCOMPARE(child<QComboBox>("cmbMethodConnection")->currentIndex(), -1);
            child<QLineEdit>("txtOverTime")->setText("5");
            QCOMPARE(addAddress("gw.example"), std::string());
        } else {
            open();
            fillValid();
        }
        if (setup == "no-name") child<QLineEdit>("txtConnectionName")->clear();
        if (setup == "no-timeout") child<QLineEdit>("txtOverTime")->clear();
        if (setup == "no-type") child<QComboBox>("cmbTypeConnection")->setCurrentIndex(-1);
        if (setup == "no-address") {
            s_->alerts.queueButton(1);
            click("btnGetClear");
        }
        if (setup.startsWith("cert")) {
            child<QComboBox>("cmbTypeConnection")->setCurrentIndex(1);
            if (setup != "cert-no-file") child<QLineEdit>("txtCertInformation")->setText(QString::fromStdString(certFile));
            if (setup == "cert-cancelled") {
                s_->alerts.queueResponse({1, {"typed"}});
                click("btnCertInformation");
            }
            if (setup == "cert-empty") {
                s_->alerts.queueResponse({0, {""}});
                click("btnCertInformation");
            }
        }
        windowtest::PostedNotifications posted({"123", "varnel", "show_login_window"});
        QCOMPARE(okMessages(), std::vector<std::string>{L(key.toStdString())});
        QVERIFY(editor_->isVisible());
        QVERIFY(posted.posted.empty());
        QVERIFY(s_->store->profileTable().empty());
    }

    void savedCertificateProfileIsStoredAndAnnounced() {
        const std::string certFile = s_->folder + "/client.p12";
        windowtest::WriteFile(certFile, "p12");
        open();
        QVERIFY(kest::config::IsConnSettingWndShow());
        fillValid();
        child<QComboBox>("cmbTypeConnection")->setCurrentIndex(2);
        s_->panels.queueAnswer(certFile);
        click("btnCertMore");
        QCOMPARE(child<QLineEdit>("txtCertInformation")->text(), QString::fromStdString(certFile));
        s_->alerts.queueResponse({0, {"cert-secret"}});
        click("btnCertInformation");
        const auto prompt = s_->alerts.requests().back();
        QCOMPARE(prompt.message, L("certInformation_Title"));
        QVERIFY(prompt.fields.at(0).secure);

        windowtest::PostedNotifications posted({"123", "varnel", "show_login_window"});
        QVERIFY(okMessages().empty());
        QCOMPARE(posted.posted, (std::vector<std::string>{"123", "show_login_window=object", "varnel=Office"}));
        QTRY_VERIFY(editor_.isNull());  // closed and gone
        QVERIFY(!kest::config::IsConnSettingWndShow());

        auto profile = s_->store->profile("Office");
        QVERIFY(profile);
        QCOMPARE(kest::config::ProfileText(*profile, "ConnectionType"), std::string("twoItem"));
        QCOMPARE(kest::config::ProfileText(*profile, "ConnectionMethods"), std::string("singleItem"));
        QCOMPARE(kest::config::ProfileText(*profile, "OverTime"), std::string("5"));
        QCOMPARE(kest::config::ProfileText(*profile, "ConnectionCertInformation"), certFile);
        QCOMPARE(kest::config::ProfileText(*profile, "ConnectionCertPsd"), std::string("cert-secret"));
        // The secret is in the credential store, not in the defaults.
        QVERIFY(windowtest::ReadFile(s_->folder + "/defaults.plist").find("cert-secret") == std::string::npos);
    }

    // Saving a new profile under the name of a stored one replaces it only
    // when the user says so; Cancel keeps both the stored profile and the
    // editor with what was typed.
    void timeOutIsStoredAsChecked_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain") << "7" << "7";
        QTest::newRow("blanks around") << "  30 " << "30";
        QTest::newRow("tab before") << "\t12" << "12";
    }
    void timeOutIsStoredAsChecked() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        open();
        fillValid();
        child<QLineEdit>("txtOverTime")->setText(typed);
        QVERIFY(okMessages().empty());
        auto profile = s_->store->profile("Office");
        QVERIFY(profile);
        QCOMPARE(kest::config::ProfileText(*profile, "OverTime"), stored.toStdString());
    }

    void savingOverAnotherProfileAsksFirst_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("Cancel") << 0 << false;
        QTest::newRow("closed") << -1 << false;
        QTest::newRow("Replace") << 1 << true;
    }
    void savingOverAnotherProfileAsksFirst() {
        QFETCH(int, answer);
        QFETCH(bool, replaced);
        QVERIFY(s_->add(s_->profile("Office", "userItem", "singleItem", {"8443"})));
        open();
        fillValid();  // "Office" at gw.example:443
        s_->alerts.clear();
        s_->alerts.queueButton(answer);
        click("btnBeOK");
        const auto requests = s_->alerts.requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].message, Filled("Confirm_ReplaceConnection", "Office"));
        QCOMPARE(requests[0].buttons, (std::vector<std::string>{L("Cancel"), L("Confirm_Replace")}));
        QCOMPARE(requests[0].cancelButton, 0);
        auto stored = s_->store->profile("Office");
        QVERIFY(stored);
        QCOMPARE(kest::config::ProfileText(kest::config::ProfileAddresses(*stored).at(0), "port"),
                 std::string(replaced ? "443" : "8443"));
        if (replaced) {
            QTRY_VERIFY(editor_.isNull());
        } else {
            QVERIFY(editor_->isVisible());
            QCOMPARE(child<QLineEdit>("txtConnectionName")->text(), QString("Office"));
        }
    }

    void changeModeKeepsTheStoredCertificatePassword_data() {
        QTest::addColumn<int>("promptButton");  // -1: prompt not opened
        QTest::addColumn<QString>("promptText");
        QTest::addColumn<QString>("stored");
        QTest::newRow("prompt untouched") << -1 << "" << "old-secret";
        QTest::newRow("prompt cancelled") << 1 << "other" << "old-secret";
        QTest::newRow("prompt confirmed empty") << 0 << "" << "old-secret";
        QTest::newRow("prompt confirmed") << 0 << "new-secret" << "new-secret";
    }
    void changeModeKeepsTheStoredCertificatePassword() {
        QFETCH(int, promptButton);
        QFETCH(QString, promptText);
        QFETCH(QString, stored);
        const std::string certFile = s_->folder + "/client.p12";
        windowtest::WriteFile(certFile, "p12");
        auto p = s_->profile("Office", "certItem", "doubleItem", {"443", "8443"});
        p["ConnectionCertInformation"] = PlistValue(certFile);
        p["ConnectionCertPsd"] = PlistValue(std::string("old-secret"));
        QVERIFY(s_->add(p));
        QVERIFY(s_->store->setBestConnection(true).ok);
        open(std::string("Office"));
        QCOMPARE(child<QComboBox>("cmbTypeConnection")->currentIndex(), 1);
        QCOMPARE(child<QComboBox>("cmbMethodConnection")->currentIndex(), 1);
        QVERIFY(child<QCheckBox>("chkBestConnection")->isChecked());
        QCOMPARE(child<QLineEdit>("txtOverTime")->text(), QString("7"));
        QCOMPARE(child<QListWidget>("tblAddressList")->count(), 2);
        if (promptButton >= 0) {
            s_->alerts.queueResponse({promptButton, {promptText.toStdString()}});
            click("btnCertInformation");
        }
        QVERIFY(okMessages().empty());
        QCOMPARE(QString::fromStdString(kest::config::ProfileText(*s_->store->profile("Office"), "ConnectionCertPsd")),
                 stored);
    }

    void userProfileStoresNoCertificateFieldsAndANewNameKeepsTheOld() {
        auto p = s_->profile("Office", "certItem");
        p["ConnectionCertInformation"] = PlistValue(std::string("/somewhere/client.p12"));
        p["ConnectionCertPsd"] = PlistValue(std::string("old-secret"));
        QVERIFY(s_->add(p));
        open(std::string("Office"));
        child<QComboBox>("cmbTypeConnection")->setCurrentIndex(0);
        child<QLineEdit>("txtConnectionName")->setText("Home");
        QVERIFY(okMessages().empty());
        auto home = *s_->store->profile("Home");
        QCOMPARE(kest::config::ProfileText(home, "ConnectionType"), std::string("userItem"));
        QCOMPARE(kest::config::ProfileText(home, "ConnectionCertInformation"), std::string());
        QCOMPARE(kest::config::ProfileText(home, "ConnectionCertPsd"), std::string());
        QVERIFY(s_->store->profile("Office"));
    }

    void bestConnectionClickIsStoredAtOnceAndSurvivesCancel() {
        open();
        child<QComboBox>("cmbMethodConnection")->setCurrentIndex(1);
        QVERIFY(!s_->store->bestConnection());
        windowtest::PostedNotifications posted({"123", "varnel", "show_login_window"});
        child<QCheckBox>("chkBestConnection")->click();
        QVERIFY(s_->store->bestConnection());
        click("btnCancel");
        QCOMPARE(posted.posted, std::vector<std::string>{"show_login_window=object"});
        QTRY_VERIFY(editor_.isNull());
        QVERIFY(s_->store->bestConnection());
        QVERIFY(s_->store->profileTable().empty());
    }

    // The title bar's close is Cancel: nothing stored, the login window back.
    void closeControlStoresNothingAndBringsTheLoginWindowBack() {
        open();
        fillValid();
        windowtest::PostedNotifications posted({"123", "varnel", "show_login_window"});
        editor_->close();
        QTRY_VERIFY(editor_.isNull());
        QCOMPARE(posted.posted, std::vector<std::string>{"show_login_window=object"});
        QVERIFY(!kest::config::IsConnSettingWndShow());
        QVERIFY(s_->store->profileTable().empty());
    }

    void refusedCredentialStoreKeepsTheEditorOpenWithItsInput() {
        const std::string certFile = s_->folder + "/client.p12";
        windowtest::WriteFile(certFile, "p12");
        open();
        fillValid();
        child<QComboBox>("cmbTypeConnection")->setCurrentIndex(1);
        child<QLineEdit>("txtCertInformation")->setText(QString::fromStdString(certFile));
        s_->alerts.queueResponse({0, {"cert-secret"}});
        click("btnCertInformation");
        s_->credentials.refuse(kest::platform::CredentialStatus::Refused);
        windowtest::PostedNotifications posted({"123", "varnel", "show_login_window"});
        QCOMPARE(okMessages(), std::vector<std::string>{L("Keychain_Refused")});
        QVERIFY(editor_ && editor_->isVisible());
        QVERIFY(posted.posted.empty());
        QCOMPARE(child<QLineEdit>("txtConnectionName")->text(), QString("Office"));
        QCOMPARE(child<QListWidget>("tblAddressList")->count(), 1);
        // Once the store is back, the same OK goes through without asking again.
        s_->credentials.refuse(kest::platform::CredentialStatus::Ok);
        QVERIFY(okMessages().empty());
        QCOMPARE(kest::config::ProfileText(*s_->store->profile("Office"), "ConnectionCertPsd"), std::string("cert-secret"));
    }
};

QTEST_MAIN(ProfileEditorTest)
#include "test_profile_editor.moc"
