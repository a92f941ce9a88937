// SPDX-License-Identifier: Apache-2.0
// A program started by the demo, with its standard output on a pipe and its
// standard error in a file; stopped (SIGTERM, then SIGKILL) when it goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kest::cli {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False with the reason when the program could not be started.
    bool start(const std::vector<std::string>& argv, const std::string& stderrFile, std::string* error);
    // The next line of its standard output, waiting at most timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    bool running();
    void stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace kest::cli
