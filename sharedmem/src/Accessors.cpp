// SPDX-License-Identifier: Apache-2.0
// The SHMEM_ accessors: plain byte copies between the attached record and the
// caller. The ones that take the lock do so around the copy only.
#include <cstring>

#include "tandem/ShareMemoryAccessors.h"

namespace {

_NET_ACCESS_SHARE_MEMORY* Record() { return g_pNetAccessShareMemory; }

// Runs fn on the record without the lock.
template <typename Fn>
int32_t Unlocked(Fn fn) {
    _NET_ACCESS_SHARE_MEMORY* record = Record();
    if (record == nullptr) return TANDEM_ERR_ATTACH;
    fn(*record);
    return TANDEM_OK;
}

// Runs fn on the record under the lock; when the lock fails nothing is touched.
template <typename Fn>
int32_t Locked(Fn fn) {
    _NET_ACCESS_SHARE_MEMORY* record = Record();
    if (record == nullptr) return TANDEM_ERR_ATTACH;
    int32_t ret = AcquireMemoryLock();
    if (ret != TANDEM_OK) return ret;
    fn(*record);
    ReleaseMemoryLock();
    return TANDEM_OK;
}

template <typename T>
void CopyIn(T& field, const T* source) {
    memcpy(&field, source, sizeof(T));
}

template <typename T>
void CopyOut(T* destination, const T& field) {
    memcpy(destination, &field, sizeof(T));
}

}  // namespace

#define TANDEM_REQUIRE(pointer) \
    do {                        \
        if ((pointer) == nullptr) return TANDEM_BAD_ARGUMENT; \
    } while (0)

extern "C" {

TANDEM_EXPORT int32_t SHMEM_SetRunTimeSHMMStatus(const _RUNTIME_SHMMSTATUS* pStatus) {
    TANDEM_REQUIRE(pStatus);
    return Unlocked([&](auto& r) { CopyIn(r.stRunTimeSHMMStatus, pStatus); });
}

TANDEM_EXPORT int32_t SHMEM_GetRunTimeSHMMStatus(_RUNTIME_SHMMSTATUS* pStatus) {
    TANDEM_REQUIRE(pStatus);
    return Locked([&](auto& r) { CopyOut(pStatus, r.stRunTimeSHMMStatus); });
}

TANDEM_EXPORT int32_t SHMEM_SetSendBytes(uint64_t ullSendBytes) {
    return Unlocked([&](auto& r) { r.stRunTimeSHMMStatus.ullSendBytes = ullSendBytes; });
}

TANDEM_EXPORT int32_t SHMEM_GetSendBytes(uint64_t* pullSendBytes) {
    TANDEM_REQUIRE(pullSendBytes);
    return Unlocked([&](auto& r) { *pullSendBytes = r.stRunTimeSHMMStatus.ullSendBytes; });
}

TANDEM_EXPORT int32_t SHMEM_SetRunTimeVPN(const _RUNTIME_VPN* pVpn) {
    TANDEM_REQUIRE(pVpn);
    return Unlocked([&](auto& r) { CopyIn(r.stRunTimeVPN, pVpn); });
}

TANDEM_EXPORT int32_t SHMEM_GetRunTimeVPN(_RUNTIME_VPN* pVpn) {
    TANDEM_REQUIRE(pVpn);
    return Unlocked([&](auto& r) { CopyOut(pVpn, r.stRunTimeVPN); });
}

TANDEM_EXPORT int32_t SHMEM_SetZEntParam(const _ZENT_PARAM* pParam) {
    TANDEM_REQUIRE(pParam);
    return Unlocked([&](auto& r) { CopyIn(r.stZEntParam, pParam); });
}

TANDEM_EXPORT int32_t SHMEM_GetZEntParam(_ZENT_PARAM* pParam) {
    TANDEM_REQUIRE(pParam);
    return Unlocked([&](auto& r) { CopyOut(pParam, r.stZEntParam); });
}

TANDEM_EXPORT int32_t SHMEM_SetLoginAuthParam(const _LOGIN_AUTH_PARAM* pParam) {
    TANDEM_REQUIRE(pParam);
    return Unlocked([&](auto& r) { CopyIn(r.stLoginAuthParam, pParam); });
}

TANDEM_EXPORT int32_t SHMEM_GetLoginAuthParam(_LOGIN_AUTH_PARAM* pParam) {
    TANDEM_REQUIRE(pParam);
    return Unlocked([&](auto& r) { CopyOut(pParam, r.stLoginAuthParam); });
}

TANDEM_EXPORT int32_t SHMEM_SetOperationParam(const _OPERATION_PARAM* pParam) {
    TANDEM_REQUIRE(pParam);
    return Locked([&](auto& r) { CopyIn(r.stOperationParam, pParam); });
}

TANDEM_EXPORT int32_t SHMEM_GetOperationParam(_OPERATION_PARAM* pParam) {
    TANDEM_REQUIRE(pParam);
    return Locked([&](auto& r) { CopyOut(pParam, r.stOperationParam); });
}

TANDEM_EXPORT int32_t SHMEM_SetProxyParam(const _PROXY_INFO* pProxy) {
    TANDEM_REQUIRE(pProxy);
    return Unlocked([&](auto& r) { CopyIn(r.stProxyInfo, pProxy); });
}

TANDEM_EXPORT int32_t SHMEM_GetProxyParam(_PROXY_INFO* pProxy) {
    TANDEM_REQUIRE(pProxy);
    return Unlocked([&](auto& r) { CopyOut(pProxy, r.stProxyInfo); });
}

TANDEM_EXPORT int32_t SHMEM_GetFdInformation(_FD_INFORMATION* pFdInfo) {
    TANDEM_REQUIRE(pFdInfo);
    return Unlocked([&](auto& r) { CopyOut(pFdInfo, r.stFdInformation); });
}

TANDEM_EXPORT int32_t SHMEM_InitFdInformation(void) {
    return Locked([&](auto& r) { memset(&r.stFdInformation, 0, sizeof r.stFdInformation); });
}

TANDEM_EXPORT int32_t SHMEM_SetLocalRecvFd(int32_t nFd) {
    return Locked([&](auto& r) { r.stFdInformation.nLocalRecvFd = nFd; });
}

TANDEM_EXPORT int32_t SHMEM_GetLocalRecvFd(int32_t* pnFd) {
    TANDEM_REQUIRE(pnFd);
    return Locked([&](auto& r) { *pnFd = r.stFdInformation.nLocalRecvFd; });
}

TANDEM_EXPORT int32_t SHMEM_SetLocalSendFd(int32_t nFd) {
    return Locked([&](auto& r) { r.stFdInformation.nLocalSendFd = nFd; });
}

TANDEM_EXPORT int32_t SHMEM_GetLocalSendFd(int32_t* pnFd) {
    TANDEM_REQUIRE(pnFd);
    return Locked([&](auto& r) { *pnFd = r.stFdInformation.nLocalSendFd; });
}

TANDEM_EXPORT int32_t SHMEM_SetCommandUdpFd(int32_t nFd, uint16_t usPort) {
    return Locked([&](auto& r) {
        r.stFdInformation.nCommandUdpFd = nFd;
        r.stFdInformation.usCommandUdpPort = usPort;
    });
}

TANDEM_EXPORT int32_t SHMEM_GetCommandUdpFd(int32_t* pnFd, uint16_t* pusPort) {
    TANDEM_REQUIRE(pnFd);
    TANDEM_REQUIRE(pusPort);
    return Unlocked([&](auto& r) {
        *pnFd = r.stFdInformation.nCommandUdpFd;
        *pusPort = r.stFdInformation.usCommandUdpPort;
    });
}

TANDEM_EXPORT int32_t SHMEM_SetSSLFd(int32_t nFd) {
    return Locked([&](auto& r) { r.stFdInformation.nSSLFd = nFd; });
}

TANDEM_EXPORT int32_t SHMEM_GetSSLFd(int32_t* pnFd) {
    TANDEM_REQUIRE(pnFd);
    return Locked([&](auto& r) { *pnFd = r.stFdInformation.nSSLFd; });
}

TANDEM_EXPORT int32_t SHMEM_SetReconnectSSLFd(int32_t nFd) {
    return Unlocked([&](auto& r) { r.stFdInformation.nReconnectSSLFd = nFd; });
}

TANDEM_EXPORT int32_t SHMEM_GetReconnectSSLFd(int32_t* pnFd) {
    TANDEM_REQUIRE(pnFd);
    return Unlocked([&](auto& r) { *pnFd = r.stFdInformation.nReconnectSSLFd; });
}

TANDEM_EXPORT int32_t SHMEM_SetDNSFd(int32_t nFd) {
    return Locked([&](auto& r) { r.stFdInformation.nDNSFd = nFd; });
}

TANDEM_EXPORT int32_t SHMEM_GetDNSFd(int32_t* pnFd) {
    TANDEM_REQUIRE(pnFd);
    return Locked([&](auto& r) { *pnFd = r.stFdInformation.nDNSFd; });
}

}  // extern "C"

TANDEM_EXPORT int32_t SHMEM_GetRecvBytes(unsigned long long* pullRecvBytes) {
    TANDEM_REQUIRE(pullRecvBytes);
    return Unlocked([&](auto& r) { *pullRecvBytes = r.stRunTimeSHMMStatus.ullRecvBytes; });
}

TANDEM_EXPORT int32_t SHMEM_SetRecvBytes(unsigned long long ullRecvBytes) {
    return Unlocked([&](auto& r) { r.stRunTimeSHMMStatus.ullRecvBytes = ullRecvBytes; });
}
