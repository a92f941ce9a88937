// SPDX-License-Identifier: Apache-2.0
// The proxy and start-up panels of the settings area.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include "WindowText.h"
#include "config/checks/AddressChecks.h"
#include "config/checks/SettingsChecks.h"
#include "config/store/ProxyAndStartSettings.h"
#include "config/store/ReconnectSetting.h"
#include "config/store/SettingsKeys.h"
#include "config/store/SettingsStore.h"
#include "config/window/SettingsArea.h"
#include "platform/Alerts.h"
#include "platform/Localization.h"
#include "platform/LoginItems.h"
#include "platform/Log.h"

namespace kest::config {

using platform::L;
using platform::PlistValue;

namespace {

void ShowSaveRefusal(const std::string& informative) {
    platform::AlertRequest alert;
    alert.message = L("save_title");
    alert.informative = informative;
    alert.buttons = {L("OK")};
    platform::CurrentAlerts().run(alert);
}

std::string Text(const PlistValue::Dict& dict, const char* key) { return ProfileText(dict, key); }

}  // namespace

LoginItemControl LoginItemControl::Platform() {
    LoginItemControl control;
    control.setEnabled = [](bool enabled, std::string* error) {
        return platform::SetLoginItemEnabled(platform::kHelperIdentifier, enabled, error);
    };
    control.isEnabled = [] { return platform::IsLoginItemEnabled(platform::kHelperIdentifier); };
    return control;
}

void SettingsArea::load() {
    delegateSettings_.clear();
    startSettings_.clear();
    loadDelegatePanel();
    loadStartPanel();
    cmbAutoConnectionSettings();
}

void SettingsArea::loadDelegatePanel() {
    // The items first: an editable combo box takes its first item's text
    // when items arrive.
    cmbDelegateType_->clear();
    cmbDelegateType_->addItems({Q(kDelegateTypeHttps), Q(kDelegateTypeSocks)});
    cmbDelegateType_->setEditText({});
    std::optional<PlistValue::Dict> stored = store_.delegateSettings();
    if (stored) {
        const bool on = FlagIsYes(*stored, kDelegateState);
        chkDelegateServer_->setChecked(on);
        if (on) {
            cmbDelegateType_->setEditText(Q(Text(*stored, kDelegateType)));
            txtDelegateAddress_->setText(Q(Text(*stored, kDelegateAddress)));
            txtDelegatePort_->setText(Q(Text(*stored, kDelegatePort)));
        }
        chkUnknownDelegate_->setChecked(FlagIsYes(*stored, kUnknownDelegate));
    }
    enableDelegateFields();
}

void SettingsArea::loadStartPanel() {
    // The checkbox shows whether the launcher is registered now, whatever
    // the last Save recorded: the registration can change outside the window.
    chkStartAutoRunning_->setChecked(loginItem_.isEnabled ? loginItem_.isEnabled() : false);
    if (std::optional<PlistValue::Dict> stored = store_.startSettings()) {
        const bool on = FlagIsYes(*stored, kAutoConnection);
        chkStartAutoConnection_->setChecked(on);
        if (on) cmbAutoConnection_->setEditText(Q(Text(*stored, kStartConnectionName)));
    }
    cmbAutoConnection_->setEnabled(chkStartAutoConnection_->isChecked());
    const ReconnectSetting reconnect = ReadReconnectSetting(store_);
    chkReconnect_->setChecked(reconnect.automatically);
    spnReconnectGiveUp_->setValue(reconnect.giveUpMinutes);
    spnReconnectGiveUp_->setEnabled(reconnect.automatically);
}

void SettingsArea::enableDelegateFields() {
    const bool on = chkDelegateServer_->isChecked();
    cmbDelegateType_->setEnabled(on);
    txtDelegateAddress_->setEnabled(on);
    txtDelegatePort_->setEnabled(on);
}

void SettingsArea::DelegateServerBtnClick() { enableDelegateFields(); }

void SettingsArea::DelegateSaveBtnClick() {
    ProxyInput input;
    input.proxyOn = chkDelegateServer_->isChecked();
    input.type = S(cmbDelegateType_->currentText());
    input.address = S(txtDelegateAddress_->text());
    input.port = S(txtDelegatePort_->text());
    input.askCredentials = chkUnknownDelegate_->isChecked();
    PlistValue::Dict next = delegateSettings_;
    if (CheckResult r = WriteProxyInput(input, &next); !r) {
        ShowSaveRefusal(CheckMessage(r));
        return;
    }
    if (StoreResult r = store_.setDelegateSettings(next); !r) {
        ShowStoreFailure(r);
        return;
    }
    delegateSettings_ = std::move(next);
    if (CredentialsAskedWithoutProxy(input)) ShowSaveRefusal(L("delegateinfo_title"));
}

void SettingsArea::StartAutoConnectionBtnClick() {
    cmbAutoConnection_->setEnabled(chkStartAutoConnection_->isChecked());
}

void SettingsArea::StartAutoRunningBtnClick() {
    const bool enable = chkStartAutoRunning_->isChecked();
    std::string error;
    const bool done = loginItem_.setEnabled && loginItem_.setEnabled(enable, &error);
    if (!done) {
        platform::Log("login item %s: %s", enable ? "not registered" : "not removed", error.c_str());
        platform::AlertRequest alert;
        alert.message = L("An error ocurred");
        alert.informative = enable ? L("Couldn't add Helper App to launch at login item list.")
                                   : L("Couldn't remove Helper App from launch at login item list.");
        alert.buttons = {L("OK")};
        platform::CurrentAlerts().run(alert);
    }
    // The checkbox tells the truth, also after a refused change.
    if (loginItem_.isEnabled) chkStartAutoRunning_->setChecked(loginItem_.isEnabled());
}

void SettingsArea::StartSaveBtnClick() {
    const bool autoConnection = chkStartAutoConnection_->isChecked();
    const std::string name = S(cmbAutoConnection_->currentText());
    std::vector<std::string> names;
    for (const auto& [profileName, profile] : store_.profileTable()) names.push_back(profileName);
    if (CheckResult r = CheckStartInput(autoConnection, name, names); !r) {
        ShowSaveRefusal(CheckMessage(r));
        return;
    }
    PlistValue::Dict next = startSettings_;
    next[kAutoRunning] = PlistValue(std::string(chkStartAutoRunning_->isChecked() ? kYes : kNo));
    if (autoConnection) {
        next[kAutoConnection] = PlistValue(std::string(kYes));
        next[kStartConnectionName] = PlistValue(name);
    } else {
        next[kAutoConnection] = PlistValue(std::string(kNo));
    }
    if (StoreResult r = store_.setStartSettings(next); !r) {
        ShowStoreFailure(r);
        return;
    }
    startSettings_ = std::move(next);
    ReconnectSetting reconnect{.automatically = chkReconnect_->isChecked(), .giveUpMinutes = spnReconnectGiveUp_->value()};
    if (StoreResult r = StoreReconnectSetting(store_, reconnect); !r) ShowStoreFailure(r);
}

}  // namespace kest::config
