// SPDX-License-Identifier: Apache-2.0
#include "config/window/SettingsArea.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QStackedWidget>

#include <sys/stat.h>

#include "WindowText.h"
#include "config/checks/ProfileChecks.h"
#include "config/store/ProfileFiles.h"
#include "config/store/SettingsStore.h"
#include "config/window/ConnectionSettingsWindowController.h"
#include "platform/Alerts.h"
#include "platform/FilePanels.h"
#include "platform/Localization.h"
#include "platform/Log.h"

namespace kest::config {

using platform::L;

namespace {

auto& Center() { return platform::NotificationCenter::shared(); }

// A file that did not import: unreadable or of the wrong form, or holding a
// profile the editor's checks refuse (named, with the check's reason).
void ShowImportRefusal(const std::string& refusedName, const CheckResult& r) {
    platform::CurrentAlerts().information(FillKey("Import_Refused", refusedName), CheckMessage(r));
}

void ShowImportUnreadable(const std::string& why) {
    platform::Log("import: %s", why.c_str());
    platform::CurrentAlerts().information(L("Import_Unreadable"), "");
}

// A folder another user could change gets its own message; any other
// failure the general one.
void ShowExportFailure(const StoreResult& r) {
    platform::Log("export: %s", r.detail.c_str());
    platform::CurrentAlerts().information(L(r.messageKey.empty() ? "Export_Failed" : r.messageKey), "");
}

// An earlier export in the chosen folder is replaced only when the user says so.
bool MayWriteExport(const std::string& folder, const char* subfolder, const char* fileName) {
    const std::string path = folder + "/" + subfolder + "/" + fileName;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return true;
    return ConfirmAction(L("Confirm_ReplaceExport"), path, L("Confirm_Replace"));
}

}  // namespace

SettingsArea::SettingsArea(SettingsStore& store, SettingsAreaHost host, LoginItemControl loginItem, QWidget* parent)
    : QWidget(parent), store_(store), host_(std::move(host)), loginItem_(std::move(loginItem)) {
    buildArea();
    segmentClick(SettingsSegment::Connection);
    settingsFile_ = std::make_unique<platform::DefaultsWatcher>(store_.defaults(), [this] {
        refreshLists();
        loadTrustAnchor();
    });
}

SettingsArea::~SettingsArea() {
    if (profilesChanged_) Center().removeObserver(*profilesChanged_);
}

// ---- Segments and lists ---------------------------------------------------------

void SettingsArea::segmentClick(SettingsSegment segment) {
    const int index = static_cast<int>(segment);
    if (QAbstractButton* button = segments_->button(index)) button->setChecked(true);
    panels_->setCurrentIndex(index);
}

SettingsSegment SettingsArea::selectedSegment() const {
    return static_cast<SettingsSegment>(panels_->currentIndex());
}

void SettingsArea::refreshLists() {
    if (host_.rebuildProfileList) host_.rebuildProfileList();
    cmbAutoConnectionSettings();
}

void SettingsArea::cmbAutoConnectionSettings() {
    // The text shown stays; only the list is rebuilt.
    const QString text = cmbAutoConnection_->currentText();
    cmbAutoConnection_->clear();
    for (const auto& [name, profile] : store_.profileTable()) cmbAutoConnection_->addItem(Q(name));
    cmbAutoConnection_->setEditText(text);
}

void SettingsArea::observeProfilesChanged() {
    if (profilesChanged_) return;
    profilesChanged_ = platform::Observe(kProfilesChanged, [this] { refreshLists(); });
}

// ---- Profile actions ---------------------------------------------------------------

void SettingsArea::NewConnectionBtnClick() {
    Center().post("show_conn_window");
    observeProfilesChanged();
    if (host_.closeLoginWindow) host_.closeLoginWindow();
}

void SettingsArea::ChangeConnectionBtnClick() {
    const std::string name = host_.currentName ? host_.currentName() : std::string();
    Center().post("show_conn_window", std::any(name));
    if (host_.closeLoginWindow) host_.closeLoginWindow();
}

void SettingsArea::DeleteConnectionBtnClick() {
    const std::string name = host_.currentName ? host_.currentName() : std::string();
    // A name that is no profile goes to the store as before, which says so.
    if (store_.profileTable().count(name) != 0 &&
        !ConfirmAction(FillKey("Confirm_DeleteConnection", name), L("Confirm_DeleteConnectionDetail"),
                       L("Confirm_Delete")))
        return;
    if (StoreResult r = store_.removeProfile(name); !r) {
        ShowStoreFailure(r);
        return;
    }
    cmbAutoConnection_->setEditText({});
    if (host_.clearLoginFields) host_.clearLoginFields();
    refreshLists();
    ShowKeyAlert(L("connection_success_title"));
}

void SettingsArea::GetInConnectionBtnClick() {
    if (std::optional<std::string> path =
            platform::CurrentFilePanels().choose(platform::PanelKind::File, L("LoginWnd_tfGetInConnection"), this)) {
        ConnectionProfile profile;
        std::string why;
        if (!ReadProfileFile(*path, &profile, &why)) {
            ShowImportUnreadable(why);
        } else {
            const std::string name = ProfileName(profile).value_or(std::string());
            std::string refused;
            if (CheckResult r = CheckImportedProfiles({{name, profile}}, &refused); !r) {
                ShowImportRefusal(refused, r);
            } else if (StoreResult stored = store_.storeProfile(profile); !stored) {
                ShowStoreFailure(stored);
            }
        }
    }
    refreshLists();
}

void SettingsArea::GetOutConnectionBtnClick() {
    const std::string name = host_.currentName ? host_.currentName() : std::string();
    if (store_.profileTable().count(name) == 0) {
        ShowKeyAlert(L("getout_error_title"));
        return;
    }
    std::optional<std::string> folder =
        platform::CurrentFilePanels().choose(platform::PanelKind::Folder, L("LoginWnd_tfGetOutConnection"), this);
    if (!folder || !MayWriteExport(*folder, kConnectionFolderName, kConnectionFileName)) return;
    if (StoreResult r = ExportConnection(store_, name, *folder); !r) ShowExportFailure(r);
}

// ---- Settings actions --------------------------------------------------------------

void SettingsArea::GetInSettingsBtnClick() {
    if (std::optional<std::string> path =
            platform::CurrentFilePanels().choose(platform::PanelKind::File, L("LoginWnd_tfGetInSettings"), this)) {
        ProfileTable table;
        std::string why;
        if (!ReadSettingsFile(*path, &table, &why)) {
            ShowImportUnreadable(why);
        } else {
            std::string refused;
            if (CheckResult r = CheckImportedProfiles(table, &refused); !r) {
                ShowImportRefusal(refused, r);
            } else if (!store_.profileTable().empty() &&
                       !ConfirmAction(L("Confirm_ImportSettings"), L("Confirm_ImportSettingsDetail"),
                                      L("Confirm_ReplaceAll"))) {
                platform::Log("import of the settings file declined");
            } else if (StoreResult stored = store_.setProfileTable(table); !stored) {
                ShowStoreFailure(stored);
            }
        }
    }
    refreshLists();
}

void SettingsArea::GetOutSettingsBtnClick() {
    if (store_.profileTable().empty()) {
        ShowKeyAlert(L("settings_error_title"));
        return;
    }
    std::optional<std::string> folder =
        platform::CurrentFilePanels().choose(platform::PanelKind::Folder, L("LoginWnd_tfGetOutSettings"), this);
    if (!folder || !MayWriteExport(*folder, kSettingsFolderName, kSettingsFileName)) return;
    if (StoreResult r = ExportSettings(store_, *folder); !r) ShowExportFailure(r);
}

void SettingsArea::ClearSettingsBtnClick() {
    platform::AlertRequest question;
    question.message = L("warning_title");
    question.informative = L("warning_informatin_title");
    question.buttons = {L("OK"), L("Cancel")};
    question.kind = platform::AlertKind::Warning;
    if (platform::CurrentAlerts().run(question).button != 0) {
        platform::Log("不清空");
        return;
    }
    if (StoreResult r = store_.clearProfiles(); !r) {
        ShowStoreFailure(r);
        return;
    }
    refreshLists();
    cmbAutoConnection_->setEditText({});
    if (host_.clearLoginFields) host_.clearLoginFields();
}

void SettingsArea::InformationBtnClick() {
    Center().post("show_about_window", std::any(static_cast<QObject*>(window())));
    if (host_.closeLoginWindow) host_.closeLoginWindow();
}

}  // namespace kest::config
