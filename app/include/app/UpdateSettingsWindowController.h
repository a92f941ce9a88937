// SPDX-License-Identifier: Apache-2.0
// The update preferences: automatic checks, automatic download, sending the
// system profile, the launched-before flag and the check interval. Every
// change is written at once (to the updater, or to the user defaults for the
// flag); there is no OK or Cancel. The window keeps no values of its own: a
// new one is made for every Preferences click and reads them back.
#pragma once

#include <QWidget>

#include <string>

class QCheckBox;
class QLineEdit;

namespace kest::platform {
class Defaults;
class Updater;
}  // namespace kest::platform

namespace kest::app {

// The number at the start of text, as a number field reads it: blanks, an
// optional sign, digits with an optional fraction and exponent. 0 when there
// is none or it is not finite.
double IntervalFieldValue(const std::string& text);

class UpdateSettingsWindowController : public QWidget {
    Q_OBJECT
public:
    UpdateSettingsWindowController(platform::Updater& updater, platform::Defaults& defaults, QWidget* parent = nullptr);

    void showWithFixedFrame();

    void OnClickEnableAutoUpdate();
    void OnClickEnableAutoDownload();
    void OnClickEnableSendProfileInfo();
    void OnClickEnableHasLaunchedBefore();
    void OnTextChanged();

private:
    void LoadData();

    platform::Updater& updater_;
    platform::Defaults& defaults_;
    QCheckBox* m_btnCheckUpdate = nullptr;
    QCheckBox* m_btnAutoDownload = nullptr;
    QCheckBox* m_btnSendProfileInfo = nullptr;
    QCheckBox* m_btnHasLaunch = nullptr;
    QLineEdit* m_txtTimeInterval = nullptr;
};

}  // namespace kest::app
