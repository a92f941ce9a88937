#include <cstring>

#include "login/status/StatusFormat.h"
#include "tandem/tandem.h"

namespace kest::login {

void ReadStatusSnapshot(StatusSnapshot* snapshot) {
    if (snapshot == nullptr) return;
    _RUNTIME_SHMMSTATUS status;
    _RUNTIME_VPN vpn;
    std::memset(&status, 0, sizeof status);
    std::memset(&vpn, 0, sizeof vpn);
    SHMEM_GetRunTimeSHMMStatus(&status);  // on failure the zeros stay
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
}

}  // namespace kest::login
