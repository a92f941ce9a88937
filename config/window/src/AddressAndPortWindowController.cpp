// SPDX-License-Identifier: Apache-2.0
#include "config/window/AddressAndPortWindowController.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "WindowText.h"
#include "config/checks/AddressChecks.h"
#include "platform/AccessibleText.h"
#include "platform/KeyedText.h"

namespace kest::config {

AddressAndPortWindowController::AddressAndPortWindowController(QWidget* editor) : QDialog(editor) {
    setObjectName("AddressAndPortWindowController");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    platform::KeyedTitle("AddressAndPortWnd_Title", this);

    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* form = new QFormLayout;
    lbVPNAddr_ = platform::Keyed("LoginWnd_LbVPNAddr", new QLabel);
    lbVPNAddr_->setObjectName("lbVPNAddr");
    txtAddress_ = new QLineEdit;
    txtAddress_->setObjectName("txtAddress");
    txtAddress_->setMinimumWidth(240);
    lbVPNPort_ = platform::Keyed("LoginWnd_LbVPNPort", new QLabel);
    lbVPNPort_->setObjectName("lbVPNPort");
    txtPort_ = new QLineEdit(Q(kDefaultPort));
    txtPort_->setObjectName("txtPort");
    platform::LabelFor(lbVPNAddr_, txtAddress_);
    platform::LabelFor(lbVPNPort_, txtPort_);
    form->addRow(lbVPNAddr_, txtAddress_);
    form->addRow(lbVPNPort_, txtPort_);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    btnAddressAndPortBeOK_ = platform::Keyed("LoginWnd_lbTSrue", new QPushButton);
    btnAddressAndPortBeOK_->setObjectName("btnAddressAndPortBeOK");
    btnAddressAndPortBeOK_->setDefault(true);
    // Cancel, like Escape and the close button, leaves the list as it was.
    auto* btnCancel = platform::Keyed("Cancel", new QPushButton);
    btnCancel->setObjectName("btnAddressAndPortCancel");
    btnCancel->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnAddressAndPortBeOK_);
    layout->addLayout(buttons);

    connect(btnAddressAndPortBeOK_, &QPushButton::clicked, this, [this] { AddressAndPortBeOKBtnClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void AddressAndPortWindowController::AddressAndPortBeOKBtnClick() {
    const std::string address = S(txtAddress_->text());
    const std::string port = S(txtPort_->text());
    if (CheckResult r = CheckAddressEntry(address, port); !r) {
        ShowKeyAlert(CheckMessage(r));
        return;
    }
    // Stored trimmed: a blank around the address would reach the gateway
    // connection as part of the host name.
    AddressEntry entry = MakeAddressEntry(TrimBlanks(address), TrimBlanks(port));
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(entry);
    accept();
}

}  // namespace kest::config
