// SPDX-License-Identifier: Apache-2.0
#include "config/window/ConnectionSettingsWindowController.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include "WindowText.h"
#include "config/checks/ProfileChecks.h"
#include "config/store/ProfileFromInput.h"
#include "config/store/SettingsStore.h"
#include "config/window/AddressAndPortWindowController.h"
#include "platform/Alerts.h"
#include "platform/AppNotifications.h"
#include "platform/FilePanels.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace kest::config {

using platform::L;

namespace {
// Editors shown now (more than one can be open when the login window is
// shown again while one is).
int g_shownEditors = 0;

constexpr int kUserIndex = 0, kCertIndex = 1, kTwoIndex = 2;
constexpr int kSingleIndex = 0, kDoubleIndex = 1, kDoubleCopyIndex = 2;
}  // namespace

bool IsConnSettingWndShow() { return g_shownEditors > 0; }

ConnectionSettingsWindowController::ConnectionSettingsWindowController(SettingsStore& store,
                                                                       std::optional<std::string> name,
                                                                       QWidget* parent)
    : QWidget(parent, Qt::Window), store_(store), change_(name.has_value()), name_(name.value_or(std::string())) {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    buildWindow();
    windowDidLoad();
}

ConnectionSettingsWindowController::~ConnectionSettingsWindowController() { setShown(false); }

void ConnectionSettingsWindowController::windowDidLoad() {
    labels_ = ProfileLabels::Load();
    for (AuthType t : {AuthType::User, AuthType::Cert, AuthType::TwoFactor})
        cmbTypeConnection_->addItem(Q(labels_.labelFor(t)));
    for (LineMethod m : {LineMethod::Single, LineMethod::DualBest, LineMethod::DualBackup})
        cmbMethodConnection_->addItem(Q(labels_.labelFor(m)));

    if (!change_) {
        cmbMethodConnection_->setCurrentIndex(kSingleIndex);
        cmbTypeConnection_->setCurrentIndex(kUserIndex);
        txtOverTime_->setText(Q(kDefaultOverTime));
    } else {
        cmbMethodConnection_->setCurrentIndex(-1);
        cmbTypeConnection_->setCurrentIndex(-1);
        txtConnectionName_->setText(Q(name_));
        StoreResult read;
        std::optional<ConnectionProfile> profile = store_.profile(name_, &read);
        if (!read.ok) ShowStoreFailure(read);
        if (profile) {
            txtOverTime_->setText(Q(ProfileText(*profile, kOverTime)));
            if (std::optional<AuthType> type = EditorAuthType(*profile)) {
                cmbTypeConnection_->setCurrentIndex(*type == AuthType::User   ? kUserIndex
                                                    : *type == AuthType::Cert ? kCertIndex
                                                                              : kTwoIndex);
            }
            switch (EditorLineMethod(*profile)) {
                case LineMethod::Single:
                    cmbMethodConnection_->setCurrentIndex(kSingleIndex);
                    break;
                case LineMethod::DualBest:
                    cmbMethodConnection_->setCurrentIndex(kDoubleIndex);
                    chkBestConnection_->setChecked(store_.bestConnection());
                    break;
                case LineMethod::DualBackup:
                    cmbMethodConnection_->setCurrentIndex(kDoubleCopyIndex);
                    break;
            }
            if (cmbTypeConnection_->currentIndex() != kUserIndex) {
                txtCertInformation_->setText(Q(ProfileText(*profile, kConnectionCertInformation)));
                storedCertPassword_ = ProfileText(*profile, kConnectionCertPsd);
            }
            addresses_ = ProfileAddresses(*profile);
        }
    }
    typeConnectionSettings();
    ConnectionMethodSettings();
    redrawAddresses(-1);
    // From here on a change of either combo box is the user's.
    connect(cmbTypeConnection_, &QComboBox::currentIndexChanged, this, [this] { TypeConnectionBtnClick(); });
    connect(cmbMethodConnection_, &QComboBox::currentIndexChanged, this, [this] { MethodConnectionBtnClick(); });
}

// ---- Showing -----------------------------------------------------------------

void ConnectionSettingsWindowController::showWithFixedFrame() {
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
}

void ConnectionSettingsWindowController::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    g_shownEditors += shown ? 1 : -1;
}

void ConnectionSettingsWindowController::showEvent(QShowEvent* event) {
    setShown(true);
    QWidget::showEvent(event);
}

void ConnectionSettingsWindowController::hideEvent(QHideEvent* event) {
    setShown(false);
    QWidget::hideEvent(event);
}

void ConnectionSettingsWindowController::closeEvent(QCloseEvent* event) {
    // However the editor closes (Cancel, Escape, the title bar), the login
    // window it replaced comes back; after OK it has been asked for already.
    if (!saved_)
        platform::NotificationCenter::shared().post(platform::kShowLoginWindow, std::any(static_cast<QObject*>(this)));
    QWidget::closeEvent(event);
}

// ---- States --------------------------------------------------------------------

std::string ConnectionSettingsWindowController::typeToken() const {
    switch (cmbTypeConnection_->currentIndex()) {
        case kUserIndex: return kUserItem;
        case kCertIndex: return kCertItem;
        case kTwoIndex: return kTwoItem;
        default: return {};
    }
}

std::string ConnectionSettingsWindowController::methodToken() const {
    switch (cmbMethodConnection_->currentIndex()) {
        case kSingleIndex: return kSingleItem;
        case kDoubleIndex: return kDoubleItem;
        case kDoubleCopyIndex: return kDoubleCopyItem;
        default: return {};
    }
}

void ConnectionSettingsWindowController::typeConnectionSettings() {
    const bool certificate = cmbTypeConnection_->currentIndex() != kUserIndex;
    txtCertInformation_->setEnabled(certificate);
    btnCertMore_->setEnabled(certificate);
    btnCertInformation_->setEnabled(certificate);
}

void ConnectionSettingsWindowController::ConnectionMethodSettings() {
    const int method = cmbMethodConnection_->currentIndex();
    if (method == kSingleIndex) {
        chkBestConnection_->setEnabled(false);
        btnAdd_->setEnabled(addresses_.size() < kMaxSingleLineAddresses);
    } else {
        chkBestConnection_->setEnabled(method == kDoubleIndex);
        btnAdd_->setEnabled(addresses_.size() < kMaxDualLineAddresses);
    }
}

void ConnectionSettingsWindowController::TypeConnectionBtnClick() { typeConnectionSettings(); }
void ConnectionSettingsWindowController::MethodConnectionBtnClick() { ConnectionMethodSettings(); }

// ---- Address list ----------------------------------------------------------------

void ConnectionSettingsWindowController::redrawAddresses(int selectedRow) {
    tblAddressList_->clear();
    for (const AddressEntry& entry : addresses_) {
        tblAddressList_->addItem(Q(L("LoginWnd_tfAddress") + " " + ProfileText(entry, kIp) + "    " +
                                   L("LoginWnd_tfPort") + " " + ProfileText(entry, kPort)));
    }
    if (selectedRow >= 0 && selectedRow < tblAddressList_->count()) tblAddressList_->setCurrentRow(selectedRow);
}

void ConnectionSettingsWindowController::AddBtnClick() {
    ConnectionMethodSettings();
    if (!btnAdd_->isEnabled() || addressDialog_) return;
    addressDialog_ = new AddressAndPortWindowController(this);
    QPointer<ConnectionSettingsWindowController> self(this);
    addressDialog_->setCompletion([self](const AddressEntry& entry) {
        if (self) self->addressAdded(entry);
    });
    // Gone for this editor as soon as it finishes, whatever deletes it later.
    connect(addressDialog_, &QDialog::finished, this, [this] { addressDialog_ = nullptr; });
    addressDialog_->adjustSize();
    addressDialog_->move(geometry().center() - addressDialog_->rect().center());
    addressDialog_->open();
}

void ConnectionSettingsWindowController::addressAdded(const AddressEntry& entry) {
    // The limits hold even if an entry arrives while Add is off.
    const size_t limit =
        cmbMethodConnection_->currentIndex() == kSingleIndex ? kMaxSingleLineAddresses : kMaxDualLineAddresses;
    if (addresses_.size() >= limit) return;
    addresses_.push_back(entry);
    redrawAddresses(tblAddressList_->currentRow());
    ConnectionMethodSettings();
}

void ConnectionSettingsWindowController::DeleteBtnClick() {
    if (addresses_.empty()) return;
    int row = tblAddressList_->currentRow();
    if (row < 0 || row >= static_cast<int>(addresses_.size())) row = 0;
    addresses_.erase(addresses_.begin() + row);
    ConnectionMethodSettings();
    redrawAddresses(-1);
}

void ConnectionSettingsWindowController::MoveUpBtnClick() {
    const int row = tblAddressList_->currentRow();
    if (row < 1 || row >= static_cast<int>(addresses_.size())) return;
    std::swap(addresses_[row - 1], addresses_[row]);
    redrawAddresses(row);
}

void ConnectionSettingsWindowController::MoveDownBtnClick() {
    const int row = tblAddressList_->currentRow();
    if (row < 0 || row + 1 >= static_cast<int>(addresses_.size())) return;
    std::swap(addresses_[row], addresses_[row + 1]);
    redrawAddresses(row);
}

void ConnectionSettingsWindowController::GetClearBtnClick() {
    if (addresses_.empty() || !ConfirmAction(L("Confirm_ClearAddresses"), "", L("Confirm_Clear"))) return;
    addresses_.clear();
    ConnectionMethodSettings();
    redrawAddresses(-1);
}

// ---- Best connection and certificate ---------------------------------------------

void ConnectionSettingsWindowController::BestConnectionButtonClick() {
    if (StoreResult r = store_.setBestConnection(chkBestConnection_->isChecked()); !r) ShowStoreFailure(r);
}

void ConnectionSettingsWindowController::btnCertMoreClick() {
    std::optional<std::string> path =
        platform::CurrentFilePanels().choose(platform::PanelKind::FileOrFolder, L("ConnectionSettingsWnd_certType"), this);
    if (path) txtCertInformation_->setText(Q(*path));
}

void ConnectionSettingsWindowController::btnCertInformationClick() {
    platform::AlertRequest request;
    request.message = L("certInformation_Title");
    request.buttons = {L("OK"), L("Cancel")};
    request.fields = {platform::AlertField{L("cert_LbPsd"), true}};
    platform::AlertResponse answer = platform::CurrentAlerts().run(request);
    if (answer.button == 0 && !answer.fieldTexts.empty()) pendingCertPassword_ = answer.fieldTexts.front();
}

// ---- OK and Cancel ---------------------------------------------------------------

void ConnectionSettingsWindowController::BeOKBtnClick() {
    // The pending password when one was confirmed non-empty, else the stored one.
    std::optional<std::string> certPassword =
        pendingCertPassword_ && !pendingCertPassword_->empty() ? pendingCertPassword_ : storedCertPassword_;

    ProfileInput input;
    input.name = S(txtConnectionName_->text());
    input.overTime = S(txtOverTime_->text());
    input.type = typeToken();
    input.method = methodToken();
    for (const AddressEntry& entry : addresses_) input.addresses.push_back({ProfileText(entry, kIp), ProfileText(entry, kPort)});
    input.certFile = S(txtCertInformation_->text());
    input.certPassword = certPassword;
    if (CheckResult r = CheckProfileInput(input); !r) {
        ShowKeyAlert(CheckMessage(r));
        return;
    }
    // Saving under the name of another stored profile replaces that profile.
    const bool otherName = !change_ || input.name != name_;
    if (otherName && store_.profileTable().count(input.name) != 0 &&
        !ConfirmAction(FillKey("Confirm_ReplaceConnection", input.name), L("Confirm_ReplaceConnectionDetail"),
                       L("Confirm_Replace")))
        return;

    if (StoreResult r = SaveProfile(store_, ProfileFromInput(input, addresses_), chkBestConnection_->isChecked()); !r) {
        ShowStoreFailure(r);
        return;
    }
    platform::Log("connection profile saved");
    auto& center = platform::NotificationCenter::shared();
    platform::Post(kProfilesChanged);
    center.post(platform::kShowLoginWindow, std::any(static_cast<QObject*>(this)));
    saved_ = true;
    close();
    platform::Post(kProfileSaved, input.name);
}

void ConnectionSettingsWindowController::CancelBtnClick() { close(); }

}  // namespace kest::config
