// SPDX-License-Identifier: Apache-2.0
// Runs the built programs as separate processes with time limits, so a hung
// program fails its test instead of the whole run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct Result {
    int status = -1;        // exit status; 128+signal when killed
    bool timedOut = false;
    std::string out;
    std::string err;
};

// A started program: stdin from a file, stdout and stderr into files.
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool start(const std::vector<std::string>& argv, const std::string& input, const std::string& workDir,
               const std::map<std::string, std::string>& env = {});
    void signal(int sig);
    // Waits for the end; kills it after the limit.
    Result wait(std::chrono::milliseconds limit);
    std::string outSoFar() const;
    std::string errSoFar() const;
    bool running();
    void kill();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
};

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& content);
size_t CountOf(const std::string& text, const std::string& what);
// Waits until cond holds, checking every 50 ms; answers its last value.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit);

}  // namespace testsupport
