// SPDX-License-Identifier: Apache-2.0
// Stand-in for the tunnel service svclient. It attaches the exchange record,
// checks the hand-off the application wrote, publishes its command port, and
// on command 100 "builds" a tunnel: the work status goes from 2 to 6, the
// virtual addresses are filled in and the counters keep growing. Command 108
// sets the status back to 0 and ends it.
//
// Fault switches:
//   --publish-delay-ms N   publish the command port N ms late
//   --never-publish        never publish the command port
//   --establish-ms N       time from command 100 to status 6 (default 500)
//   --drop-after-s N       the tunnel ends by itself N s after it came up (status 1)
//   --drop-file PATH       the tunnel ends (status 1) when PATH appears while it is
//                          up; the file is removed, so a test drops one tunnel per file
//   --stall-after-s N      N s after start stop answering and updating ...
//   --stall MODE           ... by freezing ("freeze", default) or by also
//                          holding the exchange lock for good ("lock")
//   --tick-ms N            status update period (default 250)
//   --fresh-port           a command port other than the one the record names
//                          at start, and left in the record at stop (as a
//                          service that publishes a new port at each start)
//
// It never logs the password or the session id.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Datagrams.h"
#include "common/UniqueFd.h"
#include "tandem/tandem.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_stop = 0;
void OnTerminate(int) { g_stop = 1; }

struct Options {
    long publishDelayMs = 0;
    bool neverPublish = false;
    long establishMs = 500;
    long dropAfterS = -1;
    long stallAfterS = -1;
    bool stallHoldsLock = false;
    long tickMs = 250;
    bool freshPort = false;
    std::string dropFile;
};

bool ParseNumber(const char* text, long* value) {
    char* end = nullptr;
    errno = 0;
    long parsed = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < 0) return false;
    *value = parsed;
    return true;
}

bool ParseArgs(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--never-publish") {
            options->neverPublish = true;
            continue;
        }
        if (option == "--fresh-port") {
            options->freshPort = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        bool ok = true;
        if (option == "--publish-delay-ms") ok = ParseNumber(value, &options->publishDelayMs);
        else if (option == "--establish-ms") ok = ParseNumber(value, &options->establishMs);
        else if (option == "--drop-after-s") ok = ParseNumber(value, &options->dropAfterS);
        else if (option == "--stall-after-s") ok = ParseNumber(value, &options->stallAfterS);
        else if (option == "--drop-file") {
            options->dropFile = value;
            ok = !options->dropFile.empty();
        } else if (option == "--tick-ms") ok = ParseNumber(value, &options->tickMs) && options->tickMs > 0;
        else if (option == "--stall") {
            std::string mode = value;
            if (mode == "lock") options->stallHoldsLock = true;
            else if (mode != "freeze") ok = false;
        } else ok = false;
        if (!ok) return false;
    }
    return true;
}

bool Terminated(const char* field, size_t size) { return memchr(field, '\0', size) != nullptr; }

// What the service needs from the hand-off: every text terminated inside its
// field, a gateway and user present, a port in range, a known proxy type.
bool CheckHandOff(const _ZENT_PARAM& zent, const _LOGIN_AUTH_PARAM& login, const _PROXY_INFO& proxy,
                  const char** reason) {
    if (!Terminated(zent.szZentAddr, sizeof zent.szZentAddr) || zent.szZentAddr[0] == '\0') {
        *reason = "no gateway address";
        return false;
    }
    char* end = nullptr;
    long port = Terminated(zent.szZentPort, sizeof zent.szZentPort) ? strtol(zent.szZentPort, &end, 10) : 0;
    if (end == nullptr || *end != '\0' || port <= 0 || port > 65535) {
        *reason = "bad gateway port";
        return false;
    }
    // A certificate login hands over no user name and no password.
    if (login.nLoginKind != 0 || !Terminated(login.szUserName, sizeof login.szUserName) ||
        !Terminated(login.szPassword, sizeof login.szPassword)) {
        *reason = "bad login record";
        return false;
    }
    if (!Terminated(login.szSessionID, sizeof login.szSessionID) || login.szSessionID[0] == '\0') {
        *reason = "no session id";
        return false;
    }
    if (proxy.nProxyType < 0 || proxy.nProxyType > 2 ||
        !Terminated(proxy.Https_Proxy_Name, sizeof proxy.Https_Proxy_Name) ||
        !Terminated(proxy.Socks_Proxy_Name, sizeof proxy.Socks_Proxy_Name)) {
        *reason = "bad proxy settings";
        return false;
    }
    return true;
}

// The status is written under the lock, as the application reads it.
void PublishStatus(const _RUNTIME_SHMMSTATUS& status) {
    if (AcquireMemoryLock() != 0) return;
    SHMEM_SetRunTimeSHMMStatus(&status);
    SHMEM_SetRecvBytes(status.ullRecvBytes);
    SHMEM_SetSendBytes(status.ullSendBytes);
    ReleaseMemoryLock();
}

void PublishTunnel(bool up) {
    _RUNTIME_VPN vpn{};
    if (up) {
        vpn.nTunnelType = 1;
        vpn.dwVirtualIP = inet_addr("10.8.0.2");
        vpn.dwVirtualMask = inet_addr("255.255.255.0");
        memcpy(vpn.szIPv6Addr, "fd00:8::2", sizeof "fd00:8::2");
        memcpy(vpn.szIPv6Prefix, "64", sizeof "64");
        vpn.bIPv6Enable = 1;
    }
    SHMEM_SetRunTimeVPN(&vpn);
}

// A UDP socket on an ephemeral loopback port; invalid when none could be had.
kest::common::UniqueFd BindCommandSocket(uint16_t* port) {
    kest::common::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t localLen = sizeof local;
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &localLen) != 0)
        return kest::common::UniqueFd();
    *port = ntohs(local.sin_port);
    return fd;
}

bool ReadControl(int fd, kest::testbed::Control* control) {
    uint8_t bytes[64];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t size = recvfrom(fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (size < 0) return false;
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
        fprintf(stderr, "svclient: datagram from a foreign address ignored\n");
        return false;
    }
    if (size != static_cast<ssize_t>(kest::testbed::kControlSize)) {
        fprintf(stderr, "svclient: control datagram of %zd bytes ignored\n", size);
        return false;
    }
    memcpy(control, bytes, sizeof *control);
    return true;
}

[[noreturn]] void Stall(bool holdLock) {
    fprintf(stderr, "svclient: stalling%s\n", holdLock ? " with the exchange lock held" : "");
    if (holdLock) AcquireMemoryLock();
    // Still ends when told to, so whoever started it can clean up.
    while (!g_stop) pause();
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArgs(argc, argv, &options)) {
        fprintf(stderr, "svclient: bad arguments\n");
        return 64;
    }
    // Never outlive the launcher that started us.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    if (InitializeShareMemory() != 0 || InitializeMemoryLock() != 0) {
        fprintf(stderr, "svclient: cannot attach the exchange record\n");
        return 1;
    }

    _ZENT_PARAM zent;
    _LOGIN_AUTH_PARAM login;
    _PROXY_INFO proxy;
    SHMEM_GetZEntParam(&zent);
    SHMEM_GetLoginAuthParam(&login);
    SHMEM_GetProxyParam(&proxy);
    const char* reason = nullptr;
    if (!CheckHandOff(zent, login, proxy, &reason)) {
        fprintf(stderr, "svclient: hand-off rejected: %s\n", reason);
        return 2;
    }
    fprintf(stderr, "svclient: session for user %s at gateway %s:%s (server version %d, proxy type %d)\n",
            login.szUserName, zent.szZentAddr, zent.szZentPort, zent.nServerVersion, proxy.nProxyType);
    const int32_t expectedProtocol = zent.nServerVersion == 2 ? 4 : 3;
    memset(&login, 0, sizeof login);

    _FD_INFORMATION left{};
    SHMEM_GetFdInformation(&left);
    _RUNTIME_SHMMSTATUS status{};
    status.nWorkStatus = 2;
    PublishStatus(status);
    PublishTunnel(false);
    SHMEM_InitFdInformation();

    uint16_t port = 0;
    kest::common::UniqueFd socketOwner = BindCommandSocket(&port);
    if (socketOwner && options.freshPort && port == left.usCommandUdpPort) {
        // Taken while the first socket still holds the port left in the record.
        kest::common::UniqueFd other = BindCommandSocket(&port);
        socketOwner = std::move(other);
    }
    if (!socketOwner) {
        fprintf(stderr, "svclient: no command socket: %s\n", strerror(errno));
        return 1;
    }
    const int fd = socketOwner.get();

    const Clock::time_point started = Clock::now();
    const Clock::time_point publishAt = started + std::chrono::milliseconds(options.publishDelayMs);
    bool published = false;
    bool establishing = false;
    bool up = false;
    bool dropped = false;
    Clock::time_point establishAt{};
    Clock::time_point upSince{};

    while (!g_stop) {
        const Clock::time_point now = Clock::now();
        if (options.stallAfterS >= 0 && now >= started + std::chrono::seconds(options.stallAfterS))
            Stall(options.stallHoldsLock);
        if (!published && !options.neverPublish && now >= publishAt) {
            SHMEM_SetCommandUdpFd(fd, port);
            published = true;
            fprintf(stderr, "svclient: command port %u published\n", port);
        }
        if (establishing && now >= establishAt) {
            establishing = false;
            up = true;
            upSince = now;
            status.nWorkStatus = 6;
            PublishTunnel(true);
            fprintf(stderr, "svclient: tunnel established\n");
        }
        const bool dropAsked = up && !options.dropFile.empty() && unlink(options.dropFile.c_str()) == 0;
        if (dropAsked || (up && options.dropAfterS >= 0 && now >= upSince + std::chrono::seconds(options.dropAfterS))) {
            up = false;
            dropped = true;
            status.nWorkStatus = 1;
            PublishTunnel(false);
            fprintf(stderr, "svclient: tunnel dropped\n");
        }
        if (up) {
            status.ullConnectSeconds =
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - upSince).count());
            status.ullRecvBytes += 1500 + static_cast<uint64_t>(rand() % 4096);
            status.ullSendBytes += 400 + static_cast<uint64_t>(rand() % 1024);
        }
        PublishStatus(status);

        pollfd waitFor{fd, POLLIN, 0};
        if (poll(&waitFor, 1, static_cast<int>(options.tickMs)) <= 0) continue;
        kest::testbed::Control control;
        if (!ReadControl(fd, &control)) continue;
        if (control.protocol != expectedProtocol) {
            fprintf(stderr, "svclient: command %d with protocol %d ignored (expected %d)\n", control.command,
                    control.protocol, expectedProtocol);
            continue;
        }
        fprintf(stderr, "svclient: command %d\n", control.command);
        if (control.command == kest::testbed::kCmdStartTunnel) {
            if (!up && !establishing && !dropped) {
                establishing = true;
                establishAt = Clock::now() + std::chrono::milliseconds(options.establishMs);
            }
        } else if (control.command == kest::testbed::kCmdStop) {
            break;
        }
    }

    // Stopped: no session, no tunnel, and (unless told to leave it) no
    // command port for the next start to find.
    status = _RUNTIME_SHMMSTATUS{};
    PublishStatus(status);
    PublishTunnel(false);
    if (!options.freshPort) SHMEM_InitFdInformation();
    fprintf(stderr, "svclient: stopped\n");
    return 0;
}
