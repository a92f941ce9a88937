// SPDX-License-Identifier: Apache-2.0
#include "login/window/LoginWindowController.h"
#include "common/FillPlaceholders.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <string.h>

#include "KeyedText.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/SettingsStore.h"
#include "config/window/SettingsArea.h"
#include "login/window/SpeedTestWindowController.h"
#include "login/StartUp.h"
#include "login/window/PromptAlerts.h"
#include "platform/Alerts.h"
#include "platform/Localization.h"
#include "platform/Log.h"

namespace kest::login {

using platform::L;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The field's text as UTF-8 without leaving the converted copy in freed memory.
std::string SecretText(const QLineEdit* field) {
    QByteArray utf8 = field->text().toUtf8();
    std::string text(utf8.constData(), static_cast<size_t>(utf8.size()));
    explicit_bzero(utf8.data(), static_cast<size_t>(utf8.size()));
    return text;
}

// Empties a field that held a secret. The field hands its text out shared, so
// the characters are overwritten in the very buffer it holds before it lets
// go of it; setText (unlike clear) also drops the undo history.
void WipeField(QLineEdit* field) {
    const QString text = field->text();
    if (!text.isEmpty())
        explicit_bzero(const_cast<QChar*>(text.constData()), static_cast<size_t>(text.size()) * sizeof(QChar));
    field->setText(QString());
}
}  // namespace

LoginWindowController::LoginWindowController(config::SettingsStore& store, QWidget* parent)
    : QWidget(parent, Qt::Window), store_(store) {
    // Title, close and minimize; no maximize: the frame is fixed.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    buildWindow();
}

LoginWindowController::LoginWindowController(kest::gateway::Client& gateway, config::SettingsStore& store,
                                             QWidget* parent)
    : LoginWindowController(store, parent) {
    engine_ = std::make_unique<LoginEngine>(*this, gateway, store_);
}

LoginWindowController::LoginWindowController(KestVPNLib& lib, config::SettingsStore& store, QWidget* parent)
    : LoginWindowController(store, parent) {
    engine_ = std::make_unique<LoginEngine>(*this, lib, store_);
}

LoginWindowController::~LoginWindowController() {
    for (auto token : observers_) platform::NotificationCenter::shared().removeObserver(token);
    if (linePicker_) delete linePicker_.data();
    // The engine ends first: stages still in flight no longer reach this window.
    engine_.reset();
}

// ---- Window load -------------------------------------------------------------

void LoginWindowController::windowDidLoad() {
    loaded_ = true;
    // The engine read the six display labels when it was made; the facade
    // and the store are held. Texts first, then the last login's values, the
    // settings check, the empty working copies (beforeLoginView), the
    // profile lists, the only profile, automatic connection and start-up.
    redisplayWindowUI();
    LoadSettingsFromUserDefault();
    settingsCheck();
    beforeLoginView();
    cmbConnectionNameSettings();
    chooseTheOnlyProfile();
    cmbAutoConnectionSettings();
    autoRunningSettings();
    // Loaded: logged, then the editor's and the speed test's notifications observed.
    platform::Log("LoginWindow DidLoad");
    startObserving();
}

void LoginWindowController::LoadSettingsFromUserDefault() {
    config::StoreResult read;
    std::optional<config::LastLogin> last = store_.LoadSettingsFromUserDefault(&read);
    if (!read.ok) {
        // A locked keyring is not an empty password: say so once the window
        // is up, and leave the field empty rather than guess.
        platform::Log("restoring the last login's password failed: %s", read.detail.c_str());
        if (loadFailureKey_.empty()) loadFailureKey_ = read.messageKey;
    }
    if (!last) return;
    cmbConnectionName_->setEditText(Q(last->connectionName));
    if (!last->remember) {
        chkSaveSetting_->setChecked(false);
        return;
    }
    chkSaveSetting_->setChecked(true);
    txtUserName_->setText(Q(last->userName));
    txtPassword_->setText(Q(last->password));
}

void LoginWindowController::settingsCheck() {
    config::StoreResult written;
    if (!store_.takeFirstStart(&written)) return;
    if (!written.ok) platform::Log("first-start flag not stored: %s", written.detail.c_str());
    btnSettings_->setChecked(true);  // opens the area, as a user's toggle does
    // A new user's first step is a connection: New takes the keyboard.
    if (store_.profileTable().empty()) focusNewConnection_ = true;
}

void LoginWindowController::updateFirstStartHint() {
    const bool none = store_.profileTable().empty();
    if (lbFirstStart_->isHidden() != none) return;
    lbFirstStart_->setVisible(none);
    if (isVisible()) {
        adjustSize();
        keepOnScreen();
    }
}

void LoginWindowController::beforeLoginView() {
    // The proxy and start-up panels; the engine reads the store itself at
    // each Connect.
    settingsArea_->load();
}

void LoginWindowController::cmbConnectionNameSettings() {
    // Rebuilding the list keeps the text the combo box shows.
    const QString text = cmbConnectionName_->currentText();
    cmbConnectionName_->clear();
    for (const auto& [name, profile] : store_.profileTable()) cmbConnectionName_->addItem(Q(name));
    cmbConnectionName_->setEditText(text);
    updateFirstStartHint();
}

void LoginWindowController::chooseTheOnlyProfile() {
    // Nothing restored and a single profile: there is nothing to choose.
    if (!cmbConnectionName_->currentText().isEmpty()) return;
    const auto table = store_.profileTable();
    if (table.size() != 1) return;
    cmbConnectionName_->setEditText(Q(table.begin()->first));
    ConnectionNameBtnClick();
}

void LoginWindowController::cmbAutoConnectionSettings() { settingsArea_->cmbAutoConnectionSettings(); }

void LoginWindowController::autoRunningSettings() {
    // The start-up has said already what is in the way.
    if (!sharedMemoryClear(false)) return;
    config::StoreResult read;
    engine_->autoRunningSettings(&read);
    if (!read.ok && loadFailureKey_.empty()) loadFailureKey_ = read.messageKey;
}

void LoginWindowController::startObserving() {
    observers_.push_back(platform::Observe(platform::kProfileSaved, [this](const std::string& name) {
        changeValueForConnectName(name);
    }));
    observers_.push_back(platform::Observe(kSpeedTestChoice, [this](const std::string& line) {
        // Refused while another attempt runs (two gateway exchanges must not
        // overlap) and when no attempt waits for a choice.
        if (engine_->SpeedTestWindowControllerInformationMethod(line) == kEngineBusy)
            platform::Log("line choice ignored: an attempt is running");
    }));
}

void LoginWindowController::changeValueForConnectName(const std::string& name) {
    cmbConnectionName_->setEditText(Q(name));
}

// ---- Showing and closing -----------------------------------------------------

void LoginWindowController::showWithFixedFrame() {
    if (!loaded_) windowDidLoad();
    if (passwordWiped_) {
        passwordWiped_ = false;
        if (chkSaveSetting_->isChecked()) ConnectionNameBtnClick();
    }
    fixFrame();
    show();
    raise();
    activateWindow();
    if (focusNewConnection_) {
        focusNewConnection_ = false;
        if (auto* create = settingsArea_->findChild<QPushButton*>("btnNewConnection")) create->setFocus();
    }
    if (!loadFailureKey_.empty()) {
        std::string key = loadFailureKey_;
        loadFailureKey_.clear();
        QTimer::singleShot(0, this, [key] { platform::CurrentAlerts().information(L(key), ""); });
    }
}

void LoginWindowController::fixFrame() {
    adjustSize();
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    QRect frame = frameGeometry();
    move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void LoginWindowController::closeEvent(QCloseEvent* event) {
    // Hidden, not destroyed: the controller and what it holds stay.
    event->ignore();
    hide();
    emit closedByUser();
}

// ---- Actions -----------------------------------------------------------------

void LoginWindowController::ConnectClicked() {
    closeLinePicker();  // one line pick at a time, for the attempt at hand
    // The engine keeps the profile read now; a list it shows belongs to it.
    if (!engine_->attemptRunning()) linePickerProfile_ = cmbConnectionName_->currentText();
    if (!engine_->attemptRunning() && !sharedMemoryClear(true)) return;
    engine_->ConnectClicked();
}

bool LoginWindowController::sharedMemoryClear(bool tellUser) {
    // No tunnel service could take a session over: nothing goes to the gateway.
    std::optional<service::ShareMemObstacle> obstacle = service::FindShareMemObstacle();
    if (!obstacle) return true;
    platform::Log("login refused: %s (owner %s) is in the shared memory's way", obstacle->path.c_str(),
                  obstacle->owner.c_str());
    if (tellUser) platform::CurrentAlerts().information(ShareMemObstacleText(*obstacle), "");
    return false;
}

void LoginWindowController::CancelClicked() { cancelAttempt(); }

void LoginWindowController::cancelAttempt() {
    if (!engine_->cancelAttempt()) {
        // Nothing to stop, or the session is already being handed over.
        btnCancel_->setEnabled(false);
        return;
    }
    cancelPending_ = true;
    SetKeyedText(lbAttemptInfo_, "LoginWnd_Cancelling", L("LoginWnd_Cancelling"));
    lbAttemptInfo_->show();
    updateButtons();
}

bool LoginWindowController::attemptRunning() const { return engine_->attemptRunning(); }

void LoginWindowController::ExitClicked() {
    // Quitting runs the shell's one shut-down path. An attempt in flight is
    // asked to stop; whatever it still does no longer reaches this window.
    // Never QCoreApplication::quit(): it first asks every window to close,
    // and one that hides itself instead (about, status, this one) cancels it.
    engine_->cancelAttempt();
    if (exitHandler_)
        exitHandler_();
    else
        QCoreApplication::exit(0);
}

void LoginWindowController::ForgetPasswordClick() {
    if (engine_->ForgetPasswordClick() != kEngineStarted) return;
    forgotRunning_ = true;
    updateButtons();
}

void LoginWindowController::SettingsBtnClick() {
    const bool open = btnSettings_->isChecked();
    if (open) settingsArea_->segmentClick(settingsArea_->selectedSegment());
    animateSettingsArea(open);
}

bool LoginWindowController::settingsAreaMoving() const { return !settingsAnimation_.isNull(); }

void LoginWindowController::openTrustAnchorSetting() {
    if (!isVisible()) showWithFixedFrame();
    settingsArea_->showTrustAnchor();
    if (!btnSettings_->isChecked()) btnSettings_->setChecked(true);  // opens the area
    raise();
    activateWindow();
}

void LoginWindowController::keepOnScreen() {
    // Grown downwards by the settings area: move up as far as needed so the
    // whole frame, and its lowest buttons, stay reachable.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen || !isVisible()) return;
    const QRect area = screen->availableGeometry();
    QRect frame = frameGeometry();
    if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
    if (frame.top() < area.top()) frame.moveTop(area.top());
    if (frame.topLeft() != frameGeometry().topLeft()) move(frame.topLeft());
}

void LoginWindowController::animateSettingsArea(bool open) {
    // The window keeps its top edge and grows or shrinks by the area's
    // height: its layout fixes the frame to what it holds, and the area's
    // maximum height runs between 0 and its full height.
    if (settingsAnimation_) delete settingsAnimation_.data();
    auto settle = [this, open] {
        settingsArea_->setMaximumHeight(QWIDGETSIZE_MAX);
        settingsArea_->setVisible(open);
        adjustSize();
        keepOnScreen();
        emit settingsAreaSettled();
    };
    if (!isVisible()) {
        settle();
        return;
    }
    const int full = settingsArea_->sizeHint().height();
    const int from = settingsArea_->isVisible() ? settingsArea_->height() : 0;
    settingsArea_->setMaximumHeight(from);
    settingsArea_->show();
    auto* animation = new QPropertyAnimation(settingsArea_, "maximumHeight", this);
    animation->setDuration(180);
    animation->setStartValue(from);
    animation->setEndValue(open ? full : 0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QPropertyAnimation::finished, this, settle);
    settingsAnimation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void LoginWindowController::ConnectionNameBtnClick() {
    config::StoreResult read;
    config::RememberedCredentials remembered = store_.ConnectionNameBtnClick(S(cmbConnectionName_->currentText()), &read);
    txtUserName_->setText(Q(remembered.userName));
    txtPassword_->setText(Q(remembered.password));
    if (!read.ok) showStoreFailure(read);
}

void LoginWindowController::showStoreFailure(const config::StoreResult& result) {
    platform::Log("reading the settings failed: %s", result.detail.c_str());
    platform::CurrentAlerts().information(L(result.messageKey), "");
}

// ---- LoginPrompts ------------------------------------------------------------

LoginForm LoginWindowController::readForm() {
    return LoginForm{S(cmbConnectionName_->currentText()), S(txtUserName_->text()), SecretText(txtPassword_),
                     chkSaveSetting_->isChecked()};
}

void LoginWindowController::fillForm(const std::string& connectionName, const std::string& userName,
                                     const std::string& password) {
    cmbConnectionName_->setEditText(Q(connectionName));
    txtUserName_->setText(Q(userName));
    txtPassword_->setText(Q(password));
}

void LoginWindowController::setBusy(bool busy) {
    const bool started = busy && !busy_;
    busy_ = busy;
    progressIndicator_->setVisible(busy);
    QString profile = cmbConnectionName_->currentText();
    QString gateway;
    if (!busy) {
        cancelPending_ = false;
        lbAttemptInfo_->hide();
    } else if (started) {
        // Where the attempt goes: the gateway of a one-line profile, else
        // the connection's name (its line is chosen on the way).
        const auto table = store_.profileTable();
        auto found = table.find(S(profile));
        if (found != table.end() && config::ProfileAddresses(found->second).size() == 1) {
            if (std::optional<config::GatewayAddress> first = config::FirstAddress(found->second))
                gateway = Q(first->port.empty() ? first->host : first->host + ":" + first->port);
        }
        const std::string where = S(gateway.isEmpty() ? profile : gateway);
        const char* key = where.empty() ? "Tray_State_Connecting" : "LoginWnd_ConnectingTo";
        SetKeyedText(lbAttemptInfo_, key, common::FillPlaceholders(L(key), {where}));
        lbAttemptInfo_->show();
    }
    updateButtons();
    if (started || !busy) emit attemptChanged(busy, profile, gateway, txtUserName_->text());
}

void LoginWindowController::showProgress(AttemptStep step) {
    if (!busy_ || cancelPending_) return;
    switch (step) {
        case AttemptStep::WaitingForTunnelService:
            SetKeyedText(lbAttemptInfo_, "LoginWnd_WaitingForService", L("LoginWnd_WaitingForService"));
            break;
    }
    lbAttemptInfo_->show();
}

void LoginWindowController::updateButtons() {
    btnConnect_->setEnabled(!busy_ && !forgotRunning_);
    btnForgetPassword_->setEnabled(!busy_ && !forgotRunning_);
    btnCancel_->setVisible(busy_);
    btnCancel_->setEnabled(busy_ && !cancelPending_);
    // While an attempt runs the form is what it connects with, and the
    // settings (profiles, proxy) are what it reads: neither changes under it.
    for (QWidget* field : std::initializer_list<QWidget*>{cmbConnectionName_, txtUserName_, txtPassword_,
                                                          chkSaveSetting_, settingsArea_})
        field->setEnabled(!busy_);
}

void LoginWindowController::showInformation(const std::string& message, const std::string& informative) {
    platform::CurrentAlerts().information(message, informative);
}

void LoginWindowController::showUntrustedCertificate(const UntrustedCertificateNotice& notice) {
    // The alert only informs; a CA is trusted only once the user picks its
    // file in the settings area.
    platform::AlertRequest alert;
    alert.message = notice.message;
    alert.informative = notice.facts;
    alert.buttons = {L("OK"), L("Untrusted_OpenTrustAnchor")};
    alert.kind = platform::AlertKind::Warning;
    if (platform::CurrentAlerts().run(alert).button == 1) openTrustAnchorSetting();
}

void LoginWindowController::showError(int32_t code, const std::string& text) { ShowErrorAlert(code, text); }

ProxyCredentials LoginWindowController::askProxyCredentials(const ProxyCredentialsRequest& request) {
    return AskProxyCredentialsAlert(request);
}

std::optional<std::string> LoginWindowController::askChallenge(const ChallengeRequest& request) {
    return AskChallengeAlert(request);
}

GraphicCodeAnswer LoginWindowController::askGraphicCode(const GraphicCodeRequest& request) {
    return AskGraphicCodeAlert(request);
}

ForgottenPasswordAnswer LoginWindowController::askForgottenPassword(const ForgottenPasswordRequest& request) {
    return AskForgottenPasswordAlert(request);
}

void LoginWindowController::showLinePicker(const LineChoiceList& lines) {
    closeLinePicker();
    linePicker_ = new SpeedTestWindowController(lines.addresses, lines.times);
    linePicker_->showWindow();
}

void LoginWindowController::closeLinePicker() {
    if (linePicker_) linePicker_->close();
}

QWidget* LoginWindowController::speedTestWindow() const { return linePicker_.data(); }

void LoginWindowController::profileTextChanged(const QString& text) {
    // The list belongs to the profile chosen at Connect; another profile
    // in the form makes it stale.
    if (!linePicker_ || text == linePickerProfile_) return;
    closeLinePicker();
    engine_->abandonLineChoice();
}

void LoginWindowController::openPasswordChange(const PasswordChangeRequest& request) {
    if (passwordChangeOpener_) {
        passwordChangeOpener_(request);
        return;
    }
    platform::Log("password change demanded, but no dialog is available");
    platform::CurrentAlerts().information(L("LoginWnd_PasswordChangeUnavailable"), "");
}

void LoginWindowController::passwordChanged(const std::string& newPassword) {
    WipeField(txtPassword_);
    if (isVisible()) txtPassword_->setText(Q(newPassword));
    if (!chkSaveSetting_->isChecked()) return;
    const std::string name = S(cmbConnectionName_->currentText());
    if (store_.profileTable().count(name) == 0) return;
    const std::string userName = S(txtUserName_->text());
    config::StoreResult stored = store_.rememberCredentials(name, true, userName, newPassword);
    stored.merge(store_.SaveSettingsToUserDefault(name, true, userName, newPassword));
    if (!stored.ok) {
        platform::Log("remembering the new password failed: %s", stored.detail.c_str());
        platform::CurrentAlerts().information(L(stored.messageKey), "");
    }
}

void LoginWindowController::attemptFinished(const AttemptResult& result) {
    forgotRunning_ = false;
    updateButtons();
    if (result.kind == AttemptResult::Kind::Connected) {
        // The tunnel service has the password now: no copy stays in the form
        // for the rest of the session. A remembered one comes back from the
        // credential store when the window is shown again.
        WipeField(txtPassword_);
        passwordWiped_ = true;
        // The status window takes over; closing here is not the user's close.
        closeLinePicker();
        hide();
    }
}

}  // namespace kest::login
