// SPDX-License-Identifier: Apache-2.0
#include "TerminalPrompts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "CliText.h"
#include "Terminal.h"

namespace kest::cli {

using namespace kest::login;

void TerminalPrompts::fillForm(const std::string& connectionName, const std::string& userName,
                               const std::string& password) {
    form_.connectionName = connectionName;
    form_.userName = userName;
    form_.password = password;
}

void TerminalPrompts::showInformation(const std::string& message, const std::string& informative) {
    lastInformation_ = message;
    Terminal::shared().err(message);
    if (!informative.empty()) Terminal::shared().err(informative);
}

void TerminalPrompts::showError(int32_t, const std::string& text) {
    ++errorsShown_;
    Terminal::shared().err(T("vpn_error_title"));
    Terminal::shared().err(text);
}

ProxyCredentials TerminalPrompts::askProxyCredentials(const ProxyCredentialsRequest& request) {
    Terminal& term = Terminal::shared();
    term.err(request.message);
    ProxyCredentials answer;
    answer.userName = term.ask(request.userNameLabel, false).value_or("");
    answer.password = term.ask(request.passwordLabel, true).value_or("");
    return answer;
}

std::optional<std::string> TerminalPrompts::askChallenge(const ChallengeRequest& request) {
    Terminal::shared().err(request.message);
    return Terminal::shared().ask(request.fieldLabel, false).value_or("");
}

std::string WritePrivateImage(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return {};
    const char* dir = getenv("TMPDIR");
    std::string folder = (dir && *dir) ? dir : "/tmp";
    // The name tells the viewer the format.
    const char* suffix = ".img";
    if (bytes.size() >= 8 && memcmp(bytes.data(), "\x89PNG", 4) == 0) suffix = ".png";
    else if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8) suffix = ".jpg";
    else if (bytes.size() >= 4 && memcmp(bytes.data(), "GIF8", 4) == 0) suffix = ".gif";
    else if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') suffix = ".bmp";
    std::string path = folder + "/kestvpn-code-XXXXXX" + suffix;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    // mkstemps creates the file exclusively with mode 0600: a link planted
    // under the name is never followed.
    int fd = mkstemps(name.data(), static_cast<int>(strlen(suffix)));
    if (fd < 0) return {};
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            unlink(name.data());
            return {};
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return name.data();
}

std::optional<std::string> AskCodeWithImage(const std::string& codeLabel, std::vector<uint8_t> image,
                                            const std::function<std::vector<uint8_t>()>& reload) {
    Terminal& term = Terminal::shared();
    std::string shown;
    auto show = [&](const std::vector<uint8_t>& bytes) {
        std::string path = WritePrivateImage(bytes);
        if (path.empty()) return;  // no picture: the earlier one stays
        if (!shown.empty()) unlink(shown.c_str());
        shown = path;
        term.err(Fill(T("cli_code_image"), {shown}));
    };
    show(image);
    term.err(T("cli_code_reload"));
    std::optional<std::string> answer;
    for (;;) {
        answer = term.ask(codeLabel, false);
        if (!answer || *answer != "/reload") break;
        if (reload) show(reload());
    }
    if (!shown.empty()) unlink(shown.c_str());
    return answer;
}

GraphicCodeAnswer TerminalPrompts::askGraphicCode(const GraphicCodeRequest& request) {
    Terminal::shared().err(request.message);
    std::optional<std::string> code = AskCodeWithImage(request.codeLabel, request.image, request.reload);
    GraphicCodeAnswer answer;
    // End of input is the Cancel button.
    answer.confirmed = code.has_value();
    answer.code = code.value_or("");
    return answer;
}

ForgottenPasswordAnswer TerminalPrompts::askForgottenPassword(const ForgottenPasswordRequest& request) {
    Terminal& term = Terminal::shared();
    term.err(request.message);
    ForgottenPasswordAnswer answer;
    answer.userName = term.ask(request.userNameLabel, false).value_or("");
    answer.code = AskCodeWithImage(request.codeLabel, request.image, request.reload).value_or("");
    return answer;
}

void TerminalPrompts::showLinePicker(const LineChoiceList& lines) {
    lines_ = lines;
    linePickPending_ = true;
}

void TerminalPrompts::openPasswordChange(const PasswordChangeRequest& request) { passwordChange_ = request; }

void TerminalPrompts::attemptFinished(const AttemptResult& result) { result_ = result; }

}  // namespace kest::cli
