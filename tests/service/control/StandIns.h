// SPDX-License-Identifier: Apache-2.0
// Runs the tunnel service's launcher stand-in for one test: it listens on
// 127.0.0.1:4444 and starts the svclient stand-in (with the given fault
// switches) for the program path the start request names in this process.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "service/control/SvclientControl.h"

extern char** environ;

namespace control_test {

class LauncherStandIn {
public:
    // mappedProgram: what the launcher runs for the fixed path; args go to it.
    explicit LauncherStandIn(const std::vector<std::string>& args, std::string mappedProgram = KEST_SVCLIENT) {
        std::vector<std::string> argv = {KEST_SVCLIENT_LAUNCHER, "--map",
                                          SvclientProgramPath() + "=" + mappedProgram};
        for (const std::string& arg : args) {
            argv.push_back("--arg");
            argv.push_back(arg);
        }
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);

        int out[2];
        if (pipe(out) != 0) return;
        // The diagnostics of the launcher and the service it starts go to a
        // file of their own, so tests can read what they logged.
        char logPath[] = "/tmp/kest-standin-log.XXXXXX";
        int log = mkstemp(logPath);
        if (log >= 0) logPath_ = logPath;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (log >= 0) posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (log >= 0) close(log);
        close(out[1]);
        stdout_ = out[0];
    }

    ~LauncherStandIn() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) close(stdout_);
        if (!logPath_.empty()) {
            // Shown with the test's output, then removed.
            std::string text = Log();
            if (!text.empty()) fprintf(stderr, "%s", text.c_str());
            unlink(logPath_.c_str());
        }
    }

    // Everything the launcher and its service wrote to standard error so far.
    std::string Log() const {
        std::ifstream in(logPath_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // True once the launcher reported that it listens; the limit only ends a
    // hung start, however busy the machine.
    bool WaitUntilListening(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        if (pid_ <= 0) return false;
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waitFor{stdout_, POLLIN, 0};
            if (poll(&waitFor, 1, 50) <= 0) continue;
            char c;
            if (read(stdout_, &c, 1) != 1) return false;
            if (c == '\n') return line.rfind("listening on 127.0.0.1:", 0) == 0;
            line += c;
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string logPath_;
};

// Polls cond every 20 ms until it holds or the limit passes (by default one
// that only a hang reaches, however busy the machine).
inline bool Eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

}  // namespace control_test
