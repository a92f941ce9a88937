// SPDX-License-Identifier: Apache-2.0
// The profile editor's controls, built in code.
#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "WindowText.h"
#include "config/window/ConnectionSettingsWindowController.h"
#include "platform/AccessibleText.h"
#include "platform/DialogKeys.h"
#include "platform/KeyedText.h"
#include "platform/WidgetName.h"

namespace kest::config {

using platform::Named;

void ConnectionSettingsWindowController::buildWindow() {
    using platform::Keyed;
    setObjectName("ConnectionSettingsWindowController");
    platform::KeyedTitle("ConnectionSettingsWnd_Title", this);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* form = new QFormLayout;
    lbConnectionName_ = Named(Keyed("ConnectionSettingsWnd_ConnectionName", new QLabel), "lbConnectionName");
    txtConnectionName_ = Named(new QLineEdit, "txtConnectionName");
    txtConnectionName_->setMinimumWidth(300);
    lbType_ = Named(Keyed("ConnectionSettingsWnd_Type", new QLabel), "lbType");
    cmbTypeConnection_ = Named(new QComboBox, "cmbTypeConnection");
    lbConnectionMethods_ = Named(Keyed("ConnectionSettingsWnd_ConnectionMethods", new QLabel), "lbConnectionMethods");
    cmbMethodConnection_ = Named(new QComboBox, "cmbMethodConnection");
    lbOverTime_ = Named(Keyed("ConnectionSettingsWnd_ConnectionOverTime", new QLabel), "lbOverTime");
    txtOverTime_ = Named(new QLineEdit, "txtOverTime");
    txtOverTime_->setMaximumWidth(80);
    lbSeconds_ = Named(Keyed("ConnectionSettingsWnd_Seconds", new QLabel), "lbSeconds");
    auto* overTime = new QHBoxLayout;
    overTime->addWidget(txtOverTime_);
    overTime->addWidget(lbSeconds_);
    overTime->addStretch();
    platform::LabelFor(lbConnectionName_, txtConnectionName_);
    platform::LabelFor(lbType_, cmbTypeConnection_);
    platform::LabelFor(lbConnectionMethods_, cmbMethodConnection_);
    platform::LabelFor(lbOverTime_, txtOverTime_);
    form->addRow(lbConnectionName_, txtConnectionName_);
    form->addRow(lbType_, cmbTypeConnection_);
    form->addRow(lbConnectionMethods_, cmbMethodConnection_);
    form->addRow(lbOverTime_, overTime);
    auto* overTimeNote = Named(Keyed("ConnectionSettingsWnd_OverTimeNote", new QLabel), "lbOverTimeNote");
    overTimeNote->setWordWrap(true);
    overTimeNote->setEnabled(false);
    form->addRow(QString(), overTimeNote);
    layout->addLayout(form);

    chkBestConnection_ = Named(Keyed("BestConnectionTitle", new QCheckBox), "chkBestConnection");
    layout->addWidget(chkBestConnection_);

    lbAddressList_ = Named(Keyed("ConnectionSettingsWnd_AddressList", new QLabel), "lbAddressList");
    layout->addWidget(lbAddressList_);
    auto* addresses = new QHBoxLayout;
    tblAddressList_ = Named(new QListWidget, "tblAddressList");
    tblAddressList_->setFixedHeight(120);
    tblAddressList_->setSelectionMode(QAbstractItemView::SingleSelection);
    platform::LabelFor(lbAddressList_, tblAddressList_);
    addresses->addWidget(tblAddressList_, 1);
    auto* listButtons = new QVBoxLayout;
    btnAdd_ = Named(Keyed("ConnectionSettingsWnd_Add", new QPushButton), "btnAdd");
    btnDelete_ = Named(Keyed("ConnectionSettingsWnd_Delete", new QPushButton), "btnDelete");
    btnMoveUp_ = Named(Keyed("ConnectionSettingsWnd_MoveUp", new QPushButton), "btnMoveUp");
    btnMoveDown_ = Named(Keyed("ConnectionSettingsWnd_MoveDown", new QPushButton), "btnMoveDown");
    btnGetClear_ = Named(Keyed("ConnectionSettingsWnd_GetClear", new QPushButton), "btnGetClear");
    for (QPushButton* b : {btnAdd_, btnDelete_, btnMoveUp_, btnMoveDown_, btnGetClear_}) listButtons->addWidget(b);
    listButtons->addStretch();
    addresses->addLayout(listButtons);
    layout->addLayout(addresses);

    auto* cert = new QHBoxLayout;
    lbCertType_ = Named(Keyed("ConnectionSettingsWnd_certType", new QLabel), "lbCertType");
    txtCertInformation_ = Named(new QLineEdit, "txtCertInformation");
    btnCertMore_ = Named(new QPushButton(QStringLiteral("…")), "btnCertMore");
    btnCertInformation_ = Named(Keyed("ConnectionSettingsWnd_certInfo", new QPushButton), "btnCertInformation");
    platform::LabelFor(lbCertType_, txtCertInformation_);
    platform::AccessibleKeyed("A11y_ChooseCertificate", btnCertMore_);
    cert->addWidget(lbCertType_);
    cert->addWidget(txtCertInformation_, 1);
    cert->addWidget(btnCertMore_);
    layout->addLayout(cert);
    // The certificate field starts in the column of the fields above: its
    // label is as wide as theirs, with the same gap.
    constexpr int kLabelGap = 8;
    form->setHorizontalSpacing(kLabelGap);
    cert->setSpacing(kLabelGap);
    int labelWidth = 0;
    for (QLabel* label : {lbConnectionName_, lbType_, lbConnectionMethods_, lbOverTime_, lbCertType_})
        labelWidth = std::max(labelWidth, label->sizeHint().width());
    for (QLabel* label : {lbConnectionName_, lbType_, lbConnectionMethods_, lbOverTime_, lbCertType_})
        label->setMinimumWidth(labelWidth);
    auto* certPassword = new QHBoxLayout;
    certPassword->addStretch();
    certPassword->addWidget(btnCertInformation_);
    layout->addLayout(certPassword);

    auto* buttons = new QHBoxLayout;
    btnCancel_ = Named(Keyed("Cancel", new QPushButton), "btnCancel");
    btnBeOK_ = Named(Keyed("OK", new QPushButton), "btnBeOK");
    btnBeOK_->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(btnCancel_);
    buttons->addWidget(btnBeOK_);
    layout->addLayout(buttons);

    // Enter is OK, Escape is Cancel.
    platform::DialogKeys::install(this, btnBeOK_, [this] { CancelBtnClick(); });

    connect(btnAdd_, &QPushButton::clicked, this, [this] { AddBtnClick(); });
    connect(btnDelete_, &QPushButton::clicked, this, [this] { DeleteBtnClick(); });
    connect(btnMoveUp_, &QPushButton::clicked, this, [this] { MoveUpBtnClick(); });
    connect(btnMoveDown_, &QPushButton::clicked, this, [this] { MoveDownBtnClick(); });
    connect(btnGetClear_, &QPushButton::clicked, this, [this] { GetClearBtnClick(); });
    connect(chkBestConnection_, &QCheckBox::clicked, this, [this] { BestConnectionButtonClick(); });
    connect(btnCertMore_, &QPushButton::clicked, this, [this] { btnCertMoreClick(); });
    connect(btnCertInformation_, &QPushButton::clicked, this, [this] { btnCertInformationClick(); });
    connect(btnBeOK_, &QPushButton::clicked, this, [this] { BeOKBtnClick(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
}

}  // namespace kest::config
