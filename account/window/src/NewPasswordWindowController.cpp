// SPDX-License-Identifier: Apache-2.0
#include "account/window/NewPasswordWindowController.h"

#include <algorithm>

#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "account/AccountActions.h"
#include "platform/DialogKeys.h"
#include "platform/KeyedText.h"
#include "platform/Localization.h"
#include "platform/WidgetName.h"
#include "service/messages/Messages.h"

namespace kest::account {

using platform::Keyed;
using platform::L;
using platform::Named;

namespace {

QLineEdit* SecureField(const char* name) {
    auto* field = Named(new QLineEdit, name);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

std::string Text(const QLineEdit* field) { return field->text().toStdString(); }

PasswordChangedHandler& ChangedHandler() {
    static PasswordChangedHandler handler;
    return handler;
}

}  // namespace

NewPasswordWindowController::NewPasswordWindowController(KestVPNLib& lib, QWidget* parent)
    : QWidget(parent, Qt::Window), lib_(lib) {
    setObjectName("NewPasswordWindowController");
    setAttribute(Qt::WA_DeleteOnClose);
    // Title and close; no maximize, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    buildWindow();
}

void NewPasswordWindowController::buildWindow() {
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Why a new password is needed, for whom and where (password-only form).
    lbReason_ = Named(new QLabel, "lbReason");
    lbReason_->setWordWrap(true);
    lbReason_->setTextFormat(Qt::PlainText);  // names the gateway and user as typed
    lbReason_->setMinimumWidth(420);
    lbReason_->hide();
    layout->addWidget(lbReason_);

    auto* passwords = new QFormLayout;
    passwords->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    txtOldPassword_ = SecureField("txtOldPassword");
    txtNewPassword_ = SecureField("txtNewPassword");
    txtConfirmPassword_ = SecureField("txtConfirmPassword");
    txtOldPassword_->setMinimumWidth(240);
    passwords->addRow(Named(new QLabel, "lbOldPsd"), txtOldPassword_);
    passwords->addRow(Named(new QLabel, "lbNewPsd"), txtNewPassword_);
    passwords->addRow(Named(new QLabel, "lbBeSurePsd"), txtConfirmPassword_);
    layout->addLayout(passwords);
    auto* changeRow = new QHBoxLayout;
    changeRow->addStretch();
    auto* btnBeOK = Named(new QPushButton, "btnBeOK");
    btnBeOK->setDefault(true);
    // Cancel, Escape and the close button leave the account as it is.
    auto* btnCancel = Named(new QPushButton, "btnCancel");
    changeRow->addWidget(btnCancel);
    changeRow->addWidget(btnBeOK);
    connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    layout->addLayout(changeRow);

    pnlContact_ = Named(new QWidget, "pnlContact");
    auto* contact = new QFormLayout(pnlContact_);
    contact->setContentsMargins(0, 8, 0, 0);
    contact->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    txtEmail_ = Named(new QLineEdit, "txtEmail");
    txtPhone_ = Named(new QLineEdit, "txtPhone");
    auto* emailRow = new QHBoxLayout;
    emailRow->addWidget(txtEmail_, 1);
    auto* btnEmail = Named(new QPushButton, "btnChangeEmailButton");
    emailRow->addWidget(btnEmail);
    auto* phoneRow = new QHBoxLayout;
    phoneRow->addWidget(txtPhone_, 1);
    auto* btnPhone = Named(new QPushButton, "btnChangePhoneButton");
    phoneRow->addWidget(btnPhone);
    contact->addRow(Named(new QLabel, "lbEmail"), emailRow);
    contact->addRow(Named(new QLabel, "lbPhone"), phoneRow);
    layout->addWidget(pnlContact_);

    // Enter changes what its row is for (the password, else the e-mail
    // address or phone number); Escape closes without a change.
    auto* keys = platform::DialogKeys::install(this, btnBeOK, [this] { close(); });
    keys->setDefaultFor(txtEmail_, btnEmail);
    keys->setDefaultFor(txtPhone_, btnPhone);

    connect(btnBeOK, &QPushButton::clicked, this, &NewPasswordWindowController::btnBeOKAction);
    connect(btnEmail, &QPushButton::clicked, this, &NewPasswordWindowController::ChangeEmailButtonClick);
    connect(btnPhone, &QPushButton::clicked, this, &NewPasswordWindowController::ChangePhoneButtonClick);
}

void NewPasswordWindowController::showWindow() {
    platform::KeyedTitle("NewPSDWnd_Detail", this);
    Keyed("lbOldPsd", findChild<QLabel*>("lbOldPsd"));
    Keyed("lbNewPsd", findChild<QLabel*>("lbNewPsd"));
    Keyed("BeSurePsd", findChild<QLabel*>("lbBeSurePsd"));
    Keyed("LoginWnd_BtnChangePsd", findChild<QPushButton*>("btnBeOK"));
    Keyed("Cancel", findChild<QPushButton*>("btnCancel"));
    Keyed("EmailText", findChild<QLabel*>("lbEmail"));
    Keyed("EmailButtonText", findChild<QPushButton*>("btnChangeEmailButton"));
    Keyed("PhoneText", findChild<QLabel*>("lbPhone"));
    Keyed("PhoneButtonText", findChild<QPushButton*>("btnChangePhoneButton"));
    // The two groups' fields start in one column: their labels share the
    // widest label's width.
    int labelWidth = 0;
    const char* labels[] = {"lbOldPsd", "lbNewPsd", "lbBeSurePsd", "lbEmail", "lbPhone"};
    for (const char* name : labels) labelWidth = std::max(labelWidth, findChild<QLabel*>(name)->sizeHint().width());
    for (const char* name : labels) findChild<QLabel*>(name)->setMinimumWidth(labelWidth);

    if (hideContact) {
        std::string why = reason != 0 ? L("vpn_error_" + std::to_string(reason < 0 ? -reason : reason))
                                      : L("NewPSDWnd_ForcedReason");
        std::string where = zentaddr + (zentport != 0 ? ":" + std::to_string(zentport) : std::string());
        std::string whom = L(username.empty() ? "NewPSDWnd_ForcedAt" : "NewPSDWnd_ForcedFor");
        for (const std::string& value : username.empty() ? std::vector<std::string>{where}
                                                         : std::vector<std::string>{username, where})
            if (size_t at = whom.find("%@"); at != std::string::npos) whom.replace(at, 2, value);
        lbReason_->setText(QString::fromStdString(why + "\n" + whom));
        lbReason_->setProperty(platform::kL10nKeyProperty, "NewPSDWnd_ForcedFor");
        lbReason_->show();
    }

    // Centred in the password-only size; the full form grows downwards by the
    // contact area, its top edge in place.
    pnlContact_->setVisible(false);
    adjustSize();
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    if (!hideContact) {
        pnlContact_->setVisible(true);
        adjustSize();
    }
    show();
    raise();
    activateWindow();
}

void NewPasswordWindowController::btnBeOKAction() {
    AccountOutcome outcome = account::btnBeOKAction(lib_, {zentaddr, zentport}, username, Text(txtOldPassword_),
                                                    Text(txtNewPassword_), Text(txtConfirmPassword_));
    if (outcome.kind != AccountOutcome::Kind::Refused) lastResult_ = outcome.code;
    switch (outcome.kind) {
        case AccountOutcome::Kind::Refused:
            ShowInformationMessage(L(outcome.messageKey));
            return;
        case AccountOutcome::Kind::Failed:
            ShowVPNError(outcome.code);
            return;
        case AccountOutcome::Kind::Changed:
            if (ChangedHandler()) ChangedHandler()(Text(txtNewPassword_));
            close();
            ShowRightMessage();
            return;
    }
}

void NewPasswordWindowController::ChangeEmailButtonClick() {
    showContactOutcome(account::ChangeEmailButtonClick(lib_, {zentaddr, zentport}, Text(txtEmail_)));
}

void NewPasswordWindowController::ChangePhoneButtonClick() {
    showContactOutcome(account::ChangePhoneButtonClick(lib_, {zentaddr, zentport}, Text(txtPhone_)));
}

void NewPasswordWindowController::showContactOutcome(const AccountOutcome& outcome) {
    if (outcome.kind != AccountOutcome::Kind::Refused) lastResult_ = outcome.code;
    if (outcome.kind == AccountOutcome::Kind::Failed) {
        ShowVPNError(outcome.code);
        return;
    }
    if (outcome.closesDialog()) close();
    ShowInformationMessage(L(outcome.messageKey));
}

void SetPasswordChangedHandler(PasswordChangedHandler handler) { ChangedHandler() = std::move(handler); }

NewPasswordWindowController* OpenNewPasswordWindow(KestVPNLib& lib, const std::string& zentaddr, int32_t zentport,
                                                   const std::string& username, bool hide, int32_t reason) {
    auto* dialog = new NewPasswordWindowController(lib);
    dialog->zentaddr = zentaddr;
    dialog->zentport = zentport;
    dialog->username = username;
    dialog->hideContact = hide;
    dialog->reason = reason;
    dialog->showWindow();
    return dialog;
}

}  // namespace kest::account
