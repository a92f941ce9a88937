// SPDX-License-Identifier: Apache-2.0
// Questions to the user. On a terminal the question is shown and a secret is
// typed without echo; when standard input is not a terminal each question
// takes the next line of it, in the order asked, so scripts can answer.
#pragma once

#include <optional>
#include <string>

namespace kest::cli {

class Terminal {
public:
    // The program's one reader of standard input.
    static Terminal& shared();
    // A reader of its own, for tests; every reader reads the same descriptor.
    Terminal() = default;

    bool interactive() const;
    // The answer without its line end; nothing at end of input.
    std::optional<std::string> ask(const std::string& question, bool secret);
    // One line of standard input, whatever it is connected to (--password-stdin).
    std::optional<std::string> readStdinLine();

    // One line on standard output or standard error; control characters
    // are made harmless (Printable), since many texts come from a gateway,
    // a profile or a file.
    void out(const std::string& line);
    void err(const std::string& line);

private:
    std::string buffer_;
    bool eof_ = false;
};

// Puts the terminal's echo back if a secret question was interrupted.
void RestoreTerminalEcho();

}  // namespace kest::cli
