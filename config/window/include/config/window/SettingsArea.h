// SPDX-License-Identifier: Apache-2.0
// The settings area below the login fields: four segments and their panels
// (scrolled when they outgrow the screen), the profile actions (new, change,
// delete, import, export), the settings actions (import, export, clear,
// about) with the trust-anchor control, the proxy panel and the start-up
// panel. The login window embeds it and answers its questions through
// SettingsAreaHost. Every store change that does not go through is told and
// leaves the panels as typed. When another program (the command-line client)
// changes the settings file, both profile lists are rebuilt from it.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DefaultsWatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PlistValue.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;

namespace kest::config {

class SettingsStore;

// What the area needs of the login window around it.
struct SettingsAreaHost {
    // The text of the login window's profile-name combo box.
    std::function<std::string()> currentName;
    // Clears the profile-name, user-name and password texts.
    std::function<void()> clearLoginFields;
    // Rebuilds the login window's profile list (its text stays).
    std::function<void()> rebuildProfileList;
    // Closes (hides) the login window.
    std::function<void()> closeLoginWindow;
    // The stored trust anchor changed (here or in the settings file): hand it
    // to the transport so the next connection uses it.
    std::function<void()> trustAnchorChanged;
};

// The start-at-login seam: register or unregister the launcher, and whether
// it is registered now.
struct LoginItemControl {
    std::function<bool(bool enabled, std::string* error)> setEnabled;
    std::function<bool()> isEnabled;
    static LoginItemControl Platform();  // the launcher's XDG autostart entry
};

// Segments in order.
enum class SettingsSegment { Connection = 0, Settings = 1, Delegate = 2, Start = 3 };

class SettingsArea : public QWidget {
    Q_OBJECT
public:
    SettingsArea(SettingsStore& store, SettingsAreaHost host, LoginItemControl loginItem = LoginItemControl::Platform(),
                 QWidget* parent = nullptr);
    ~SettingsArea() override;

    // Fills the proxy and start-up panels from the store (the working copies
    // start empty) and the automatic-connection list.
    void load();
    // Both profile lists from the table: the login window's and ours.
    void refreshLists();
    void cmbAutoConnectionSettings();

    // Shows the panel of a segment and hides the other three.
    void segmentClick(SettingsSegment segment);
    SettingsSegment selectedSegment() const;

    // Profile and settings actions.
    void NewConnectionBtnClick();
    void ChangeConnectionBtnClick();
    void DeleteConnectionBtnClick();
    void GetInConnectionBtnClick();
    void GetOutConnectionBtnClick();
    void GetInSettingsBtnClick();
    void GetOutSettingsBtnClick();
    void ClearSettingsBtnClick();
    void InformationBtnClick();
    // Proxy and start-up panels.
    void DelegateServerBtnClick();
    void DelegateSaveBtnClick();
    void StartAutoConnectionBtnClick();
    void StartAutoRunningBtnClick();
    void StartSaveBtnClick();
    // The trust-anchor control (settings segment): choose a PEM file, remove.
    void ChooseTrustAnchorBtnClick();
    void RemoveTrustAnchorBtnClick();
    // Shows the settings segment with the trust-anchor control in view and
    // its Choose button focused.
    void showTrustAnchor();

private:
    void buildArea();
    QWidget* buildConnectionPanel();
    QWidget* buildSettingsPanel();
    QWidget* buildDelegatePanel();
    QWidget* buildStartPanel();
    void loadDelegatePanel();
    void loadStartPanel();
    void enableDelegateFields();
    QWidget* buildTrustAnchorGroup();
    // Shows the stored anchor's subject and fingerprint; tells the host when
    // the setting differs from the one shown before.
    void loadTrustAnchor();
    void observeProfilesChanged();

    SettingsStore& store_;
    SettingsAreaHost host_;
    LoginItemControl loginItem_;
    std::optional<platform::NotificationCenter::Token> profilesChanged_;
    // Profiles another program adds or removes while the window is open.
    std::unique_ptr<platform::DefaultsWatcher> settingsFile_;
    // Working copies: each Save writes its fields here, then stores the copy.
    platform::PlistValue::Dict delegateSettings_;
    platform::PlistValue::Dict startSettings_;

    // The trust-anchor path the control shows (null before the first load).
    std::optional<std::string> shownTrustAnchor_;

    QButtonGroup* segments_ = nullptr;
    QScrollArea* panelScroll_ = nullptr;
    QStackedWidget* panels_ = nullptr;
    // Proxy panel.
    QCheckBox* chkDelegateServer_ = nullptr;
    QComboBox* cmbDelegateType_ = nullptr;
    QLineEdit* txtDelegateAddress_ = nullptr;
    QLineEdit* txtDelegatePort_ = nullptr;
    QCheckBox* chkUnknownDelegate_ = nullptr;
    // Start-up panel.
    QCheckBox* chkStartAutoRunning_ = nullptr;
    QCheckBox* chkStartAutoConnection_ = nullptr;
    QComboBox* cmbAutoConnection_ = nullptr;
    QCheckBox* chkReconnect_ = nullptr;
    QSpinBox* spnReconnectGiveUp_ = nullptr;  // minutes; 0 shows "never"
    // Trust-anchor control.
    QLabel* lbTrustAnchorSubject_ = nullptr;
    QLabel* lbTrustAnchorFingerprint_ = nullptr;
    QPushButton* btnChooseTrustAnchor_ = nullptr;
    QPushButton* btnRemoveTrustAnchor_ = nullptr;
};

}  // namespace kest::config
