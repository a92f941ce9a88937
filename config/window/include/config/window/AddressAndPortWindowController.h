// SPDX-License-Identifier: Apache-2.0
// The address dialog: one gateway address and port, checked, handed to its
// opener. It is modal to the editor that opens it, so the editor's address
// limits (one line, five lines) cannot be passed by opening several dialogs.
#pragma once

#include <QDialog>
#include <functional>

#include "config/store/ConnectionProfile.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kest::config {

class AddressAndPortWindowController : public QDialog {
    Q_OBJECT
public:
    using Completion = std::function<void(const AddressEntry&)>;

    explicit AddressAndPortWindowController(QWidget* editor);
    void setCompletion(Completion completion) { completion_ = std::move(completion); }

    // OK: the checks of the shared address rules; refused input is told and
    // stays typed; accepted input (trimmed) goes to the completion and the
    // dialog closes. Any other way of closing hands nothing back.
    void AddressAndPortBeOKBtnClick();

private:
    Completion completion_;
    QLabel* lbVPNAddr_ = nullptr;
    QLineEdit* txtAddress_ = nullptr;
    QLabel* lbVPNPort_ = nullptr;
    QLineEdit* txtPort_ = nullptr;
    QPushButton* btnAddressAndPortBeOK_ = nullptr;
};

}  // namespace kest::config
