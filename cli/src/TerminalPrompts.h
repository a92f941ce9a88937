// SPDX-License-Identifier: Apache-2.0
// The login workflow's questions and messages on the terminal.
#pragma once

#include <optional>
#include <string>

#include "login/LoginPrompts.h"

namespace kest::cli {

class TerminalPrompts : public kest::login::LoginPrompts {
public:
    explicit TerminalPrompts(kest::login::LoginForm form) : form_(std::move(form)) {}

    kest::login::LoginForm readForm() override { return form_; }
    // Once the attempt has ended the typed password is not needed any more.
    void forgetPassword() { kest::common::WipeSecret(form_.password); }
    void fillForm(const std::string& connectionName, const std::string& userName,
                  const std::string& password) override;
    void setBusy(bool) override {}
    void showInformation(const std::string& message, const std::string& informative) override;
    void showError(int32_t code, const std::string& text) override;
    kest::login::ProxyCredentials askProxyCredentials(const kest::login::ProxyCredentialsRequest& request) override;
    std::optional<std::string> askChallenge(const kest::login::ChallengeRequest& request) override;
    kest::login::GraphicCodeAnswer askGraphicCode(const kest::login::GraphicCodeRequest& request) override;
    kest::login::ForgottenPasswordAnswer askForgottenPassword(
        const kest::login::ForgottenPasswordRequest& request) override;
    void showLinePicker(const kest::login::LineChoiceList& lines) override;
    void openPasswordChange(const kest::login::PasswordChangeRequest& request) override;
    void attemptFinished(const kest::login::AttemptResult& result) override;

    // What the last attempt left for the command to act on.
    const std::optional<kest::login::AttemptResult>& result() const { return result_; }
    void clearResult() { result_.reset(); }
    int errorsShown() const { return errorsShown_; }
    const std::string& lastInformation() const { return lastInformation_; }
    const kest::login::LineChoiceList& lineChoices() const { return lines_; }
    // The speed-test list was shown and waits for the user's pick.
    bool linePickPending() const { return linePickPending_; }
    void clearLinePick() { linePickPending_ = false; }
    const std::optional<kest::login::PasswordChangeRequest>& passwordChange() const { return passwordChange_; }

private:
    kest::login::LoginForm form_;
    kest::login::LineChoiceList lines_;
    std::optional<kest::login::PasswordChangeRequest> passwordChange_;
    std::optional<kest::login::AttemptResult> result_;
    bool linePickPending_ = false;
    int errorsShown_ = 0;
    std::string lastInformation_;
};

// Writes an image to a new file that only this user can read, in $TMPDIR
// (or /tmp); answers its path, empty when it could not be written.
std::string WritePrivateImage(const std::vector<uint8_t>& bytes);

// Asks for a graphic code beside its picture; "/reload" fetches a new picture.
// nothing at end of input.
std::optional<std::string> AskCodeWithImage(const std::string& codeLabel, std::vector<uint8_t> image,
                                            const std::function<std::vector<uint8_t>()>& reload);

}  // namespace kest::cli
