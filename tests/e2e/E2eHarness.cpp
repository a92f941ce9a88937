// SPDX-License-Identifier: Apache-2.0
#include "E2eHarness.h"

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <sstream>

namespace e2e {

using testsupport::CountOf;
using testsupport::ReadFile;
using testsupport::Result;

size_t CountInMemory(pid_t pid, const std::string& text) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::istringstream maps(ReadFile(proc + "/maps"));
    int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return 0;
    size_t count = 0;
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long begin = 0, end = 0;
        char perms[5] = {};
        if (sscanf(line.c_str(), "%llx-%llx %4s", &begin, &end, perms) != 3 || perms[0] != 'r') continue;
        if (line.find("[vvar]") != std::string::npos) continue;
        // The exchange record, which hands the password to the tunnel service.
        if (line.find("/SYSV") != std::string::npos) continue;
        // Larger than any heap of the client: a sanitizer's shadow memory.
        if (end - begin > (1ull << 30)) continue;
        // Read in pieces, each overlapping the last by the text's length, so
        // a copy across a piece boundary is still counted once.
        const size_t piece = 1 << 20;
        const size_t overlap = text.empty() ? 0 : text.size() - 1;
        std::string window;
        for (unsigned long long at = begin; at < end;) {
            const size_t want = static_cast<size_t>(std::min<unsigned long long>(piece, end - at));
            std::string chunk(want, '\0');
            ssize_t got = pread(mem, chunk.data(), chunk.size(), static_cast<off_t>(at));
            if (got <= 0) break;
            chunk.resize(static_cast<size_t>(got));
            window = window.substr(window.size() > overlap ? window.size() - overlap : 0) + chunk;
            count += CountOf(window, text);
            at += static_cast<unsigned long long>(got);
        }
    }
    close(mem);
    return count;
}

std::string Utf16(const std::string& ascii) {
    std::string wide;
    for (char c : ascii) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    return wide;
}

std::string Text(const std::string& key, const std::string& language) {
    std::string cli = KEST_CLI;
    std::string resources = cli.substr(0, cli.rfind("/MacOS/")) + "/Resources/" + language + ".lproj/";
    for (const char* table : {"Cli.strings", "Localizable.strings"}) {
        std::string content = ReadFile(resources + table);
        std::regex line("\"" + key + "\"\\s*=\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\s*;");
        std::smatch m;
        if (std::regex_search(content, m, line)) return m[1];
    }
    return key;
}

}  // namespace e2e

#include <poll.h>
#include <pty.h>

namespace e2e {

Result RunOnTerminal(const std::vector<std::string>& argv, const std::vector<TerminalStep>& steps,
                     std::chrono::milliseconds limit, const std::map<std::string, std::string>& env) {
    Result r;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return r;
    if (pid == 0) {
        setenv("LANG", "C", 1);
        setenv("LC_ALL", "C", 1);
        unsetenv("KEST_LOG_STDERR");
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    size_t step = 0;
    size_t searchFrom = 0;
    for (;;) {
        if (step < steps.size()) {
            size_t at = r.out.find(steps[step].waitFor, searchFrom);
            if (at != std::string::npos) {
                std::string line = steps[step].type + "\r";
                if (write(master, line.data(), line.size()) < 0) break;
                searchFrom = at + steps[step].waitFor.size();
                ++step;
                continue;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 200))) <= 0) continue;
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // the program ended (EIO once the other side is closed)
        r.out.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace e2e
