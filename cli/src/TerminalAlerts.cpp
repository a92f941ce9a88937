// SPDX-License-Identifier: Apache-2.0
#include "TerminalAlerts.h"

#include <strings.h>

#include "CliText.h"
#include "Terminal.h"

namespace kest::cli {

static void Say(const std::string& message, const std::string& informative) {
    if (!message.empty()) Terminal::shared().err(message);
    if (!informative.empty()) Terminal::shared().err(informative);
}

void TerminalAlerts::information(const std::string& message, const std::string& informative) {
    ++shown_;
    Say(message, informative);
}

int ButtonForAnswer(const std::string& answer, const std::vector<std::string>& buttons) {
    // Enter alone takes the last button, the one that changes nothing.
    if (answer.empty()) return buttons.empty() ? -1 : static_cast<int>(buttons.size()) - 1;
    bool digits = answer.find_first_not_of("0123456789") == std::string::npos && answer.size() < 4;
    if (digits) {
        int n = std::stoi(answer);
        return (n >= 1 && static_cast<size_t>(n) <= buttons.size()) ? n - 1 : -1;
    }
    for (size_t i = 0; i < buttons.size(); ++i)
        if (strcasecmp(buttons[i].c_str(), answer.c_str()) == 0) return static_cast<int>(i);
    return -1;
}

kest::platform::AlertResponse TerminalAlerts::run(const kest::platform::AlertRequest& request) {
    ++shown_;
    Say(request.message, request.informative);
    kest::platform::AlertResponse response;
    Terminal& term = Terminal::shared();
    for (const auto& field : request.fields) {
        std::optional<std::string> text = term.ask(field.label.empty() ? ">" : field.label + ":", field.secure);
        response.fieldTexts.push_back(text.value_or(std::string{}));
    }
    if (request.buttons.size() <= 1) return response;

    std::string choices;
    for (size_t i = 0; i < request.buttons.size(); ++i) {
        if (i) choices += "  ";
        choices += "[" + std::to_string(i + 1) + "] " + request.buttons[i];
    }
    for (;;) {
        std::optional<std::string> answer = term.ask(choices, false);
        // End of input picks the last button, the one that changes nothing.
        if (!answer) {
            response.button = static_cast<int>(request.buttons.size()) - 1;
            return response;
        }
        int button = ButtonForAnswer(*answer, request.buttons);
        if (button >= 0) {
            response.button = button;
            return response;
        }
        if (!term.interactive()) {
            response.button = static_cast<int>(request.buttons.size()) - 1;
            return response;
        }
    }
}

}  // namespace kest::cli

namespace kest::cli {

bool IsYes(const std::string& answer, const std::string& localizedYes) {
    const size_t b = answer.find_first_not_of(" \t");
    if (b == std::string::npos) return false;
    const std::string a = answer.substr(b, answer.find_last_not_of(" \t") - b + 1);
    if (strcasecmp(a.c_str(), "y") == 0 || strcasecmp(a.c_str(), "yes") == 0) return true;
    size_t start = 0;
    for (;;) {
        const size_t bar = localizedYes.find('|', start);
        const std::string word = localizedYes.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!word.empty() && strcasecmp(word.c_str(), a.c_str()) == 0) return true;
        if (bar == std::string::npos) return false;
        start = bar + 1;
    }
}

bool Confirm(const std::string& question, const std::string& informative) {
    Terminal& term = Terminal::shared();
    if (!informative.empty()) term.err(informative);
    std::optional<std::string> answer = term.ask(question + " " + T("cli_confirm_choices"), false);
    return answer && IsYes(*answer, T("cli_confirm_yes_words"));
}

}  // namespace kest::cli
