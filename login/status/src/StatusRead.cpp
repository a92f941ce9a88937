// SPDX-License-Identifier: Apache-2.0
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>

#include "login/status/StatusFormat.h"
#include "service/control/LoopbackListener.h"
#include "tandem/tandem.h"

namespace kest::login {

void ReadStatusSnapshot(StatusSnapshot* snapshot, const LockWait& wait) {
    if (snapshot == nullptr) return;
    _RUNTIME_SHMMSTATUS status;
    _RUNTIME_VPN vpn;
    std::memset(&status, 0, sizeof status);
    std::memset(&vpn, 0, sizeof vpn);
    const bool attached = g_pNetAccessShareMemory != nullptr;
    const bool locked = attached && AcquireRecordLockWithin(wait);
    if (locked) {
        SHMEM_GetRunTimeSHMMStatus(&status);  // on failure the zeros stay
        ReleaseMemoryLock();
    }
    SHMEM_GetRunTimeVPN(&vpn);

    *snapshot = StatusSnapshot{};
    snapshot->nWorkStatus = status.nWorkStatus;
    snapshot->ullConnectSeconds = status.ullConnectSeconds;
    snapshot->ullRecvBytes = status.ullRecvBytes;
    snapshot->ullSendBytes = status.ullSendBytes;
    snapshot->nTunnelType = vpn.nTunnelType;
    std::memcpy(snapshot->virtualIP, &vpn.dwVirtualIP, 4);
    std::memcpy(snapshot->virtualMask, &vpn.dwVirtualMask, 4);
    snapshot->bIPv6Enable = vpn.bIPv6Enable != 0;
    snapshot->szIPv6Addr.assign(vpn.szIPv6Addr, strnlen(vpn.szIPv6Addr, sizeof vpn.szIPv6Addr));
    snapshot->szIPv6Prefix.assign(vpn.szIPv6Prefix, strnlen(vpn.szIPv6Prefix, sizeof vpn.szIPv6Prefix));
    snapshot->bServiceNotResponding = attached && !locked;
    if (locked && IsConnectedStatus(status.nWorkStatus)) {
        // A service that dies cannot take its status back: what tells is its
        // command port, which nobody takes any more.
        _FD_INFORMATION fds;
        std::memset(&fds, 0, sizeof fds);
        SHMEM_GetFdInformation(&fds);
        snapshot->bServiceGone =
            fds.usCommandUdpPort != 0 && !kest::service::LoopbackUdpPortListening(fds.usCommandUdpPort);
    }
}

bool AcquireRecordLockWithin(const LockWait& wait) {
    if (g_fdlock < 0 && InitializeMemoryLock() != 0) return false;
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    const auto deadline = std::chrono::steady_clock::now() + wait.limit;
    // A try every 10 ms rather than a blocking wait, which neither a bound
    // nor the user's stop could end.
    for (;;) {
        if (fcntl(g_fdlock, F_SETLK, &request) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (wait.stopRequested && wait.stopRequested()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace kest::login
