// SPDX-License-Identifier: Apache-2.0
// The last lines our programs wrote to the system log: the journal when the
// user may read it, else the classic syslog files.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>

#include "diagnostics/DiagnosticsReport.h"

extern char** environ;

namespace kest::diagnostics {

namespace {

// The syslog identifiers of our programs (their executables' names).
const char* const kOurPrograms[] = {"KestVPN", "kestvpn", "KestHelper"};

constexpr size_t kMaxOutput = 4u << 20;

// Runs argv (looked up in PATH, no shell) with its output collected, at most
// kMaxOutput bytes and the given time; the exit status, or -1 when it could
// not run or took too long (it is then ended).
int RunCapture(const std::vector<std::string>& args, std::chrono::milliseconds limit, std::string* out) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timedOut = false;
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        const ssize_t got = read(pipeFds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (out->size() < kMaxOutput) out->append(buf, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool FromJournal(bool userJournal, size_t maxLines, LogTail* tail) {
    std::vector<std::string> args = {"journalctl"};
    if (userJournal) args.push_back("--user");
    for (const char* a : {"--no-pager", "--quiet", "--output=short-iso"}) args.push_back(a);
    args.push_back("--lines=" + std::to_string(maxLines));
    for (const char* program : kOurPrograms) args.push_back(std::string("--identifier=") + program);
    std::string out;
    if (RunCapture(args, std::chrono::seconds(10), &out) != 0) return false;
    std::vector<std::string> lines = Lines(out);
    if (lines.empty()) return false;
    tail->source = userJournal ? "journalctl --user" : "journalctl";
    tail->lines = std::move(lines);
    return true;
}

// A classic syslog line: "<date> <host> <program>[pid]: text".
bool IsOurLine(const std::string& line) {
    for (const char* program : kOurPrograms) {
        const std::string tagged = std::string(" ") + program;
        for (size_t at = line.find(tagged); at != std::string::npos; at = line.find(tagged, at + 1)) {
            const char next = at + tagged.size() < line.size() ? line[at + tagged.size()] : '\0';
            if (next == '[' || next == ':') return true;
        }
    }
    return false;
}

bool FromSyslogFile(const char* path, size_t maxLines, LogTail* tail) {
    std::ifstream in(path);
    if (!in) return false;
    std::deque<std::string> kept;
    std::string line;
    while (std::getline(in, line)) {
        if (!IsOurLine(line)) continue;
        kept.push_back(line);
        if (kept.size() > maxLines) kept.pop_front();
    }
    tail->source = path;
    tail->lines.assign(kept.begin(), kept.end());
    return true;
}

}  // namespace

LogTail ReadSystemLog(size_t maxLines) {
    LogTail tail;
    if (maxLines == 0) return tail;
    if (FromJournal(true, maxLines, &tail) || FromJournal(false, maxLines, &tail)) return tail;
    for (const char* path : {"/var/log/syslog", "/var/log/user.log", "/var/log/messages"}) {
        if (FromSyslogFile(path, maxLines, &tail)) return tail;
    }
    return LogTail{};
}

}  // namespace kest::diagnostics
