// SPDX-License-Identifier: Apache-2.0
// The login window: profile, user name, password, the remember checkbox, the
// forgotten-password, Connect, Cancel and Exit buttons, the busy indicator and
// the settings area. It is the Qt face of the login engine: the engine runs
// the workflow, this window answers its questions (LoginPrompts) with alerts
// on platform::CurrentAlerts() and its own controls.
//
// The window loads (labels, store, remembered values, first-start check,
// lists, automatic connection, observers, in that order) on its first
// showWithFixedFrame(); it lives for the whole run and is hidden, not
// destroyed, when closed. Gateway exchanges run off the main thread, so the
// window keeps drawing during an attempt; Cancel stops the attempt at its next
// step boundary.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "login/LoginEngine.h"
#include "login/LoginPrompts.h"
#include "platform/NotificationCenter.h"
#include "platform/PlistValue.h"

class KestVPNLib;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
namespace kest::config {
class SettingsArea;
class SettingsStore;
struct StoreResult;
}  // namespace kest::config

namespace kest::login {

class SpeedTestWindowController;

class LoginWindowController : public QWidget, public LoginPrompts {
    Q_OBJECT
public:
    // The engine reaches the gateway through gateway; the form taking the
    // facade adapts it itself (and points the control datagrams at it).
    LoginWindowController(kest::gateway::Client& gateway, config::SettingsStore& store, QWidget* parent = nullptr);
    LoginWindowController(KestVPNLib& lib, config::SettingsStore& store, QWidget* parent = nullptr);
    ~LoginWindowController() override;

    // Loads the window the first time; then centres it, fixes its size (no
    // maximize), shows, raises and activates it.
    void showWithFixedFrame();
    bool attemptRunning() const;
    // Opens the password change dialog in its password-only form when the
    // gateway demands a new password (set by the application, which owns
    // that dialog).
    using PasswordChangeOpener = std::function<void(const PasswordChangeRequest&)>;
    void setPasswordChangeOpener(PasswordChangeOpener opener) { passwordChangeOpener_ = std::move(opener); }
    // Exit ends the application through the shell's one quit path (set by
    // the application); without one it leaves the event loop.
    void setExitHandler(std::function<void()> handler) { exitHandler_ = std::move(handler); }
    // The account's password was changed: the old one leaves the form and,
    // with Remember on, the store keeps the new one for the chosen profile.
    // The field shows the new one only while the window is up (during a
    // session no password stays in the form).
    void passwordChanged(const std::string& newPassword);
    // The open line list, if any.
    QWidget* speedTestWindow() const;
    // Cancel: the attempt stops at its next step boundary and says so.
    void cancelAttempt();

    // LoginPrompts
    LoginForm readForm() override;
    void fillForm(const std::string& connectionName, const std::string& userName,
                  const std::string& password) override;
    void setBusy(bool busy) override;
    void showProgress(AttemptStep step) override;
    void showInformation(const std::string& message, const std::string& informative) override;
    void showUntrustedCertificate(const UntrustedCertificateNotice& notice) override;
    void showError(int32_t code, const std::string& text) override;
    ProxyCredentials askProxyCredentials(const ProxyCredentialsRequest& request) override;
    std::optional<std::string> askChallenge(const ChallengeRequest& request) override;
    GraphicCodeAnswer askGraphicCode(const GraphicCodeRequest& request) override;
    ForgottenPasswordAnswer askForgottenPassword(const ForgottenPasswordRequest& request) override;
    void showLinePicker(const LineChoiceList& lines) override;
    void openPasswordChange(const PasswordChangeRequest& request) override;
    void attemptFinished(const AttemptResult& result) override;

    // The settings area (profile, settings, proxy and start-up panels).
    config::SettingsArea* settingsArea() const { return settingsArea_; }
    // True while the settings area grows or shrinks.
    bool settingsAreaMoving() const;
    // Opens the settings area at its trust-anchor control.
    void openTrustAnchorSetting();

signals:
    // A login attempt started (busy) or ended; the profile it connects with,
    // its gateway ("host:port", empty when the profile has several lines)
    // and the user name.
    void attemptChanged(bool busy, const QString& profile, const QString& gateway, const QString& user);
    // The user closed (hid) the window; the shell decides what follows.
    void closedByUser();
    // The settings area has finished opening or closing; the frame is fixed again.
    void settingsAreaSettled();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Actions.
    void ConnectClicked();
    void CancelClicked();
    void ExitClicked();
    void ForgetPasswordClick();
    void SettingsBtnClick();
    void ConnectionNameBtnClick();

    // Window load and its steps.
    void windowDidLoad();
    void buildWindow();
    void redisplayWindowUI();
    void LoadSettingsFromUserDefault();
    void settingsCheck();
    void beforeLoginView();
    void cmbConnectionNameSettings();
    void chooseTheOnlyProfile();
    void cmbAutoConnectionSettings();
    void autoRunningSettings();
    void startObserving();
    void changeValueForConnectName(const std::string& name);

    void fixFrame();
    void keepOnScreen();
    void animateSettingsArea(bool open);
    void showStoreFailure(const config::StoreResult& result);
    void closeLinePicker();
    void profileTextChanged(const QString& text);
    void updateButtons();
    // The sentence for a user without any connection yet.
    void updateFirstStartHint();
    // False (and the user told why, when asked to) while something of another
    // user keeps the shared memory from carrying a session.
    bool sharedMemoryClear(bool tellUser);

    LoginWindowController(config::SettingsStore& store, QWidget* parent);

    config::SettingsStore& store_;
    std::unique_ptr<LoginEngine> engine_;
    bool loaded_ = false;
    bool busy_ = false;
    bool forgotRunning_ = false;
    bool cancelPending_ = false;
    // The password field was emptied after a hand-off.
    bool passwordWiped_ = false;
    // First start without a connection: New gets the focus once shown.
    bool focusNewConnection_ = false;
    // Store failure met while loading: shown once, after the window appears.
    std::string loadFailureKey_;
    std::vector<platform::NotificationCenter::Token> observers_;
    QPointer<SpeedTestWindowController> linePicker_;
    // The profile the open line list belongs to.
    QString linePickerProfile_;
    PasswordChangeOpener passwordChangeOpener_;
    std::function<void()> exitHandler_;

    QLabel* lbConnectionName_ = nullptr;
    QComboBox* cmbConnectionName_ = nullptr;
    QLabel* lbUserName_ = nullptr;
    QLineEdit* txtUserName_ = nullptr;
    QLabel* lbPassword_ = nullptr;
    QLineEdit* txtPassword_ = nullptr;
    QCheckBox* chkSaveSetting_ = nullptr;
    QPushButton* btnForgetPassword_ = nullptr;
    QPushButton* btnConnect_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QPushButton* btnExit_ = nullptr;
    QProgressBar* progressIndicator_ = nullptr;
    QLabel* lbAttemptInfo_ = nullptr;
    QLabel* lbFirstStart_ = nullptr;
    QPushButton* btnSettings_ = nullptr;
    config::SettingsArea* settingsArea_ = nullptr;
    QPointer<QObject> settingsAnimation_;
};

}  // namespace kest::login
