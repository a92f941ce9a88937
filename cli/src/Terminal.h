// Questions to the user. On a terminal the question is shown and a secret is
// typed without echo; when standard input is not a terminal each question
// takes the next line of it, in the order asked, so scripts can answer.
#pragma once

#include <optional>
#include <string>

namespace kest::cli {

class Terminal {
public:
    static Terminal& shared();

    bool interactive() const;
    // The answer without its line end; nothing at end of input.
    std::optional<std::string> ask(const std::string& question, bool secret);
    // One line of standard input, whatever it is connected to (--password-stdin).
    std::optional<std::string> readStdinLine();

    void out(const std::string& line);   // standard output, one line
    void err(const std::string& line);   // standard error, one line

private:
    Terminal() = default;
    std::string buffer_;
    bool eof_ = false;
};

// Puts the terminal's echo back if a secret question was interrupted.
void RestoreTerminalEcho();

}  // namespace kest::cli
