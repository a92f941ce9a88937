// SPDX-License-Identifier: Apache-2.0
// Renders every window and prompt of the desktop application to PNG files in
// one language, from the real widgets (offscreen): the login window fresh and
// busy, each of its prompts, the status window connected with live values,
// the about window, the tray menu, the shell's alerts and the update
// preferences with the answers of an update check. Alerts are grabbed
// as soon as they are shown and then dismissed.
//
//   kest-screenshots OUTDIR LANGUAGE
//
// Answers 0 when every picture was written and is not blank.
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "account/window/NewPasswordWindowController.h"
#include "app/AppDelegate.h"
#include "app/ProductAboutViewController.h"
#include "app/UpdateReport.h"
#include "app/UpdateSettingsWindowController.h"
#include "app/VPNStatusWindowController.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/SettingsKeys.h"
#include "config/store/SettingsStore.h"
#include "config/window/AddressAndPortWindowController.h"
#include "config/window/ConnectionSettingsWindowController.h"
#include "config/window/SettingsArea.h"
#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "login/ConnectFailureMessage.h"
#include "login/window/LoginWindowController.h"
#include "login/window/SpeedTestWindowController.h"
#include "platform/Alerts.h"
#include "platform/Bundle.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/FilePanels.h"
#include "platform/Localization.h"
#include "platform/QtAlerts.h"
#include "platform/Updater.h"
#include "service/messages/Messages.h"
#include "testbed/gateway/TestGateway.h"

using namespace kest;

namespace {

QString g_outDir;
int g_failures = 0;
std::string g_nextAlert;  // file name for the alert about to be shown

// Blank: a single colour (or nearly so) over the whole picture.
bool Blank(const QImage& image) {
    if (image.isNull() || image.width() < 8 || image.height() < 8) return true;
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
            if (colours.size() > 8) return false;
        }
    return true;
}

void Save(QWidget* widget, const std::string& name) {
    QApplication::processEvents();
    QImage image = widget->grab().toImage();
    QString path = g_outDir + "/" + QString::fromStdString(name) + ".png";
    if (!image.save(path, "PNG") || Blank(image)) {
        std::fprintf(stderr, "screenshots: %s is missing or blank\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// The next modal alert is saved under name and answered with its first
// button (the second when dismissWith is 1).
void GrabNextAlert(const std::string& name, int dismissWith = 0) {
    g_nextAlert = name;
    platform::QtAlerts::setShownHook([dismissWith](QWidget* dialog) {
        std::string shotName = g_nextAlert;
        g_nextAlert.clear();
        platform::QtAlerts::setShownHook(nullptr);
        Save(dialog, shotName);
        QPushButton* button = dialog->findChild<QPushButton*>(QString("alertButton%1").arg(dismissWith));
        if (!button) button = dialog->findChild<QPushButton*>("alertButton0");
        if (button) QTimer::singleShot(0, button, &QPushButton::click);
    });
}

void ExpectAlertShown() {
    if (!g_nextAlert.empty()) {
        std::fprintf(stderr, "screenshots: no alert was shown for %s\n", g_nextAlert.c_str());
        platform::QtAlerts::setShownHook(nullptr);
        g_nextAlert.clear();
        ++g_failures;
    }
}

login::StatusSnapshot LiveValues() {
    login::StatusSnapshot s;
    s.nWorkStatus = 6;
    const uint8_t ip[4] = {10, 8, 0, 6}, mask[4] = {255, 255, 255, 0};
    std::copy(ip, ip + 4, s.virtualIP);
    std::copy(mask, mask + 4, s.virtualMask);
    s.bIPv6Enable = true;
    s.szIPv6Addr = "fd00:8::6";
    s.szIPv6Prefix = "64";
    s.ullConnectSeconds = 3725;
    s.ullRecvBytes = 48213377;
    s.ullSendBytes = 1934021;
    s.nTunnelType = 2;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kest-screenshots OUTDIR LANGUAGE\n");
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("KestVPN");
    g_outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_outDir);
    platform::Bundle::setMainBundlePath(KEST_BUNDLE_DIR);
    if (!platform::Localization::shared().load(platform::Bundle::main().resourcesPath(), argv[2])) {
        std::fprintf(stderr, "screenshots: no tables for %s\n", argv[2]);
        return 2;
    }
    static platform::QtAlerts alerts;
    platform::SetCurrentAlerts(&alerts);

    // A throwaway store with two profiles, and the test gateway for a real
    // graphic code.
    QString scratch = QDir::tempPath() + "/kest-screenshots-" + QString::number(QApplication::applicationPid());
    QDir().mkpath(scratch);
    platform::Defaults defaults((scratch + "/defaults.plist").toStdString());
    platform::MemoryCredentialStore credentials;
    config::SettingsStore store(defaults, credentials);
    for (const char* name : {"Office", "Branch"}) {
        config::ConnectionProfile profile;
        profile[config::kConnectionName] = platform::PlistValue(std::string(name));
        profile[config::kOverTime] = platform::PlistValue(std::string("10"));
        profile[config::kConnectionType] = platform::PlistValue(std::string(config::kUserItem));
        profile[config::kConnectionMethods] = platform::PlistValue(std::string("singleItem"));
        platform::PlistValue::Array entries;
        entries.emplace_back(config::MakeAddressEntry("vpn.example.com", "443"));
        profile[config::kAddressAndPort] = platform::PlistValue(entries);
        store.storeProfile(profile);
    }
    kest::testbed::Scenario scenario;
    kest::testbed::TestGateway gateway(scenario);
    std::vector<uint8_t> code;
    if (gateway.start() == 0) {
        SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
        KestVPNLib::sharedInstace().GetServerGid("127.0.0.1", gateway.port(), code);
    }
    KestVPNLib& lib = KestVPNLib::sharedInstace();

    // Login window and its prompts.
    {
        login::LoginWindowController window(lib, store);
        window.showWithFixedFrame();
        Save(&window, "login");
        window.setBusy(true);
        Save(&window, "login-busy");
        window.setBusy(false);

        GrabNextAlert("prompt-challenge-sms");
        window.askChallenge({249, platform::L("message_Information"), platform::L("message_Title"),
                             platform::L("OK")});
        ExpectAlertShown();
        GrabNextAlert("prompt-dynamic-code");
        window.askChallenge({251, platform::L("qywx_Information"), platform::L("qywx_Title"), platform::L("OK")});
        ExpectAlertShown();
        GrabNextAlert("prompt-graphic-code", 1);
        window.askGraphicCode({platform::L("LoginWnd_Detail"), platform::L("LoginWnd_lbMarkMode"), platform::L("OK"),
                               platform::L("Cancel"), code, [] { return std::vector<uint8_t>(); }});
        ExpectAlertShown();
        GrabNextAlert("prompt-graphic-code-missing", 1);
        window.askGraphicCode({platform::L("LoginWnd_Detail"), platform::L("LoginWnd_lbMarkMode"), platform::L("OK"),
                               platform::L("Cancel"), {}, [] { return std::vector<uint8_t>(); }});
        ExpectAlertShown();
        GrabNextAlert("prompt-proxy-credentials");
        window.askProxyCredentials({platform::L("ProxyServerInformation_Title"), platform::L("OK"),
                                    platform::L("ProxyServer_LbName"), platform::L("ProxyServer_LbPsd")});
        ExpectAlertShown();
        GrabNextAlert("prompt-forgotten-password");
        window.askForgottenPassword({platform::L("ForgetPasswordDetail"), platform::L("LoginWnd_LbUserName"),
                                     platform::L("LoginWnd_lbMarkMode"), platform::L("OK"), code,
                                     [] { return std::vector<uint8_t>(); }});
        ExpectAlertShown();
        GrabNextAlert("alert-error");
        window.showError(40002, platform::LFormat("vpn_error_%d", 40002));
        ExpectAlertShown();
        GrabNextAlert("alert-untrusted-certificate");
        window.showUntrustedCertificate(
            {platform::L("connect_error_untrusted"),
             login::UntrustedCertificateFacts({"CN = KestVPN Test CA, O = KestVPN Test",
                                               "F4:52:5E:85:85:07:B6:A4:7B:5E:8C:39:84:0C:56:CF:08:B3:46:72:72:28:7C:"
                                               "C7:C8:1D:B7:CE:28:FB:99:B6"})});
        ExpectAlertShown();
        GrabNextAlert("alert-information");
        window.showInformation(platform::L("LoginWnd_ChkTip_InfoHeader"), platform::L("LoginWnd_ChkTip_InputPwd"));
        ExpectAlertShown();
        window.hide();
    }

    // The speed-test window and the password dialog in both forms, with their alerts.
    {
        login::SpeedTestWindowController speedTest({"198.51.100.7:443", "203.0.113.9:8443", "192.0.2.44:443"},
                                                   {"12", platform::L("Unknow"), "45"});
        speedTest.showWindow();
        Save(&speedTest, "speed-test");
        GrabNextAlert("alert-speed-test-no-choice");
        // The fastest line comes preselected: the user cleared the choice.
        if (auto* lines = speedTest.findChild<QTreeWidget*>("tblAddressList")) {
            lines->setCurrentItem(nullptr);
            lines->clearSelection();
        }
        speedTest.SpeedOKButtonClick();
        ExpectAlertShown();
        speedTest.setAttribute(Qt::WA_DeleteOnClose, false);
        speedTest.close();

        account::NewPasswordWindowController forced(lib);
        forced.setAttribute(Qt::WA_DeleteOnClose, false);
        forced.zentaddr = "vpn.example.com";
        forced.zentport = 443;
        forced.username = "alice";
        forced.hideContact = true;
        forced.reason = 40022;
        forced.showWindow();
        Save(&forced, "password-change-forced");
        GrabNextAlert("alert-password-mismatch");
        forced.findChild<QLineEdit*>("txtNewPassword")->setText("a");
        forced.btnBeOKAction();
        ExpectAlertShown();
        forced.close();

        account::NewPasswordWindowController full(lib);
        full.setAttribute(Qt::WA_DeleteOnClose, false);
        full.zentaddr = "vpn.example.com";
        full.zentport = 443;
        full.showWindow();
        Save(&full, "password-change-full");
        GrabNextAlert("alert-email-invalid");
        full.findChild<QLineEdit*>("txtEmail")->setText("first.last@example");
        full.ChangeEmailButtonClick();
        ExpectAlertShown();
        full.close();
        GrabNextAlert("alert-password-changed");
        ShowRightMessage();
        ExpectAlertShown();
    }

    // Status window with live values, and its alerts.
    // ---- Settings area, profile editor, address dialog and their alerts ----
    {
        platform::ScriptedFilePanels panels;
        platform::SetCurrentFilePanels(&panels);
        login::LoginWindowController window(lib, store);
        window.showWithFixedFrame();
        QEventLoop settled;
        QObject::connect(&window, &login::LoginWindowController::settingsAreaSettled, &settled, &QEventLoop::quit);
        QTimer::singleShot(3000, &settled, &QEventLoop::quit);
        window.findChild<QPushButton*>("btnSettings")->click();
        settled.exec();
        const std::pair<config::SettingsSegment, const char*> segments[] = {
            {config::SettingsSegment::Connection, "settings-connections"},
            {config::SettingsSegment::Settings, "settings-files"},
            {config::SettingsSegment::Delegate, "settings-proxy"},
            {config::SettingsSegment::Start, "settings-start"},
        };
        for (const auto& [segment, name] : segments) {
            window.settingsArea()->segmentClick(segment);
            Save(&window, name);
        }
        config::SettingsArea* area = window.settingsArea();
        window.fillForm("Office", "", "");
        GrabNextAlert("alert-delete-confirm");  // answered with Cancel
        area->DeleteConnectionBtnClick();
        ExpectAlertShown();
        const std::string garbage = (scratch + "/garbage.con").toStdString();
        QFile garbageFile(QString::fromStdString(garbage));
        if (garbageFile.open(QIODevice::WriteOnly)) garbageFile.write("not a profile");
        garbageFile.close();
        // The trust-anchor control with the test CA chosen, then as it was.
        panels.queueAnswer(kest::testbed::certs::CaCert());
        area->ChooseTrustAnchorBtnClick();
        area->showTrustAnchor();
        Save(&window, "settings-trust-anchor");
        area->RemoveTrustAnchorBtnClick();
        GrabNextAlert("alert-trust-anchor-refused");
        panels.queueAnswer(garbage);
        area->ChooseTrustAnchorBtnClick();
        ExpectAlertShown();
        SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
        GrabNextAlert("alert-clear-settings", 1);
        area->ClearSettingsBtnClick();
        ExpectAlertShown();
        GrabNextAlert("alert-proxy-incomplete");
        area->segmentClick(config::SettingsSegment::Delegate);
        area->findChild<QCheckBox*>("chkDelegateServer")->setChecked(true);
        area->DelegateSaveBtnClick();
        ExpectAlertShown();
        panels.queueAnswer(garbage);
        GrabNextAlert("alert-import-failed");
        area->GetInConnectionBtnClick();
        ExpectAlertShown();
        window.hide();

        // Editors delete themselves when closed.
        auto& editorNew = *new config::ConnectionSettingsWindowController(store, std::nullopt);
        editorNew.showWithFixedFrame();
        Save(&editorNew, "editor-new");
        editorNew.AddBtnClick();
        QApplication::processEvents();
        if (config::AddressAndPortWindowController* dialog = editorNew.addressDialog()) {
            dialog->findChild<QLineEdit*>("txtAddress")->setText("vpn.example.com");
            Save(dialog, "address-dialog");
            dialog->findChild<QLineEdit*>("txtPort")->setText("44 3");
            GrabNextAlert("alert-address-port");
            dialog->AddressAndPortBeOKBtnClick();
            ExpectAlertShown();
            dialog->close();
        } else {
            std::fprintf(stderr, "screenshots: no address dialog\n");
            ++g_failures;
        }
        GrabNextAlert("alert-editor-check");
        editorNew.BeOKBtnClick();
        ExpectAlertShown();
        editorNew.close();

        config::ConnectionProfile cert;
        cert[config::kConnectionName] = platform::PlistValue(std::string("Head office"));
        cert[config::kOverTime] = platform::PlistValue(std::string("8"));
        cert[config::kConnectionType] = platform::PlistValue(std::string(config::kCertItem));
        cert[config::kConnectionMethods] = platform::PlistValue(std::string(config::kDoubleItem));
        cert[config::kConnectionCertInformation] = platform::PlistValue(std::string("/home/alice/certs/alice.p12"));
        platform::PlistValue::Array lines;
        lines.emplace_back(config::MakeAddressEntry("vpn1.example.com", "443"));
        lines.emplace_back(config::MakeAddressEntry("198.51.100.7", "8443"));
        cert[config::kAddressAndPort] = platform::PlistValue(lines);
        store.storeProfile(cert);
        auto& editorCert = *new config::ConnectionSettingsWindowController(store, std::string("Head office"));
        editorCert.showWithFixedFrame();
        Save(&editorCert, "editor-certificate");
        GrabNextAlert("prompt-certificate-password", 1);
        editorCert.btnCertInformationClick();
        ExpectAlertShown();
        editorCert.close();
        store.removeProfile("Head office");
        platform::SetCurrentFilePanels(nullptr);
    }

    {
        app::VPNStatusWindowController status(
            lib, [] { return LiveValues(); },
            [] { return app::VPNStatusWindowController::SessionRecord{"vpn.example.com", "443", "x"}; });
        status.setStatusMessage("vpn.example.comport443");
        status.showWithFixedFrame();
        status.refreshNow();
        Save(&status, "status-connected");
        GrabNextAlert("alert-disconnect-confirm", 1);
        status.ExitClicked();
        ExpectAlertShown();
        status.stop();
    }

    // About window.
    {
        app::ProductAboutViewController about([] { return std::string("5F3A-9C21-07DE"); });
        about.showWithFixedFrame();
        Save(&about, "about");
    }

    // The tray menu and the shell's alerts.
    {
        app::ShellServices services;
        services.readWorkStatus = [] { return 6u; };
        services.trayAvailable = [] { return false; };
        services.terminate = [] {};
        app::AppDelegate delegate(lib, services);
        delegate.applicationDidFinishLaunching();
        delegate.validateMenuItems();
        delegate.statusMenu()->popup(QPoint(40, 40));
        Save(delegate.statusMenu(), "tray-menu-connected");
        delegate.statusMenu()->hide();
        GrabNextAlert("alert-already-connected");
        delegate.openLoginWindow();
        ExpectAlertShown();
        delegate.applicationWillTerminate();
    }

    // The update preferences and the three answers of a check.
    {
        platform::Defaults updateDefaults((scratch + "/updates.plist").toStdString());
        platform::UpdaterOptions options;
        options.feedURL = "https://updates.kestvpn.invalid/appcast.xml";
        options.appVersion = "1.0.0";
        platform::Updater updater(updateDefaults, options);
        updater.setAutomaticallyChecksForUpdates(true);
        app::UpdateSettingsWindowController preferences(updater, updateDefaults);
        preferences.show();
        Save(&preferences, "update-preferences");
        platform::UpdateCheckResult result;
        result.outcome = platform::UpdateCheckResult::Outcome::UpdateAvailable;
        result.version = "1.2.0";
        GrabNextAlert("alert-update-available", 1);
        app::ShowUpdateCheckResult(result, "1.0.0");
        ExpectAlertShown();
        result.downloadedPath = QDir::homePath().toStdString() + "/Downloads/kestvpn_1.2.0_amd64.deb";
        GrabNextAlert("alert-update-downloaded");
        app::ShowUpdateCheckResult(result, "1.0.0");
        ExpectAlertShown();
        result.outcome = platform::UpdateCheckResult::Outcome::UpToDate;
        result.version = "1.0.0";
        GrabNextAlert("alert-update-up-to-date");
        app::ShowUpdateCheckResult(result, "1.0.0");
        ExpectAlertShown();
        result.outcome = platform::UpdateCheckResult::Outcome::Failed;
        result.failureKey = platform::kUpdateFailedHostNotFound;
        result.failureSubject = "updates.kestvpn.invalid";
        result.failureDetail = "Host updates.kestvpn.invalid not found";
        GrabNextAlert("alert-update-failed");
        app::ShowUpdateCheckResult(result, "1.0.0");
        ExpectAlertShown();
    }
    {
        app::ShellServices services;
        services.readWorkStatus = [] { return 0u; };
        services.trayAvailable = [] { return false; };
        services.terminate = [] {};
        app::AppDelegate delegate(lib, services);
        delegate.applicationDidFinishLaunching();
        GrabNextAlert("alert-not-connected");
        delegate.showStatusWindow();
        ExpectAlertShown();
        delegate.applicationWillTerminate();
    }

    gateway.stop();
    QDir(scratch).removeRecursively();
    return g_failures == 0 ? 0 : 1;
}
