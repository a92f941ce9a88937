// SPDX-License-Identifier: Apache-2.0
// The update preferences window and the tray's update entries offscreen: the
// window shows the updater's values, each control writes at once, a value
// that cannot be saved is said; "Check for updates" reports each outcome
// against the HTTPS feed stand-in and its Download button opens the page.
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <set>

#include "AppTestSupport.h"
#include "app/AppDelegate.h"
#include "app/UpdateReport.h"
#include "app/UpdateSettingsWindowController.h"
#include "gateway/KestVPNLib.h"
#include "platform/Alerts.h"
#include "platform/Defaults.h"
#include "platform/Localization.h"
#include "platform/Updater.h"
#include "platform/Workspace.h"
#include "testbed/feed/TestFeedServer.h"
#include "testbed/gateway/TestCerts.h"

using namespace kest;
using namespace kest::app;
namespace certs = kest::testbed::certs;

namespace {

std::string FeedOffering(const std::string& version) {
    return "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
           "<item><sparkle:version>" +
           version +
           "</sparkle:version><link>https://example.test/kestvpn/" + version +
           "</link><enclosure url=\"https://example.test/kestvpn.deb\"/></item></channel></rss>";
}

std::unique_ptr<platform::Updater> MakeUpdater(platform::Defaults& defaults, const std::string& feedURL) {
    platform::UpdaterOptions options;
    options.feedURL = feedURL;
    options.appVersion = "1.0.0";
    options.trustAnchorFile = [] { return certs::CaCert(); };
    options.timeout = std::chrono::seconds(10);
    return std::make_unique<platform::Updater>(defaults, options);
}

}  // namespace

class UpdateWindowTest : public QObject {
    Q_OBJECT

private:
    platform::ScriptedAlerts alerts_;
    platform::RecordingWorkspace workspace_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<platform::Defaults> defaults_;

    template <class T>
    static T* child(QWidget* window, const char* name) {
        T* control = window->findChild<T*>(name);
        if (control == nullptr) qFatal("no control %s", name);
        return control;
    }

private slots:
    void initTestCase() {
        apptest::UseBundleInEnglish();
        platform::SetCurrentAlerts(&alerts_);
        platform::SetCurrentWorkspace(&workspace_);
    }
    void init() {
        alerts_.clear();
        dir_ = std::make_unique<QTemporaryDir>();
        defaults_ = std::make_unique<platform::Defaults>(dir_->filePath("defaults.plist").toStdString());
    }

    void windowShowsTheStoredValues() {
        auto updater = MakeUpdater(*defaults_, "https://localhost:1/feed");
        updater->setAutomaticallyChecksForUpdates(true);
        updater->setSendsSystemProfile(true);
        updater->setUpdateCheckInterval(7200);
        UpdateSettingsWindowController window(*updater, *defaults_);
        QCOMPARE(window.objectName(), QString("UpdateSettingsWindowController"));
        QCOMPARE(window.windowTitle().toStdString(), platform::L("UpdaterWnd_Title"));
        QVERIFY(child<QCheckBox>(&window, "m_btnCheckUpdate")->isChecked());
        QVERIFY(!child<QCheckBox>(&window, "m_btnAutoDownload")->isChecked());
        QVERIFY(child<QCheckBox>(&window, "m_btnSendProfileInfo")->isChecked());
        QVERIFY(!child<QCheckBox>(&window, "m_btnHasLaunch")->isChecked());  // absent: off
        // In hours, the user's unit; "has been started before" is not shown.
        QCOMPARE(child<QLineEdit>(&window, "m_txtTimeInterval")->text(), QString("2"));
        QVERIFY(child<QCheckBox>(&window, "m_btnHasLaunch")->isHidden());
        for (const char* name : {"titleInformation", "checkInformation", "seconds", "lbIntervalFloor"})
            QVERIFY2(!window.findChild<QWidget*>(name)->property("l10nKey").toString().isEmpty(), name);
    }

    void eachCheckboxWritesAtOnce_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("key");
        QTest::newRow("automatic checks") << "m_btnCheckUpdate" << platform::kSUEnableAutomaticChecks;
        QTest::newRow("automatic download") << "m_btnAutoDownload" << platform::kSUAutomaticallyUpdate;
        QTest::newRow("system profile") << "m_btnSendProfileInfo" << platform::kSUSendProfileInfo;
        QTest::newRow("launched before") << "m_btnHasLaunch" << platform::kSUHasLaunchedBefore;
    }
    void eachCheckboxWritesAtOnce() {
        QFETCH(QString, box);
        QFETCH(QString, key);
        auto updater = MakeUpdater(*defaults_, "https://localhost:1/feed");
        UpdateSettingsWindowController window(*updater, *defaults_);
        QCheckBox* check = child<QCheckBox>(&window, box.toUtf8().constData());
        check->click();
        platform::Defaults onDisk(defaults_->path());
        QCOMPARE(onDisk.boolForKey(key.toStdString()), std::optional<bool>(true));
        check->click();
        QVERIFY(onDisk.reload());
        QCOMPARE(onDisk.boolForKey(key.toStdString()), std::optional<bool>(false));
        // Only the clicked one was written.
        QCOMPARE(onDisk.snapshot().size(), size_t(1));
    }

    void intervalFieldWritesItsNumber_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("stored");
        // Typed in hours, stored in seconds.
        QTest::newRow("whole") << "2" << 7200.0;
        QTest::newRow("fraction and unit") << "  1.5 h" << 5400.0;
        QTest::newRow("zero is kept, the schedule floors it") << "0" << 0.0;
        QTest::newRow("negative") << "-30" << -108000.0;
        QTest::newRow("not a number") << "hourly" << 0.0;
        QTest::newRow("comma is not a decimal point") << "1,5" << 3600.0;
        QTest::newRow("too large for a number") << "1e999" << 0.0;
    }
    void intervalFieldWritesItsNumber() {
        QFETCH(QString, typed);
        QFETCH(double, stored);
        auto updater = MakeUpdater(*defaults_, "https://localhost:1/feed");
        UpdateSettingsWindowController window(*updater, *defaults_);
        QLineEdit* field = child<QLineEdit>(&window, "m_txtTimeInterval");
        field->selectAll();
        QTest::keyClicks(field, typed);
        QCOMPARE(updater->updateCheckInterval(), stored);
        QCOMPARE(field->text(), typed);  // the window never rewrites what is typed
        QVERIFY(alerts_.informations().empty());
    }

    void settingThatCannotBeSavedIsSaid() {
        // A defaults file below a regular file can never be written, even as root.
        platform::Defaults broken("/dev/null/defaults.plist");
        auto updater = MakeUpdater(broken, "https://localhost:1/feed");
        UpdateSettingsWindowController window(*updater, broken);
        QCheckBox* check = child<QCheckBox>(&window, "m_btnCheckUpdate");
        check->click();
        QVERIFY(!check->isChecked());  // shows what is stored
        QLineEdit* field = child<QLineEdit>(&window, "m_txtTimeInterval");
        QTest::keyClicks(field, "5");
        QCOMPARE(field->text(), QString("245"));  // kept as typed
        auto said = alerts_.informations();
        QCOMPARE(said.size(), size_t(2));
        QCOMPARE(said[0].message, platform::L("UpdaterWnd_SaveFailed"));
        QVERIFY(!said[0].informative.empty());
    }

    // Through the tray menu: Preferences makes a new window that reads the
    // values back; "Check for updates" tells each outcome.
    void trayEntriesUseTheOneUpdater() {
        testbed::TestFeedServer server(certs::ServerCert(), certs::ServerKey());
        QVERIFY2(server.ok(), server.error().c_str());
        server.setRoute("/appcast.xml", {200, FeedOffering("2.5"), true, {}});
        platform::Defaults& defaults = *defaults_;
        std::string feed = server.url("/appcast.xml");
        ShellServices services;
        int made = 0;
        services.makeUpdater = [&] {
            ++made;
            return MakeUpdater(defaults, feed);
        };
        services.makeLoginWindow = [] { return std::make_unique<apptest::FakeLoginWindow>(); };
        services.trayAvailable = [] { return true; };
        AppDelegate delegate(KestVPNLib::sharedInstace(), std::move(services));
        delegate.applicationDidFinishLaunching();
        QCOMPARE(defaults.boolForKey(platform::kSUHasLaunchedBefore), std::optional<bool>(true));
        auto action = [&](const char* name) { return delegate.statusMenu()->findChild<QAction*>(name); };

        action("m_miPreference")->trigger();
        QPointer<UpdateSettingsWindowController> first = delegate.updateSettingsWindow();
        QVERIFY(first && first->isVisible());
        QVERIFY(child<QCheckBox>(first, "m_btnHasLaunch")->isChecked());
        child<QCheckBox>(first, "m_btnCheckUpdate")->click();
        action("m_miPreference")->trigger();
        UpdateSettingsWindowController* second = delegate.updateSettingsWindow();
        QVERIFY(second != first);
        QVERIFY(child<QCheckBox>(second, "m_btnCheckUpdate")->isChecked());
        child<QCheckBox>(second, "m_btnCheckUpdate")->click();
        action("m_miPreference")->trigger();
        QVERIFY(!child<QCheckBox>(delegate.updateSettingsWindow(), "m_btnCheckUpdate")->isChecked());
        QCOMPARE(made, 1);

        // A newer version: Download opens its page.
        alerts_.queueButton(0);
        QSignalSpy spy(delegate.getUpdaterInstance(), &platform::Updater::checkFinished);
        action("m_miCheckForUpdate")->trigger();
        QVERIFY(spy.wait(15000));
        QCOMPARE(alerts_.requests().size(), size_t(1));
        platform::AlertRequest told = alerts_.requests().back();
        QCOMPARE(told.message, platform::L("Update_Available"));
        QVERIFY(told.informative.find("2.5") != std::string::npos);
        QCOMPARE(workspace_.openedURLs().back(), std::string("https://example.test/kestvpn/2.5"));

        // Up to date, and Later opens nothing.
        server.setRoute("/appcast.xml", {200, FeedOffering("1.0.0"), true, {}});
        action("m_miCheckForUpdate")->trigger();
        QVERIFY(spy.wait(15000));
        QCOMPARE(alerts_.requests().back().message, platform::L("Update_UpToDate"));

        // Failed, with its reason.
        server.setRoute("/appcast.xml", {200, "<html>", true, {}});
        action("m_miCheckForUpdate")->trigger();
        QVERIFY(spy.wait(15000));
        QCOMPARE(alerts_.requests().back().message, platform::L("Update_CheckFailed"));
        QCOMPARE(alerts_.requests().back().informative.substr(0, platform::L("Update_Failed_Malformed").size()),
                 platform::L("Update_Failed_Malformed"));
        QCOMPARE(workspace_.openedURLs().size(), size_t(1));
        delegate.applicationWillTerminate();
    }

    // A scheduled check speaks only when it found something.
    void scheduledChecksAreQuietUnlessAVersionIsFound_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("told");
        QTest::newRow("newer") << int(platform::UpdateCheckResult::Outcome::UpdateAvailable) << true;
        QTest::newRow("up to date") << int(platform::UpdateCheckResult::Outcome::UpToDate) << false;
        QTest::newRow("failed") << int(platform::UpdateCheckResult::Outcome::Failed) << false;
    }
    void scheduledChecksAreQuietUnlessAVersionIsFound() {
        QFETCH(int, outcome);
        QFETCH(bool, told);
        ShellServices services;
        platform::Defaults& defaults = *defaults_;
        services.makeUpdater = [&] { return MakeUpdater(defaults, "https://localhost:1/feed"); };
        AppDelegate delegate(KestVPNLib::sharedInstace(), std::move(services));
        platform::UpdateCheckResult result;
        result.outcome = static_cast<platform::UpdateCheckResult::Outcome>(outcome);
        result.version = "9.0";
        alerts_.queueButton(1);  // Later
        emit delegate.getUpdaterInstance()->checkFinished(result, false);
        QCOMPARE(alerts_.requests().size(), size_t(told ? 1 : 0));
    }

    // Every reason reads in the user's language and names its subject; the
    // library's English detail never reaches the user.
    void everyFailureReasonHasItsOwnText() {
        std::set<std::string> texts;
        for (const char* key : {platform::kUpdateFailedFeedURL, platform::kUpdateFailedNetwork,
                                platform::kUpdateFailedTimeout, platform::kUpdateFailedCertificate,
                                platform::kUpdateFailedTooLarge, platform::kUpdateFailedMalformed,
                                platform::kUpdateFailedSave, platform::kUpdateFailedHostNotFound,
                                platform::kUpdateFailedRefused, platform::kUpdateFailedStatus,
                                platform::kUpdateFailedDiskFull, platform::kUpdateFailedUnsigned,
                                platform::kUpdateFailedBadSignature, platform::kUpdateFailedLength,
                                platform::kUpdateFailedNotOurSignature, platform::kUpdateFailedKeyChanged}) {
            QVERIFY2(platform::Localization::shared().contains(key), key);
            std::string text = UpdateFailureText(key, "updates.example.test");
            QVERIFY2(text.find("%@") == std::string::npos, key);
            bool named = platform::L(key).find("%@") != std::string::npos;
            QCOMPARE(text.find("updates.example.test") != std::string::npos, named);
            texts.insert(text);
        }
        QCOMPARE(texts.size(), size_t(16));

        platform::UpdateCheckResult result;
        result.outcome = platform::UpdateCheckResult::Outcome::Failed;
        result.failureKey = platform::kUpdateFailedHostNotFound;
        result.failureSubject = "updates.example.test";
        result.failureDetail = "Host updates.example.test not found";
        ShowUpdateCheckResult(result, "1.0.0");
        std::string told = alerts_.requests().back().informative;
        QCOMPARE(told, UpdateFailureText(platform::kUpdateFailedHostNotFound, "updates.example.test"));
        QVERIFY(told.find(result.failureDetail) == std::string::npos);
    }

    // A version without a page (the bundle has no key to check a package
    // with) is news only: nothing to open.
    void versionWithoutAPageHasNoDownloadButton() {
        platform::UpdateCheckResult result;
        result.outcome = platform::UpdateCheckResult::Outcome::UpdateAvailable;
        result.version = "2.0";
        result.downloadURL = "https://example.test/kestvpn_2.0_amd64.deb";
        alerts_.queueButton(0);
        ShowUpdateCheckResult(result, "1.0.0");
        QCOMPARE(alerts_.requests().back().buttons, std::vector<std::string>{platform::L("OK")});
        QVERIFY(workspace_.openedURLs().empty() || workspace_.openedURLs().back() != result.downloadURL);
    }

    void downloadedPackageIsNamedWithoutAButton() {
        platform::UpdateCheckResult result;
        result.outcome = platform::UpdateCheckResult::Outcome::UpdateAvailable;
        result.version = "2.0";
        result.pageURL = "https://example.test/p";
        result.downloadedPath = "/home/u/Downloads/kestvpn_2.0_amd64.deb";
        ShowUpdateCheckResult(result, "1.0.0");
        platform::AlertRequest told = alerts_.requests().back();
        QVERIFY(told.informative.find(result.downloadedPath) != std::string::npos);
        QCOMPARE(told.buttons, std::vector<std::string>{platform::L("OK")});
        QVERIFY(workspace_.openedURLs().empty() || workspace_.openedURLs().back() != result.pageURL);
    }
};

QTEST_MAIN(UpdateWindowTest)
#include "test_update_window.moc"
