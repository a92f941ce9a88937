// SPDX-License-Identifier: Apache-2.0
// Everything the login workflow asks of, or tells, the user goes through this
// one interface. The login window implements it with alerts and its own
// controls, the command-line client with the terminal, tests with a script.
//
// Every call comes on the main thread. Texts arrive already localized (looked
// up by key); an implementation shows them as they are. Calls that ask for an
// answer are modal: they return when the user has answered. The line picker is
// the one exception: it only shows the list, and the choice comes back later
// through LoginEngine::continueWithChosenLine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/WipeSecret.h"
#include "gateway/ConnectFailure.h"

namespace kest::login {

// Every field has a default, so designated initializers may leave fields out.

// The login area of the window as it is at the moment of the call.
struct LoginForm {
    std::string connectionName = {};  // the profile-name combo box's text
    std::string userName = {};
    std::string password = {};
    bool saveSettings = false;  // the remember checkbox ("Save_settings")
    // Every copy of the form overwrites its password when it goes, so none
    // lingers in freed memory (or in a core file).
    ~LoginForm() { kest::common::WipeSecret(password); }
};

// Proxy user name and password, asked at each Connect when the proxy settings
// say the proxy's credentials are unknown. OK and Cancel; Cancel (or closing
// the prompt) cancels the attempt.
struct ProxyCredentialsRequest {
    std::string message = {};        // "ProxyServerInformation_Title"
    std::string okButton = {};       // "OK"
    std::string userNameLabel = {};  // "ProxyServer_LbName", plain field
    std::string passwordLabel = {};  // "ProxyServer_LbPsd", secure field
    std::string cancelButton = {};   // "Cancel"
};
struct ProxyCredentials {
    std::string userName;  // empty fields give empty strings
    std::string password;
    bool cancelled = false;
};

// A challenge answer: RADIUS or SMS code (249) or a dynamic code (251). OK
// and Cancel: an empty answer ends the attempt with its message, Cancel (or
// closing the prompt) cancels the attempt.
struct ChallengeRequest {
    int32_t code = 0;
    std::string message = {};
    std::string fieldLabel = {};
    std::string okButton = {};      // "OK"
    std::string cancelButton = {};  // "Cancel"
};

// The graphic verification code prompt: OK and Cancel. The image may be empty
// (the gateway sent none); reload() fetches a new one from the gateway and
// answers its bytes, or empty bytes when there is none, in which case the
// shown image stays as it is. The typed code is kept across reloads.
struct GraphicCodeRequest {
    std::string message = {};       // "LoginWnd_Detail"
    std::string codeLabel = {};     // "LoginWnd_lbMarkMode"
    std::string okButton = {};      // "OK"
    std::string cancelButton = {};  // "Cancel"
    std::vector<uint8_t> image = {};
    std::function<std::vector<uint8_t>()> reload = {};
};
struct GraphicCodeAnswer {
    bool confirmed = false;  // false: Cancel
    std::string code;
};

// The forgotten-password prompt: user name and graphic code, OK and Cancel.
// Cancel (or closing the prompt) ends the request without a message.
struct ForgottenPasswordRequest {
    std::string message = {};        // "ForgetPasswordDetail"
    std::string userNameLabel = {};  // "LoginWnd_LbUserName"
    std::string codeLabel = {};      // "LoginWnd_lbMarkMode"
    std::string okButton = {};       // "OK"
    std::vector<uint8_t> image = {};
    std::function<std::vector<uint8_t>()> reload = {};
    std::string cancelButton = {};  // "Cancel"
};
struct ForgottenPasswordAnswer {
    std::string userName;
    std::string code;
    bool cancelled = false;
};

// The measured lines of a dual-line profile for the user to pick from: one
// "ip:port" per line and its connect time in ticks of 1/60 second as decimal
// text, or the text of "Unknow" for a line that did not answer.
struct LineChoiceList {
    std::vector<std::string> addresses;
    std::vector<std::string> times;
};

// The gateway demands a new password before the login: open the password
// change dialog in its password-only form with these values.
struct PasswordChangeRequest {
    std::string zentaddr = {};
    uint16_t zentport = 0;
    std::string username = {};
    bool hide = true;
    // Why the gateway demands it: its code (40022..40024), told to the user.
    int32_t reason = 0;
};

// How a login attempt ended, told once per attempt that got past the checks
// (an attempt that waits for the user's line choice ends only after the pick),
// and once at the end of each forgotten-password request.
struct AttemptResult {
    enum class Kind {
        Connected,       // handed to the tunnel service; statusMessage is the
                         // "show_status_window" object, the login window closes
        Failed,          // an error or information message was shown
        Cancelled,       // the user cancelled the attempt or one of its prompts
        PasswordChange,  // the password change dialog was opened
        PasswordSent,    // the gateway sent a forgotten password (message shown)
    };
    Kind kind = Kind::Failed;
    int32_t code = 0;  // the login's result code where one exists
    std::string statusMessage;
    // Why the gateway could not be reached, when that ended the attempt.
    kest::gateway::ConnectFailure connectFailure = kest::gateway::ConnectFailure::None;
};

// The gateway's certificate did not verify: the message, and what the user
// compares with the administrator's word before choosing a CA file in the
// settings. Only a notice: nothing is ever trusted from it.
struct UntrustedCertificateNotice {
    std::string message = {};            // "connect_error_untrusted"
    std::string facts = {};              // "Untrusted_CertificateFacts", filled in
    std::string issuer = {};             // of the gateway's certificate
    std::string sha256Fingerprint = {};  // of the gateway's certificate
};

// What a running attempt is doing, for a window to say so.
enum class AttemptStep {
    WaitingForTunnelService,  // logged in; the tunnel service is being started
};

class LoginPrompts {
public:
    virtual ~LoginPrompts() = default;

    // Reads the login area as it is now.
    virtual LoginForm readForm() = 0;
    // Sets the login area (the automatic connection fills it before it connects).
    virtual void fillForm(const std::string& connectionName, const std::string& userName,
                          const std::string& password) = 0;

    // Busy on: progress indicator running, Connect disabled. Busy off: the reverse.
    virtual void setBusy(bool busy) = 0;
    // The attempt has reached a step worth telling (while busy).
    virtual void showProgress(AttemptStep) {}

    // An information alert with one "OK" button; informative may be empty.
    virtual void showInformation(const std::string& message, const std::string& informative) = 0;
    // The untrusted-certificate message with the certificate's facts; a window
    // also offers to open its trust-anchor setting.
    virtual void showUntrustedCertificate(const UntrustedCertificateNotice& notice) {
        showInformation(notice.message, notice.facts);
    }
    // The error alert for a result code; text is the code's message.
    virtual void showError(int32_t code, const std::string& text) = 0;

    virtual ProxyCredentials askProxyCredentials(const ProxyCredentialsRequest& request) = 0;
    // The typed answer; nullopt when the user cancelled the prompt.
    virtual std::optional<std::string> askChallenge(const ChallengeRequest& request) = 0;
    virtual GraphicCodeAnswer askGraphicCode(const GraphicCodeRequest& request) = 0;
    virtual ForgottenPasswordAnswer askForgottenPassword(const ForgottenPasswordRequest& request) = 0;

    // Shows the speed-test list (not modal).
    virtual void showLinePicker(const LineChoiceList& lines) = 0;
    // Opens the password change dialog (not modal).
    virtual void openPasswordChange(const PasswordChangeRequest& request) = 0;

    virtual void attemptFinished(const AttemptResult& result) = 0;

    // The account already has a session: may the login take it over? The
    // windows and the terminal take it over without asking; a silent
    // reconnect leaves that conflict to the user.
    virtual bool mayTakeOverSession() { return true; }
};

}  // namespace kest::login
