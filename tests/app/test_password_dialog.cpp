// SPDX-License-Identifier: Apache-2.0
// The password and contact change dialog offscreen, against a session at the
// in-process test gateway: the full form from the status window (the change
// there logs the session out once), refused input, a refused gateway call and
// the contact changes. The password-only form after a forced change is part
// of the window login test, which runs the logins to the end.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <openssl/err.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "AppTestSupport.h"
#include "account/window/NewPasswordWindowController.h"
#include "app/VPNStatusWindowController.h"
#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "platform/Alerts.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "service/messages/Messages.h"

using namespace kest;
using account::NewPasswordWindowController;

namespace {

NewPasswordWindowController* OpenDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<NewPasswordWindowController*>(w); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

void Type(QWidget* dialog, const char* field, const QString& text) {
    auto* edit = dialog->findChild<QLineEdit*>(field);
    QVERIFY2(edit, field);
    edit->setText(text);
}

void Click(QWidget* dialog, const char* button) {
    auto* b = dialog->findChild<QPushButton*>(button);
    QVERIFY2(b, button);
    b->click();
}

}  // namespace

class PasswordDialogTest : public QObject {
    Q_OBJECT

private:
    platform::ScriptedAlerts alerts_;
    int loginPosts_ = 0;
    platform::NotificationCenter::Token loginObserver_ = 0;
    std::unique_ptr<apptest::GatewaySession> session_;

    NewPasswordWindowController* openFromStatusWindow(app::VPNStatusWindowController& status) {
        status.findChild<QPushButton*>("lbChangePsd")->click();
        return OpenDialog();
    }
    std::unique_ptr<app::VPNStatusWindowController> makeStatusWindow() {
        auto status = std::make_unique<app::VPNStatusWindowController>(
            KestVPNLib::sharedInstace(), [] { return login::StatusSnapshot{}; },
            [] { return app::VPNStatusWindowController::SessionRecord{}; });
        status->setStatusMessage(session_->statusMessage());
        return status;
    }
    std::vector<std::string> alertMessages() {
        std::vector<std::string> out;
        for (const auto& r : alerts_.requests()) out.push_back(r.message);
        return out;
    }

private slots:
    void initTestCase() {
        apptest::UseBundleInEnglish();
        platform::SetCurrentAlerts(&alerts_);
        loginObserver_ = platform::NotificationCenter::shared().addObserver(
            "show_login_window", [this](const std::any&) { ++loginPosts_; });
    }
    void cleanupTestCase() { platform::NotificationCenter::shared().removeObserver(loginObserver_); }
    void init() {
        alerts_.clear();
        loginPosts_ = 0;
        session_ = std::make_unique<apptest::GatewaySession>();
        QVERIFY(session_->loggedIn());
        session_->gateway().clearRecords();
    }
    void cleanup() {
        while (NewPasswordWindowController* dialog = OpenDialog()) delete dialog;
        session_.reset();
    }

    void fullFormFromTheStatusWindowChangesThePasswordAndLogsOutOnce() {
        auto status = makeStatusWindow();
        status->show();
        NewPasswordWindowController* dialog = openFromStatusWindow(*status);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle().toStdString(), platform::L("NewPSDWnd_Detail"));
        QVERIFY(dialog->findChild<QWidget*>("pnlContact")->isVisible());
        QVERIFY(!dialog->findChild<QLabel*>("lbReason")->isVisible());  // asked for, not demanded
        QCOMPARE(dialog->findChild<QLabel*>("lbEmail")->text().toStdString(), platform::L("EmailText"));
        // The password and contact groups' fields start in one column.
        auto left = [dialog](const char* name) {
            return dialog->findChild<QWidget*>(name)->mapTo(dialog, QPoint(0, 0)).x();
        };
        QCOMPARE(left("txtEmail"), left("txtOldPassword"));
        QCOMPARE(left("txtPhone"), left("txtOldPassword"));
        QCOMPARE(dialog->findChild<QLineEdit*>("txtNewPassword")->echoMode(), QLineEdit::Password);

        QPointer<NewPasswordWindowController> guard(dialog);
        std::vector<std::string> told;
        account::SetPasswordChangedHandler([&told](const std::string& password) { told.push_back(password); });
        Type(dialog, "txtOldPassword", "alice-pass");
        Type(dialog, "txtNewPassword", "next-pass");
        Type(dialog, "txtConfirmPassword", "next-pass");
        alerts_.queueButton(0);  // OK on "password changed"
        Click(dialog, "btnBeOK");
        QTRY_VERIFY(!guard);
        account::SetPasswordChangedHandler(nullptr);
        QCOMPARE(told, std::vector<std::string>{"next-pass"});  // the login window learns the new one
        QCOMPARE(alertMessages(), std::vector<std::string>{platform::L("Password_right_title")});
        testbed::Account account;
        QVERIFY(session_->gateway().account("alice", &account));
        QCOMPARE(account.password, std::string("next-pass"));
        // Without a user name: the gateway takes it from the session.
        auto changes = session_->gateway().requestsTo("/zent/chg_pwd");
        QCOMPARE(changes.size(), size_t(1));
        QVERIFY(changes[0].body.find("U=") == std::string::npos);
        // "ChangePsd": the status window logged the session out, once.
        QCOMPARE(session_->logouts(), size_t(1));
        QTRY_COMPARE(loginPosts_, 1);
        QVERIFY(!status->isVisible());
        platform::NotificationCenter::shared().post(app::kChangePsdNotification);
        QCOMPARE(session_->logouts(), size_t(1));
    }

    // Demanded by the gateway: the dialog says why (the gateway's reason),
    // for which user and on which gateway; and after the change, that the
    // session ended and the next login takes the new password.
    void aDemandedChangeSaysWhyForWhomAndWhatFollows_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("whom");
        QTest::newRow("expired") << 40022 << "alice" << "vpn_error_40022" << "NewPSDWnd_ForcedFor";
        QTest::newRow("first login") << 40023 << "alice" << "vpn_error_40023" << "NewPSDWnd_ForcedFor";
        QTest::newRow("rules, code as sent") << -40024 << "alice" << "vpn_error_40024" << "NewPSDWnd_ForcedFor";
        QTest::newRow("no reason, no user") << 0 << "" << "NewPSDWnd_ForcedReason" << "NewPSDWnd_ForcedAt";
    }
    void aDemandedChangeSaysWhyForWhomAndWhatFollows() {
        QFETCH(int, reason);
        QFETCH(QString, user);
        QFETCH(QString, why);
        QFETCH(QString, whom);
        const std::string gateway = "127.0.0.1:" + std::to_string(session_->gateway().port());
        QPointer<NewPasswordWindowController> dialog =
            account::OpenNewPasswordWindow(KestVPNLib::sharedInstace(), "127.0.0.1", session_->gateway().port(),
                                           user.toStdString(), true, reason);
        auto* label = dialog->findChild<QLabel*>("lbReason");
        QVERIFY(label->isVisible());
        std::string expected = platform::L(whom.toStdString());
        for (const std::string& value : user.isEmpty() ? std::vector<std::string>{gateway}
                                                       : std::vector<std::string>{user.toStdString(), gateway})
            expected.replace(expected.find("%@"), 2, value);
        QCOMPARE(label->text().toStdString(), platform::L(why.toStdString()) + "\n" + expected);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(!dialog->findChild<QWidget*>("pnlContact")->isVisible());
        delete dialog.data();
        // What follows a change, in the user's words.
        QVERIFY(platform::L("Password_right_title").find("log in again") != std::string::npos);
    }

    void refusedInputSendsNothingAndKeepsWhatWasTyped_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("typed");  // old, new, confirmation, e-mail, phone
        QTest::addColumn<QString>("message");
        QTest::newRow("confirmation differs") << "btnBeOK" << QStringList{"alice-pass", "a", "b", "", ""}
                                              << "Password_error_title";
        QTest::newRow("a single space twice") << "btnBeOK" << QStringList{"alice-pass", " ", " ", "", ""}
                                              << "Password_error_title";
        QTest::newRow("new equals old") << "btnBeOK" << QStringList{"same", "same", "same", "", ""}
                                        << "Password_error_title";
        QTest::newRow("no e-mail") << "btnChangeEmailButton" << QStringList{"", "", "", " ", ""} << "EmailError";
        QTest::newRow("an empty word before the @") << "btnChangeEmailButton" << QStringList{"", "", "", "a..b@c.d", ""}
                                            << "EmailErrorTitle";
        QTest::newRow("no phone") << "btnChangePhoneButton" << QStringList{"", "", "", "", ""} << "PhoneError";
        QTest::newRow("phone from 154") << "btnChangePhoneButton" << QStringList{"", "", "", "", "15412345678"}
                                        << "PhoneErrorTitle";
    }
    void refusedInputSendsNothingAndKeepsWhatWasTyped() {
        QFETCH(QString, button);
        QFETCH(QStringList, typed);
        QFETCH(QString, message);
        NewPasswordWindowController* dialog = account::OpenNewPasswordWindow(
            KestVPNLib::sharedInstace(), "127.0.0.1", session_->gateway().port(), "", false);
        const char* fields[] = {"txtOldPassword", "txtNewPassword", "txtConfirmPassword", "txtEmail", "txtPhone"};
        for (int i = 0; i < 5; ++i) Type(dialog, fields[i], typed[i]);
        Click(dialog, button.toUtf8().constData());
        QTRY_COMPARE(alertMessages(), std::vector<std::string>{platform::L(message.toStdString())});
        QVERIFY(dialog->isVisible());
        for (int i = 0; i < 5; ++i) QCOMPARE(dialog->findChild<QLineEdit*>(fields[i])->text(), typed[i]);
        QCOMPARE(session_->gateway().requests().size(), size_t(0));
    }

    // Cancel, Escape and the close button end the dialog; nothing is sent.
    void cancelEscapeAndCloseChangeNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "Cancel";
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("close button") << "close button";
    }
    void cancelEscapeAndCloseChangeNothing() {
        QFETCH(QString, how);
        QPointer<NewPasswordWindowController> dialog = account::OpenNewPasswordWindow(
            KestVPNLib::sharedInstace(), "127.0.0.1", session_->gateway().port(), "", false);
        QCOMPARE(dialog->findChild<QPushButton*>("btnCancel")->text().toStdString(), platform::L("Cancel"));
        Type(dialog, "txtOldPassword", "alice-pass");
        Type(dialog, "txtNewPassword", "next-pass");
        Type(dialog, "txtConfirmPassword", "next-pass");
        if (how == "Cancel") Click(dialog, "btnCancel");
        if (how == "Escape") {
            QApplication::setActiveWindow(dialog);
            QTest::keyClick(dialog->findChild<QLineEdit*>("txtNewPassword"), Qt::Key_Escape);
        }
        if (how == "close button") dialog->close();
        QTRY_VERIFY(!dialog);
        QVERIFY(alertMessages().empty());
        QCOMPARE(session_->gateway().requests().size(), size_t(0));
    }

    void aRefusedChangeShowsItsCodeAndKeepsTheDialog() {
        NewPasswordWindowController* dialog = account::OpenNewPasswordWindow(
            KestVPNLib::sharedInstace(), "127.0.0.1", session_->gateway().port(), "alice", true);
        Type(dialog, "txtOldPassword", "not-the-password");
        Type(dialog, "txtNewPassword", "next");
        Type(dialog, "txtConfirmPassword", "next");
        Click(dialog, "btnBeOK");
        QTRY_VERIFY(dialog->lastResult() != 0);
        auto requests = alerts_.requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].message, platform::L("Request_Refused_Title"));
        QCOMPARE(requests[0].informative, GetErrMsg(dialog->lastResult()));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->findChild<QLineEdit*>("txtOldPassword")->text(), QString("not-the-password"));
        QCOMPARE(session_->logouts(), size_t(0));
    }

    void contactChangesCloseTheDialogAndSaySo_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("e-mail") << "txtEmail" << "btnChangeEmailButton" << "a_b-c@new-mail.example"
                                << "EmailSuccessTilte";
        QTest::newRow("phone") << "txtPhone" << "btnChangePhoneButton" << "14712345678" << "PhoneSuccessTitle";
    }
    void contactChangesCloseTheDialogAndSaySo() {
        QFETCH(QString, field);
        QFETCH(QString, button);
        QFETCH(QString, value);
        QFETCH(QString, message);
        auto status = makeStatusWindow();
        QPointer<NewPasswordWindowController> dialog = openFromStatusWindow(*status);
        QVERIFY(dialog);
        Type(dialog, field.toUtf8().constData(), value);
        Click(dialog, button.toUtf8().constData());
        QTRY_VERIFY(!dialog);
        QCOMPARE(alertMessages(), std::vector<std::string>{platform::L(message.toStdString())});
        testbed::Account account;
        QVERIFY(session_->gateway().account("alice", &account));
        QCOMPARE(QString::fromStdString(field == "txtEmail" ? account.email : account.phone), value);
        QCOMPARE(session_->logouts(), size_t(0));  // only a password change ends the session
    }

    // The change runs on the gateway queue's worker: the TLS layer's detail
    // shown is the one of that thread, never what lies in the main thread's
    // OpenSSL error queue.
    void aFailedTlsExchangeShowsItsOwnDetail() {
        testbed::Scenario scenario;
        scenario.fault = testbed::Fault::Silence;
        scenario.faultPath = "/zent/chg_pwd";
        testbed::TestGateway silent(scenario);
        QCOMPARE(silent.start(), 0);
        SetIoOverTime(1);
        QPointer<NewPasswordWindowController> dialog = account::OpenNewPasswordWindow(
            KestVPNLib::sharedInstace(), "127.0.0.1", silent.port(), "alice", true);
        Type(dialog, "txtOldPassword", "alice-pass");
        Type(dialog, "txtNewPassword", "next");
        Type(dialog, "txtConfirmPassword", "next");
        // The log is written from the gateway queue's worker too.
        std::mutex logMutex;
        std::string log;
        platform::SetLogSink([&](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log += line + "\n";
        });
        ERR_raise(ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH);  // stale, on this thread
        Click(dialog, "btnBeOK");
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->waiting(), 30000);
        platform::SetLogSink(nullptr);
        ERR_clear_error();
        SetIoOverTime(30);
        QCOMPARE(dialog->lastResult(), 5);
        auto requests = alerts_.requests();
        QCOMPARE(requests.size(), size_t(1));
        // The user reads our text; the exchange's own detail, taken on the
        // thread that ran it, is in the log, and the stale one nowhere.
        const std::string shown = requests[0].informative;
        QCOMPARE(shown, platform::L("vpn_error_5") + "(error:5)");
        const size_t logged = log.find("TLS layer failed: ");
        QVERIFY2(logged != std::string::npos, log.c_str());
        QVERIFY2(log.substr(logged, log.find('\n', logged) - logged).find(std::strerror(ETIMEDOUT)) != std::string::npos,
                 log.c_str());
        QVERIFY2(log.find("key values mismatch") == std::string::npos, log.c_str());
        dialog->close();
        QTRY_VERIFY(!dialog);
    }
};

QTEST_MAIN(PasswordDialogTest)
#include "test_password_dialog.moc"
