// SPDX-License-Identifier: Apache-2.0
// "Export Diagnostics…" in the about window offscreen: the report goes into
// the chosen folder as an owner-only file, the alert says where, and its
// first button shows the file in the file manager; a folder that cannot take
// the file is said and nothing is shown; a cancelled choice does nothing.
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <filesystem>

#include "AppTestSupport.h"
#include "app/ProductAboutViewController.h"
#include "platform/Alerts.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/FilePanels.h"
#include "platform/KeyedText.h"
#include "platform/Localization.h"
#include "platform/Workspace.h"

using namespace kest;

class AboutDiagnosticsTest : public QObject {
    Q_OBJECT

private:
    platform::ScriptedAlerts alerts_;
    platform::RecordingWorkspace workspace_;
    platform::ScriptedFilePanels panels_;
    platform::MemoryCredentialStore credentials_;
    QTemporaryDir dir_;

    QPushButton* exportButton(QWidget& about) {
        auto* button = about.findChild<QPushButton*>("btnExportDiagnostics");
        if (button == nullptr) qFatal("no btnExportDiagnostics");
        return button;
    }

private slots:
    void initTestCase() {
        apptest::UseBundleInEnglish();
        platform::SetCurrentAlerts(&alerts_);
        platform::SetCurrentWorkspace(&workspace_);
        platform::SetCurrentFilePanels(&panels_);
        platform::SetCurrentCredentialStore(&credentials_);
        platform::Defaults::setStandardPath(dir_.filePath("settings.plist").toStdString());
    }
    void cleanupTestCase() {
        platform::SetCurrentAlerts(nullptr);
        platform::SetCurrentWorkspace(nullptr);
        platform::SetCurrentFilePanels(nullptr);
        platform::SetCurrentCredentialStore(nullptr);
    }

    void exportSaysWhereAndShowsTheFile() {
        alerts_.clear();
        const std::string folder = dir_.filePath("reports").toStdString();
        std::filesystem::create_directory(folder);
        panels_.queueAnswer(folder);
        app::ProductAboutViewController about([] { return std::string(); });
        QPushButton* button = exportButton(about);
        QCOMPARE(button->property(platform::kL10nKeyProperty).toString(), QString("About_ExportDiagnostics"));
        button->click();
        QVERIFY(!button->isEnabled());  // while the checks run
        QTRY_COMPARE_WITH_TIMEOUT(alerts_.requests().size(), size_t(1), 30000);
        QVERIFY(button->isEnabled());

        const std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(folder), {});
        QCOMPARE(files.size(), size_t(1));
        const std::string path = files[0];
        struct stat st {};
        QCOMPARE(stat(path.c_str(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0600u);
        const platform::AlertRequest said = alerts_.requests().front();
        QCOMPARE(said.message, platform::L("Diagnostics_Saved"));
        QVERIFY2(said.informative.find(path) != std::string::npos, said.informative.c_str());
        QCOMPARE(said.buttons.front(), platform::L("Diagnostics_ShowInFolder"));
        // The scripted user takes the first button.
        QCOMPARE(workspace_.shownPaths(), std::vector<std::string>{path});
    }

    void aFolderThatCannotTakeTheFileIsSaid() {
        alerts_.clear();
        const size_t shownBefore = workspace_.shownPaths().size();
        panels_.queueAnswer(dir_.filePath("no-such-folder").toStdString());
        app::ProductAboutViewController about([] { return std::string(); });
        exportButton(about)->click();
        QTRY_COMPARE_WITH_TIMEOUT(alerts_.informations().size(), size_t(1), 30000);
        QCOMPARE(alerts_.informations().front().message, platform::L("Diagnostics_SaveFailed"));
        QVERIFY(alerts_.requests().empty());
        QCOMPARE(workspace_.shownPaths().size(), shownBefore);
    }

    void aCancelledChoiceDoesNothing() {
        alerts_.clear();
        app::ProductAboutViewController about([] { return std::string(); });
        exportButton(about)->click();  // the panel's queue is empty: cancelled
        QVERIFY(exportButton(about)->isEnabled());
        QVERIFY(alerts_.requests().empty());
        QVERIFY(alerts_.informations().empty());
    }
};

QTEST_MAIN(AboutDiagnosticsTest)
#include "test_about_diagnostics.moc"
