// SPDX-License-Identifier: Apache-2.0
// The password and contact change dialog. Full form (opened from the status
// window for a connected user): old, new and confirmed password, and the
// e-mail address and phone number bound to the account. Password-only form
// (opened by the login when the gateway demands a new password): the contact
// area hidden, the attempt's gateway and user name given.
//
// Each action checks its input and makes one gateway call on the gateway
// queue; meanwhile the dialog says it waits ("lbWaiting"), takes no other
// action and does not close, but keeps drawing. Then it shows the outcome on
// the main thread: a refused input or a failed call leaves the dialog open
// with what was typed; a successful change closes it. A changed password is then told by the "password changed" alert,
// whose confirmation posts "ChangePsd" (a status window logs the session out).
// The dialog deletes itself when closed.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "account/AccountActions.h"

class KestVPNLib;
class QLabel;
class QLineEdit;

namespace kest::account {

class NewPasswordWindowController : public QWidget {
    Q_OBJECT
public:
    explicit NewPasswordWindowController(KestVPNLib& lib, QWidget* parent = nullptr);

    // Set by the opener before showWindow().
    std::string zentaddr;
    int32_t zentport = 0;
    std::string username;  // empty: the request carries no user name
    bool hideContact = false;  // the opener's `hide`: true for the password-only form
    // The gateway's code when it demands the change (40022..40024): the
    // password-only form says why, for which user and gateway.
    int32_t reason = 0;

    // Texts, the contact area by hideContact, then centred and shown.
    void showWindow();
    // The result code of the last gateway call (0 before any).
    int32_t lastResult() const { return lastResult_; }
    // An action waits for the gateway.
    bool waiting() const { return waiting_; }

public slots:
    void btnBeOKAction();
    void ChangeEmailButtonClick();
    void ChangePhoneButtonClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    // Runs action on the gateway queue, then show with its outcome and the
    // failure's detail (taken where the call ran) on the main thread.
    void runInTurn(std::function<AccountOutcome()> action,
                   std::function<void(const AccountOutcome&, const std::string&)> show);
    void setWaiting(bool on);
    void showPasswordOutcome(const AccountOutcome& outcome, const std::string& detail);
    // An e-mail or phone change: a failed call shows the gateway's error;
    // otherwise the outcome's message, after closing when it ends the dialog.
    void showContactOutcome(const AccountOutcome& outcome, const std::string& detail);

    KestVPNLib& lib_;
    int32_t lastResult_ = 0;
    QLineEdit* txtOldPassword_ = nullptr;
    QLineEdit* txtNewPassword_ = nullptr;
    QLineEdit* txtConfirmPassword_ = nullptr;
    QLineEdit* txtEmail_ = nullptr;
    QLineEdit* txtPhone_ = nullptr;
    QWidget* pnlContact_ = nullptr;
    QLabel* lbWaiting_ = nullptr;
    bool waiting_ = false;
    QLabel* lbReason_ = nullptr;
};

// Told the new password after each successful change, before the "password
// changed" alert, so the login window never offers the old one again. One
// handler for the application (nullptr: none).
using PasswordChangedHandler = std::function<void(const std::string& newPassword)>;
void SetPasswordChangedHandler(PasswordChangedHandler handler);

// Makes a new dialog with these values and shows it.
NewPasswordWindowController* OpenNewPasswordWindow(KestVPNLib& lib, const std::string& zentaddr, int32_t zentport,
                                                   const std::string& username, bool hide, int32_t reason = 0);

}  // namespace kest::account
