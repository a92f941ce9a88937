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
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AccessibleNames.h"
#include "account/window/NewPasswordWindowController.h"
#include "app/AppDelegate.h"
#include "app/LoginWindowAdapter.h"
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
#include "login/ReconnectTexts.h"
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
#include "service/control/ShareMemSetup.h"
#include "service/messages/Messages.h"
#include "tandem/ShareMemory.h"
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

// The picture with a title bar drawn above it, as a window manager shows
// it, so a reader sees each window's title; the title is also kept in the
// file's "Title" text, which scripts/screenshots checks.
QImage WithTitleBar(const QImage& content, const QString& title, qreal scale) {
    const int bar = qRound(26 * scale);
    QImage framed(content.width(), content.height() + bar, QImage::Format_ARGB32);
    framed.fill(QColor(0x3c, 0x3f, 0x44));
    QImage pixels = content;  // drawn pixel for pixel, at any scale
    pixels.setDevicePixelRatio(1);
    QPainter painter(&framed);
    painter.drawImage(0, bar, pixels);
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPixelSize(qRound(13 * scale));
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRect titleRect(qRound(8 * scale), 0, content.width() - qRound(16 * scale), bar);
    painter.drawText(titleRect, Qt::AlignCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(title, Qt::ElideRight, titleRect.width()));
    painter.end();
    framed.setText("Title", title);
    return framed;
}

void SaveImage(const QImage& image, const std::string& name, const QString& title) {
    QString path = g_outDir + "/" + QString::fromStdString(name) + ".png";
    if (Blank(image) || !WithTitleBar(image, title, image.devicePixelRatio()).save(path, "PNG")) {
        std::fprintf(stderr, "screenshots: %s is missing or blank\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// A window, an alert or a menu; title stands in for a window title where the
// widget has none of its own (a menu).
void Save(QWidget* widget, const std::string& name, const QString& title = {}) {
    QApplication::processEvents();
    QImage image = widget->grab().toImage();
    SaveImage(image, name, title.isEmpty() ? widget->window()->windowTitle() : title);
    QString path = g_outDir + "/" + QString::fromStdString(name) + ".png";
    // A screen reader names every control the keyboard reaches.
    const QStringList unnamed = testsupport::UnnamedFocusableWidgets(widget->window());
    if (!unnamed.isEmpty()) {
        std::fprintf(stderr, "screenshots: %s: controls without an accessible name: %s\n", qPrintable(path),
                     qPrintable(unnamed.join(", ")));
        ++g_failures;
    }
}

// The next modal alert is saved under name and answered with its first
// button (the second when dismissWith is 1).
void GrabNextAlert(const std::string& name, int dismissWith = 0) {
    g_nextAlert = name;
    platform::QtAlerts::setShownHook([dismissWith](QWidget* dialog) {
        // Clearing the hook destroys this lambda: what it holds is copied first.
        const int answer = dismissWith;
        std::string shotName = g_nextAlert;
        g_nextAlert.clear();
        platform::QtAlerts::setShownHook(nullptr);
        Save(dialog, shotName);
        QPushButton* button = dialog->findChild<QPushButton*>(QString("alertButton%1").arg(answer));
        if (!button) button = dialog->findChild<QPushButton*>("alertButton0");
        if (button) QTimer::singleShot(0, button, &QPushButton::click);
    });
}

void ExpectAlertShown() {
    // Some alerts come from an answer of the gateway queue: the event loop
    // runs until the alert was shown, or a bound only a hang reaches.
    QDeadlineTimer bound(60000);
    while (!g_nextAlert.empty() && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (!g_nextAlert.empty()) {
        std::fprintf(stderr, "screenshots: no alert was shown for %s\n", g_nextAlert.c_str());
        platform::QtAlerts::setShownHook(nullptr);
        g_nextAlert.clear();
        ++g_failures;
    }
}

using gateway::ConnectFailure;
const std::pair<ConnectFailure, const char*> kConnectFailures[] = {
    {ConnectFailure::None, "unreachable"},       {ConnectFailure::Unresolvable, "unresolvable"},
    {ConnectFailure::Refused, "refused"},        {ConnectFailure::TimedOut, "timed-out"},
    {ConnectFailure::ProxyFailed, "proxy"},      {ConnectFailure::NameMismatch, "name-mismatch"},
    {ConnectFailure::WeakCrypto, "weak-crypto"},
};

// The tray's states, each shown on a light and a dark panel with its menu
// open. A new state is one more row.
struct TrayState {
    const char* name;
    uint32_t workStatus;
    bool reconnecting;  // a reconnect waits for its next attempt
};
const TrayState kTrayStates[] = {
    {"disconnected", 0, false}, {"connecting", 3, false}, {"connected", 6, false}, {"reconnecting", 0, true}};
const std::pair<const char*, QColor> kPanels[] = {{"light", QColor(0xf2, 0xf2, 0xf2)},
                                                  {"dark", QColor(0x24, 0x24, 0x28)}};

// A strip of a panel with the tray icon at its right end, the menu open
// below it.
QImage TrayPicture(const QIcon& icon, QMenu* menu, const QColor& panel) {
    const qreal scale = menu->devicePixelRatioF();
    QImage menuImage = menu->grab().toImage();
    menuImage.setDevicePixelRatio(1);
    const int strip = qRound(28 * scale), iconSize = qRound(22 * scale), margin = qRound(8 * scale);
    const int width = std::max(menuImage.width() + 2 * margin, qRound(260 * scale));
    QImage picture(width, strip + margin + menuImage.height() + margin, QImage::Format_ARGB32);
    picture.fill(QColor(0x80, 0x80, 0x80));
    QPainter painter(&picture);
    painter.fillRect(0, 0, width, strip, panel);
    QPixmap pixmap = icon.pixmap(QSize(22, 22), scale);
    pixmap.setDevicePixelRatio(1);
    painter.drawPixmap(width - margin - iconSize, (strip - iconSize) / 2, pixmap.scaled(iconSize, iconSize));
    painter.drawImage(width - margin - menuImage.width(), strip + margin, menuImage);
    painter.end();
    picture.setDevicePixelRatio(scale);  // so the title bar above it is drawn at the same scale
    return picture;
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

    // Login window and its prompts, as a returning user sees it: the first
    // start, which opens the settings area, is behind them, and the last
    // login's profile and remembered name and password are filled in.
    store.takeFirstStart();
    store.SaveSettingsToUserDefault("Office", true, "alice", "example-password");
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
        // Every cause a connect can fail for has its own words; the
        // untrusted certificate (above) its own alert.
        for (const auto& [failure, name] : kConnectFailures) {
            GrabNextAlert(std::string("alert-connect-") + name);
            window.showInformation(platform::L(login::ConnectFailureMessageKey(failure)), "");
            ExpectAlertShown();
        }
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
        // The tunnel dropped and the second attempt waits its turn.
        login::ReconnectStatus reconnect;
        reconnect.phase = login::ReconnectPhase::Waiting;
        reconnect.attempt = 2;
        reconnect.lastDrop = login::DropCause::TunnelDropped;
        const login::ReconnectTime now{};
        reconnect.nextAttempt = now + std::chrono::seconds(4);
        status.showReconnectState(login::ReconnectStatusText(reconnect, now), login::LastDropText(reconnect.lastDrop));
        Save(&status, "status-reconnecting");
        status.showReconnectState("", "");
        status.stop();
    }

    // About window.
    {
        app::ProductAboutViewController about([] { return std::string("5F3A-9C21-07DE"); });
        about.showWithFixedFrame();
        Save(&about, "about");
    }

    // The tray icon and menu in each state, and the shell's alerts.
    {
        uint32_t workStatus = 0;
        app::ShellServices services;
        services.readWorkStatus = [&workStatus] { return workStatus; };
        services.trayAvailable = [] { return false; };
        services.terminate = [] {};
        app::AppDelegate delegate(lib, services);
        delegate.applicationDidFinishLaunching();
        for (const TrayState& state : kTrayStates) {
            workStatus = state.workStatus;
            login::ReconnectStatus reconnect;
            reconnect.phase = state.reconnecting ? login::ReconnectPhase::Waiting : login::ReconnectPhase::Idle;
            delegate.followReconnect(reconnect);
            delegate.validateMenuItems();
            delegate.statusMenu()->popup(QPoint(40, 40));
            QApplication::processEvents();
            for (const auto& [panel, colour] : kPanels)
                SaveImage(TrayPicture(delegate.statusItem()->icon(), delegate.statusMenu(), colour),
                          std::string("tray-") + state.name + "-" + panel, delegate.statusItem()->toolTip());
            delegate.statusMenu()->hide();
        }
        workStatus = 6;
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
    // Without a tray, closing the login window asks before quitting
    // (answered with Cancel).
    {
        app::ShellServices services;
        services.readWorkStatus = [] { return 0u; };
        services.trayAvailable = [] { return false; };
        services.terminate = [] {};
        services.makeLoginWindow = [&lib, &store] { return std::make_unique<app::LoginWindowAdapter>(lib, store); };
        app::AppDelegate delegate(lib, services);
        delegate.applicationDidFinishLaunching();
        auto* login = static_cast<app::LoginWindowAdapter*>(delegate.loginWindow());
        GrabNextAlert("alert-quit-no-tray", 1);
        if (login) login->window()->close();
        ExpectAlertShown();
        delegate.applicationWillTerminate();
    }

    // What the start-up says when the shared memory cannot be set up: a
    // failure, another user's file or another user's segment in the way.
    {
        struct StartUpProblem {
            const char* name;
            int32_t result;
            std::optional<service::ShareMemObstacle> obstacle;
        };
        const StartUpProblem problems[] = {
            {"alert-sharemem-setup-failed", -3, std::nullopt},
            {"alert-sharemem-obstacle-file", 0,
             service::ShareMemObstacle{TANDEM_LOCK_FILE, "mallory", service::ShareMemObstacle::Kind::File}},
            {"alert-sharemem-obstacle-segment", 0,
             service::ShareMemObstacle{TANDEM_KEY_FILE, "1002", service::ShareMemObstacle::Kind::Segment}},
        };
        for (const StartUpProblem& problem : problems) {
            app::ShellServices services;
            services.initShareMem = [&problem] { return problem.result; };
            services.findShareMemObstacle = [&problem] { return problem.obstacle; };
            services.releaseShareMem = [] {};
            services.readWorkStatus = [] { return 0u; };
            services.trayAvailable = [] { return false; };
            services.terminate = [] {};
            app::AppDelegate delegate(lib, services);
            GrabNextAlert(problem.name);
            delegate.applicationDidFinishLaunching();
            ExpectAlertShown();
            delegate.applicationWillTerminate();
        }
    }

    gateway.stop();
    QDir(scratch).removeRecursively();
    return g_failures == 0 ? 0 : 1;
}
