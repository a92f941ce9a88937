// SPDX-License-Identifier: Apache-2.0
// Every window fits a small laptop screen (1366 by 768) in both languages,
// room left for a title bar and a desktop panel: the login window with its
// settings area open on each segment, the editor of a dual-line certificate
// profile, the address dialog, the line list, both password dialogs, the
// status, about and update windows. On a smaller screen (800 by 500) the
// settings area scrolls so the login window still fits. Run at scale 1 and at
// QT_SCALE_FACTOR=2 on screens of twice the pixels (2732 by 1536, 1600 by
// 1000), which offer the same logical room (screens/*.json).
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QtTest>

#include <functional>
#include <memory>

#include "AccessibleNames.h"
#include "account/window/NewPasswordWindowController.h"
#include "app/ProductAboutViewController.h"
#include "app/UpdateSettingsWindowController.h"
#include "app/VPNStatusWindowController.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/SettingsKeys.h"
#include "config/store/SettingsStore.h"
#include "config/window/AddressAndPortWindowController.h"
#include "config/window/ConnectionSettingsWindowController.h"
#include "config/window/SettingsArea.h"
#include "gateway/KestVPNLib.h"
#include "login/window/LoginWindowController.h"
#include "login/window/SpeedTestWindowController.h"
#include "platform/Alerts.h"
#include "platform/Bundle.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/Localization.h"
#include "platform/Updater.h"

using namespace kest;

namespace {

// A title bar and a desktop panel take this much of a screen's height.
constexpr int kDecorations = 2 * 34;

QScreen* ScreenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name) return screen;
    return nullptr;
}

bool Fits(const QSize& needs, QScreen* screen) {
    const QSize room = screen->availableGeometry().size() - QSize(0, kDecorations);
    return needs.width() <= room.width() && needs.height() <= room.height();
}

QString Said(const QString& name, const QSize& needs, QScreen* screen) {
    const QSize room = screen->availableGeometry().size();
    return QString("%1 needs %2x%3 on a %4x%5 screen")
        .arg(name)
        .arg(needs.width())
        .arg(needs.height())
        .arg(room.width())
        .arg(room.height());
}

// The room a window takes: what its layout asks for, or more once shown.
QSize Needs(QWidget* window) {
    QApplication::processEvents();
    return window->sizeHint().expandedTo(window->size());
}

login::StatusSnapshot Connected() {
    login::StatusSnapshot s;
    s.nWorkStatus = 6;
    s.bIPv6Enable = true;
    s.szIPv6Addr = "fd00:8::6";
    s.szIPv6Prefix = "64";
    s.ullConnectSeconds = 3725;
    s.nTunnelType = 2;
    return s;
}

}  // namespace

class WindowFitTest : public QObject {
    Q_OBJECT

    QString scratch_;
    std::unique_ptr<platform::Defaults> defaults_;
    platform::MemoryCredentialStore credentials_;
    std::unique_ptr<config::SettingsStore> store_;
    platform::ScriptedAlerts alerts_;
    KestVPNLib& lib_ = KestVPNLib::sharedInstace();

    void addDualLineCertificateProfile() {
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
        QVERIFY(store_->storeProfile(cert).ok);
    }

    // Each window as the user meets it, measured by `measure` under a name.
    void eachWindow(const std::function<void(const QString&, QWidget*)>& measure) {
        {
            login::LoginWindowController window(lib_, *store_);
            window.showWithFixedFrame();
            measure("login", &window);
            window.findChild<QPushButton*>("btnSettings")->click();
            QTRY_VERIFY(!window.settingsAreaMoving());
            const std::pair<config::SettingsSegment, const char*> segments[] = {
                {config::SettingsSegment::Connection, "login with connections"},
                {config::SettingsSegment::Settings, "login with settings and trust anchor"},
                {config::SettingsSegment::Delegate, "login with proxy"},
                {config::SettingsSegment::Start, "login with start-up"},
            };
            for (const auto& [segment, name] : segments) {
                window.settingsArea()->segmentClick(segment);
                measure(name, &window);
            }
            window.hide();
        }
        {
            auto* editor = new config::ConnectionSettingsWindowController(*store_, std::string("Head office"));
            editor->showWithFixedFrame();
            measure("profile editor", editor);
            editor->AddBtnClick();
            QApplication::processEvents();
            QVERIFY(editor->addressDialog());
            measure("address dialog", editor->addressDialog());
            editor->addressDialog()->close();
            editor->close();  // deletes itself
        }
        {
            login::SpeedTestWindowController speedTest({"198.51.100.7:443", "203.0.113.9:8443", "192.0.2.44:443"},
                                                       {"12", platform::L("Unknow"), "45"});
            speedTest.setAttribute(Qt::WA_DeleteOnClose, false);
            speedTest.showWindow();
            measure("line list", &speedTest);
            speedTest.close();
        }
        for (bool forced : {true, false}) {
            account::NewPasswordWindowController dialog(lib_);
            dialog.setAttribute(Qt::WA_DeleteOnClose, false);
            dialog.zentaddr = "vpn.example.com";
            dialog.zentport = 443;
            dialog.username = "alice";
            dialog.hideContact = forced;
            dialog.showWindow();
            measure(forced ? "password change, forced" : "password and contact change", &dialog);
            dialog.close();
        }
        {
            app::VPNStatusWindowController status(
                lib_, [] { return Connected(); },
                [] { return app::VPNStatusWindowController::SessionRecord{"vpn.example.com", "443", "x"}; });
            status.setStatusMessage("vpn.example.comport443");
            status.showWithFixedFrame();
            status.refreshNow();
            measure("status", &status);
            status.stop();
        }
        {
            app::ProductAboutViewController about([] { return std::string("5F3A-9C21-07DE"); });
            about.showWithFixedFrame();
            measure("about", &about);
        }
        {
            platform::Defaults updateDefaults((scratch_ + "/updates.plist").toStdString());
            platform::UpdaterOptions options;
            options.feedURL = "https://updates.kestvpn.invalid/appcast.xml";
            options.appVersion = "1.0.0";
            platform::Updater updater(updateDefaults, options);
            app::UpdateSettingsWindowController preferences(updater, updateDefaults);
            preferences.showWithFixedFrame();
            measure("update preferences", &preferences);
        }
    }

private slots:
    void initTestCase() { platform::Bundle::setMainBundlePath(KEST_BUNDLE_DIR); }
    void init() {
        scratch_ = QDir::tempPath() + "/kest-window-fit-" + QString::number(QCoreApplication::applicationPid());
        QVERIFY(QDir().mkpath(scratch_));
        defaults_ = std::make_unique<platform::Defaults>((scratch_ + "/defaults.plist").toStdString());
        store_ = std::make_unique<config::SettingsStore>(*defaults_, credentials_);
        QVERIFY(store_->setObject("isFirst", platform::PlistValue(std::string("YES"))).ok);
        platform::SetCurrentAlerts(&alerts_);
        addDualLineCertificateProfile();
    }
    void cleanup() {
        platform::SetCurrentAlerts(nullptr);
        store_.reset();
        defaults_.reset();
        QDir(scratch_).removeRecursively();
    }

    void everyWindowFitsASmallScreen_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Simplified Chinese") << "zh-Hans";
    }
    void everyWindowFitsASmallScreen() {
        QFETCH(QString, language);
        QVERIFY(platform::Localization::shared().load(platform::Bundle::main().resourcesPath(), language.toStdString()));
        QScreen* laptop = ScreenNamed("laptop");
        QVERIFY2(laptop, "run with the screens of screens/scale-*.json");
        QCOMPARE(QGuiApplication::primaryScreen(), laptop);
        QCOMPARE(laptop->availableGeometry().size(), QSize(1366, 768));
        eachWindow([&](const QString& name, QWidget* window) {
            const QSize needs = Needs(window);
            QVERIFY2(Fits(needs, laptop), qPrintable(Said(name, needs, laptop)));
        });
    }

    // The settings area scrolls on a screen too small for it, so the whole
    // login window, and the Save buttons of the proxy and start-up panels,
    // stay on the screen.
    void settingsAreaScrollsOnASmallScreen_data() { everyWindowFitsASmallScreen_data(); }
    void settingsAreaScrollsOnASmallScreen() {
        QFETCH(QString, language);
        QVERIFY(platform::Localization::shared().load(platform::Bundle::main().resourcesPath(), language.toStdString()));
        QScreen* small = ScreenNamed("small");
        QVERIFY2(small, "run with the screens of screens/scale-*.json");
        QCOMPARE(small->availableGeometry().size(), QSize(800, 500));
        login::LoginWindowController window(lib_, *store_);
        window.setScreen(small);
        window.showWithFixedFrame();
        window.findChild<QPushButton*>("btnSettings")->click();
        QTRY_VERIFY(!window.settingsAreaMoving());
        auto* scroll = window.findChild<QScrollArea*>("scrSettingsPanels");
        QVERIFY(scroll);
        const std::pair<config::SettingsSegment, const char*> saves[] = {
            {config::SettingsSegment::Delegate, "btnDelegateSave"},
            {config::SettingsSegment::Start, "btnStartSave"},
            {config::SettingsSegment::Settings, "btnRemoveTrustAnchor"},
        };
        for (const auto& [segment, button] : saves) {
            window.settingsArea()->segmentClick(segment);
            const QSize needs = Needs(&window);
            QVERIFY2(Fits(needs, small), qPrintable(Said(button, needs, small)));
            auto* target = window.findChild<QWidget*>(button);
            scroll->ensureWidgetVisible(target);
            QApplication::processEvents();
            const QRect shown(target->mapTo(scroll->viewport(), QPoint(0, 0)), target->size());
            QVERIFY2(scroll->viewport()->rect().contains(shown), button);
        }
        window.hide();
    }

    // A screen reader has a name to speak for every control the keyboard
    // reaches, in each window and panel, in both languages.
    void everyControlHasAnAccessibleName_data() { everyWindowFitsASmallScreen_data(); }
    void everyControlHasAnAccessibleName() {
        QFETCH(QString, language);
        QVERIFY(platform::Localization::shared().load(platform::Bundle::main().resourcesPath(), language.toStdString()));
        int windows = 0;
        eachWindow([&](const QString& name, QWidget* window) {
            ++windows;
            const QStringList unnamed = testsupport::UnnamedFocusableWidgets(window);
            QVERIFY2(unnamed.isEmpty(), qPrintable(name + ": no accessible name for " + unnamed.join(", ")));
        });
        QVERIFY(windows > 10);
    }

    // The settings button and the segments work when a screen reader toggles
    // them (its toggle action does not click) and from the keyboard's arrow
    // keys, not only on a mouse click.
    void segmentsSwitchTheirPanelWhenToggledWithoutAClick() {
        login::LoginWindowController window(lib_, *store_);
        window.showWithFixedFrame();
        auto toggle = [](QWidget* button) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
            QVERIFY(face && face->actionInterface());
            QVERIFY(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
            face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        };
        toggle(window.findChild<QPushButton*>("btnSettings"));
        QTRY_VERIFY(!window.settingsAreaMoving());
        QVERIFY(window.findChild<QWidget*>("pnlSettings")->isVisible());
        auto* panels = window.findChild<QStackedWidget*>("stkSettingsPanels");
        QVERIFY(panels);
        const std::pair<const char*, const char*> segments[] = {
            {"segDelegate", "pnlDelegate"},
            {"segStart", "pnlStart"},
            {"segSettings", "pnlSettingsFiles"},
            {"segConnection", "pnlConnection"},
        };
        for (const auto& [segment, panel] : segments) {
            toggle(window.findChild<QPushButton*>(segment));
            QCOMPARE(panels->currentWidget()->objectName(), QString(panel));
        }
        // From the keyboard: the right arrow moves to the next segment.
        auto* first = window.findChild<QPushButton*>("segConnection");
        window.activateWindow();
        first->setFocus();
        QTest::keyClick(first, Qt::Key_Right);
        QCOMPARE(panels->currentWidget()->objectName(), QString("pnlSettingsFiles"));
        window.hide();
    }

    // The logo and the windows' icon have as many pixels as the screen's
    // scale asks for (at 2x: 192 for the 96-point logo), never a smaller
    // picture blown up.
    void logoAndIconAreSharpAtTheScreensScale() {
        const qreal scale = qApp->devicePixelRatio();
        app::ProductAboutViewController about([] { return std::string("5F3A-9C21-07DE"); });
        about.showWithFixedFrame();
        auto* logo = about.findChild<QLabel*>("ivLogo");
        QVERIFY(logo);
        const QPixmap pixmap = logo->pixmap();
        QCOMPARE(pixmap.devicePixelRatio(), scale);
        QCOMPARE(pixmap.deviceIndependentSize().toSize(), QSize(96, 96));
        QCOMPARE(pixmap.size(), QSize(qRound(96 * scale), qRound(96 * scale)));
        // The raster icon the desktop and the package use is drawn at 256 px,
        // so no size up to 256 is scaled up.
        const QImage appIcon(QString::fromStdString(platform::Bundle::main().pathForResource("AppIcon", "png")));
        QVERIFY(appIcon.width() >= 256 && appIcon.height() >= 256);
        QVERIFY(!platform::Bundle::main().pathForResource("AppIcon", "svg").empty());
        about.hide();
    }
};

QTEST_MAIN(WindowFitTest)
#include "test_window_fit.moc"
