// SPDX-License-Identifier: Apache-2.0
#include "BenchNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kest::bench {

namespace {

constexpr const char* kTunName = "kbline0";

// A fresh network namespace, as a descriptor; -1 on failure.
int NewNetworkNamespace() {
    int fd = -1;
    // unshare moves only the calling thread; a short-lived one keeps ours where it is.
    std::thread([&fd] {
        if (unshare(CLONE_NEWNET) == 0) fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    }).join();
    return fd;
}

int OpenTun(const char* name) {
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool Ip(int ns, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    int rc = -1;
    RunIn(ns, argv, &rc);
    return rc == 0;
}

}  // namespace

std::string RunIn(int nsFd, const std::vector<std::string>& argv, int* exitCode) {
    if (exitCode) *exitCode = -1;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "";
    pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return "";
    }
    if (pid == 0) {
        if (nsFd >= 0 && setns(nsFd, CLONE_NEWNET) != 0) _exit(126);
        dup2(out[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

bool BenchNetwork::PrepareProcess(std::string* error) {
    if (geteuid() != 0) {
        *error = "needs root (network namespaces, TUN devices)";
        return false;
    }
    char hosts[] = "/tmp/kest-bench-hosts-XXXXXX";
    int fd = mkstemp(hosts);
    if (fd < 0) {
        *error = "cannot write a hosts file";
        return false;
    }
    std::string text = std::string("127.0.0.1 localhost\n::1 localhost\n") + kGatewayAddress + " " + kGatewayName + "\n";
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    bool ok = written && unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount(hosts, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    unlink(hosts);   // the bind mount keeps the file alive
    if (!ok) *error = std::string("cannot set up a private /etc/hosts: ") + std::strerror(errno);
    return ok;
}

BenchNetwork::~BenchNetwork() {
    if (line_) line_->stop();
    for (int fd : {clientTun_, gatewayTun_, clientNs_, gatewayNs_})
        if (fd >= 0) close(fd);   // the namespaces and their devices go with the last reference
}

bool BenchNetwork::setUp(std::chrono::milliseconds oneWayDelay, std::string* error) {
    clientNs_ = NewNetworkNamespace();
    gatewayNs_ = NewNetworkNamespace();
    if (clientNs_ < 0 || gatewayNs_ < 0) {
        *error = "cannot create network namespaces";
        return false;
    }
    int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    bool ok = setns(clientNs_, CLONE_NEWNET) == 0 && (clientTun_ = OpenTun(kTunName)) >= 0 &&
              setns(gatewayNs_, CLONE_NEWNET) == 0 && (gatewayTun_ = OpenTun(kTunName)) >= 0;
    setns(home, CLONE_NEWNET);
    close(home);
    if (!ok) {
        *error = "cannot create the TUN devices";
        return false;
    }
    ok = Ip(clientNs_, {"link", "set", "lo", "up"}) && Ip(gatewayNs_, {"link", "set", "lo", "up"}) &&
         Ip(clientNs_, {"addr", "add", kClientAddress, "peer", std::string(kGatewayAddress) + "/32", "dev", kTunName}) &&
         Ip(gatewayNs_, {"addr", "add", kGatewayAddress, "peer", std::string(kClientAddress) + "/32", "dev", kTunName}) &&
         Ip(clientNs_, {"link", "set", kTunName, "up"}) && Ip(gatewayNs_, {"link", "set", kTunName, "up"}) &&
         Ip(clientNs_, {"route", "add", "10.77.0.0/24", "dev", kTunName});
    if (!ok) {
        *error = "cannot configure the namespaces with ip";
        return false;
    }
    in_addr client{}, gateway{};
    inet_pton(AF_INET, kClientAddress, &client);
    inet_pton(AF_INET, kGatewayAddress, &gateway);
    line_ = std::make_unique<DelayLine>(clientTun_, client.s_addr, gatewayTun_, gateway.s_addr, oneWayDelay);
    line_->start();
    return true;
}

bool BenchNetwork::enterClientSide() { return setns(clientNs_, CLONE_NEWNET) == 0; }

bool BenchNetwork::enterGatewaySide() { return setns(gatewayNs_, CLONE_NEWNET) == 0; }

std::string BenchNetwork::runOnClientSide(const std::vector<std::string>& argv, int* exitCode) {
    return RunIn(clientNs_, argv, exitCode);
}

}  // namespace kest::bench
