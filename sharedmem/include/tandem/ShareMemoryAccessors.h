// SPDX-License-Identifier: Apache-2.0
// The SHMEM_ accessors of the exchange record. Each copies bytes between the
// attached record and the caller and returns 0 on success. Accessors that take
// the lock return the lock's code (203, 209) on failure and then change neither
// the record nor the caller's buffer. While no record is attached every
// accessor returns 206 and touches no memory; a null buffer gives 100.
#pragma once

#include <stdint.h>

#include "tandem/ShareMemory.h"

#ifdef __cplusplus
extern "C" {
#endif

TANDEM_EXPORT int32_t SHMEM_SetRunTimeSHMMStatus(const _RUNTIME_SHMMSTATUS* pStatus);
TANDEM_EXPORT int32_t SHMEM_GetRunTimeSHMMStatus(_RUNTIME_SHMMSTATUS* pStatus);          // lock
TANDEM_EXPORT int32_t SHMEM_SetSendBytes(uint64_t ullSendBytes);
TANDEM_EXPORT int32_t SHMEM_GetSendBytes(uint64_t* pullSendBytes);
TANDEM_EXPORT int32_t SHMEM_SetRunTimeVPN(const _RUNTIME_VPN* pVpn);
TANDEM_EXPORT int32_t SHMEM_GetRunTimeVPN(_RUNTIME_VPN* pVpn);
TANDEM_EXPORT int32_t SHMEM_SetZEntParam(const _ZENT_PARAM* pParam);
TANDEM_EXPORT int32_t SHMEM_GetZEntParam(_ZENT_PARAM* pParam);
TANDEM_EXPORT int32_t SHMEM_SetLoginAuthParam(const _LOGIN_AUTH_PARAM* pParam);
TANDEM_EXPORT int32_t SHMEM_GetLoginAuthParam(_LOGIN_AUTH_PARAM* pParam);
TANDEM_EXPORT int32_t SHMEM_SetOperationParam(const _OPERATION_PARAM* pParam);          // lock
TANDEM_EXPORT int32_t SHMEM_GetOperationParam(_OPERATION_PARAM* pParam);                // lock
TANDEM_EXPORT int32_t SHMEM_SetProxyParam(const _PROXY_INFO* pProxy);
TANDEM_EXPORT int32_t SHMEM_GetProxyParam(_PROXY_INFO* pProxy);
TANDEM_EXPORT int32_t SHMEM_GetFdInformation(_FD_INFORMATION* pFdInfo);
TANDEM_EXPORT int32_t SHMEM_InitFdInformation(void);                                    // lock
TANDEM_EXPORT int32_t SHMEM_SetLocalRecvFd(int32_t nFd);                                // lock
TANDEM_EXPORT int32_t SHMEM_GetLocalRecvFd(int32_t* pnFd);                              // lock
TANDEM_EXPORT int32_t SHMEM_SetLocalSendFd(int32_t nFd);                                // lock
TANDEM_EXPORT int32_t SHMEM_GetLocalSendFd(int32_t* pnFd);                              // lock
TANDEM_EXPORT int32_t SHMEM_SetCommandUdpFd(int32_t nFd, uint16_t usPort);              // lock
TANDEM_EXPORT int32_t SHMEM_GetCommandUdpFd(int32_t* pnFd, uint16_t* pusPort);
TANDEM_EXPORT int32_t SHMEM_SetSSLFd(int32_t nFd);                                      // lock
TANDEM_EXPORT int32_t SHMEM_GetSSLFd(int32_t* pnFd);                                    // lock
TANDEM_EXPORT int32_t SHMEM_SetReconnectSSLFd(int32_t nFd);
TANDEM_EXPORT int32_t SHMEM_GetReconnectSSLFd(int32_t* pnFd);
TANDEM_EXPORT int32_t SHMEM_SetDNSFd(int32_t nFd);                                      // lock
TANDEM_EXPORT int32_t SHMEM_GetDNSFd(int32_t* pnFd);                                    // lock

#ifdef __cplusplus
}

// The tunnel service binds these two under their C++ names
// (_Z18SHMEM_GetRecvBytesPy, _Z18SHMEM_SetRecvBytesy), hence unsigned long long
// and C++ linkage.
TANDEM_EXPORT int32_t SHMEM_GetRecvBytes(unsigned long long* pullRecvBytes);
TANDEM_EXPORT int32_t SHMEM_SetRecvBytes(unsigned long long ullRecvBytes);
#endif
