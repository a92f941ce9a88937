// SPDX-License-Identifier: Apache-2.0
// What the end-to-end tests look at besides the processes: the memory of a
// running program, the bundle's texts and a program on a terminal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace e2e {

// How often text occurs in the readable private memory of a running process
// (read through /proc as root); System V shared memory is left out.
size_t CountInMemory(pid_t pid, const std::string& text);

// The same text as UTF-16 (little endian), as Qt holds it.
std::string Utf16(const std::string& ascii);

// The text of a key in a language ("en", "zh-Hans"), from the bundle's
// tables (Cli.strings first); the key itself when neither has it.
std::string Text(const std::string& key, const std::string& language = "en");

}  // namespace e2e

namespace e2e {

// Runs a program on a pseudo-terminal, typing each answer once the text
// before it has appeared; answers everything the terminal showed. The program
// gets KEST_LOG_STDERR only when env names it, as on a user's own terminal.
struct TerminalStep {
    std::string waitFor;
    std::string type;
};
testsupport::Result RunOnTerminal(const std::vector<std::string>& argv, const std::vector<TerminalStep>& steps,
                                  std::chrono::milliseconds limit, const std::map<std::string, std::string>& env = {});

}  // namespace e2e
