// SPDX-License-Identifier: Apache-2.0
// The ways in and out of the windows, offscreen, with the real windows: Exit
// ends the application through the shell whatever else is open; a window's
// close button does what its Cancel does and always leaves a way back; Enter
// and Escape in the windows that are not dialogs.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "AppTestSupport.h"
#include "account/window/NewPasswordWindowController.h"
#include "app/AppDelegate.h"
#include "app/LoginWindowAdapter.h"
#include "app/ProductAboutViewController.h"
#include "config/store/SettingsStore.h"
#include "config/window/ConnectionSettingsWindowController.h"
#include "gateway/KestVPNLib.h"
#include "login/window/LoginWindowController.h"
#include "login/window/SpeedTestWindowController.h"
#include "platform/Alerts.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"

using namespace kest;
using namespace kest::app;

class WindowWaysTest : public QObject {
    Q_OBJECT

private:
    std::string dir_;
    std::unique_ptr<platform::Defaults> defaults_;
    platform::MemoryCredentialStore credentials_;
    std::unique_ptr<config::SettingsStore> store_;
    platform::ScriptedAlerts alerts_;
    std::unique_ptr<apptest::CommandListener> commands_;

    // The shell with the real login window over this test's settings, no
    // shared memory, a scripted work status and a counted end of the loop.
    struct Shell {
        LoginWindowAdapter* login = nullptr;
        int terminates = 0;
        bool tray = false;
        uint32_t workStatus = 0;
        std::unique_ptr<AppDelegate> delegate;  // last, so it goes first
    };
    std::unique_ptr<Shell> launch(bool tray) {
        auto shell = std::make_unique<Shell>();
        Shell* s = shell.get();
        s->tray = tray;
        KestVPNLib& lib = KestVPNLib::sharedInstace();
        ShellServices services;
        services.readWorkStatus = [s] { return s->workStatus; };
        services.snapshots = [s] {
            login::StatusSnapshot snapshot;
            snapshot.nWorkStatus = s->workStatus;
            return snapshot;
        };
        services.session = [] { return VPNStatusWindowController::SessionRecord{}; };
        services.terminate = [s] { ++s->terminates; };
        services.trayAvailable = [s] { return s->tray; };
        services.makeLoginWindow = [this, s, &lib]() -> std::unique_ptr<LoginWindowPort> {
            auto made = std::make_unique<LoginWindowAdapter>(lib, *store_);
            s->login = made.get();
            return made;
        };
        shell->delegate = std::make_unique<AppDelegate>(lib, std::move(services));
        shell->delegate->applicationDidFinishLaunching();
        return shell;
    }

    // Types key into widget with the keyboard focus on it, as a user would.
    static void Press(QWidget* widget, Qt::Key key) {
        widget->activateWindow();
        widget->setFocus();
        QTest::keyClick(widget, key);
    }

private slots:
    void initTestCase() {
        apptest::UseBundleInEnglish();
        platform::SetCurrentAlerts(&alerts_);
        char tmpl[] = "/tmp/kest-window-ways-XXXXXX";
        QVERIFY(mkdtemp(tmpl));
        dir_ = tmpl;
        defaults_ = std::make_unique<platform::Defaults>(dir_ + "/defaults.plist");
        store_ = std::make_unique<config::SettingsStore>(*defaults_, credentials_);
        commands_ = std::make_unique<apptest::CommandListener>();  // the stop command stays here
    }

    void cleanupTestCase() {
        platform::SetCurrentAlerts(nullptr);
        std::filesystem::remove_all(dir_);
    }

    void init() { alerts_.clear(); }

    // Exit is the tray's Quit: the shell's own path, never Qt's quit (which
    // a window that hides when closed cancels), and no question.
    void exitQuitsWhateverIsOpen_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<int>("scriptedAnswer");  // -1: none
        QTest::newRow("about window open") << "about" << true << -1;
        QTest::newRow("line choice open") << "lines" << true << -1;
        QTest::newRow("no tray, Cancel at hand") << "" << false << 1;
        QTest::newRow("no tray, OK at hand") << "" << false << 0;
    }
    void exitQuitsWhateverIsOpen() {
        QFETCH(QString, state);
        QFETCH(bool, tray);
        QFETCH(int, scriptedAnswer);
        std::unique_ptr<Shell> shell = launch(tray);
        QVERIFY(shell->login && shell->login->isWindowVisible());
        login::LoginWindowController* window = shell->login->window();
        if (state == "about") {
            shell->delegate->PAOnClick();
            QVERIFY(shell->delegate->aboutWindow() && shell->delegate->aboutWindow()->isVisible());
        } else if (state == "lines") {
            window->showLinePicker({{"10.0.0.1:443", "10.0.0.2:443"}, {"6", "12"}});
            QVERIFY(window->speedTestWindow() && window->speedTestWindow()->isVisible());
        }
        if (scriptedAnswer >= 0) alerts_.queueButton(scriptedAnswer);

        QTest::mouseClick(window->findChild<QPushButton*>("btnExit"), Qt::LeftButton);
        QCOMPARE(shell->terminates, 1);
        QVERIFY2(alerts_.requests().empty(), "Exit asked a question");
    }

    // The editor's close button is its Cancel: the login window it replaced
    // comes back, and Exit there still quits.
    void closingTheEditorBringsTheLoginWindowBack_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("title bar") << "close";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Cancel") << "cancel";
    }
    void closingTheEditorBringsTheLoginWindowBack() {
        QFETCH(QString, how);
        std::unique_ptr<Shell> shell = launch(false);
        login::LoginWindowController* window = shell->login->window();
        // New in the settings area: the editor opens, the login window goes.
        window->findChild<QPushButton*>("btnSettings")->click();
        QPushButton* create = window->findChild<QPushButton*>("btnNewConnection");
        QVERIFY(create);
        create->click();
        QPointer<QWidget> editor = shell->delegate->profileEditor();
        QVERIFY(editor && editor->isVisible());
        QVERIFY(!shell->login->isWindowVisible());

        if (how == "close")
            editor->close();
        else if (how == "escape")
            Press(editor->findChild<QLineEdit*>("txtConnectionName"), Qt::Key_Escape);
        else
            editor->findChild<QPushButton*>("btnCancel")->click();
        QTRY_VERIFY(editor.isNull() || !editor->isVisible());
        QVERIFY(shell->login->isWindowVisible());
        QVERIFY2(alerts_.requests().empty(), "closing the editor asked a question");

        QTest::mouseClick(window->findChild<QPushButton*>("btnExit"), Qt::LeftButton);
        QCOMPARE(shell->terminates, 1);
    }

    // Closing the status window never ends the session, and never leaves
    // nothing to come back to: with a tray it hides there, without one it
    // goes to the task bar; reopening brings it back either way.
    void closingTheStatusWindowKeepsAWayBack_data() {
        QTest::addColumn<bool>("tray");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray") << false;
    }
    void closingTheStatusWindowKeepsAWayBack() {
        QFETCH(bool, tray);
        std::unique_ptr<Shell> shell = launch(tray);
        shell->workStatus = 6;
        platform::NotificationCenter::shared().post(kShowStatusWindow, std::any(std::string("127.0.0.1port443")));
        shell->login->hideWindow();
        VPNStatusWindowController* status = shell->delegate->statusWindow();
        QVERIFY(status && status->isVisible());

        QVERIFY(!status->close());
        QVERIFY(status->refreshing());
        if (tray) {
            QVERIFY(!status->isVisible());
        } else {
            QVERIFY2(status->isVisible() && status->isMinimized(), "nothing is left to bring KestVPN back");
        }
        QVERIFY(!shell->login->isWindowVisible());
        QVERIFY(alerts_.requests().empty());

        shell->delegate->applicationShouldHandleReopen();
        QVERIFY(status->isVisible() && !status->isMinimized());
    }

    // Enter presses the window's default button from a field, or the button
    // set for that field, or a focused button itself.
    void enterPressesTheDefaultAction_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("button");
        QTest::newRow("login, password") << "login" << "txtPassword" << "btnConnect";
        QTest::newRow("login, connection") << "login" << "cmbConnectionName" << "btnConnect";
        QTest::newRow("login, focused Exit") << "login" << "btnExit" << "btnExit";
        QTest::newRow("editor, name") << "editor" << "txtConnectionName" << "btnBeOK";
        QTest::newRow("editor, focused Cancel") << "editor" << "btnCancel" << "btnCancel";
        QTest::newRow("password, new") << "password" << "txtNewPassword" << "btnBeOK";
        QTest::newRow("password, e-mail") << "password" << "txtEmail" << "btnChangeEmailButton";
        QTest::newRow("password, phone") << "password" << "txtPhone" << "btnChangePhoneButton";
        QTest::newRow("line choice, list") << "lines" << "tblAddressList" << "btnSpeedOKButton";
    }
    void enterPressesTheDefaultAction() {
        QFETCH(QString, window);
        QFETCH(QString, field);
        QFETCH(QString, button);
        KestVPNLib& lib = KestVPNLib::sharedInstace();
        std::unique_ptr<QWidget> shown;
        std::unique_ptr<login::LoginWindowController> login;
        if (window == "login") {
            login = std::make_unique<login::LoginWindowController>(lib, *store_);
            login->showWithFixedFrame();
        } else if (window == "editor") {
            auto* editor = new config::ConnectionSettingsWindowController(*store_, std::nullopt);
            editor->setAttribute(Qt::WA_DeleteOnClose, false);
            shown.reset(editor);
            editor->showWithFixedFrame();
        } else if (window == "password") {
            auto* dialog = new account::NewPasswordWindowController(lib);
            dialog->setAttribute(Qt::WA_DeleteOnClose, false);
            shown.reset(dialog);
            dialog->showWindow();
        } else {
            auto* lines = new login::SpeedTestWindowController({"10.0.0.1:443", "10.0.0.2:443"}, {"6", "12"});
            lines->setAttribute(Qt::WA_DeleteOnClose, false);
            shown.reset(lines);
            lines->showWindow();
            lines->findChild<QTreeWidget*>("tblAddressList")->setCurrentItem(
                lines->findChild<QTreeWidget*>("tblAddressList")->topLevelItem(1));
        }
        QWidget* top = login ? static_cast<QWidget*>(login.get()) : shown.get();
        QVERIFY(QTest::qWaitForWindowExposed(top));
        auto* target = top->findChild<QPushButton*>(button);
        QVERIFY(target);
        // Only whether it is pressed counts here, not what it then does.
        QObject::disconnect(target, &QPushButton::clicked, nullptr, nullptr);
        QSignalSpy pressed(target, &QPushButton::clicked);
        QList<QPushButton*> others;
        std::vector<std::unique_ptr<QSignalSpy>> otherSpies;
        for (QPushButton* b : top->findChildren<QPushButton*>()) {
            if (b == target) continue;
            QObject::disconnect(b, &QPushButton::clicked, nullptr, nullptr);
            others << b;
            otherSpies.push_back(std::make_unique<QSignalSpy>(b, &QPushButton::clicked));
        }
        QWidget* focus = top->findChild<QWidget*>(field);
        QVERIFY(focus);
        if (auto* combo = qobject_cast<QComboBox*>(focus)) focus = combo->lineEdit();
        Press(focus, Qt::Key_Return);
        QCOMPARE(pressed.count(), 1);
        for (size_t i = 0; i < otherSpies.size(); ++i)
            QVERIFY2(otherSpies[i]->isEmpty(), qPrintable("also pressed: " + others[int(i)]->objectName()));
    }

    // Escape is Cancel in the windows that have one; in the login window it
    // stops nothing when no attempt runs and leaves the window up.
    void escapeCancels_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("closes");
        QTest::newRow("editor") << "editor" << true;
        QTest::newRow("password") << "password" << true;
        QTest::newRow("line choice") << "lines" << true;
        QTest::newRow("login, nothing running") << "login" << false;
    }
    void escapeCancels() {
        QFETCH(QString, window);
        QFETCH(bool, closes);
        KestVPNLib& lib = KestVPNLib::sharedInstace();
        bool chosen = false;
        auto token = platform::NotificationCenter::shared().addObserver(
            login::kSpeedTestChoice, [&chosen](const std::any&) { chosen = true; });
        QPointer<QWidget> shown;
        std::unique_ptr<login::LoginWindowController> login;
        if (window == "editor") {
            auto* editor = new config::ConnectionSettingsWindowController(*store_, std::nullopt);
            editor->showWithFixedFrame();
            shown = editor;
        } else if (window == "password") {
            auto* dialog = new account::NewPasswordWindowController(lib);
            dialog->showWindow();
            shown = dialog;
        } else if (window == "lines") {
            auto* lines = new login::SpeedTestWindowController({"10.0.0.1:443"}, {"6"});
            lines->showWindow();
            shown = lines;
        } else {
            login = std::make_unique<login::LoginWindowController>(lib, *store_);
            login->showWithFixedFrame();
            shown = login.get();
        }
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        QWidget* focus = shown->focusWidget() ? shown->focusWidget() : shown.data();
        Press(focus, Qt::Key_Escape);
        if (closes)
            QTRY_VERIFY(shown.isNull());  // closed, and gone with it
        else
            QVERIFY(shown && shown->isVisible());
        QVERIFY2(!chosen, "Escape chose a line");
        QVERIFY(alerts_.requests().empty() && alerts_.informations().empty());
        platform::NotificationCenter::shared().removeObserver(token);
    }
};

QTEST_MAIN(WindowWaysTest)
#include "test_window_ways.moc"
