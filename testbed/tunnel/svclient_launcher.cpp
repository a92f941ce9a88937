// SPDX-License-Identifier: Apache-2.0
// Stand-in for the tunnel service's launcher: listens on UDP 127.0.0.1:4444
// and, on a start request, starts the program the request names. It only ever
// starts programs of its own configuration (--map), so a datagram can never
// make it run an arbitrary path, and it takes datagrams from 127.0.0.1 only.
//
//   svclient-launcher --map REQUESTED_PATH=EXECUTABLE [--arg ARG]... [--port N]
//
// Every --arg is passed to each started program (the fault switches of the
// svclient stand-in). It prints "listening on 127.0.0.1:PORT" once ready and
// stops its programs when it is told to terminate.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Datagrams.h"
#include "common/UniqueFd.h"

extern char** environ;

namespace {

volatile sig_atomic_t g_stop = 0;

void OnTerminate(int) { g_stop = 1; }

struct Config {
    std::map<std::string, std::string> programs;  // requested path -> executable
    std::vector<std::string> args;
    uint16_t port = 4444;
};

bool ParseArgs(int argc, char** argv, Config* config) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc) return false;
        std::string value = argv[++i];
        if (option == "--map") {
            size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) return false;
            config->programs[value.substr(0, eq)] = value.substr(eq + 1);
        } else if (option == "--arg") {
            config->args.push_back(value);
        } else if (option == "--port") {
            long port = strtol(value.c_str(), nullptr, 10);
            if (port <= 0 || port > 65535) return false;
            config->port = static_cast<uint16_t>(port);
        } else {
            return false;
        }
    }
    return !config->programs.empty();
}

// The requested path, when the datagram is a well-formed start request.
bool ParseStartRequest(const uint8_t* bytes, ssize_t size, std::string* path) {
    if (size != static_cast<ssize_t>(kest::testbed::kStartRequestSize) || bytes[0] != kest::testbed::kStartRequestKind) return false;
    const char* text = reinterpret_cast<const char*>(bytes + kest::testbed::kStartRequestPathOffset);
    const void* end = memchr(text, '\0', kest::testbed::kStartRequestPathSize);
    if (end == nullptr) return false;
    path->assign(text, static_cast<const char*>(end) - text);
    return true;
}

pid_t Start(const std::string& executable, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int err = posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ);
    if (err != 0) {
        fprintf(stderr, "svclient-launcher: cannot start %s: %s\n", executable.c_str(), strerror(err));
        return -1;
    }
    return pid;
}

void ReapChildren(std::vector<pid_t>* children) {
    for (size_t i = 0; i < children->size();) {
        if (waitpid((*children)[i], nullptr, WNOHANG) != 0)
            children->erase(children->begin() + static_cast<long>(i));
        else
            ++i;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Config config;
    if (!ParseArgs(argc, argv, &config)) {
        fprintf(stderr, "usage: svclient-launcher --map REQUESTED_PATH=EXECUTABLE [--arg ARG]... [--port N]\n");
        return 64;
    }
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const kest::common::UniqueFd socketOwner(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socketOwner.get();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(config.port);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        fprintf(stderr, "svclient-launcher: cannot listen on 127.0.0.1:%u: %s\n", config.port, strerror(errno));
        return 1;
    }
    printf("listening on 127.0.0.1:%u\n", config.port);
    fflush(stdout);

    std::vector<pid_t> children;
    while (!g_stop) {
        pollfd waitFor{fd, POLLIN, 0};
        int ready = poll(&waitFor, 1, 200);
        ReapChildren(&children);
        if (ready <= 0) continue;

        uint8_t bytes[512];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t size = recvfrom(fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (size < 0) continue;
        if (from.sin_family != AF_INET || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
            fprintf(stderr, "svclient-launcher: datagram from a foreign address ignored\n");
            continue;
        }
        std::string path;
        if (!ParseStartRequest(bytes, size, &path)) {
            fprintf(stderr, "svclient-launcher: malformed start request (%zd bytes) ignored\n", size);
            continue;
        }
        auto program = config.programs.find(path);
        if (program == config.programs.end()) {
            fprintf(stderr, "svclient-launcher: no program configured for the requested path, ignored\n");
            continue;
        }
        pid_t pid = Start(program->second, config.args);
        if (pid > 0) {
            children.push_back(pid);
            fprintf(stderr, "svclient-launcher: started %s (pid %d)\n", program->second.c_str(), pid);
        }
    }

    // Stop what we started; a program that ignores the request is killed.
    for (pid_t pid : children) kill(pid, SIGTERM);
    for (int waited = 0; !children.empty() && waited < 40; ++waited) {
        usleep(50 * 1000);
        ReapChildren(&children);
    }
    for (pid_t pid : children) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return 0;
}
