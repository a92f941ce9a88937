// SPDX-License-Identifier: Apache-2.0
// The login window's controls, built in code: the login area on top, the
// settings area below it (hidden until the toggle opens it).
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "KeyedText.h"
#include "config/window/SettingsArea.h"
#include "login/StartUp.h"
#include "login/window/LoginWindowController.h"
#include "platform/AccessibleText.h"
#include "platform/DialogKeys.h"
#include "platform/Localization.h"
#include "platform/WidgetName.h"

namespace kest::login {

using platform::L;
using platform::Named;

void LoginWindowController::buildWindow() {
    setObjectName("LoginWindowController");
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // For a user without any connection: where to begin.
    lbFirstStart_ = Named(new QLabel, "lbFirstStart");
    lbFirstStart_->setWordWrap(true);
    lbFirstStart_->hide();
    layout->addWidget(lbFirstStart_);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    lbConnectionName_ = Named(new QLabel, "lbConnectionName");
    cmbConnectionName_ = Named(new QComboBox, "cmbConnectionName");
    cmbConnectionName_->setEditable(true);
    cmbConnectionName_->setInsertPolicy(QComboBox::NoInsert);
    cmbConnectionName_->setMinimumWidth(260);
    // As wide as the fields below it: one column.
    cmbConnectionName_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    lbUserName_ = Named(new QLabel, "lbUserName");
    txtUserName_ = Named(new QLineEdit, "txtUserName");
    lbPassword_ = Named(new QLabel, "lbPassword");
    txtPassword_ = Named(new QLineEdit, "txtPassword");
    txtPassword_->setEchoMode(QLineEdit::Password);
    form->addRow(lbConnectionName_, cmbConnectionName_);
    form->addRow(lbUserName_, txtUserName_);
    form->addRow(lbPassword_, txtPassword_);
    layout->addLayout(form);

    auto* options = new QHBoxLayout;
    chkSaveSetting_ = Named(new QCheckBox, "chkSaveSetting");
    btnForgetPassword_ = Named(new QPushButton, "btnForgetPassword");
    btnForgetPassword_->setFlat(true);
    options->addWidget(chkSaveSetting_);
    options->addStretch();
    options->addWidget(btnForgetPassword_);
    layout->addLayout(options);

    // What an attempt is doing, under a busy bar. Both keep their room
    // while hidden, two lines for the text, so the window does not change
    // size when an attempt starts, says more or ends.
    progressIndicator_ = Named(new QProgressBar, "progressIndicator");
    progressIndicator_->setRange(0, 0);  // busy: runs without a value
    progressIndicator_->setTextVisible(false);
    progressIndicator_->setMaximumHeight(12);
    progressIndicator_->setMinimumWidth(90);
    lbAttemptInfo_ = Named(new QLabel, "lbAttemptInfo");
    lbAttemptInfo_->setWordWrap(true);
    lbAttemptInfo_->setTextFormat(Qt::PlainText);  // names a gateway from the profile
    lbAttemptInfo_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbAttemptInfo_->setFixedHeight(2 * lbAttemptInfo_->fontMetrics().lineSpacing() + 2);
    for (QWidget* keeper : std::initializer_list<QWidget*>{progressIndicator_, lbAttemptInfo_}) {
        QSizePolicy policy = keeper->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        keeper->setSizePolicy(policy);
        keeper->hide();
    }
    auto* progress = new QHBoxLayout;
    progress->addWidget(progressIndicator_, 1, Qt::AlignTop);
    progress->addWidget(lbAttemptInfo_, 2);
    layout->addLayout(progress);

    auto* buttons = new QHBoxLayout;
    btnSettings_ = Named(new QPushButton, "btnSettings");
    btnSettings_->setCheckable(true);
    btnCancel_ = Named(new QPushButton, "btnCancel");
    QSizePolicy cancelPolicy = btnCancel_->sizePolicy();
    cancelPolicy.setRetainSizeWhenHidden(true);
    btnCancel_->setSizePolicy(cancelPolicy);
    btnCancel_->hide();
    btnExit_ = Named(new QPushButton, "btnExit");
    btnConnect_ = Named(new QPushButton, "btnConnect");
    btnConnect_->setDefault(true);
    buttons->addWidget(btnSettings_);
    buttons->addStretch();
    buttons->addWidget(btnCancel_);
    buttons->addWidget(btnExit_);
    buttons->addWidget(btnConnect_);
    layout->addLayout(buttons);

    // The settings area, hidden until the toggle opens it.
    config::SettingsAreaHost host;
    host.currentName = [this] { return cmbConnectionName_->currentText().toStdString(); };
    host.clearLoginFields = [this] {
        cmbConnectionName_->setEditText({});
        txtUserName_->clear();
        txtPassword_->clear();
    };
    host.rebuildProfileList = [this] { cmbConnectionNameSettings(); };
    // Hidden for the window that opens next; not the user's close.
    host.closeLoginWindow = [this] { hide(); };
    host.trustAnchorChanged = [this] { ApplyTrustAnchor(store_); };
    settingsArea_ = new config::SettingsArea(store_, std::move(host));
    settingsArea_->hide();
    layout->addWidget(settingsArea_);

    // Enter connects (from any field of the form); Escape cancels an attempt
    // in flight. The settings area has buttons of its own and no default.
    auto* keys = platform::DialogKeys::install(this, btnConnect_, [this] {
        if (btnCancel_->isVisible() && btnCancel_->isEnabled()) CancelClicked();
    });
    keys->setDefaultFor(settingsArea_, nullptr);

    connect(btnConnect_, &QPushButton::clicked, this, [this] { ConnectClicked(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { CancelClicked(); });
    connect(btnExit_, &QPushButton::clicked, this, [this] { ExitClicked(); });
    connect(btnForgetPassword_, &QPushButton::clicked, this, [this] { ForgetPasswordClick(); });
    // Toggled, not clicked: a screen reader's toggle and a change made here
    // in code open and close the area as a click does.
    connect(btnSettings_, &QPushButton::toggled, this, [this] { SettingsBtnClick(); });
    // A user's choice only, never while the list is filled.
    connect(cmbConnectionName_, &QComboBox::activated, this, [this] { ConnectionNameBtnClick(); });
    connect(cmbConnectionName_, &QComboBox::currentTextChanged, this, &LoginWindowController::profileTextChanged);
}

void LoginWindowController::redisplayWindowUI() {
    SetKeyedTitle(this, "LoginWnd_Title", L("LoginWnd_Title"));
    SetKeyedText(lbConnectionName_, "LoginWnd_LbConnectionName", L("LoginWnd_LbConnectionName"));
    SetKeyedText(lbUserName_, "LoginWnd_LbUserName", L("LoginWnd_LbUserName"));
    SetKeyedText(lbPassword_, "LoginWnd_LbPwd", L("LoginWnd_LbPwd"));
    SetKeyedText(btnForgetPassword_, "LoginWnd_BtnForgetPassword", L("LoginWnd_BtnForgetPassword"));
    SetKeyedText(btnConnect_, "LoginWnd_BtnLogin", L("LoginWnd_BtnLogin"));
    SetKeyedText(btnExit_, "LoginWnd_BtnExit", L("LoginWnd_BtnExit"));
    SetKeyedText(btnCancel_, "LoginWnd_BtnCancel", L("LoginWnd_BtnCancel"));
    SetKeyedText(chkSaveSetting_, "Save_settings", L("Save_settings"));
    SetKeyedText(btnSettings_, "LoginWnd_BtnSettings", L("LoginWnd_BtnSettings"));
    platform::LabelFor(lbConnectionName_, cmbConnectionName_);
    platform::LabelFor(lbUserName_, txtUserName_);
    platform::LabelFor(lbPassword_, txtPassword_);
    SetKeyedText(lbFirstStart_, "LoginWnd_FirstStart", L("LoginWnd_FirstStart"));
    progressIndicator_->hide();
}

}  // namespace kest::login
