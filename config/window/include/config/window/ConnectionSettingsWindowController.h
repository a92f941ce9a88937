// SPDX-License-Identifier: Apache-2.0
// The profile editor: creates a profile (new mode) or changes one (change
// mode, opened with its name), checks it with the shared profile checks and
// stores it. Each opening makes a fresh editor; it is deleted when closed.
// A store change that does not go through is told and the editor stays open
// with everything typed.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "config/store/ConnectionProfile.h"
#include "config/window/AddressAndPortWindowController.h"
#include "platform/AppNotifications.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kest::config {

class AddressAndPortWindowController;
class SettingsStore;

// True while a profile editor is shown (set on show, cleared on hide and
// close); the shell brings it to the front on reopen.
bool IsConnSettingWndShow();

// Notifications the editor posts after a save.
using platform::kProfilesChanged;
using platform::kProfileSaved;

class ConnectionSettingsWindowController : public QWidget {
    Q_OBJECT
public:
    // New mode without a name; change mode with the name to edit (an empty
    // or unknown name gives an empty form in change mode).
    ConnectionSettingsWindowController(SettingsStore& store, std::optional<std::string> name,
                                       QWidget* parent = nullptr);
    ~ConnectionSettingsWindowController() override;

    // Centred, fixed size, shown and raised.
    void showWithFixedFrame();
    bool changeMode() const { return change_; }
    // The address dialog while it is open.
    AddressAndPortWindowController* addressDialog() const { return addressDialog_; }

    // Actions.
    void AddBtnClick();
    void DeleteBtnClick();
    void MoveUpBtnClick();
    void MoveDownBtnClick();
    void GetClearBtnClick();
    void BestConnectionButtonClick();
    void btnCertMoreClick();
    void btnCertInformationClick();
    void TypeConnectionBtnClick();
    void MethodConnectionBtnClick();
    void BeOKBtnClick();
    void CancelBtnClick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The title bar's close is Cancel: the login window comes back.
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    void windowDidLoad();
    void typeConnectionSettings();
    void ConnectionMethodSettings();
    void redrawAddresses(int selectedRow);
    void addressAdded(const AddressEntry& entry);
    void setShown(bool shown);
    std::string typeToken() const;
    std::string methodToken() const;

    SettingsStore& store_;
    const bool change_;
    const std::string name_;
    std::vector<AddressEntry> addresses_;
    std::optional<std::string> pendingCertPassword_;
    std::optional<std::string> storedCertPassword_;
    ProfileLabels labels_;
    bool shown_ = false;
    // OK has stored the profile and brought the login window back itself.
    bool saved_ = false;
    QPointer<AddressAndPortWindowController> addressDialog_;

    QLabel* lbConnectionName_ = nullptr;
    QLineEdit* txtConnectionName_ = nullptr;
    QLabel* lbType_ = nullptr;
    QComboBox* cmbTypeConnection_ = nullptr;
    QLabel* lbConnectionMethods_ = nullptr;
    QComboBox* cmbMethodConnection_ = nullptr;
    QLabel* lbOverTime_ = nullptr;
    QLineEdit* txtOverTime_ = nullptr;
    QLabel* lbSeconds_ = nullptr;
    QLabel* lbAddressList_ = nullptr;
    QListWidget* tblAddressList_ = nullptr;
    QPushButton* btnAdd_ = nullptr;
    QPushButton* btnDelete_ = nullptr;
    QPushButton* btnMoveUp_ = nullptr;
    QPushButton* btnMoveDown_ = nullptr;
    QPushButton* btnGetClear_ = nullptr;
    QCheckBox* chkBestConnection_ = nullptr;
    QLabel* lbCertType_ = nullptr;
    QLineEdit* txtCertInformation_ = nullptr;
    QPushButton* btnCertMore_ = nullptr;
    QPushButton* btnCertInformation_ = nullptr;
    QPushButton* btnBeOK_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
};

}  // namespace kest::config
