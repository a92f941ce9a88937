// SPDX-License-Identifier: Apache-2.0
#include "account/window/NewPasswordWindowController.h"
#include "common/FillPlaceholders.h"
#include "platform/AccessibleText.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "account/AccountActions.h"
#include "platform/DialogKeys.h"
#include "platform/Dispatch.h"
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
    lbWaiting_ = Named(new QLabel, "lbWaiting");
    lbWaiting_->setVisible(false);
    layout->addWidget(lbWaiting_);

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
    platform::LabelFor(findChild<QLabel*>("lbOldPsd"), txtOldPassword_);
    platform::LabelFor(findChild<QLabel*>("lbNewPsd"), txtNewPassword_);
    platform::LabelFor(findChild<QLabel*>("lbBeSurePsd"), txtConfirmPassword_);
    platform::LabelFor(findChild<QLabel*>("lbEmail"), txtEmail_);
    platform::LabelFor(findChild<QLabel*>("lbPhone"), txtPhone_);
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
        std::string whom = username.empty() ? common::FillPlaceholders(L("NewPSDWnd_ForcedAt"), {where})
                                            : common::FillPlaceholders(L("NewPSDWnd_ForcedFor"), {username, where});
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

void NewPasswordWindowController::runInTurn(std::function<AccountOutcome()> action,
                                            std::function<void(const AccountOutcome&, const std::string&)> show) {
    if (waiting_) return;  // one action at a time
    setWaiting(true);
    QPointer<NewPasswordWindowController> self(this);
    namespace dispatch = platform::dispatch;
    dispatch::gatewayAsync([self, action = std::move(action), show = std::move(show)] {
        AccountOutcome outcome = action();
        // OpenSSL's error queue is this thread's: the detail is taken here.
        std::string detail = TakeExchangeErrorDetail(outcome.code);
        dispatch::mainAsync([self, show, outcome, detail] {
            // The dialog does not close while it waits.
            if (!self) return;
            self->setWaiting(false);
            if (outcome.kind != AccountOutcome::Kind::Refused) self->lastResult_ = outcome.code;
            show(outcome, detail);
        });
    });
}

void NewPasswordWindowController::setWaiting(bool on) {
    waiting_ = on;
    for (QWidget* part : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (part != lbWaiting_) part->setEnabled(!on);
    for (QShortcut* shortcut : findChildren<QShortcut*>()) shortcut->setEnabled(!on);
    if (on) Keyed("NewPSDWnd_Waiting", lbWaiting_);
    lbWaiting_->setVisible(on);
    if (on)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void NewPasswordWindowController::closeEvent(QCloseEvent* event) {
    // A change under way is seen to its end: its outcome (a changed password
    // above all) must reach the user and the login window.
    if (waiting_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void NewPasswordWindowController::btnBeOKAction() {
    KestVPNLib* lib = &lib_;
    const AccountGateway gateway{zentaddr, zentport};
    runInTurn(
        [lib, gateway, user = username, old = Text(txtOldPassword_), fresh = Text(txtNewPassword_),
         confirmation = Text(txtConfirmPassword_)] {
            return account::ChangePassword(*lib, gateway, user, old, fresh, confirmation);
        },
        [this](const AccountOutcome& outcome, const std::string& detail) { showPasswordOutcome(outcome, detail); });
}

void NewPasswordWindowController::showPasswordOutcome(const AccountOutcome& outcome, const std::string& detail) {
    switch (outcome.kind) {
        case AccountOutcome::Kind::Refused:
            ShowInformationMessage(L(outcome.messageKey));
            return;
        case AccountOutcome::Kind::Failed:
            ShowVPNError(outcome.code, detail);
            return;
        case AccountOutcome::Kind::Changed:
            if (ChangedHandler()) ChangedHandler()(Text(txtNewPassword_));
            close();
            ShowRightMessage();
            return;
    }
}

void NewPasswordWindowController::ChangeEmailButtonClick() {
    KestVPNLib* lib = &lib_;
    const AccountGateway gateway{zentaddr, zentport};
    runInTurn([lib, gateway, email = Text(txtEmail_)] { return account::ChangeEmail(*lib, gateway, email); },
              [this](const AccountOutcome& outcome, const std::string& detail) { showContactOutcome(outcome, detail); });
}

void NewPasswordWindowController::ChangePhoneButtonClick() {
    KestVPNLib* lib = &lib_;
    const AccountGateway gateway{zentaddr, zentport};
    runInTurn([lib, gateway, phone = Text(txtPhone_)] { return account::ChangePhone(*lib, gateway, phone); },
              [this](const AccountOutcome& outcome, const std::string& detail) { showContactOutcome(outcome, detail); });
}

void NewPasswordWindowController::showContactOutcome(const AccountOutcome& outcome, const std::string& detail) {
    if (outcome.kind == AccountOutcome::Kind::Failed) {
        ShowVPNError(outcome.code, detail);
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
