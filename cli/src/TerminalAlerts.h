// SPDX-License-Identifier: Apache-2.0
// Alerts on the terminal: messages go to standard error, questions are asked
// through the Terminal (secure fields without echo).
#pragma once

#include <string>

#include "platform/Alerts.h"

namespace kest::cli {

class TerminalAlerts : public kest::platform::Alerts {
public:
    void information(const std::string& message, const std::string& informative) override;
    kest::platform::AlertResponse run(const kest::platform::AlertRequest& request) override;

    // How many messages were shown; commands use it to tell whether a
    // message function already explained a failure.
    int shownCount() const { return shown_; }

private:
    int shown_ = 0;
};

// Picks a button from an answer: empty = the last button (Cancel, the safe
// one), a number 1..n, or a button's text (case-insensitive). -1 when it
// names none.
int ButtonForAnswer(const std::string& answer, const std::vector<std::string>& buttons);

// A yes/no question as every Linux tool asks it: "QUESTION [y/N]" (the
// letters of the user's language where it has its own). "y" and "yes" in any
// letter case, or a yes word of the language, confirm; anything else, Enter
// and end of input cancel. The informative text, when given, comes first.
bool Confirm(const std::string& question, const std::string& informative = {});
// localizedYes: the language's yes words, separated by "|".
bool IsYes(const std::string& answer, const std::string& localizedYes);

}  // namespace kest::cli
